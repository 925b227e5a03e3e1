#ifndef SENDRIFT_VIEWER_UIMAGEVIEWER_H
#define SENDRIFT_VIEWER_UIMAGEVIEWER_H

#include <gtk/gtk.h>

#include "dialogs/uDialog.h"
#include "util/uPhotoProperties.h"

class uImage;
class uSetPictureInfoDialog;

// One image file in a window of its own, fitted to the window, with quarter turns, a crop
// box of a print shape edited with the mouse, a shaded crop preview, undo, the picture
// title and back-print lines, and a hand-over to the upload list.
//
// Everything decided about the photo lives in mProperties; the crop box is kept there in
// fractions of the unrotated image and shown in drawing-area pixels. The object outlives
// its window: Destroy (File/Close) drops the window and the pixels, and a later Show or
// Raise builds both again with the stored rotation and crop box.
//
// Main thread only. The owner installs the two callbacks after the first Show; the
// add-to-upload callback may delete the viewer.
class uImageViewer {
 public:
  typedef void (*Callback)(uImageViewer* viewer, void* data);

  // The crop box in drawing-area pixels: top-left corner and size.
  struct CropBox {
    float x;
    float y;
    float width;
    float height;
  };

  static uImageViewer* NewImageViewer(const char* path);
  explicit uImageViewer(const char* path);
  ~uImageViewer();
  uImageViewer(const uImageViewer&) = delete;
  uImageViewer& operator=(const uImageViewer&) = delete;

  // Builds what is missing and starts the load; the window appears once the image has
  // loaded. A file that cannot be decoded never shows a window.
  void Show();
  // Brings a shown window to the front; rebuilds a closed one.
  void Raise();
  // Drops the window and the image; the object and its properties stay.
  void Destroy();
  void Rename(const char* path);

  void GetPhotoProperties(uPhotoProperties* properties);
  void SetPhotoProperties(const uPhotoProperties* properties);

  void SetUploadCallback(Callback cb, void* data);
  void SetChangeCallback(Callback cb, void* data);
  // Told, from the main loop after the load, that the file gave no picture and the window
  // will never show; the owner may delete the viewer inside the call.
  void SetFailCallback(Callback cb, void* data);
  GtkWidget* GetWindow() { return mWindow; }
  const char* GetPath() { return mPath; }

  // Pixels kept free around the image; 0 to 999.
  static void SetPadding(int padding);

  // A file name or path as the toolkit can show it: UTF-8 as it is, other bytes read as
  // Latin-1 (every byte is a character there, so nothing is lost or replaced). A new array.
  static char* ShownText(const char* bytes);

  // Size of the image area of a first view: 0.7 of the screen at most, fitted to the
  // image's proportions, never more than twice the image.
  static void CalcOpeningSize(int imageWidth, int imageHeight, int screenWidth, int screenHeight,
                              int* width, int* height);

  // Actions of the menu bar (and of the icon buttons).
  enum Action {
    kActionClose = 0,
    kActionUndo = 1,
    kActionAddToUpload = 2,
    kActionRotateLeft = 3,
    kActionRotateRight = 4,
    kActionApplyCrop = 5,
    kActionSetImageInfo = 6,
    kActionCropNone = 7,
    kActionCropWhole = 8,
    kActionCropSquare = 9,
    kActionCrop4x6Landscape = 10,
    kActionCrop4x6Portrait = 11,
    kActionCrop5x7Landscape = 12,
    kActionCrop5x7Portrait = 13,
    kActionCrop8x10Landscape = 14,
    kActionCrop8x10Portrait = 15,
  };

  // Drag modes: what the pointer grabs.
  enum DragMode {
    kDragNone = 0,
    kDragTopLeft = 1,
    kDragTop = 2,
    kDragTopRight = 3,
    kDragRight = 4,
    kDragBottomRight = 5,
    kDragBottom = 6,
    kDragBottomLeft = 7,
    kDragLeft = 8,
    kDragMove = 9,
  };

  void MenuAction(int action);
  void ButtonClick(GtkWidget* button);
  void UndoChanges();
  void RotateLeft();
  void RotateRight();
  void ApplyCrop();
  void SetImageInfo();
  void InfoDialogDone(uDialog* dialog, uDialog::DialogStatus status);
  void UpdateChrome();
  void UpdateTitle();
  // The print size and resolution line under the picture, for the crop box as it is now.
  void UpdateResolution();
  void CalcImageBounds();
  void LoadComplete(uImage* image, int failed);
  void DisplayLoadComplete(uImage* image, int failed);
  int ExposeEvent(GtkWidget* widget, GdkEventExpose* event);
  void SizeAllocate(GtkWidget* widget, GtkAllocation* allocation);
  // 1 when the image has decoded pixels.
  int ImageLoaded();
  int DisplayImageLoaded();

  // Crop box.
  void GetCropBox(CropBox* box);
  void SetCropBox(CropBox* box);
  void GetScreenCropBox(GdkRectangle* rect);
  void ScreenToCoord(float* fx, float* fy, float x, float y);
  void ResetCropBox();
  void DrawCropBox();
  void EraseCropBox();
  void DoCrop(int action);
  int GetDragMode(int x, int y);
  int XYIsNear(int x, int y, int px, int py);
  void UpdateCursor(int x, int y);
  int ButtonPressEvent(GtkWidget* widget, GdkEventButton* event);
  int MotionNotifyEvent(GtkWidget* widget, GdkEventMotion* event);
  int ButtonReleaseEvent(GtkWidget* widget, GdkEventButton* event);
  void DragBox(int x, int y);
  void DragCorner(int x, int y);
  void DragEdge(int x, int y);
  int ValidateCropBox(CropBox* box);

  static void MenuActionCB(gpointer viewer, guint action, GtkWidget* item);
  static void ButtonClickCB(GtkWidget* button, gpointer viewer);
  static void InfoDialogDoneCB(uDialog* dialog, uDialog::DialogStatus status, void* viewer);
  static void LoadCompleteCB(uImage* image, int failed, void* viewer);
  static void DisplayLoadCompleteCB(uImage* image, int failed, void* viewer);
  static gboolean DisplayIdleCB(gpointer viewer);
  static gint ExposeEventCB(GtkWidget* widget, GdkEventExpose* event, gpointer viewer);
  static void SizeAllocateCB(GtkWidget* widget, GtkAllocation* allocation, gpointer viewer);
  static gint ButtonPressEventCB(GtkWidget* widget, GdkEventButton* event, gpointer viewer);
  static gint MotionNotifyEventCB(GtkWidget* widget, GdkEventMotion* event, gpointer viewer);
  static gint ButtonReleaseEventCB(GtkWidget* widget, GdkEventButton* event, gpointer viewer);
  static void DrawingAreaDestroyCB(GtkWidget* widget, gpointer viewer);
  static gboolean FailIdleCB(gpointer viewer);

  char* mPath;
  GtkWidget* mWindow;
  GtkWidget* mMenuBar;
  GtkWidget* mButtonBox;
  GtkWidget* mDrawingArea;
  GtkWidget* mUndoButton;
  GtkWidget* mAddToUploadButton;
  GtkWidget* mRotateLeftButton;
  GtkWidget* mRotateRightButton;
  GtkWidget* mApplyCropButton;
  GtkWidget* mFrame;
  GtkItemFactory* mItemFactory;
  uSetPictureInfoDialog* mInfoDialog;
  GdkGC* mXorGC;
  GdkGC* mStippleGC;
  uImage* mImage;
  int mImageWidth;
  int mImageHeight;
  GdkRectangle mImageRect;
  float mScale;
  Callback mUploadCB;
  void* mUploadData;
  Callback mChangeCB;
  void* mChangeData;
  int mDragging;
  int mCropBoxDrawn;
  int mCropApplied;
  uPhotoProperties mProperties;
  int mDragMode;
  int mLastX;
  int mLastY;
  int mRootOffsetX;
  int mRootOffsetY;
  GdkCursor* mCursor;

  // A copy of a large image decoded to fit the screen, drawn in place of the full pixels
  // so that redraws scale about a screenful rather than every pixel of the photo; null
  // until it has loaded. mDisplayRotation is the quarter turns applied to it so far.
  uImage* mDisplayImage;
  int mDisplayRotation;
  // Where the exclusive-or figure on screen was drawn, so that it is erased exactly.
  GdkRectangle mDrawnBox;
  guint mDisplayIdleTag;
  // The line that says how sharp the crop box will print; null while there is no window.
  GtkWidget* mResolutionLabel;
  int mResolutionQuality;  // the uPrintResolution::Quality the line is coloured for
  Callback mFailCB;
  void* mFailData;
  guint mFailIdleTag;

  static int gSidePadding;
  static GdkCursor* gCursors[10];
  static GdkBitmap* gCroppedStipple;

 private:
  void BuildWindow();
  void SizeAndShow();
  GtkWidget* MakeIconButton(GdkPixmap* pixmap, GdkBitmap* mask, const char* label);
  void ForgetWindow();
  void ReleaseImages();
  void StartLoad(int priority);
  void QueueRedraw();
  void DrawCropFigure(const GdkRectangle& rect);
  int DisplayImageBox();
  void RequestDisplayImage();
  void CloseInfoDialog();
  void ShadeOutsideCrop();
  void ClearMargins();
  void Turn(int quarterTurns);
  void SyncDisplayImage();
  void SetSensitive(GtkWidget* button, int action, int sensitive);
  void MoveToBox(CropBox* box);
};

#endif
