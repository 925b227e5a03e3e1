/*
 * Defines the icon globals declared in uArt.h and the logo pixel array, and creates the icons from
 * XPM data compiled into the program. A private table pairs each XPM array with the addresses of
 * its pixmap and mask globals, so uLoadArt walks that table once and stores each result through
 * those pointers. A file-local flag makes every call after the first return at once. It is set
 * before any picture is made, so a later call never retries. The logo needs no loading: its array
 * is filled at compile time from an included list of pixel values.
 */
#include "art/uArt.h"

#include "art/pictures/about.xpm"
#include "art/pictures/add_upload.xpm"
#include "art/pictures/application.xpm"
#include "art/pictures/apply_crop.xpm"
#include "art/pictures/cancel_upload.xpm"
#include "art/pictures/connected.xpm"
#include "art/pictures/disconnected.xpm"
#include "art/pictures/remove_upload.xpm"
#include "art/pictures/rotate_left.xpm"
#include "art/pictures/rotate_right.xpm"
#include "art/pictures/start_upload.xpm"
#include "art/pictures/undo_changes.xpm"

// The pictures are drawn by tools/make-art.sh; edit the drawing there and regenerate
// rather than touching the XPM files.

GdkPixmap* gApplicationIcon = nullptr;
GdkBitmap* gApplicationIconMask = nullptr;
GdkPixmap* gAddToUploadIcon = nullptr;
GdkBitmap* gAddToUploadIconMask = nullptr;
GdkPixmap* gRemoveUploadIcon = nullptr;
GdkBitmap* gRemoveUploadIconMask = nullptr;
GdkPixmap* gRotateRightIcon = nullptr;
GdkBitmap* gRotateRightIconMask = nullptr;
GdkPixmap* gRotateLeftIcon = nullptr;
GdkBitmap* gRotateLeftIconMask = nullptr;
GdkPixmap* gApplyCropIcon = nullptr;
GdkBitmap* gApplyCropIconMask = nullptr;
GdkPixmap* gUndoChangesIcon = nullptr;
GdkBitmap* gUndoChangesIconMask = nullptr;
GdkPixmap* gStartUploadIcon = nullptr;
GdkBitmap* gStartUploadIconMask = nullptr;
GdkPixmap* gCancelUploadIcon = nullptr;
GdkBitmap* gCancelUploadIconMask = nullptr;
GdkPixmap* gConnectedIcon = nullptr;
GdkBitmap* gConnectedIconMask = nullptr;
GdkPixmap* gDisconnectedIcon = nullptr;
GdkBitmap* gDisconnectedIconMask = nullptr;
GdkPixmap* gAboutIcon = nullptr;
GdkBitmap* gAboutIconMask = nullptr;

// The array holds kLogoWidth * kLogoHeight = 104 * 38 = 3952 values. If the included list is
// shorter, the remaining entries are zero; a longer list does not compile.
const unsigned int gLogoPixels[kLogoWidth * kLogoHeight] = {
#include "art/pictures/logo_pixels.inc"
};

namespace {

// One row per icon: the XPM source and the two globals that receive the results.
struct ArtEntry {
  const char** xpm;
  GdkPixmap** pixmap;
  GdkBitmap** mask;
};

// To add an icon, add its XPM include, its two globals here and in uArt.h, and a row in this
// table; uLoadArt needs no other change.
const ArtEntry kArt[] = {
    {application_xpm, &gApplicationIcon, &gApplicationIconMask},
    {add_upload_xpm, &gAddToUploadIcon, &gAddToUploadIconMask},
    {remove_upload_xpm, &gRemoveUploadIcon, &gRemoveUploadIconMask},
    {rotate_right_xpm, &gRotateRightIcon, &gRotateRightIconMask},
    {rotate_left_xpm, &gRotateLeftIcon, &gRotateLeftIconMask},
    {apply_crop_xpm, &gApplyCropIcon, &gApplyCropIconMask},
    {undo_changes_xpm, &gUndoChangesIcon, &gUndoChangesIconMask},
    {start_upload_xpm, &gStartUploadIcon, &gStartUploadIconMask},
    {cancel_upload_xpm, &gCancelUploadIcon, &gCancelUploadIconMask},
    {connected_xpm, &gConnectedIcon, &gConnectedIconMask},
    {disconnected_xpm, &gDisconnectedIcon, &gDisconnectedIconMask},
    {about_xpm, &gAboutIcon, &gAboutIconMask},
};

// Guards uLoadArt so the globals are written at most once per process.
bool gArtLoaded = false;

}  // namespace

void uLoadArt(GdkWindow* window, GdkColor* transparent) {
  if (gArtLoaded) return;
  gArtLoaded = true;
  // Without a window the toolkit would refuse every picture; any drawable of the right
  // screen will do, so fall back to the root window rather than leave the icons null.
  GdkDrawable* drawable = window ? window : gdk_get_default_root_window();
  // Each call writes the mask through e.mask and returns the pixmap. The cast exists only because
  // the GDK signature takes a non-const gchar**.
  for (const ArtEntry& e : kArt) {
    *e.pixmap =
        gdk_pixmap_create_from_xpm_d(drawable, e.mask, transparent, const_cast<gchar**>(e.xpm));
  }
}
