#ifndef SENDRIFT_ART_UART_H
#define SENDRIFT_ART_UART_H

#include <gdk/gdk.h>

// The program's built-in pictures. Each icon is a pixmap with a one-bit transparency mask
// in the companion global of the same name ending in "Mask". All stay null until uLoadArt
// has run and then live as long as the process.
extern GdkPixmap* gApplicationIcon;  // 32x32: main window icon, message dialogs
extern GdkBitmap* gApplicationIconMask;
extern GdkPixmap* gAddToUploadIcon;  // 40x30
extern GdkBitmap* gAddToUploadIconMask;
extern GdkPixmap* gRemoveUploadIcon;  // 40x30
extern GdkBitmap* gRemoveUploadIconMask;
extern GdkPixmap* gRotateRightIcon;  // 40x30
extern GdkBitmap* gRotateRightIconMask;
extern GdkPixmap* gRotateLeftIcon;  // 40x30
extern GdkBitmap* gRotateLeftIconMask;
extern GdkPixmap* gApplyCropIcon;  // 40x30
extern GdkBitmap* gApplyCropIconMask;
extern GdkPixmap* gUndoChangesIcon;  // 40x30
extern GdkBitmap* gUndoChangesIconMask;
extern GdkPixmap* gStartUploadIcon;  // 32x32
extern GdkBitmap* gStartUploadIconMask;
extern GdkPixmap* gCancelUploadIcon;  // 32x32
extern GdkBitmap* gCancelUploadIconMask;
extern GdkPixmap* gConnectedIcon;  // 16x16
extern GdkBitmap* gConnectedIconMask;
extern GdkPixmap* gDisconnectedIcon;  // 18x18
extern GdkBitmap* gDisconnectedIconMask;
extern GdkPixmap* gAboutIcon;  // 463x286, fully opaque (the About box is white)
extern GdkBitmap* gAboutIconMask;

// The logo, as pixels for the image layer (uImage::CreateImage takes a copy): row by row
// from the top left, each pixel 0xffRRGGBB (ARGB, always opaque; the logo has no alpha).
const int kLogoWidth = 104;
const int kLogoHeight = 38;
extern const unsigned int gLogoPixels[kLogoWidth * kLogoHeight];

// Creates every icon above from the XPM data compiled into the program, for the screen of
// `window`, painting transparent pixels with `transparent` (the masks hide them anyway;
// the colour shows where a picture is drawn without its mask). Only the first call does
// anything. A null window stands for the root window of the default screen.
void uLoadArt(GdkWindow* window, GdkColor* transparent);

#endif
