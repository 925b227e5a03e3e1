#include "viewer/uImageViewer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "dialogs/uSetPictureInfoDialog.h"
#include "image/uImage.h"
#include "util/uPrintResolution.h"
#include "util/uShownText.h"
#include "util/uStringUtil.h"

// The application's title lives with the application; the viewer also runs without it
// (in its own tests), and then names itself with the same words.
extern const char* gApplicationTitle __attribute__((weak));

int uImageViewer::gSidePadding = 4;
GdkCursor* uImageViewer::gCursors[10];
GdkBitmap* uImageViewer::gCroppedStipple;

namespace {

const char kFallbackTitle[] = "Lumiroll Sendrift software";

struct MenuItem {
  const char* path;
  const char* accelerator;
  int action;  // -1 for a branch
};

const MenuItem kMenuItems[] = {
    {"/_File", nullptr, -1},
    {"/File/Close", "<control>W", uImageViewer::kActionClose},
    {"/_Edit", nullptr, -1},
    {"/Edit/_Undo Changes", "<control>Z", uImageViewer::kActionUndo},
    {"/Edit/Rotate Left", nullptr, uImageViewer::kActionRotateLeft},
    {"/Edit/Rotate Right", nullptr, uImageViewer::kActionRotateRight},
    {"/Edit/Apply Crop", nullptr, uImageViewer::kActionApplyCrop},
    {"/Edit/Set Image Info...", nullptr, uImageViewer::kActionSetImageInfo},
    {"/_Photo", nullptr, -1},
    {"/Photo/_Add to Upload List", "<control>A", uImageViewer::kActionAddToUpload},
    {"/_Crop", nullptr, -1},
    {"/Crop/Whole", nullptr, uImageViewer::kActionCropWhole},
    {"/Crop/None", nullptr, uImageViewer::kActionCropNone},
    {"/Crop/4x6 Landscape", nullptr, uImageViewer::kActionCrop4x6Landscape},
    {"/Crop/4x6 Portrait", nullptr, uImageViewer::kActionCrop4x6Portrait},
    {"/Crop/5x7 Landscape", nullptr, uImageViewer::kActionCrop5x7Landscape},
    {"/Crop/5x7 Portrait", nullptr, uImageViewer::kActionCrop5x7Portrait},
    {"/Crop/8x10 Landscape", nullptr, uImageViewer::kActionCrop8x10Landscape},
    {"/Crop/8x10 Portrait", nullptr, uImageViewer::kActionCrop8x10Portrait},
    {"/Crop/Square", nullptr, uImageViewer::kActionCropSquare},
};

const GdkCursorType kCursorTypes[10] = {
    GDK_X_CURSOR,  // unused: mode 0 keeps the window's default cursor
    GDK_TOP_LEFT_CORNER,
    GDK_TOP_SIDE,
    GDK_TOP_RIGHT_CORNER,
    GDK_RIGHT_SIDE,
    GDK_BOTTOM_RIGHT_CORNER,
    GDK_BOTTOM_SIDE,
    GDK_BOTTOM_LEFT_CORNER,
    GDK_LEFT_SIDE,
    GDK_CROSS,
};

const int kHandleSize = 8;
const int kNear = 8;

float Clamp(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

int Abs(int v) {
  return v < 0 ? -v : v;
}

}  // namespace

uImageViewer* uImageViewer::NewImageViewer(const char* path) {
  return new uImageViewer(path);
}

uImageViewer::uImageViewer(const char* path)
    : mPath(uCopyString(path)),
      mWindow(nullptr),
      mMenuBar(nullptr),
      mButtonBox(nullptr),
      mDrawingArea(nullptr),
      mUndoButton(nullptr),
      mAddToUploadButton(nullptr),
      mRotateLeftButton(nullptr),
      mRotateRightButton(nullptr),
      mApplyCropButton(nullptr),
      mFrame(nullptr),
      mItemFactory(nullptr),
      mInfoDialog(nullptr),
      mXorGC(nullptr),
      mStippleGC(nullptr),
      mImage(nullptr),
      mImageWidth(0),
      mImageHeight(0),
      mImageRect(),
      mScale(0),
      mUploadCB(nullptr),
      mUploadData(nullptr),
      mChangeCB(nullptr),
      mChangeData(nullptr),
      mDragging(0),
      mCropBoxDrawn(0),
      mCropApplied(0),
      mProperties(),
      mDragMode(0),
      mLastX(0),
      mLastY(0),
      mRootOffsetX(0),
      mRootOffsetY(0),
      mCursor(nullptr),
      mDisplayImage(nullptr),
      mDisplayRotation(0),
      mDrawnBox(),
      mDisplayIdleTag(0),
      mResolutionLabel(nullptr),
      mResolutionQuality(0),
      mFailCB(nullptr),
      mFailData(nullptr),
      mFailIdleTag(0) {}

uImageViewer::~uImageViewer() {
  // The picture-title dialog reports to this object; it must not outlive it.
  CloseInfoDialog();
  Destroy();
  delete[] mPath;
}

void uImageViewer::SetPadding(int padding) {
  if (padding < 0 || padding >= 1000) return;
  gSidePadding = padding;
}

void uImageViewer::SetUploadCallback(Callback cb, void* data) {
  mUploadCB = cb;
  mUploadData = data;
}

void uImageViewer::SetChangeCallback(Callback cb, void* data) {
  mChangeCB = cb;
  mChangeData = data;
}

void uImageViewer::SetFailCallback(Callback cb, void* data) {
  mFailCB = cb;
  mFailData = data;
}

char* uImageViewer::ShownText(const char* bytes) {
  return uShownText(bytes);
}

// ---------------------------------------------------------------------------------------
// Window

void uImageViewer::Show() {
  if (!mImage) StartLoad(uBackgroundImageLoader::High);
  if (!mWindow) BuildWindow();
  if (!GTK_WIDGET_VISIBLE(mWindow) && ImageLoaded()) SizeAndShow();
}

void uImageViewer::Raise() {
  // A window still waiting for its image is shown by the load, at its proper size.
  if (mWindow && GTK_WIDGET_REALIZED(mWindow) && GTK_WIDGET_VISIBLE(mWindow)) {
    gdk_window_show(mWindow->window);
    gdk_window_raise(mWindow->window);
  } else {
    Show();
  }
}

void uImageViewer::Destroy() {
  if (mWindow) {
    GtkWidget* window = mWindow;
    // The item factory goes after the menus it built.
    GtkItemFactory* factory = mItemFactory;
    mItemFactory = nullptr;
    ForgetWindow();
    gtk_widget_destroy(window);
    if (factory) g_object_unref(factory);
  }
  ReleaseImages();
}

void uImageViewer::ForgetWindow() {
  if (mDrawingArea && GTK_WIDGET_HAS_GRAB(mDrawingArea)) gtk_grab_remove(mDrawingArea);
  mWindow = nullptr;
  mMenuBar = nullptr;
  mButtonBox = nullptr;
  mDrawingArea = nullptr;
  mUndoButton = nullptr;
  mAddToUploadButton = nullptr;
  mRotateLeftButton = nullptr;
  mRotateRightButton = nullptr;
  mApplyCropButton = nullptr;
  mFrame = nullptr;
  mResolutionLabel = nullptr;
  if (mItemFactory) {
    g_object_unref(mItemFactory);
    mItemFactory = nullptr;
  }
  if (mXorGC) {
    g_object_unref(mXorGC);
    mXorGC = nullptr;
  }
  if (mStippleGC) {
    g_object_unref(mStippleGC);
    mStippleGC = nullptr;
  }
  mCropBoxDrawn = 0;
  mDragging = 0;
  mDragMode = 0;
  mCursor = nullptr;
  mImageRect = GdkRectangle();
}

void uImageViewer::ReleaseImages() {
  if (mImage) {
    mImage->CancelLoad();
    mImage->Release();
    mImage = nullptr;
  }
  if (mDisplayImage) {
    mDisplayImage->CancelLoad();
    mDisplayImage->Release();
    mDisplayImage = nullptr;
  }
  mDisplayRotation = 0;
  if (mDisplayIdleTag) {
    g_source_remove(mDisplayIdleTag);
    mDisplayIdleTag = 0;
  }
  if (mFailIdleTag) {
    g_source_remove(mFailIdleTag);
    mFailIdleTag = 0;
  }
}

void uImageViewer::StartLoad(int priority) {
  ReleaseImages();
  // The size of the pixels just dropped (turned, perhaps) must not shape a crop preset
  // chosen before the new ones arrive.
  mImageWidth = 0;
  mImageHeight = 0;
  mImage = uImage::NewImage();
  // The decode stops at the largest DCT reduction that still covers the picture at its
  // opening size (at most 0.7 of the screen, in either orientation); a window made larger
  // later gets a screen-sized copy (DisplayImageBox).
  int box = MAX(gdk_screen_width(), gdk_screen_height()) * 7 / 10 + 1;
  mImage->mKeepCoveringSize = 1;
  mImage->Load(mPath, box, box, (uBackgroundImageLoader::Priority)priority, LoadCompleteCB, this);
}

int uImageViewer::ImageLoaded() {
  return mImage && mImage->mImlibImage &&
         !(mImage->mFlags & (uImage::kLoadPending | uImage::kLoadFailed));
}

int uImageViewer::DisplayImageLoaded() {
  return mDisplayImage && mDisplayImage->mImlibImage &&
         !(mDisplayImage->mFlags & (uImage::kLoadPending | uImage::kLoadFailed));
}

GtkWidget* uImageViewer::MakeIconButton(GdkPixmap* pixmap, GdkBitmap* mask, const char* label) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // Like the main window's icon buttons: a stray Space must not hand the photo over.
  GTK_WIDGET_UNSET_FLAGS(button, GTK_CAN_FOCUS);
  GtkWidget* box = gtk_vbox_new(FALSE, 5);
  if (pixmap) gtk_box_pack_start(GTK_BOX(box), gtk_pixmap_new(pixmap, mask), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(label), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button), box);
  gtk_signal_connect(GTK_OBJECT(button), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB), this);
  gtk_box_pack_start(GTK_BOX(mButtonBox), button, FALSE, FALSE, 0);
  return button;
}

void uImageViewer::BuildWindow() {
  mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_policy(GTK_WINDOW(mWindow), TRUE, TRUE, FALSE);
  gtk_widget_realize(mWindow);

  GtkAccelGroup* accel = gtk_accel_group_new();
  mItemFactory = gtk_item_factory_new(GTK_TYPE_MENU_BAR, "<main>", accel);
  const int count = sizeof kMenuItems / sizeof kMenuItems[0];
  GtkItemFactoryEntry entries[count];
  for (int i = 0; i < count; i++) {
    entries[i].path = const_cast<gchar*>(kMenuItems[i].path);
    entries[i].accelerator = const_cast<gchar*>(kMenuItems[i].accelerator);
    entries[i].callback =
        kMenuItems[i].action < 0 ? nullptr : reinterpret_cast<GtkItemFactoryCallback>(MenuActionCB);
    entries[i].callback_action = kMenuItems[i].action < 0 ? 0 : kMenuItems[i].action;
    entries[i].item_type = const_cast<gchar*>(kMenuItems[i].action < 0 ? "<Branch>" : nullptr);
    entries[i].extra_data = nullptr;
  }
  gtk_item_factory_create_items(mItemFactory, count, entries, this);
  gtk_window_add_accel_group(GTK_WINDOW(mWindow), accel);
  g_object_unref(accel);
  mMenuBar = gtk_item_factory_get_widget(mItemFactory, "<main>");

  GtkWidget* outer = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(mWindow), outer);
  gtk_box_pack_start(GTK_BOX(outer), mMenuBar, FALSE, FALSE, 0);

  mButtonBox = gtk_hbox_new(FALSE, 5);
  mUndoButton = MakeIconButton(gUndoChangesIcon, gUndoChangesIconMask, "Undo Changes");
  mAddToUploadButton = MakeIconButton(gAddToUploadIcon, gAddToUploadIconMask, "Add to Upload");
  mRotateLeftButton = MakeIconButton(gRotateLeftIcon, gRotateLeftIconMask, "Rotate Left");
  mRotateRightButton = MakeIconButton(gRotateRightIcon, gRotateRightIconMask, "Rotate Right");
  mApplyCropButton = MakeIconButton(gApplyCropIcon, gApplyCropIconMask, "Apply Crop");
  gtk_box_pack_start(GTK_BOX(outer), mButtonBox, FALSE, FALSE, 0);

  GtkWidget* inner = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(inner), 5);
  GtkWidget* row = gtk_hbox_new(FALSE, 0);
  char* name = ShownText(mPath ? uTail(mPath) : "");
  mFrame = gtk_frame_new(name);
  delete[] name;
  mDrawingArea = gtk_drawing_area_new();
  // The image library draws straight onto the window, so the toolkit must not paint an
  // off-screen buffer over it at the end of an expose.
  gtk_widget_set_double_buffered(mDrawingArea, FALSE);
  gtk_widget_set_events(mDrawingArea, gtk_widget_get_events(mDrawingArea) | GDK_EXPOSURE_MASK |
                                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "expose_event", GTK_SIGNAL_FUNC(ExposeEventCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "button_press_event",
                     GTK_SIGNAL_FUNC(ButtonPressEventCB), this);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "button_release_event",
                     GTK_SIGNAL_FUNC(ButtonReleaseEventCB), this);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "motion_notify_event",
                     GTK_SIGNAL_FUNC(MotionNotifyEventCB), this);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "size_allocate", GTK_SIGNAL_FUNC(SizeAllocateCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(mDrawingArea), "destroy", GTK_SIGNAL_FUNC(DrawingAreaDestroyCB),
                     this);
  gtk_container_add(GTK_CONTAINER(mFrame), mDrawingArea);
  gtk_box_pack_start(GTK_BOX(row), mFrame, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(inner), row, TRUE, TRUE, 0);
  // Always there, empty without a print-shaped box, so that the picture never jumps.
  mResolutionLabel = gtk_label_new("");
  mResolutionQuality = uPrintResolution::kNoPrint;
  gtk_misc_set_alignment(GTK_MISC(mResolutionLabel), 0, 0.5);
  // A long warning under a narrow picture must not widen the window while a box is dragged.
  gtk_label_set_ellipsize(GTK_LABEL(mResolutionLabel), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(inner), mResolutionLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), inner, TRUE, TRUE, 0);
  gtk_widget_show_all(outer);

  SetSensitive(mUndoButton, kActionUndo, 0);
}

void uImageViewer::CalcOpeningSize(int imageWidth, int imageHeight, int screenWidth,
                                   int screenHeight, int* width, int* height) {
  // The factor is the single-precision 0.7, multiplied out without rounding the product
  // back to single precision: 1280 x 0.7f is 895.99998, so the width is 895.
  const double k = 0.7f;
  int maxW = (int)(screenWidth * k);
  int maxH = (int)(screenHeight * k);
  if (imageWidth <= 0 || imageHeight <= 0) {
    *width = maxW;
    *height = maxH;
    return;
  }
  double a = (float)imageWidth / (float)imageHeight;
  int w, h;
  if (maxW < a * maxH) {
    w = maxW;
    h = (int)(maxW / a);
  } else {
    w = (int)(a * maxH);
    h = maxH;
  }
  if (w > 2 * imageWidth) {
    w = 2 * imageWidth;
    h = 2 * imageHeight;
  }
  *width = w;
  *height = h;
}

void uImageViewer::SizeAndShow() {
  int w, h;
  // The file's size, turned like the pixels (LoadComplete turns them before this).
  mImage->GetFullSize(&w, &h);
  int areaW, areaH;
  CalcOpeningSize(w, h, gdk_screen_width(), gdk_screen_height(), &areaW, &areaH);
  // The drawing area itself is given the size, so that the frame, its label, the borders
  // and the rows above take their room on top of it rather than out of the picture; the
  // window follows from what its contents ask for.
  gtk_widget_set_usize(mDrawingArea, areaW + 2 * gSidePadding, areaH + 2 * gSidePadding);
  if (!GTK_WIDGET_REALIZED(mWindow)) gtk_widget_realize(mWindow);
  if (gApplicationIcon)
    gdk_window_set_icon(mWindow->window, nullptr, gApplicationIcon, gApplicationIconMask);
  gtk_widget_show(mWindow);

  if (!gCursors[kDragMove])
    for (int i = 1; i < 10; i++) gCursors[i] = gdk_cursor_new(kCursorTypes[i]);
  gtk_widget_realize(mDrawingArea);
  GdkWindow* window = mDrawingArea->window;
  if (mXorGC) g_object_unref(mXorGC);
  mXorGC = gdk_gc_new(window);
  gdk_gc_copy(mXorGC, mDrawingArea->style->white_gc);
  gdk_gc_set_function(mXorGC, GDK_XOR);
  gdk_gc_set_line_attributes(mXorGC, 2, GDK_LINE_SOLID, GDK_CAP_BUTT, GDK_JOIN_MITER);
  if (!gCroppedStipple) {
    static const gchar bits[8] = {'\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55'};
    gCroppedStipple = gdk_bitmap_create_from_data(window, bits, 8, 8);
  }
  if (mStippleGC) g_object_unref(mStippleGC);
  mStippleGC = gdk_gc_new(window);
  GdkColor white = {0, 65535, 65535, 65535};
  gdk_colormap_alloc_color(gtk_widget_get_colormap(mDrawingArea), &white, FALSE, TRUE);
  gdk_gc_set_foreground(mStippleGC, &white);
  gdk_gc_set_fill(mStippleGC, GDK_STIPPLED);
  gdk_gc_set_stipple(mStippleGC, gCroppedStipple);
  gdk_gc_set_ts_origin(mStippleGC, 0, 0);
}

void uImageViewer::SetSensitive(GtkWidget* button, int action, int sensitive) {
  if (button) gtk_widget_set_sensitive(button, sensitive);
  if (mItemFactory) {
    GtkWidget* item = gtk_item_factory_get_widget_by_action(mItemFactory, action);
    if (item) gtk_widget_set_sensitive(item, sensitive);
  }
}

void uImageViewer::UpdateChrome() {
  int hasBox = mProperties.mCropAspect != 0;
  SetSensitive(mUndoButton, kActionUndo,
               mCropApplied || hasBox || mProperties.mRotation != uRotationNone);
  SetSensitive(mApplyCropButton, kActionApplyCrop, hasBox && !mCropApplied);
  SetSensitive(nullptr, kActionSetImageInfo, mInfoDialog == nullptr);
  UpdateResolution();
  if (mChangeCB) mChangeCB(this, mChangeData);
}

void uImageViewer::UpdateTitle() {
  if (!mWindow) return;
  char title[1000];
  const char* app = &gApplicationTitle && gApplicationTitle ? gApplicationTitle : kFallbackTitle;
  char* path = ShownText(mPath);
  snprintf(title, sizeof title, "%s: %s (%d%%)", app, path, (int)(mScale * 100));
  delete[] path;
  gtk_window_set_title(GTK_WINDOW(mWindow), title);
}

void uImageViewer::UpdateResolution() {
  if (!mResolutionLabel) return;
  char* line = nullptr;
  int quality = uPrintResolution::kNoPrint;
  if (ImageLoaded()) {
    // Pixels of the file, whatever size the decode on screen has.
    int w = 0, h = 0;
    mImage->GetUnscaledSize(&w, &h);
    if (w <= 0 || h <= 0) {
      mImage->GetSize(&w, &h);
      if ((mProperties.mRotation & 3) == uRotationRight ||
          (mProperties.mRotation & 3) == uRotationLeft) {
        int t = w;
        w = h;
        h = t;
      }
    }
    uPrintResolution r;
    quality = r.Compute(mProperties, w, h);
    line = r.Describe();
  }
  const char* text = line ? line : "";
  if (strcmp(gtk_label_get_text(GTK_LABEL(mResolutionLabel)), text) != 0)
    gtk_label_set_text(GTK_LABEL(mResolutionLabel), text);
  delete[] line;
  // A warning must stand out from the text around it. (A change of style lays the window
  // out again, so it is made only when the warning comes or goes.)
  int low = quality == uPrintResolution::kLow;
  if (low != (mResolutionQuality == uPrintResolution::kLow)) {
    GdkColor red = {0, 0xcccc, 0, 0};
    gtk_widget_modify_fg(mResolutionLabel, GTK_STATE_NORMAL, low ? &red : nullptr);
  }
  mResolutionQuality = quality;
}

void uImageViewer::CalcImageBounds() {
  if (!ImageLoaded() || !mDrawingArea) return;
  // The file's size, so that the scale in the title and the crop geometry do not depend
  // on how far the decode was reduced.
  mImage->GetFullSize(&mImageWidth, &mImageHeight);
  if (mImageWidth <= 0 || mImageHeight <= 0) return;
  int availW = mDrawingArea->allocation.width - 2 * gSidePadding;
  int availH = mDrawingArea->allocation.height - 2 * gSidePadding;
  if (availW < 1) availW = 1;
  if (availH < 1) availH = 1;
  float a = (float)mImageWidth / (float)mImageHeight;
  // Filling the width and filling the height are each tried; of those that fit, the larger
  // wins. Truncation can make both fit an area sized for the picture (a window opened for
  // it), and then the one that gives the picture its whole area must be taken.
  int wideW = availW, wideH = (int)(availW / a);
  int highW = (int)(a * availH), highH = availH;
  int w, h;
  if (wideH <= availH && (highW > availW || (double)wideW * wideH >= (double)highW * highH)) {
    w = wideW;
    h = wideH;
  } else {
    w = highW;
    h = highH;
  }
  // An extreme shape in a small window would round one side away.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  int x = (availW - w) / 2 + gSidePadding;
  int y = (availH - h) / 2 + gSidePadding;
  mImageRect.x = x < 0 ? 0 : x;
  mImageRect.y = y < 0 ? 0 : y;
  mImageRect.width = w;
  mImageRect.height = h;
  mScale = (float)w / (float)mImageWidth;
}

void uImageViewer::QueueRedraw() {
  EraseCropBox();
  if (mDrawingArea) gtk_widget_queue_draw(mDrawingArea);
}

void uImageViewer::LoadComplete(uImage* image, int failed) {
  if (image != mImage) return;
  int shown = mWindow && GTK_WIDGET_VISIBLE(mWindow);
  if (!ImageLoaded()) {
    // No pixels: the window would never show. The owner hears of it from the main loop,
    // since it may delete this viewer, and with it the image that is calling. A viewer
    // without an owner says itself why, when the decoder gave a reason the user can act on.
    if (!shown && mFailCB && !mFailIdleTag) {
      mFailIdleTag = g_idle_add(FailIdleCB, this);
    } else if (!mFailCB && failed && image->mFailureReason) {
      char text[200];
      snprintf(text, sizeof text, "This picture cannot be shown: %s.", image->mFailureReason);
      uDialog* d = uDialog::NewDialog(gApplicationIcon, text);
      d->Show(nullptr, 1);
      d->SetSelfDelete(1);
    }
    UpdateChrome();
    return;
  }
  // Turned before a first showing sizes the window, so that it has the turned shape.
  int turns = mProperties.mRotation & 3;
  if (turns) {
    EraseCropBox();
    mImage->Rotate(turns);
  }
  if (!shown) {
    Show();
  } else {
    SetSensitive(mRotateLeftButton, kActionRotateLeft, 1);
    SetSensitive(mRotateRightButton, kActionRotateRight, 1);
  }
  CalcImageBounds();
  QueueRedraw();
  UpdateTitle();
  UpdateChrome();
}

int uImageViewer::DisplayImageBox() {
  // A square box holds the copy in either orientation, since it is turned like the image.
  int box = gdk_screen_width() > gdk_screen_height() ? gdk_screen_width() : gdk_screen_height();
  if (mDisplayImage || !ImageLoaded()) return 0;
  // Only while the picture on screen is larger than the pixels, and the file has more.
  int w, h, fw, fh;
  mImage->GetSize(&w, &h);
  mImage->GetFullSize(&fw, &fh);
  if (mImageRect.width <= w && mImageRect.height <= h) return 0;
  return fw > w || fh > h ? box : 0;
}

void uImageViewer::RequestDisplayImage() {
  int box = DisplayImageBox();
  if (!box) return;
  mDisplayImage = uImage::NewImage();
  mDisplayRotation = 0;
  mDisplayImage->Load(mPath, box, box, uBackgroundImageLoader::High, DisplayLoadCompleteCB, this);
}

void uImageViewer::DisplayLoadComplete(uImage* image, int failed) {
  if (image != mDisplayImage) return;
  if (failed || !DisplayImageLoaded()) {
    mDisplayImage->Release();
    mDisplayImage = nullptr;
  }
}

void uImageViewer::SyncDisplayImage() {
  int turns = ((mProperties.mRotation & 3) - mDisplayRotation + 4) % 4;
  if (turns) {
    mDisplayImage->Rotate(turns);
    mDisplayRotation = mProperties.mRotation & 3;
  }
}

void uImageViewer::SizeAllocate(GtkWidget* /*widget*/, GtkAllocation* /*allocation*/) {
  if (!ImageLoaded()) return;
  GdkRectangle old = mImageRect;
  CalcImageBounds();
  if (old.x != mImageRect.x || old.y != mImageRect.y || old.width != mImageRect.width ||
      old.height != mImageRect.height)
    QueueRedraw();
  UpdateTitle();
}

int uImageViewer::ExposeEvent(GtkWidget* /*widget*/, GdkEventExpose* /*event*/) {
  if (!ImageLoaded() || !mDrawingArea || !mDrawingArea->window) return 1;
  if (mImageRect.width <= 0 || mImageRect.height <= 0) return 1;
  GdkWindow* window = mDrawingArea->window;
  uImage* source = mImage;
  if (DisplayImageLoaded()) {
    SyncDisplayImage();
    int w, h;
    mDisplayImage->GetSize(&w, &h);
    if (w >= mImageRect.width && h >= mImageRect.height) source = mDisplayImage;
  }
  source->Render(window, mImageRect.x, mImageRect.y, mImageRect.width, mImageRect.height);
  if (mCropApplied) ShadeOutsideCrop();
  ClearMargins();
  // The whole picture has just been drawn again, so no box is left on screen.
  mCropBoxDrawn = 0;
  DrawCropBox();
  // The copy is decoded only once the window has been drawn and the loop is idle, so
  // that it never competes with the first picture.
  if (!mDisplayIdleTag && DisplayImageBox())
    mDisplayIdleTag = g_idle_add_full(G_PRIORITY_LOW, DisplayIdleCB, this, nullptr);
  return 1;
}

void uImageViewer::ClearMargins() {
  GdkWindow* window = mDrawingArea->window;
  int aw = mDrawingArea->allocation.width, ah = mDrawingArea->allocation.height;
  const GdkRectangle& r = mImageRect;
  // A zero width or height would clear to the window's edge, over the picture.
  GdkRectangle bands[4] = {
      {0, 0, aw, r.y},
      {0, r.y + r.height, aw, ah - (r.y + r.height)},
      {0, r.y, r.x, r.height},
      {r.x + r.width, r.y, aw - (r.x + r.width), r.height},
  };
  for (const GdkRectangle& b : bands)
    if (b.width > 0 && b.height > 0) gdk_window_clear_area(window, b.x, b.y, b.width, b.height);
}

void uImageViewer::ShadeOutsideCrop() {
  if (!mStippleGC || mProperties.mCropAspect == 0) return;
  float x0, y0, x1, y1;
  mProperties.GetRotatedCropBox(&x0, &y0, &x1, &y1);
  // Held to the picture like the box on screen, so that stray edges stay within pixels.
  x0 = Clamp(x0, 0, 1);
  y0 = Clamp(y0, 0, 1);
  x1 = Clamp(x1, 0, 1);
  y1 = Clamp(y1, 0, 1);
  int x = mImageRect.x, y = mImageRect.y, w = mImageRect.width, h = mImageRect.height;
  int t = (int)(h * y1), b = (int)(h * y0), l = (int)(w * x0), r = (int)(w * x1);
  GdkRectangle bands[4] = {
      {x, y, w, h - t},
      {x, y + h - t, l, t - b},
      {x + r, y + h - t, w - r, t - b},
      {x, y + h - b, w, b},
  };
  for (const GdkRectangle& band : bands)
    if (band.width > 0 && band.height > 0)
      gdk_draw_rectangle(mDrawingArea->window, mStippleGC, TRUE, band.x, band.y, band.width,
                         band.height);
}

// ---------------------------------------------------------------------------------------
// Commands

void uImageViewer::MenuAction(int action) {
  switch (action) {
    case kActionClose:
      Destroy();
      UpdateChrome();
      break;
    case kActionUndo:
      UndoChanges();
      break;
    case kActionAddToUpload:
      // The owner may delete this viewer inside the call.
      if (mUploadCB) mUploadCB(this, mUploadData);
      break;
    case kActionRotateLeft:
      RotateLeft();
      break;
    case kActionRotateRight:
      RotateRight();
      break;
    case kActionApplyCrop:
      ApplyCrop();
      break;
    case kActionSetImageInfo:
      SetImageInfo();
      UpdateChrome();
      break;
    default:
      if (action >= kActionCropNone && action <= kActionCrop8x10Portrait) {
        DoCrop(action);
        UpdateChrome();
      }
      break;
  }
}

void uImageViewer::ButtonClick(GtkWidget* button) {
  if (button == mUndoButton)
    MenuAction(kActionUndo);
  else if (button == mAddToUploadButton)
    MenuAction(kActionAddToUpload);
  else if (button == mRotateLeftButton)
    MenuAction(kActionRotateLeft);
  else if (button == mRotateRightButton)
    MenuAction(kActionRotateRight);
  else if (button == mApplyCropButton)
    MenuAction(kActionApplyCrop);
}

void uImageViewer::Turn(int quarterTurns) {
  // mRotation must always count the turns the loaded pixels have had.
  if (!ImageLoaded()) return;
  EraseCropBox();
  mProperties.mRotation = (uRotation)(((mProperties.mRotation & 3) + quarterTurns) % 4);
  if (quarterTurns == 1)
    mImage->RotateRight();
  else
    mImage->RotateLeft();
  CalcImageBounds();
  QueueRedraw();
  UpdateTitle();
  UpdateChrome();
}

void uImageViewer::RotateRight() {
  Turn(1);
}

void uImageViewer::RotateLeft() {
  Turn(3);
}

void uImageViewer::UndoChanges() {
  ResetCropBox();
  mProperties.mRotation = uRotationNone;
  StartLoad(uBackgroundImageLoader::Low);
  SetSensitive(mRotateLeftButton, kActionRotateLeft, 0);
  SetSensitive(mRotateRightButton, kActionRotateRight, 0);
  UpdateChrome();
}

void uImageViewer::ApplyCrop() {
  if (mProperties.mCropAspect == 0) return;
  mCropApplied = 1;
  UpdateChrome();
  QueueRedraw();
}

void uImageViewer::Rename(const char* path) {
  if (!path) return;
  char* copy = uCopyString(path);
  delete[] mPath;
  mPath = copy;
  if (mImage) mImage->Rename(mPath);
  if (mDisplayImage) mDisplayImage->Rename(mPath);
  if (mFrame) {
    char* name = ShownText(mPath ? uTail(mPath) : "");
    gtk_frame_set_label(GTK_FRAME(mFrame), name);
    delete[] name;
  }
  UpdateTitle();
}

void uImageViewer::GetPhotoProperties(uPhotoProperties* properties) {
  if (properties) *properties = mProperties;
}

void uImageViewer::SetPhotoProperties(const uPhotoProperties* properties) {
  if (!properties) return;
  EraseCropBox();
  int oldTurns = mProperties.mRotation & 3;
  mProperties = *properties;
  // A damaged state file can hand over a box no picture can have ("nan" and "inf" scan as
  // numbers); drawn or dragged it would turn into pixels far outside any window.
  const uPhotoProperties& p = mProperties;
  if (p.mCropAspect != 0 &&
      !(std::isfinite(p.mCropX0) && std::isfinite(p.mCropY0) && std::isfinite(p.mCropX1) &&
        std::isfinite(p.mCropY1) && std::isfinite(p.mCropAspect) && p.mCropAspect > 0))
    mProperties.mCropAspect = 0;
  if (mProperties.mCropAspect == 0) mCropApplied = 0;
  // Pixels already on screen must be turned to the new rotation; an image still loading
  // is turned when it arrives.
  if (ImageLoaded()) {
    int turns = ((mProperties.mRotation & 3) - oldTurns + 4) % 4;
    if (turns) {
      mImage->Rotate(turns);
      CalcImageBounds();
      UpdateTitle();
    }
    QueueRedraw();
  }
  if (mWindow) UpdateChrome();
}

// ---------------------------------------------------------------------------------------
// Crop box geometry

void uImageViewer::ScreenToCoord(float* fx, float* fy, float x, float y) {
  float X = mImageRect.x, Y = mImageRect.y, W = mImageRect.width, H = mImageRect.height;
  if (W <= 0 || H <= 0) {
    *fx = 0;
    *fy = 0;
    return;
  }
  x = Clamp(x, X, X + W);
  y = Clamp(y, Y, Y + H);
  // A box put against an edge (moved there, or a preset of the picture's full width) may
  // miss it by the rounding of its own sums; it must still reach the edge exactly.
  const float kEdge = 1e-3f;
  if (x - X < kEdge) x = X;
  if (X + W - x < kEdge) x = X + W;
  if (y - Y < kEdge) y = Y;
  if (Y + H - y < kEdge) y = Y + H;
  *fx = (x - X) / W;
  *fy = 1 - (y - Y) / H;
}

void uImageViewer::GetCropBox(CropBox* box) {
  float x0, y0, x1, y1;
  mProperties.GetRotatedCropBox(&x0, &y0, &x1, &y1);
  float X = mImageRect.x, Y = mImageRect.y, W = mImageRect.width, H = mImageRect.height;
  float left = Clamp(X + W * x0, X, X + W);
  float right = Clamp(X + W * x1, X, X + W);
  float top = Clamp(Y + (1 - y1) * H, Y, Y + H);
  float bottom = Clamp(Y + (1 - y0) * H, Y, Y + H);
  box->x = left;
  box->y = top;
  box->width = right - left;
  box->height = bottom - top;
}

void uImageViewer::SetCropBox(CropBox* box) {
  if (mImageRect.width <= 0 || mImageRect.height <= 0) return;
  float x0, y0, x1, y1;
  ScreenToCoord(&x0, &y1, box->x, box->y);
  ScreenToCoord(&x1, &y0, box->x + box->width, box->y + box->height);
  mProperties.SetRotatedCropBox(x0, y0, x1, y1);
}

void uImageViewer::GetScreenCropBox(GdkRectangle* rect) {
  CropBox box;
  GetCropBox(&box);
  rect->x = (int)(box.x + 0.5f);
  rect->y = (int)(box.y + 0.5f);
  rect->width = (int)(box.x + box.width + 0.5f) - rect->x;
  rect->height = (int)(box.y + box.height + 0.5f) - rect->y;
}

void uImageViewer::ResetCropBox() {
  EraseCropBox();
  mProperties.mCropX0 = 0;
  mProperties.mCropY0 = 0;
  mProperties.mCropX1 = 0;
  mProperties.mCropY1 = 0;
  mProperties.mCropAspect = 0;
  if (mCropApplied) {
    mCropApplied = 0;
    QueueRedraw();
  }
}

void uImageViewer::DrawCropFigure(const GdkRectangle& r) {
  GdkWindow* window = mDrawingArea->window;
  gdk_draw_rectangle(window, mXorGC, FALSE, r.x, r.y, r.width, r.height);
  const int half = kHandleSize / 2;
  auto handle = [&](int px, int py) {
    gdk_draw_rectangle(window, mXorGC, TRUE, px - half, py - half, kHandleSize, kHandleSize);
  };
  if (r.width > 15) {
    handle(r.x, r.y);
    handle(r.x + r.width, r.y);
    if (r.width > 50) {
      handle(r.x + r.width / 2, r.y);
      handle(r.x + r.width / 2, r.y + r.height);
    }
  }
  if (r.height > 15) {
    handle(r.x, r.y + r.height);
    handle(r.x + r.width, r.y + r.height);
    if (r.height > 50) {
      handle(r.x, r.y + r.height / 2);
      handle(r.x + r.width, r.y + r.height / 2);
    }
  }
}

void uImageViewer::DrawCropBox() {
  if (mProperties.mCropAspect == 0 || !mXorGC || !mDrawingArea || !mDrawingArea->window) return;
  // Drawing an exclusive-or figure twice would wipe it out.
  if (mCropBoxDrawn) EraseCropBox();
  GetScreenCropBox(&mDrawnBox);
  DrawCropFigure(mDrawnBox);
  mCropBoxDrawn = 1;
}

void uImageViewer::EraseCropBox() {
  if (!mCropBoxDrawn) return;
  // The figure is drawn again where it was drawn, even if the geometry has moved since.
  if (mXorGC && mDrawingArea && mDrawingArea->window) DrawCropFigure(mDrawnBox);
  mCropBoxDrawn = 0;
}

void uImageViewer::DoCrop(int action) {
  ResetCropBox();
  if (action == kActionCropNone) return;
  if (mImageWidth <= 0 || mImageHeight <= 0 || mImageRect.width <= 0 || mImageRect.height <= 0)
    return;
  float imageAspect = (float)mImageWidth / (float)mImageHeight;
  float r;
  uCropShape shape;
  uPrintOrient orient;
  switch (action) {
    case kActionCropWhole:
      r = imageAspect;
      shape = uCropShapeWhole;
      orient = uPrintOrientLandscape;
      break;
    case kActionCropSquare:
      r = 1;
      shape = uCropShapeSquare;
      orient = uPrintOrientLandscape;
      break;
    case kActionCrop4x6Landscape:
      r = 1.5f;
      shape = uCropShape4x6;
      orient = uPrintOrientLandscape;
      break;
    case kActionCrop4x6Portrait:
      r = 0.6666667f;
      shape = uCropShape4x6;
      orient = uPrintOrientPortrait;
      break;
    case kActionCrop5x7Landscape:
      r = 1.4f;
      shape = uCropShape5x7;
      orient = uPrintOrientLandscape;
      break;
    case kActionCrop5x7Portrait:
      r = 0.71428573f;
      shape = uCropShape5x7;
      orient = uPrintOrientPortrait;
      break;
    case kActionCrop8x10Landscape:
      r = 1.25f;
      shape = uCropShape8x10;
      orient = uPrintOrientLandscape;
      break;
    case kActionCrop8x10Portrait:
      r = 0.8f;
      shape = uCropShape8x10;
      orient = uPrintOrientPortrait;
      break;
    default:
      return;
  }
  // The largest box of the ratio inside the picture as drawn, centred on the picture (not
  // on the drawing area, whose margins need not be even). The side it fills runs exactly
  // from edge to edge, and "Whole" is the picture itself.
  float W = mImageRect.width, H = mImageRect.height;
  // The picture's size on screen is truncated to whole pixels, so a ratio that is the
  // photo's own may overshoot it by less than a pixel: that box is the whole picture.
  CropBox box;
  if (action == kActionCropWhole) {
    box.width = W;
    box.height = H;
  } else if (W / r <= H + 1) {
    box.width = W;
    box.height = W / r < H ? W / r : H;
  } else {
    box.height = H;
    box.width = H * r < W ? H * r : W;
  }
  box.x = mImageRect.x + (W - box.width) * 0.5f;
  box.y = mImageRect.y + (H - box.height) * 0.5f;
  // The record describes the unrotated image: a quarter turn swaps the print's sides.
  int turns = mProperties.mRotation & 3;
  if (turns == uRotationRight || turns == uRotationLeft) {
    orient = orient == uPrintOrientLandscape ? uPrintOrientPortrait : uPrintOrientLandscape;
    r = 1 / r;
  }
  SetCropBox(&box);
  mProperties.mCropShape = shape;
  mProperties.mPrintOrient = orient;
  mProperties.mCropAspect = r;
  DrawCropBox();
}

int uImageViewer::XYIsNear(int x, int y, int px, int py) {
  return Abs(x - px) <= kNear && Abs(y - py) <= kNear;
}

int uImageViewer::GetDragMode(int x, int y) {
  if (mProperties.mCropAspect == 0) return kDragNone;
  CropBox b;
  GetCropBox(&b);
  float cx = b.x + b.width * 0.5f;
  float cy = b.y + b.height * 0.5f;
  int left = (int)b.x, top = (int)b.y;
  int right = (int)(b.x + b.width), bottom = (int)(b.y + b.height);
  int midX = (int)cx, midY = (int)cy;
  if (x < cx - kNear) {
    if (XYIsNear(x, y, left, top)) return kDragTopLeft;
    if (XYIsNear(x, y, left, midY)) return kDragLeft;
    if (XYIsNear(x, y, left, bottom)) return kDragBottomLeft;
  } else if (x > cx + kNear) {
    if (XYIsNear(x, y, right, top)) return kDragTopRight;
    if (XYIsNear(x, y, right, midY)) return kDragRight;
    if (XYIsNear(x, y, right, bottom)) return kDragBottomRight;
  } else {
    if (XYIsNear(x, y, midX, top)) return kDragTop;
    if (XYIsNear(x, y, midX, bottom)) return kDragBottom;
  }
  if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return kDragMove;
  return kDragNone;
}

void uImageViewer::UpdateCursor(int x, int y) {
  if (!mDrawingArea || !mDrawingArea->window) return;
  GdkCursor* cursor = gCursors[GetDragMode(x, y)];
  if (cursor == mCursor) return;
  gdk_window_set_cursor(mDrawingArea->window, cursor);
  mCursor = cursor;
}

int uImageViewer::ButtonPressEvent(GtkWidget* /*widget*/, GdkEventButton* event) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !mDrawingArea) return 1;
  gtk_grab_add(mDrawingArea);
  int x = (int)event->x, y = (int)event->y;
  int mode = GetDragMode(x, y);
  if (mode == kDragNone) return 1;
  if (mCropApplied) {
    mCropApplied = 0;
    QueueRedraw();
    UpdateChrome();
  }
  mDragging = 1;
  mRootOffsetX = (int)event->x_root - x;
  mRootOffsetY = (int)event->y_root - y;
  mLastX = x;
  mLastY = y;
  mDragMode = mode;
  return 1;
}

int uImageViewer::MotionNotifyEvent(GtkWidget* /*widget*/, GdkEventMotion* event) {
  if (!mDrawingArea) return 1;
  int own = event->window == mDrawingArea->window;
  int x, y;
  if (own) {
    x = (int)event->x;
    y = (int)event->y;
  } else {
    x = (int)event->x_root - mRootOffsetX;
    y = (int)event->y_root - mRootOffsetY;
  }
  switch (mDragMode) {
    case kDragNone:
      if (own) UpdateCursor(x, y);
      break;
    case kDragTopLeft:
    case kDragTopRight:
    case kDragBottomRight:
    case kDragBottomLeft:
      DragCorner(x, y);
      break;
    case kDragTop:
    case kDragRight:
    case kDragBottom:
    case kDragLeft:
      DragEdge(x, y);
      break;
    case kDragMove:
      DragBox(x, y);
      break;
  }
  return 1;
}

int uImageViewer::ButtonReleaseEvent(GtkWidget* /*widget*/, GdkEventButton* event) {
  if (event->button != 1 || !mDrawingArea) return 1;
  gtk_grab_remove(mDrawingArea);
  if (mDragging) {
    mDragging = 0;
    mDragMode = kDragNone;
    UpdateChrome();
  }
  return 1;
}

void uImageViewer::MoveToBox(CropBox* box) {
  EraseCropBox();
  SetCropBox(box);
  DrawCropBox();
  UpdateResolution();
}

void uImageViewer::DragBox(int x, int y) {
  int dx = x - mLastX, dy = y - mLastY;
  mLastX = x;
  mLastY = y;
  CropBox box;
  GetCropBox(&box);
  float X = mImageRect.x, Y = mImageRect.y, W = mImageRect.width, H = mImageRect.height;
  int moved = 0;
  // A step that would carry the box out of the picture takes it to the edge, so that a fast
  // drag still lands the box against it.
  float nx = Clamp(box.x + dx, X, X + W - box.width);
  float ny = Clamp(box.y + dy, Y, Y + H - box.height);
  if (nx != box.x) {
    box.x = nx;
    moved = 1;
  }
  if (ny != box.y) {
    box.y = ny;
    moved = 1;
  }
  if (moved) MoveToBox(&box);
}

void uImageViewer::DragCorner(int x, int y) {
  mLastX = x;
  mLastY = y;
  float r = mProperties.GetRotatedCropAspectRatio();
  if (r <= 0) return;
  CropBox box;
  GetCropBox(&box);
  float left = box.x, top = box.y, right = box.x + box.width, bottom = box.y + box.height;
  // The pointer's distances from the fixed (opposite) corner, towards the dragged one.
  float dx, dy;
  switch (mDragMode) {
    case kDragTopLeft:
      dx = right - x;
      dy = bottom - y;
      break;
    case kDragTopRight:
      dx = x - left;
      dy = bottom - y;
      break;
    case kDragBottomRight:
      dx = x - left;
      dy = y - top;
      break;
    case kDragBottomLeft:
      dx = right - x;
      dy = y - top;
      break;
    default:
      return;
  }
  // Projection onto the diagonal of slope 1/r through the fixed corner.
  float w = r * (r * dx + dy) / (r * r + 1);
  float h = w / r;
  CropBox c;
  c.width = w;
  c.height = h;
  c.x = (mDragMode == kDragTopLeft || mDragMode == kDragBottomLeft) ? right - w : left;
  c.y = (mDragMode == kDragTopLeft || mDragMode == kDragTopRight) ? bottom - h : top;
  if (ValidateCropBox(&c)) MoveToBox(&c);
}

void uImageViewer::DragEdge(int x, int y) {
  int dx = x - mLastX, dy = y - mLastY;
  mLastX = x;
  mLastY = y;
  float r = mProperties.GetRotatedCropAspectRatio();
  if (r <= 0) return;
  CropBox box;
  GetCropBox(&box);
  CropBox c = box;
  switch (mDragMode) {
    case kDragRight:
      c.width = box.width + dx;
      c.height = c.width / r;
      c.y = box.y - (c.height - box.height) / 2;
      break;
    case kDragLeft:
      c.width = box.width - dx;
      c.height = c.width / r;
      c.x = box.x + dx;
      c.y = box.y - (c.height - box.height) / 2;
      break;
    case kDragTop:
      c.height = box.height - dy;
      c.width = c.height * r;
      c.y = box.y + dy;
      c.x = box.x - (c.width - box.width) / 2;
      break;
    case kDragBottom:
      c.height = box.height + dy;
      c.width = c.height * r;
      c.x = box.x - (c.width - box.width) / 2;
      break;
    default:
      return;
  }
  if (ValidateCropBox(&c)) MoveToBox(&c);
}

int uImageViewer::ValidateCropBox(CropBox* box) {
  float X = mImageRect.x, Y = mImageRect.y, W = mImageRect.width, H = mImageRect.height;
  int minW = (int)(0.1 * mImageRect.width), minH = (int)(0.1 * mImageRect.height);
  // A box of no size would be lost for good: nothing could be grabbed to enlarge it.
  // (Written so that a size that is not a number fails too.)
  if (!(box->width > 0 && box->height > 0)) return 0;
  if (box->width < minW || box->height < minH) return 0;
  if (box->width > W || box->height > H) return 0;
  if (box->x < X)
    box->x = X;
  else if (box->x + box->width > X + W)
    box->x = X + W - box->width;
  if (box->y < Y)
    box->y = Y;
  else if (box->y + box->height > Y + H)
    box->y = Y + H - box->height;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Picture title dialog

void uImageViewer::SetImageInfo() {
  if (mInfoDialog) {
    mInfoDialog->Raise();
    return;
  }
  uSetPictureInfoDialog* dialog = uSetPictureInfoDialog::NewSetPictureInfoDialog(1);
  if (mProperties.mTitle) dialog->SetTitle(mProperties.mTitle);
  if (mProperties.mBackPrint1 || mProperties.mBackPrint2)
    dialog->SetDescrption(mProperties.mBackPrint1, mProperties.mBackPrint2);
  dialog->SetCallback(InfoDialogDoneCB, this);
  dialog->SetSelfDelete(1);
  dialog->Show(mWindow ? GTK_WINDOW(mWindow) : nullptr, 1);
  mInfoDialog = dialog;
}

void uImageViewer::InfoDialogDone(uDialog* dialog, uDialog::DialogStatus status) {
  if (dialog != mInfoDialog) return;
  if (status == uDialog::DialogOK) {
    mProperties.SetTitle(mInfoDialog->GetTitle());
    mProperties.SetBackPrint(mInfoDialog->GetLine1(), mInfoDialog->GetLine2());
  }
  // The dialog deletes itself once this returns.
  mInfoDialog = nullptr;
  UpdateChrome();
}

void uImageViewer::CloseInfoDialog() {
  if (!mInfoDialog) return;
  uSetPictureInfoDialog* dialog = mInfoDialog;
  mInfoDialog = nullptr;
  dialog->SetCallback(nullptr, nullptr);
  delete dialog;
}

// ---------------------------------------------------------------------------------------
// Trampolines

void uImageViewer::MenuActionCB(gpointer viewer, guint action, GtkWidget* /*item*/) {
  if (viewer) static_cast<uImageViewer*>(viewer)->MenuAction((int)action);
}

void uImageViewer::ButtonClickCB(GtkWidget* button, gpointer viewer) {
  if (viewer) static_cast<uImageViewer*>(viewer)->ButtonClick(button);
}

void uImageViewer::InfoDialogDoneCB(uDialog* dialog, uDialog::DialogStatus status, void* viewer) {
  if (viewer) static_cast<uImageViewer*>(viewer)->InfoDialogDone(dialog, status);
}

void uImageViewer::LoadCompleteCB(uImage* image, int failed, void* viewer) {
  if (viewer) static_cast<uImageViewer*>(viewer)->LoadComplete(image, failed);
}

gboolean uImageViewer::DisplayIdleCB(gpointer viewer) {
  uImageViewer* v = static_cast<uImageViewer*>(viewer);
  v->mDisplayIdleTag = 0;
  v->RequestDisplayImage();
  return FALSE;
}

void uImageViewer::DisplayLoadCompleteCB(uImage* image, int failed, void* viewer) {
  if (viewer) static_cast<uImageViewer*>(viewer)->DisplayLoadComplete(image, failed);
}

gint uImageViewer::ExposeEventCB(GtkWidget* widget, GdkEventExpose* event, gpointer viewer) {
  return viewer ? static_cast<uImageViewer*>(viewer)->ExposeEvent(widget, event) : TRUE;
}

void uImageViewer::SizeAllocateCB(GtkWidget* widget, GtkAllocation* allocation, gpointer viewer) {
  if (viewer) static_cast<uImageViewer*>(viewer)->SizeAllocate(widget, allocation);
}

gint uImageViewer::ButtonPressEventCB(GtkWidget* widget, GdkEventButton* event, gpointer viewer) {
  return viewer ? static_cast<uImageViewer*>(viewer)->ButtonPressEvent(widget, event) : TRUE;
}

gint uImageViewer::MotionNotifyEventCB(GtkWidget* widget, GdkEventMotion* event, gpointer viewer) {
  return viewer ? static_cast<uImageViewer*>(viewer)->MotionNotifyEvent(widget, event) : TRUE;
}

gint uImageViewer::ButtonReleaseEventCB(GtkWidget* widget, GdkEventButton* event, gpointer viewer) {
  return viewer ? static_cast<uImageViewer*>(viewer)->ButtonReleaseEvent(widget, event) : TRUE;
}

gboolean uImageViewer::FailIdleCB(gpointer viewer) {
  uImageViewer* v = static_cast<uImageViewer*>(viewer);
  v->mFailIdleTag = 0;
  // The owner may delete the viewer here.
  if (v->mFailCB) v->mFailCB(v, v->mFailData);
  return FALSE;
}

void uImageViewer::DrawingAreaDestroyCB(GtkWidget* widget, gpointer viewer) {
  uImageViewer* v = static_cast<uImageViewer*>(viewer);
  // Our own Destroy forgets the widgets first; anything else destroying the window leaves
  // the viewer without one, as after Close.
  if (v && v->mDrawingArea == widget) {
    v->ForgetWindow();
    v->ReleaseImages();
  }
}
