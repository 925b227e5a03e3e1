// The image viewer: the crop-box geometry on its own (no window), then the window under
// the test display with real widgets and synthesised pointer events.

#include "viewer/uImageViewer.h"

#include <gdk/gdkkeysyms.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "art/uArt.h"
#include "dialogs/uSetPictureInfoDialog.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"

// Xlib's macros (None, Always, Bool) clash with names in the test framework's headers.
#include <gdk/gdkx.h>

using testsupport::EnsureGtk;
using testsupport::PumpEvents;
using testsupport::PumpUntil;
using testsupport::TempDir;

namespace {

class ImageLayerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { uImage::Shutdown(); }
};
::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

typedef uImageViewer::CropBox CropBox;

CropBox Box(const uImageViewer& v) {
  CropBox b;
  const_cast<uImageViewer&>(v).GetCropBox(&b);
  return b;
}

void SetBox(uImageViewer* v, float x, float y, float w, float h) {
  CropBox b = {x, y, w, h};
  v->SetCropBox(&b);
}

// ---------------------------------------------------------------------------------------
// Geometry without a window: a 400 x 300 image drawn 1:1 at (10, 20).

class CropGeometry : public ::testing::Test {
 protected:
  CropGeometry() : v("/nowhere/photo.jpg") {
    v.mImageWidth = 400;
    v.mImageHeight = 300;
    v.mImageRect = {10, 20, 400, 300};
    v.mScale = 1;
  }
  // A crop box at the given pixels, its ratio taken from them.
  void Place(float x, float y, float w, float h) {
    v.mProperties.mCropAspect = w / h;
    if (v.mProperties.mRotation == uRotationRight || v.mProperties.mRotation == uRotationLeft)
      v.mProperties.mCropAspect = h / w;
    SetBox(&v, x, y, w, h);
  }
  uImageViewer v;
};

TEST_F(CropGeometry, PixelsAndFractionsMapBothWaysInEveryRotation) {
  // Stored (unrotated) 0.1..0.6 across, 0.2..0.8 up from the bottom.
  v.mProperties.mCropAspect = 1.5f;
  v.mProperties.mCropX0 = 0.1f;
  v.mProperties.mCropY0 = 0.2f;
  v.mProperties.mCropX1 = 0.6f;
  v.mProperties.mCropY1 = 0.8f;
  CropBox b = Box(v);
  EXPECT_FLOAT_EQ(b.x, 10 + 40);
  EXPECT_FLOAT_EQ(b.y, 20 + 0.2f * 300);  // top edge: 1 - y1 from the top
  EXPECT_FLOAT_EQ(b.width, 200);
  EXPECT_FLOAT_EQ(b.height, 180);

  for (int rotation = 0; rotation < 4; rotation++) {
    SCOPED_TRACE(rotation);
    v.mProperties.mRotation = (uRotation)rotation;
    SetBox(&v, 60, 50, 120, 90);
    b = Box(v);
    EXPECT_NEAR(b.x, 60, 1e-3);
    EXPECT_NEAR(b.y, 50, 1e-3);
    EXPECT_NEAR(b.width, 120, 1e-3);
    EXPECT_NEAR(b.height, 90, 1e-3);
    // The record holds the unrotated frame: what the displayed fractions become.
    float x0, y0, x1, y1;
    v.mProperties.GetRotatedCropBox(&x0, &y0, &x1, &y1);
    EXPECT_NEAR(x0, 50.0f / 400, 1e-5);
    EXPECT_NEAR(y1, 1 - 30.0f / 300, 1e-5);
    if (rotation == uRotationRight) {
      EXPECT_NEAR(v.mProperties.mCropX0, 1 - y1, 1e-5);
    }
    if (rotation == uRotation180) {
      EXPECT_NEAR(v.mProperties.mCropX0, 1 - x1, 1e-5);
    }
  }

  // Points outside the image are held to its edges.
  float fx, fy;
  v.ScreenToCoord(&fx, &fy, 0, 0);
  EXPECT_FLOAT_EQ(fx, 0);
  EXPECT_FLOAT_EQ(fy, 1);
  v.ScreenToCoord(&fx, &fy, 1000, 1000);
  EXPECT_FLOAT_EQ(fx, 1);
  EXPECT_FLOAT_EQ(fy, 0);
  v.ScreenToCoord(&fx, &fy, 110, 95);
  EXPECT_FLOAT_EQ(fx, 0.25f);
  EXPECT_FLOAT_EQ(fy, 0.75f);
}

TEST_F(CropGeometry, ScreenRectangleRoundsEachEdge) {
  struct {
    float x, y, w, h;
    int rx, ry, rw, rh;
  } cases[] = {
      {50.4f, 60.6f, 100.2f, 40.3f, 50, 61, 101, 40},  // right 150.6 -> 151, bottom 100.9 -> 101
      {50.6f, 60.4f, 99.8f, 40.0f, 51, 60, 99, 40},    // right 150.4 -> 150
      {10, 20, 400, 300, 10, 20, 400, 300},
  };
  for (auto& c : cases) {
    Place(c.x, c.y, c.w, c.h);
    GdkRectangle r;
    v.GetScreenCropBox(&r);
    EXPECT_EQ(r.x, c.rx);
    EXPECT_EQ(r.y, c.ry);
    EXPECT_EQ(r.width, c.rw);
    EXPECT_EQ(r.height, c.rh);
  }
}

TEST_F(CropGeometry, PresetsHaveTheirRatiosShapesAndOrientations) {
  struct {
    int action;
    float ratio;
    uCropShape shape;
    uPrintOrient orient;
  } presets[] = {
      {uImageViewer::kActionCropWhole, 400.0f / 300, uCropShapeWhole, uPrintOrientLandscape},
      {uImageViewer::kActionCropSquare, 1, uCropShapeSquare, uPrintOrientLandscape},
      {uImageViewer::kActionCrop4x6Landscape, 1.5f, uCropShape4x6, uPrintOrientLandscape},
      {uImageViewer::kActionCrop4x6Portrait, 0.6666667f, uCropShape4x6, uPrintOrientPortrait},
      {uImageViewer::kActionCrop5x7Landscape, 1.4f, uCropShape5x7, uPrintOrientLandscape},
      {uImageViewer::kActionCrop5x7Portrait, 0.71428573f, uCropShape5x7, uPrintOrientPortrait},
      {uImageViewer::kActionCrop8x10Landscape, 1.25f, uCropShape8x10, uPrintOrientLandscape},
      {uImageViewer::kActionCrop8x10Portrait, 0.8f, uCropShape8x10, uPrintOrientPortrait},
  };
  for (auto& p : presets) {
    SCOPED_TRACE(p.action);
    v.DoCrop(p.action);
    EXPECT_FLOAT_EQ(v.mProperties.mCropAspect, p.ratio);
    EXPECT_EQ(v.mProperties.mCropShape, p.shape);
    EXPECT_EQ(v.mProperties.mPrintOrient, p.orient);
    CropBox b = Box(v);
    EXPECT_NEAR(b.width / b.height, p.ratio, 2e-3);
    // The largest box of that shape, centred in the image.
    EXPECT_TRUE(std::fabs(b.width - 400) < 0.01f || std::fabs(b.height - 300) < 0.01f);
    EXPECT_NEAR(b.x + b.width / 2, 210, 0.01);
    EXPECT_NEAR(b.y + b.height / 2, 170, 0.01);
  }
  v.mCropApplied = 1;
  v.DoCrop(uImageViewer::kActionCropNone);
  EXPECT_EQ(v.mProperties.mCropAspect, 0);
  EXPECT_EQ(v.mCropApplied, 0);
  EXPECT_EQ(v.GetDragMode(210, 170), uImageViewer::kDragNone);
}

TEST_F(CropGeometry, PresetsOnATurnedImageAreStoredForTheUnturnedOne) {
  // Turned right: the 400 x 300 photo is shown 300 x 400.
  v.mImageWidth = 300;
  v.mImageHeight = 400;
  v.mImageRect = {10, 20, 300, 400};
  for (uRotation rotation : {uRotationRight, uRotationLeft}) {
    v.mProperties.mRotation = rotation;
    v.DoCrop(uImageViewer::kActionCrop4x6Portrait);
    EXPECT_FLOAT_EQ(v.mProperties.mCropAspect, 1.5f);
    EXPECT_EQ(v.mProperties.mPrintOrient, uPrintOrientLandscape);
    EXPECT_EQ(v.mProperties.mCropShape, uCropShape4x6);
    CropBox b = Box(v);
    EXPECT_NEAR(b.width / b.height, 0.6667f, 1e-3);
    // In the unrotated frame the box is 1.5 times as wide as high.
    float w = (v.mProperties.mCropX1 - v.mProperties.mCropX0) * 400;
    float h = (v.mProperties.mCropY1 - v.mProperties.mCropY0) * 300;
    EXPECT_NEAR(w / h, 1.5f, 2e-3);
  }
  v.mProperties.mRotation = uRotation180;
  v.DoCrop(uImageViewer::kActionCrop4x6Portrait);
  EXPECT_FLOAT_EQ(v.mProperties.mCropAspect, 0.6666667f);
  EXPECT_EQ(v.mProperties.mPrintOrient, uPrintOrientPortrait);
}

TEST_F(CropGeometry, WholeCoversTheImageWhateverItsShape) {
  struct {
    int w, h;
    GdkRectangle rect;
  } cases[] = {{400, 300, {10, 20, 400, 300}},
               {300, 400, {60, 4, 300, 400}},
               {1000, 100, {4, 200, 500, 50}}};
  for (auto& c : cases) {
    v.mImageWidth = c.w;
    v.mImageHeight = c.h;
    v.mImageRect = c.rect;
    v.DoCrop(uImageViewer::kActionCropWhole);
    EXPECT_EQ(v.mProperties.mCropShape, uCropShapeWhole);
    EXPECT_EQ(v.mProperties.mPrintOrient, uPrintOrientLandscape);
    GdkRectangle r;
    v.GetScreenCropBox(&r);
    EXPECT_LE(std::abs(r.x - c.rect.x), 1);
    EXPECT_LE(std::abs(r.y - c.rect.y), 1);
    EXPECT_LE(std::abs(r.width - c.rect.width), 1);
    EXPECT_LE(std::abs(r.height - c.rect.height), 1);
  }
}

TEST_F(CropGeometry, HitTestReachesEightPixelsAndTestsCornersFirst) {
  // Sizes in powers of two keep the pixels exact through the fractions, so that the
  // handle points (truncated) are where the test puts them.
  v.mImageRect = {0, 0, 512, 256};
  EXPECT_EQ(v.GetDragMode(100, 100), uImageViewer::kDragNone);  // no box yet
  Place(100, 100, 150, 100);  // corners (100,100) (250,200), centre (175,150)
  struct {
    int x, y, mode;
  } cases[] = {
      {92, 92, uImageViewer::kDragTopLeft},       {91, 100, uImageViewer::kDragNone},
      {100, 91, uImageViewer::kDragNone},         {108, 108, uImageViewer::kDragTopLeft},
      {258, 92, uImageViewer::kDragTopRight},     {259, 100, uImageViewer::kDragNone},
      {250, 208, uImageViewer::kDragBottomRight}, {92, 208, uImageViewer::kDragBottomLeft},
      {175, 92, uImageViewer::kDragTop},          {183, 208, uImageViewer::kDragBottom},
      {175, 91, uImageViewer::kDragNone},         {92, 150, uImageViewer::kDragLeft},
      {258, 158, uImageViewer::kDragRight},       {175, 150, uImageViewer::kDragMove},
      {240, 180, uImageViewer::kDragMove},        {250, 150, uImageViewer::kDragRight},
      {251, 120, uImageViewer::kDragNone},        {120, 200, uImageViewer::kDragNone},
  };
  for (auto& c : cases) EXPECT_EQ(v.GetDragMode(c.x, c.y), c.mode) << c.x << "," << c.y;

  // In a flat box the top-left corner and the left middle are both near: the corner wins.
  Place(100, 100, 150, 12);
  EXPECT_EQ(v.GetDragMode(99, 103), uImageViewer::kDragTopLeft);
  EXPECT_EQ(v.GetDragMode(99, 110), uImageViewer::kDragLeft);

  EXPECT_EQ(v.XYIsNear(0, 0, 8, -8), 1);
  EXPECT_EQ(v.XYIsNear(0, 0, 9, 0), 0);
}

TEST_F(CropGeometry, ValidateRejectsTooSmallOrTooLargeAndShiftsInside) {
  struct {
    CropBox in;
    int ok;
    float x, y;
  } cases[] = {
      {{100, 100, 40, 30}, 1, 100, 100},  // a tenth: 40 x 30 is just enough
      {{100, 100, 39.9f, 30}, 0, 0, 0},   {{100, 100, 40, 29.9f}, 0, 0, 0},
      {{10, 20, 400, 300}, 1, 10, 20},    {{10, 20, 400.5f, 300}, 0, 0, 0},
      {{10, 20, 100, 300.5f}, 0, 0, 0},   {{100, 100, -50, -40}, 0, 0, 0},
      {{0, 0, 100, 80}, 1, 10, 20},        // left and above: onto the top-left edges
      {{350, 280, 100, 80}, 1, 310, 240},  // right and below: back inside
  };
  for (auto& c : cases) {
    CropBox b = c.in;
    EXPECT_EQ(v.ValidateCropBox(&b), c.ok) << c.in.x << "," << c.in.width;
    if (c.ok) {
      EXPECT_FLOAT_EQ(b.x, c.x);
      EXPECT_FLOAT_EQ(b.y, c.y);
      EXPECT_FLOAT_EQ(b.width, c.in.width);
      EXPECT_FLOAT_EQ(b.height, c.in.height);
    }
  }
}

TEST_F(CropGeometry, MovingLandsAgainstTheEdgeAndComesBackAtOnce) {
  Place(200, 100, 150, 100);  // right edge at 350; the image ends at 410
  v.mDragMode = uImageViewer::kDragMove;
  v.mLastX = 250;
  v.mLastY = 150;
  v.DragBox(280, 150);  // +30: right edge 380
  EXPECT_NEAR(Box(v).x, 230, 1e-3);
  v.DragBox(335, 160);  // +55 would pass the edge: the box goes as far as there is room
  EXPECT_NEAR(Box(v).x, 260, 1e-3);
  EXPECT_NEAR(Box(v).y, 110, 1e-3);
  EXPECT_EQ(v.mProperties.mCropX1, 1.0f);  // exactly at the edge
  v.DragBox(395, 160);                     // the pointer goes on, the box stays
  EXPECT_NEAR(Box(v).x, 260, 1e-3);
  v.DragBox(375, 160);  // back by 20: the box follows at once
  EXPECT_NEAR(Box(v).x, 240, 1e-3);
  v.DragBox(375, 1000);  // a fast drag far below: down against the bottom edge
  EXPECT_NEAR(Box(v).y + Box(v).height, 320, 1e-3);
  EXPECT_EQ(v.mProperties.mCropY0, 0.0f);
  v.DragBox(-2000, -2000);  // and up to the top-left corner
  EXPECT_EQ(v.mProperties.mCropX0, 0.0f);
  EXPECT_EQ(v.mProperties.mCropY1, 1.0f);
  EXPECT_NEAR(Box(v).width, 150, 1e-3);
  EXPECT_NEAR(Box(v).height, 100, 1e-3);
}

TEST_F(CropGeometry, CornerDragsKeepTheRatioAndTheOppositeCorner) {
  Place(100, 100, 150, 100);  // ratio 1.5
  v.mDragMode = uImageViewer::kDragBottomRight;
  v.DragCorner(310, 230);  // projection: w = 1.5 (1.5*210 + 130) / 3.25
  CropBox b = Box(v);
  float w = 1.5f * (1.5f * 210 + 130) / 3.25f;
  EXPECT_NEAR(b.x, 100, 1e-3);
  EXPECT_NEAR(b.y, 100, 1e-3);
  EXPECT_NEAR(b.width, w, 1e-3);
  EXPECT_NEAR(b.width / b.height, 1.5f, 1e-4);

  // Past the opposite corner the size turns negative: rejected, the box stays.
  v.DragCorner(50, 40);
  CropBox same = Box(v);
  EXPECT_FLOAT_EQ(same.x, b.x);
  EXPECT_FLOAT_EQ(same.width, b.width);

  // The top-left corner turns about the bottom-right one.
  v.mDragMode = uImageViewer::kDragTopLeft;
  float right = b.x + b.width, bottom = b.y + b.height;
  v.DragCorner(150, 150);
  CropBox c = Box(v);
  EXPECT_NEAR(c.x + c.width, right, 1e-3);
  EXPECT_NEAR(c.y + c.height, bottom, 1e-3);
  EXPECT_NEAR(c.width / c.height, 1.5f, 1e-4);

  // As displayed on a turned image the ratio is the inverse of the stored one.
  v.mProperties.mRotation = uRotationRight;
  Place(100, 100, 100, 150);
  EXPECT_FLOAT_EQ(v.mProperties.mCropAspect, 1.5f);
  v.mDragMode = uImageViewer::kDragTopRight;
  v.DragCorner(180, 60);
  c = Box(v);
  EXPECT_NEAR(c.x, 100, 1e-3);
  EXPECT_NEAR(c.y + c.height, 250, 1e-3);
  EXPECT_NEAR(c.width / c.height, 1 / 1.5f, 1e-4);
}

TEST_F(CropGeometry, EdgeDragsResizeSymmetricallyAcross) {
  Place(100, 100, 150, 100);
  v.mLastX = 250;
  v.mLastY = 150;
  v.mDragMode = uImageViewer::kDragRight;
  v.DragEdge(280, 170);  // +30 across: 180 x 120, 10 up and 10 down
  CropBox b = Box(v);
  EXPECT_NEAR(b.x, 100, 1e-3);
  EXPECT_NEAR(b.width, 180, 1e-3);
  EXPECT_NEAR(b.height, 120, 1e-3);
  EXPECT_NEAR(b.y, 90, 1e-3);

  v.mDragMode = uImageViewer::kDragTop;
  v.mLastX = 190;
  v.mLastY = 90;
  v.DragEdge(190, 60);  // 30 up: 150 high, 225 wide, 22.5 out on each side
  b = Box(v);
  EXPECT_NEAR(b.y, 60, 1e-3);
  EXPECT_NEAR(b.height, 150, 1e-3);
  EXPECT_NEAR(b.width, 225, 1e-3);
  EXPECT_NEAR(b.x, 100 - 22.5f, 1e-3);

  v.mDragMode = uImageViewer::kDragLeft;
  v.mLastX = 77;
  v.DragEdge(97, 60);  // 20 in from the left: 205 x 136.67
  b = Box(v);
  EXPECT_NEAR(b.x, 97.5f, 1e-3);
  EXPECT_NEAR(b.width, 205, 1e-3);
  EXPECT_NEAR(b.height, 205 / 1.5f, 1e-3);

  // Shrinking below a tenth of the image is ignored step by step.
  v.mDragMode = uImageViewer::kDragBottom;
  v.mLastY = 200;
  v.DragEdge(97, 95);  // height would be 136.67 - 105 = 31.67 > 30 but width 47.5 > 40: ok
  b = Box(v);
  EXPECT_NEAR(b.height, 205 / 1.5f - 105, 1e-2);
  v.DragEdge(97, 90);  // 5 more: 26.67 high, under a tenth (30): rejected
  EXPECT_NEAR(Box(v).height, b.height, 1e-3);
}

// ---------------------------------------------------------------------------------------
// The window

struct Flags {
  int changes = 0;
  int uploads = 0;
};

void CountChange(uImageViewer*, void* data) {
  static_cast<Flags*>(data)->changes++;
}

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EnsureGtk()) GTEST_SKIP() << "no display";
    uImage::Initialize(gdk_get_default_root_window());
    GdkColor grey = {0, 0xd6d6, 0xd6d6, 0xd6d6};
    uLoadArt(nullptr, &grey);
  }
  void TearDown() override {
    for (uImageViewer* v : mViewers) delete v;
    PumpEvents();
  }

  std::string Jpeg(const std::string& name, const std::string& args) {
    std::string path = mDir.File(name);
    testsupport::MakeImage(path, args);
    return path;
  }

  uImageViewer* Open(const std::string& path) {
    uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
    mViewers.push_back(v);
    v->Show();
    v->SetChangeCallback(CountChange, &mFlags);
    KeepContents(v);
    WaitShown(v);
    return v;
  }

  // Tests run side by side on one display, where other windows come and go on top of
  // ours. With backing store the server keeps the window's own pixels, so reading them
  // back does not depend on what else is on the screen. Set while the window is still
  // unmapped (Show builds it hidden until the image has loaded).
  static void KeepContents(uImageViewer* v) {
    ASSERT_TRUE(v->mWindow && v->mWindow->window);
    XSetWindowAttributes a;
    a.backing_store = Always;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(v->mWindow->window),
                            GDK_WINDOW_XID(v->mWindow->window), CWBackingStore, &a);
  }

  void WaitShown(uImageViewer* v) {
    EXPECT_TRUE(PumpUntil([&] {
      return v->mWindow && GTK_WIDGET_VISIBLE(v->mWindow) && v->ImageLoaded() &&
             v->mImageRect.width > 0;
    }));
    Settle();
  }

  void Settle() {
    gdk_window_process_all_updates();
    PumpEvents(30);
  }

  // Pointer events as the X server would deliver them to the drawing area.
  void Button(uImageViewer* v, GdkEventType type, int x, int y) {
    GdkWindow* w = v->mDrawingArea->window;
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(w));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    int ox, oy;
    gdk_window_get_origin(w, &ox, &oy);
    e->button.x_root = ox + x;
    e->button.y_root = oy + y;
    e->button.button = 1;
    e->button.device = gdk_device_get_core_pointer();
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  void Press(uImageViewer* v, int x, int y) { Button(v, GDK_BUTTON_PRESS, x, y); }
  void Release(uImageViewer* v, int x, int y) { Button(v, GDK_BUTTON_RELEASE, x, y); }
  void Motion(uImageViewer* v, int x, int y) {
    GdkWindow* w = v->mDrawingArea->window;
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(w));
    e->motion.send_event = TRUE;
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
    int ox, oy;
    gdk_window_get_origin(w, &ox, &oy);
    e->motion.x_root = ox + x;
    e->motion.y_root = oy + y;
    e->motion.state = v->mDragging ? GDK_BUTTON1_MASK : 0;
    e->motion.device = gdk_device_get_core_pointer();
    gtk_main_do_event(e);
    gdk_event_free(e);
  }

  static guint32 Pixel(GdkWindow* w, int x, int y) {
    GdkImage* image = gdk_drawable_get_image(w, x, y, 1, 1);
    guint32 p = gdk_image_get_pixel(image, 0, 0) & 0xffffff;
    g_object_unref(image);
    return p;
  }

  static GtkWidget* MenuItem(uImageViewer* v, int action) {
    return gtk_item_factory_get_widget_by_action(v->mItemFactory, action);
  }

  static std::string Title(uImageViewer* v) { return gtk_window_get_title(GTK_WINDOW(v->mWindow)); }

  void Screenshot(uImageViewer* v, const std::string& name) {
    Settle();
    GdkWindow* w = v->mWindow->window;
    int width, height;
    gdk_drawable_get_size(w, &width, &height);
    GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, w, gdk_drawable_get_colormap(w), 0, 0, 0,
                                                 0, width, height);
    ASSERT_TRUE(pb);
    std::string path = testsupport::BinaryDir() + "/" + name;
    EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(pb);
  }

  TempDir mDir;
  std::vector<uImageViewer*> mViewers;
  Flags mFlags;
};

TEST(ViewerOpening, SizeIsSevenTenthsOfTheScreenAtMostAndNeverMoreThanTwice) {
  struct {
    int w, h, sw, sh, ew, eh;
  } cases[] = {
      {400, 300, 1280, 1024, 800, 600},    // twice the image, not 895 x 671
      {4000, 3000, 1280, 1024, 895, 671},  // 1280 x 0.7f truncates to 895
      {3000, 4000, 1280, 1024, 537, 716},  // limited by the height
      {10, 10, 1280, 1024, 20, 20},        {2000, 100, 1280, 1024, 895, 44},
      {4000, 3000, 1920, 1080, 1006, 755},  // limited by the height: 1080 x 0.7f is 755.99999
  };
  for (auto& c : cases) {
    int w, h;
    uImageViewer::CalcOpeningSize(c.w, c.h, c.sw, c.sh, &w, &h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST_F(ViewerWindow, OpensWithThePictureAtItsSizeOnA1280x1024ScreenWithTheTitle) {
  if (gdk_screen_width() != 1280 || gdk_screen_height() != 1024)
    GTEST_SKIP() << "needs a 1280x1024 screen";
  // The picture itself gets the computed area, whatever the frame, its label and the rows
  // around it take, and whichever side limits it.
  struct {
    const char* name;
    const char* args;
    int rotation;
    int areaW, areaH, percent;
  } cases[] = {
      {"small.jpg", "-size 400x300 xc:gray50", 0, 800, 600, 200},
      {"large.jpg", "-size 4000x3000 xc:gray50", 0, 895, 671, 22},
      {"strip.jpg", "-size 4000x300 xc:gray50", 0, 895, 67, 22},
      {"tall.jpg", "-size 300x4000 xc:gray50", 0, 53, 716, 17},
      {"speck.jpg", "-size 10x10 xc:gray50", 0, 20, 20, 200},
      // Reopened with a quarter turn: the window has the turned shape (0.7 x 1024 high).
      {"turned.jpg", "-size 1200x800 xc:gray50", uRotationRight, 477, 716, 59},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Jpeg(c.name, c.args);
    uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
    mViewers.push_back(v);
    uPhotoProperties p;
    p.mRotation = (uRotation)c.rotation;
    v->SetPhotoProperties(&p);
    v->Show();
    KeepContents(v);
    WaitShown(v);
    EXPECT_EQ(v->mImageRect.width, c.areaW);
    EXPECT_EQ(v->mImageRect.height, c.areaH);
    // The title: application title, full path, the scale truncated.
    std::string expect =
        "Lumiroll Sendrift software: " + path + " (" + std::to_string(c.percent) + "%)";
    EXPECT_EQ(Title(v), expect);
    EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(v->mFrame)), c.name);
  }
  uImageViewer* v = mViewers[0];
  v->mScale = 0.379f;
  v->UpdateTitle();
  std::string t = Title(v);
  EXPECT_EQ(t.substr(t.size() - 6), " (37%)");
}

TEST_F(ViewerWindow, MenusAndButtonsInOrderAndChromeFollowsTheState) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 gradient:red-blue"));
  const char* labels[] = {"Undo Changes", "Add to Upload", "Rotate Left", "Rotate Right",
                          "Apply Crop"};
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(v->mButtonBox));
  ASSERT_EQ(g_list_length(buttons), 5u);
  int i = 0;
  for (GList* l = buttons; l; l = l->next, i++) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(l->data));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* label = GTK_WIDGET(g_list_last(parts)->data);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), labels[i]);
    EXPECT_EQ(g_list_length(parts), gUndoChangesIcon ? 2u : 1u);
    EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(l->data)), GTK_RELIEF_NONE);
    g_list_free(parts);
  }
  g_list_free(buttons);
  EXPECT_TRUE(gtk_item_factory_get_item(v->mItemFactory, "/Crop/8x10 Portrait"));

  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mApplyCropButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(MenuItem(v, uImageViewer::kActionApplyCrop)));
  int before = mFlags.changes;
  v->MenuAction(uImageViewer::kActionCrop5x7Landscape);
  EXPECT_GT(mFlags.changes, before);
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(MenuItem(v, uImageViewer::kActionUndo)));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mApplyCropButton));
  gtk_button_clicked(GTK_BUTTON(v->mApplyCropButton));
  EXPECT_EQ(v->mCropApplied, 1);
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mApplyCropButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(MenuItem(v, uImageViewer::kActionApplyCrop)));
  v->MenuAction(uImageViewer::kActionCropNone);
  EXPECT_EQ(v->mCropApplied, 0);
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
  // Control-A hands the photo over.
  v->SetUploadCallback([](uImageViewer*, void* data) { static_cast<Flags*>(data)->uploads++; },
                       &mFlags);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(v->mWindow), GDK_a, GDK_CONTROL_MASK));
  EXPECT_EQ(mFlags.uploads, 1);
  gtk_button_clicked(GTK_BUTTON(v->mRotateLeftButton));
  EXPECT_EQ(v->mProperties.mRotation, uRotationLeft);
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
}

TEST_F(ViewerWindow, MenuBarHoldsEveryEntryInOrderWithItsActionAndAccelerator) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  struct Entry {
    const char* menu;
    const char* label;
    int action;
    guint key;  // 0: no accelerator
  };
  const Entry entries[] = {
      {"File", "Close", uImageViewer::kActionClose, GDK_w},
      {"Edit", "Undo Changes", uImageViewer::kActionUndo, GDK_z},
      {"Edit", "Rotate Left", uImageViewer::kActionRotateLeft, 0},
      {"Edit", "Rotate Right", uImageViewer::kActionRotateRight, 0},
      {"Edit", "Apply Crop", uImageViewer::kActionApplyCrop, 0},
      {"Edit", "Set Image Info...", uImageViewer::kActionSetImageInfo, 0},
      {"Photo", "Add to Upload List", uImageViewer::kActionAddToUpload, GDK_a},
      {"Crop", "Whole", uImageViewer::kActionCropWhole, 0},
      {"Crop", "None", uImageViewer::kActionCropNone, 0},
      {"Crop", "4x6 Landscape", uImageViewer::kActionCrop4x6Landscape, 0},
      {"Crop", "4x6 Portrait", uImageViewer::kActionCrop4x6Portrait, 0},
      {"Crop", "5x7 Landscape", uImageViewer::kActionCrop5x7Landscape, 0},
      {"Crop", "5x7 Portrait", uImageViewer::kActionCrop5x7Portrait, 0},
      {"Crop", "8x10 Landscape", uImageViewer::kActionCrop8x10Landscape, 0},
      {"Crop", "8x10 Portrait", uImageViewer::kActionCrop8x10Portrait, 0},
      {"Crop", "Square", uImageViewer::kActionCropSquare, 0},
  };
  auto label = [](GtkWidget* item) {
    return std::string(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item)))));
  };
  // Walk the menu bar as the user sees it.
  std::vector<std::pair<std::string, GtkWidget*>> seen;
  std::vector<std::string> menus;
  GList* top = gtk_container_get_children(GTK_CONTAINER(v->mMenuBar));
  for (GList* t = top; t; t = t->next) {
    menus.push_back(label(GTK_WIDGET(t->data)));
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    ASSERT_TRUE(sub);
    GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
    for (GList* i = items; i; i = i->next) {
      if (GTK_IS_TEAROFF_MENU_ITEM(i->data)) continue;
      seen.push_back({menus.back() + "/" + label(GTK_WIDGET(i->data)), GTK_WIDGET(i->data)});
    }
    g_list_free(items);
  }
  g_list_free(top);
  EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "Photo", "Crop"}));
  ASSERT_EQ(seen.size(), sizeof entries / sizeof entries[0]);
  for (size_t i = 0; i < seen.size(); i++) {
    const Entry& e = entries[i];
    EXPECT_EQ(seen[i].first, std::string(e.menu) + "/" + e.label);
    // Branches carry action 0 as well, so Close cannot be found by its action.
    if (e.action != uImageViewer::kActionClose) {
      EXPECT_EQ(MenuItem(v, e.action), seen[i].second) << e.label;
    }
    GtkAccelKey key;
    std::string path = std::string("<main>/") + e.menu + "/" + e.label;
    if (e.key) {
      ASSERT_TRUE(gtk_accel_map_lookup_entry(path.c_str(), &key)) << path;
      EXPECT_EQ(key.accel_key, e.key) << path;
      EXPECT_EQ(key.accel_mods & GDK_MODIFIER_MASK, GDK_CONTROL_MASK) << path;
    } else if (gtk_accel_map_lookup_entry(path.c_str(), &key)) {
      EXPECT_EQ(key.accel_key, 0u) << path;
    }
  }
  // Control-Z undoes; it is not taken while there is nothing to undo.
  v->MenuAction(uImageViewer::kActionCropSquare);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(v->mWindow), GDK_z, GDK_CONTROL_MASK));
  EXPECT_EQ(v->mProperties.mCropAspect, 0);
}

TEST_F(ViewerWindow, PresetsWaitForTheImageReloadedByUndo) {
  // Until the undone image is back the viewer knows only the turned picture's size; a box
  // made from it would be stored with the wrong shape for the unturned photo.
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  v->MenuAction(uImageViewer::kActionRotateRight);
  v->MenuAction(uImageViewer::kActionUndo);
  ASSERT_FALSE(v->ImageLoaded());
  for (int action : {uImageViewer::kActionCropWhole, uImageViewer::kActionCrop4x6Landscape}) {
    v->MenuAction(action);
    if (v->mProperties.mCropAspect != 0) {
      float w = (v->mProperties.mCropX1 - v->mProperties.mCropX0) * 300;
      float h = (v->mProperties.mCropY1 - v->mProperties.mCropY0) * 200;
      EXPECT_NEAR(w / h, v->mProperties.mCropAspect, 2e-3) << action;
      EXPECT_NEAR(v->mProperties.mCropAspect, 1.5f, 2e-3) << action;
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return v->ImageLoaded(); }));
  Settle();
  v->MenuAction(uImageViewer::kActionCropWhole);
  EXPECT_FLOAT_EQ(v->mProperties.mCropAspect, 1.5f);
  EXPECT_NEAR(v->mProperties.mCropX1 - v->mProperties.mCropX0, 1, 1e-3);
}

TEST_F(ViewerWindow, FitsOnEverySizeChangeEnlargingToo) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 400x300 xc:gray50"));
  float first = v->mScale;
  gtk_window_resize(GTK_WINDOW(v->mWindow), 1200, 1000);
  ASSERT_TRUE(PumpUntil([&] { return v->mScale > first; }));
  Settle();
  GtkAllocation a = v->mDrawingArea->allocation;
  EXPECT_GT(v->mScale, 2.0f);  // a large window enlarges beyond twice
  GdkRectangle r = v->mImageRect;
  int availW = a.width - 8, availH = a.height - 8;
  if (400.0f / 300 * availH > availW) {
    EXPECT_EQ(r.width, availW);
  } else {
    EXPECT_EQ(r.height, availH);
  }
  EXPECT_EQ(r.x, (availW - r.width) / 2 + 4);
  EXPECT_EQ(r.y, (availH - r.height) / 2 + 4);
  EXPECT_NE(Title(v).find("(" + std::to_string((int)(v->mScale * 100)) + "%)"), std::string::npos);
  gtk_widget_set_usize(v->mWindow, 300, 300);
  gtk_window_resize(GTK_WINDOW(v->mWindow), 300, 300);
  ASSERT_TRUE(PumpUntil([&] { return v->mScale < first; }));
}

// A big photo is decoded only as far as its opening size needs, while the title's scale
// and the crop geometry count the file's pixels; a window enlarged past the decoded
// pixels gets a screen-sized copy.
TEST_F(ViewerWindow, ABigPhotoIsDecodedReducedAndGetsALargerCopyWhenTheWindowGrows) {
  uImageViewer* v = Open(Jpeg("big.jpg", "-size 1800x1350 gradient:red-blue"));
  int w = 0, h = 0;
  v->mImage->GetSize(&w, &h);
  int box = MAX(gdk_screen_width(), gdk_screen_height()) * 7 / 10 + 1;
  // The largest DCT reduction whose size still covers the photo fitted into the box.
  EXPECT_LT(w, 1800);
  EXPECT_GE(w, box);
  EXPECT_LT(w, 2 * box);
  EXPECT_EQ(w * 1350, h * 1800);
  EXPECT_EQ(v->mImageWidth, 1800);
  EXPECT_EQ(v->mImageHeight, 1350);
  EXPECT_FLOAT_EQ(v->mScale, v->mImageRect.width / 1800.0f);
  EXPECT_EQ(v->mDisplayImage, nullptr);

  v->MenuAction(uImageViewer::kActionCropWhole);
  EXPECT_FLOAT_EQ(v->mProperties.mCropAspect, 1800.0f / 1350.0f);
  gtk_widget_set_usize(v->mWindow, 200, 200);
  gtk_window_resize(GTK_WINDOW(v->mWindow), gdk_screen_width() - 20, gdk_screen_height() - 20);
  ASSERT_TRUE(PumpUntil([&] { return v->DisplayImageLoaded(); }, 20000));
  Settle();
  EXPECT_GT(v->mImageRect.width, w);
  int dw = 0, dh = 0;
  v->mDisplayImage->GetSize(&dw, &dh);
  EXPECT_GE(dw, v->mImageRect.width);
  EXPECT_GE(dh, v->mImageRect.height);

  // Turned, the copy follows the picture.
  v->MenuAction(uImageViewer::kActionRotateRight);
  EXPECT_EQ(v->mImageWidth, 1350);
  EXPECT_EQ(v->mImageHeight, 1800);
  Settle();
  v->mDisplayImage->GetSize(&dw, &dh);
  EXPECT_LT(dw, dh);
}

TEST_F(ViewerWindow, UndoAfterTurningAndCroppingReloadsAndKeepsTheTitleLines) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  v->mProperties.SetTitle("Beach");
  v->mProperties.SetBackPrint("line one", nullptr);
  v->MenuAction(uImageViewer::kActionRotateRight);
  EXPECT_EQ(v->mProperties.mRotation, uRotationRight);
  EXPECT_EQ(v->mImageWidth, 200);
  EXPECT_EQ(v->mImageHeight, 300);
  v->MenuAction(uImageViewer::kActionCrop4x6Landscape);
  v->MenuAction(uImageViewer::kActionApplyCrop);
  ASSERT_EQ(v->mCropApplied, 1);

  v->MenuAction(uImageViewer::kActionUndo);
  EXPECT_EQ(v->mProperties.mRotation, uRotationNone);
  EXPECT_EQ(v->mProperties.mCropAspect, 0);
  EXPECT_EQ(v->mCropApplied, 0);
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mRotateLeftButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(MenuItem(v, uImageViewer::kActionRotateRight)));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
  ASSERT_TRUE(PumpUntil([&] { return v->ImageLoaded(); }));
  Settle();
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mRotateLeftButton));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(MenuItem(v, uImageViewer::kActionRotateRight)));
  EXPECT_EQ(v->mImageWidth, 300);
  EXPECT_EQ(v->mImageHeight, 200);
  EXPECT_STREQ(v->mProperties.mTitle, "Beach");
  EXPECT_STREQ(v->mProperties.mBackPrint1, "line one");
  // The shape chosen last stays recorded even though the box is gone.
  EXPECT_EQ(v->mProperties.mCropShape, uCropShape4x6);
}

TEST_F(ViewerWindow, SetImageInfoOpensOneDialogAndStoresItsLines) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  v->mProperties.SetTitle("Old title");
  GtkWidget* item = MenuItem(v, uImageViewer::kActionSetImageInfo);
  v->MenuAction(uImageViewer::kActionSetImageInfo);
  uSetPictureInfoDialog* d = v->mInfoDialog;
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->mWindow);
  EXPECT_EQ(d->mMode, 1);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(d->mTitleEntry)), "Old title");
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(item));
  GtkWidget* window = d->mWindow;
  v->MenuAction(uImageViewer::kActionSetImageInfo);  // raises the same dialog
  EXPECT_EQ(v->mInfoDialog, d);
  EXPECT_EQ(d->mWindow, window);

  gtk_entry_set_text(GTK_ENTRY(d->mTitleEntry), "New title");
  gtk_entry_set_text(GTK_ENTRY(d->mLine1Entry), "first");
  gtk_entry_set_text(GTK_ENTRY(d->mLine2Entry), "second");
  int before = mFlags.changes;
  gtk_button_clicked(GTK_BUTTON(d->mOKButton));  // "Apply"; the dialog deletes itself
  PumpEvents();
  EXPECT_EQ(v->mInfoDialog, nullptr);
  EXPECT_GT(mFlags.changes, before);
  EXPECT_STREQ(v->mProperties.mTitle, "New title");
  EXPECT_STREQ(v->mProperties.mBackPrint1, "first");
  EXPECT_STREQ(v->mProperties.mBackPrint2, "second");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(item));

  // Cancel keeps the lines; a viewer deleted with its dialog open closes the dialog.
  v->MenuAction(uImageViewer::kActionSetImageInfo);
  gtk_button_clicked(GTK_BUTTON(v->mInfoDialog->mCancelButton));
  EXPECT_EQ(v->mInfoDialog, nullptr);
  EXPECT_STREQ(v->mProperties.mTitle, "New title");
  v->MenuAction(uImageViewer::kActionSetImageInfo);
  ASSERT_TRUE(v->mInfoDialog);
  auto dialogs = [] {
    int n = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (title && strcmp(title, "Set Picture Info") == 0 && GTK_WIDGET_VISIBLE(l->data)) n++;
    }
    g_list_free(windows);
    return n;
  };
  EXPECT_EQ(dialogs(), 1);
  mViewers.clear();
  delete v;
  PumpEvents();
  EXPECT_EQ(dialogs(), 0);
}

TEST_F(ViewerWindow, CloseThenRaiseBringsBackRotationAndCropBox) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  v->MenuAction(uImageViewer::kActionRotateRight);
  v->MenuAction(uImageViewer::kActionCrop5x7Portrait);
  uPhotoProperties before;
  v->GetPhotoProperties(&before);
  GdkRectangle shown;
  v->GetScreenCropBox(&shown);

  // Control-W is File/Close.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(v->mWindow), GDK_w, GDK_CONTROL_MASK));
  EXPECT_EQ(v->mWindow, nullptr);
  EXPECT_EQ(v->mImage, nullptr);
  EXPECT_EQ(v->mXorGC, nullptr);
  EXPECT_FLOAT_EQ(v->mProperties.mCropAspect, before.mCropAspect);
  v->UpdateChrome();  // no widgets: only the owner hears of it

  v->Raise();
  WaitShown(v);
  EXPECT_EQ(v->mProperties.mRotation, uRotationRight);
  EXPECT_EQ(v->mImageWidth, 200);
  EXPECT_EQ(v->mImageHeight, 300);
  EXPECT_FLOAT_EQ(v->mProperties.mCropX0, before.mCropX0);
  EXPECT_FLOAT_EQ(v->mProperties.mCropY1, before.mCropY1);
  EXPECT_EQ(v->mCropBoxDrawn, 1);
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mUndoButton));
  CropBox b = Box(*v);
  EXPECT_NEAR(b.width / b.height, 0.71428573f, 2e-3);
}

TEST_F(ViewerWindow, AWindowDestroyedElsewhereLeavesAClosedViewer) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  v->MenuAction(uImageViewer::kActionCropSquare);
  gtk_widget_destroy(v->mWindow);  // as the toolkit does after an unhandled close
  EXPECT_EQ(v->mWindow, nullptr);
  EXPECT_EQ(v->mDrawingArea, nullptr);
  EXPECT_EQ(v->mImage, nullptr);
  v->UpdateChrome();
  v->Raise();
  WaitShown(v);
  EXPECT_EQ(v->mCropBoxDrawn, 1);
}

TEST_F(ViewerWindow, SmallBoxDrawsOnlyCornersButItsTopMiddleStillDragsTheEdge) {
  // A flat grey picture: where the exclusive-or figure lies the pixels change.
  // Small enough that a 40-pixel box is more than a tenth of the picture.
  uImageViewer* v = Open(Jpeg("grey.jpg", "-size 150x100 xc:gray50"));
  GdkWindow* w = v->mDrawingArea->window;
  GdkRectangle r = v->mImageRect;
  guint32 grey = Pixel(w, r.x + 5, r.y + 5);
  // A window on top must not matter to what is read back.
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_usize(cover, 1280, 1024);
  gtk_widget_show(cover);
  Settle();

  v->mProperties.mCropAspect = 1;
  v->EraseCropBox();
  ASSERT_GT(r.height, 150);
  SetBox(v, r.x + 100, r.y + 100, 40, 40);
  v->DrawCropBox();
  GdkRectangle s;
  v->GetScreenCropBox(&s);
  ASSERT_EQ(s.width, 40);
  EXPECT_NE(Pixel(w, s.x - 3, s.y - 3), grey);                       // top-left handle
  EXPECT_NE(Pixel(w, s.x + s.width + 3, s.y + s.height + 3), grey);  // bottom-right
  EXPECT_EQ(Pixel(w, s.x + s.width / 2, s.y - 3), grey);             // no top middle handle
  EXPECT_EQ(Pixel(w, s.x - 3, s.y + s.height / 2), grey);            // no left middle handle
  EXPECT_NE(Pixel(w, s.x + s.width / 2, s.y), grey);                 // but the outline

  // Erasing restores every pixel.
  v->EraseCropBox();
  EXPECT_EQ(Pixel(w, s.x - 3, s.y - 3), grey);
  EXPECT_EQ(Pixel(w, s.x + s.width / 2, s.y), grey);
  v->DrawCropBox();

  Press(v, s.x + s.width / 2, s.y);
  EXPECT_EQ(v->mDragMode, uImageViewer::kDragTop);
  EXPECT_EQ(v->mDragging, 1);
  Motion(v, s.x + s.width / 2, s.y - 20);  // 20 up: 60 x 60, 10 out each side
  Release(v, s.x + s.width / 2, s.y - 20);
  EXPECT_EQ(v->mDragging, 0);
  EXPECT_EQ(v->mDragMode, 0);
  GdkRectangle t;
  v->GetScreenCropBox(&t);
  EXPECT_EQ(t.y, s.y - 20);
  EXPECT_EQ(t.height, 60);
  EXPECT_EQ(t.x, s.x - 10);

  // A box past 50 pixels has its middle handles.
  EXPECT_NE(Pixel(w, t.x + t.width / 2, t.y - 3), grey);
  EXPECT_NE(Pixel(w, t.x - 3, t.y + t.height / 2), grey);
  gtk_widget_destroy(cover);
}

TEST_F(ViewerWindow, PointerDragsMoveResizeAndLeaveThePreview) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 400x300 gradient:white-navy"));
  v->MenuAction(uImageViewer::kActionCropSquare);
  v->MenuAction(uImageViewer::kActionApplyCrop);
  Settle();
  GdkRectangle s;
  v->GetScreenCropBox(&s);

  // Hovering sets the cursor of what lies under the pointer.
  Motion(v, s.x, s.y);
  EXPECT_EQ(v->mCursor, uImageViewer::gCursors[uImageViewer::kDragTopLeft]);
  Motion(v, s.x + s.width / 2, s.y + s.height / 2);
  EXPECT_EQ(v->mCursor, uImageViewer::gCursors[uImageViewer::kDragMove]);
  Motion(v, 1, 1);
  EXPECT_EQ(v->mCursor, nullptr);

  // A press inside clears the preview and moves the box.
  int cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  Press(v, cx, cy);
  EXPECT_EQ(v->mCropApplied, 0);
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(v->mApplyCropButton));
  EXPECT_EQ(v->mDragMode, uImageViewer::kDragMove);
  Motion(v, cx + 7, cy);
  Release(v, cx + 7, cy);
  GdkRectangle m;
  v->GetScreenCropBox(&m);
  int room = v->mImageRect.x + v->mImageRect.width - (s.x + s.width);
  EXPECT_EQ(m.x, s.x + (room >= 7 ? 7 : 0));
  EXPECT_EQ(m.width, s.width);

  // A corner dragged past the opposite one is refused step by step.
  Press(v, m.x + m.width, m.y + m.height);
  EXPECT_EQ(v->mDragMode, uImageViewer::kDragBottomRight);
  Motion(v, m.x - 30, m.y - 30);
  GdkRectangle same;
  v->GetScreenCropBox(&same);
  EXPECT_EQ(same.x, m.x);
  EXPECT_EQ(same.width, m.width);
  Motion(v, m.x + m.width - 40, m.y + m.height - 40);  // a real shrink
  Release(v, 0, 0);
  GdkRectangle shrunk;
  v->GetScreenCropBox(&shrunk);
  EXPECT_NEAR(shrunk.width, m.width - 40, 1);
  EXPECT_NEAR(shrunk.height, m.height - 40, 1);
  EXPECT_EQ(shrunk.x, m.x);

  // Motion reported for another window counts from the root position of the press.
  Press(v, shrunk.x + 20, shrunk.y + 20);
  ASSERT_EQ(v->mDragMode, uImageViewer::kDragMove);
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(v->mWindow->window));
  int ox, oy;
  gdk_window_get_origin(v->mDrawingArea->window, &ox, &oy);
  e->motion.x = -1000;  // in the other window's frame: not used
  e->motion.y = -1000;
  e->motion.x_root = ox + shrunk.x + 20 - 3;
  e->motion.y_root = oy + shrunk.y + 20 + 2;
  e->motion.device = gdk_device_get_core_pointer();
  v->MotionNotifyEvent(v->mDrawingArea, &e->motion);
  gdk_event_free(e);
  Release(v, 0, 0);
  GdkRectangle moved;
  v->GetScreenCropBox(&moved);
  EXPECT_NEAR(moved.x, shrunk.x - 3, 1);
  EXPECT_NEAR(moved.y, shrunk.y + 2, 1);
}

TEST_F(ViewerWindow, ScreenshotsOfTheCropBoxShownAndApplied) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 600x400 gradient:skyblue-darkgreen"));
  v->MenuAction(uImageViewer::kActionCrop4x6Portrait);
  Screenshot(v, "viewer-crop-shown.png");
  GdkRectangle s;
  v->GetScreenCropBox(&s);
  GdkWindow* w = v->mDrawingArea->window;
  guint32 outside = Pixel(w, v->mImageRect.x + 2, v->mImageRect.y + 2);
  guint32 outsideNext = Pixel(w, v->mImageRect.x + 3, v->mImageRect.y + 2);
  v->MenuAction(uImageViewer::kActionApplyCrop);
  Screenshot(v, "viewer-crop-applied.png");
  // The shading whitens every other pixel outside the box and nothing inside it.
  guint32 a = Pixel(w, v->mImageRect.x + 2, v->mImageRect.y + 2);
  guint32 b = Pixel(w, v->mImageRect.x + 3, v->mImageRect.y + 2);
  EXPECT_TRUE((a == 0xffffff) != (b == 0xffffff)) << std::hex << a << " " << b;
  EXPECT_TRUE(a == outside || b == outsideNext);
  int cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  EXPECT_NE(Pixel(w, cx, cy), 0xffffffu);
  EXPECT_NE(Pixel(w, cx + 1, cy), 0xffffffu);
  // The margins are the window's background, not picture.
  guint32 bg = Pixel(w, 0, 0);
  EXPECT_EQ(Pixel(w, v->mDrawingArea->allocation.width - 1, v->mDrawingArea->allocation.height - 1),
            bg);
}

void DeleteOnUpload(uImageViewer* v, void* data) {
  static_cast<Flags*>(data)->uploads++;
  delete v;
}

TEST_F(ViewerWindow, AddToUploadMayDeleteTheViewerAndRenameFollowsTheFile) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  std::string renamed = mDir.File("b.jpg");
  ASSERT_EQ(rename(v->mPath, renamed.c_str()), 0);
  v->Rename(renamed.c_str());
  v->Rename(nullptr);
  EXPECT_STREQ(v->GetPath(), renamed.c_str());
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(v->mFrame)), "b.jpg");
  EXPECT_NE(Title(v).find(renamed + " ("), std::string::npos);

  v->SetUploadCallback(DeleteOnUpload, &mFlags);
  mViewers.clear();
  gtk_button_clicked(GTK_BUTTON(v->mAddToUploadButton));
  EXPECT_EQ(mFlags.uploads, 1);
  PumpEvents();
}

TEST_F(ViewerWindow, PropertiesGivenBeforeShowAreAppliedWhenTheImageArrives) {
  std::string path = Jpeg("a.jpg", "-size 300x200 xc:gray50");
  uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
  mViewers.push_back(v);
  uPhotoProperties p;
  p.mRotation = uRotationLeft;
  p.mCropAspect = 1.5f;
  p.mCropX0 = 0.1f;
  p.mCropX1 = 0.7f;
  p.mCropY0 = 0.2f;
  p.mCropY1 = 0.8f;
  p.SetTitle("T");
  v->SetPhotoProperties(&p);
  v->Show();
  WaitShown(v);
  EXPECT_EQ(v->mImageWidth, 200);
  EXPECT_EQ(v->mImageHeight, 300);
  EXPECT_EQ(v->mCropBoxDrawn, 1);
  uPhotoProperties out;
  v->GetPhotoProperties(&out);
  EXPECT_FLOAT_EQ(out.mCropX1, 0.7f);
  EXPECT_STREQ(out.mTitle, "T");

  // New properties on a shown viewer turn its pixels to match.
  p.mRotation = uRotationNone;
  v->SetPhotoProperties(&p);
  EXPECT_EQ(v->mImageWidth, 300);
  EXPECT_EQ(v->mImageHeight, 200);
}

TEST_F(ViewerWindow, ABoxThatNoPictureCanHaveIsDropped) {
  // Such numbers come from a damaged state file ("box=nan,..." scans as a number).
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 300x200 xc:gray50"));
  const float nan = NAN, inf = INFINITY;
  struct {
    float x0, y0, x1, y1, aspect;
    int kept;
  } cases[] = {
      {0.1f, 0.2f, 0.7f, 0.8f, 1.5f, 1},
      {nan, 0.2f, 0.7f, 0.8f, 1.5f, 0},
      {0.1f, 0.2f, inf, 0.8f, 1.5f, 0},
      {0.1f, 0.2f, 0.7f, 0.8f, nan, 0},
      {0.1f, 0.2f, 0.7f, 0.8f, inf, 0},
      {0.1f, 0.2f, 0.7f, 0.8f, -1.5f, 0},
      // Finite but wild: kept, and shown and edited within the picture.
      {0, 0, 1e30f, 1, 1.5f, 1},
      {-1e30f, 0.2f, 0.7f, 3e30f, 1.5f, 1},
      {0.1f, 0.2f, 0.7f, 0.8f, 1e30f, 1},
  };
  for (auto& c : cases) {
    uPhotoProperties p;
    p.mCropX0 = c.x0;
    p.mCropY0 = c.y0;
    p.mCropX1 = c.x1;
    p.mCropY1 = c.y1;
    p.mCropAspect = c.aspect;
    p.SetTitle("kept");
    v->SetPhotoProperties(&p);
    EXPECT_EQ(v->mProperties.mCropAspect != 0, c.kept) << c.x0 << " " << c.x1 << " " << c.aspect;
    EXPECT_STREQ(v->mProperties.mTitle, "kept");
    v->MenuAction(uImageViewer::kActionApplyCrop);
    Settle();
    GdkRectangle s;
    v->GetScreenCropBox(&s);
    Press(v, s.x + s.width, s.y + s.height);
    Motion(v, s.x + s.width + 10, s.y + s.height + 10);
    Release(v, s.x + s.width + 10, s.y + s.height + 10);
    float x0, y0, x1, y1;
    v->mProperties.GetRotatedCropBox(&x0, &y0, &x1, &y1);
    EXPECT_TRUE(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1));
  }
}

void CountFailure(uImageViewer*, void* data) {
  (*static_cast<int*>(data))++;
}

TEST_F(ViewerWindow, AnImageThatFailsToLoadNeverShowsAWindowAndTellsTheOwner) {
  std::string path = mDir.File("broken.jpg");
  static const char kBytes[] = "\xff\xd8\xff\xe0 not really a jpeg";
  testsupport::WriteFile(path, std::string(kBytes, sizeof kBytes - 1));
  uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
  mViewers.push_back(v);
  int failures = 0;
  v->Show();
  v->SetFailCallback(CountFailure, &failures);
  ASSERT_TRUE(PumpUntil([&] { return v->mImage && !(v->mImage->mFlags & uImage::kLoadPending); }));
  PumpEvents(20);
  EXPECT_EQ(failures, 1);
  ASSERT_TRUE(v->mWindow);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(v->mWindow));
  v->MenuAction(uImageViewer::kActionRotateRight);  // nothing to turn
  EXPECT_EQ(v->mProperties.mRotation, uRotationNone);
  v->MenuAction(uImageViewer::kActionCrop4x6Landscape);
  EXPECT_EQ(v->mProperties.mCropAspect, 0);
}

// A photo whose header claims an absurd size is refused before anything is allocated, and
// the user is told why.
TEST_F(ViewerWindow, AnImageTooLargeIsRefusedWithAMessage) {
  std::string path = mDir.File("huge.jpg");
  testsupport::MakeImage(path, "-size 16x16 xc:red -strip");
  std::string jpeg = testsupport::ReadFile(path);
  size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 7] = (char)(20000 >> 8);
  jpeg[sof + 6] = jpeg[sof + 8] = (char)(20000 & 0xFF);
  testsupport::WriteFile(path, jpeg);
  uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
  mViewers.push_back(v);
  v->Show();
  ASSERT_TRUE(PumpUntil([&] { return v->mImage && !(v->mImage->mFlags & uImage::kLoadPending); }));
  PumpEvents(20);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(v->mWindow));
  EXPECT_STREQ(v->mImage->mFailureReason, "image too large");
  GtkWidget* message = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !message; l = l->next) {
    std::vector<GtkWidget*> stack = {(GtkWidget*)l->data};
    while (!stack.empty() && !message) {
      GtkWidget* w = stack.back();
      stack.pop_back();
      if (GTK_IS_LABEL(w) && strcmp(gtk_label_get_text(GTK_LABEL(w)),
                                    "This picture cannot be shown: image too large.") == 0)
        message = (GtkWidget*)l->data;
      if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) stack.push_back((GtkWidget*)k->data);
        g_list_free(kids);
      }
    }
  }
  g_list_free(tops);
  ASSERT_NE(message, nullptr);
  gtk_widget_destroy(message);
  PumpEvents(20);
}

}  // namespace

namespace {

// The stored box in the unturned frame, read exactly.
struct Stored {
  float x0, y0, x1, y1;
};
Stored StoredBox(uImageViewer* v) {
  return {v->mProperties.mCropX0, v->mProperties.mCropY0, v->mProperties.mCropX1,
          v->mProperties.mCropY1};
}

std::string ResolutionLine(uImageViewer* v) {
  return gtk_label_get_text(GTK_LABEL(v->mResolutionLabel));
}

TEST_F(ViewerWindow, PresetsCoverTheirFullSideExactlyInAnOddlySizedWindow) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 1200x800 xc:gray50"));
  v->MenuAction(uImageViewer::kActionRotateRight);
  // Margins that do not split evenly: the picture's centre is half a pixel off the
  // drawing area's.
  gtk_window_resize(GTK_WINDOW(v->mWindow), 1001, 931);
  ASSERT_TRUE(PumpUntil([&] { return v->mDrawingArea->allocation.width > 900; }));
  Settle();

  v->MenuAction(uImageViewer::kActionCropWhole);
  Stored s = StoredBox(v);
  EXPECT_EQ(s.x0, 0.0f);
  EXPECT_EQ(s.y0, 0.0f);
  EXPECT_EQ(s.x1, 1.0f);
  EXPECT_EQ(s.y1, 1.0f);

  // Turned, the picture stands upright: a 4x6 landscape fills its width, which is the
  // unturned photo's height.
  v->MenuAction(uImageViewer::kActionCrop4x6Landscape);
  s = StoredBox(v);
  EXPECT_EQ(s.y0, 0.0f);
  EXPECT_EQ(s.y1, 1.0f);
  EXPECT_NEAR(s.x0 + s.x1, 1, 1e-4);  // centred on the picture
  // 4x6 portrait fills the upright picture's height: the photo's full width.
  v->MenuAction(uImageViewer::kActionCrop4x6Portrait);
  s = StoredBox(v);
  EXPECT_EQ(s.x0, 0.0f);
  EXPECT_EQ(s.x1, 1.0f);
  EXPECT_NEAR(s.y0 + s.y1, 1, 1e-4);
  CropBox b = Box(*v);
  GdkRectangle r = v->mImageRect;
  EXPECT_NEAR(b.x + b.width / 2, r.x + r.width / 2.0f, 1e-3);
  EXPECT_NEAR(b.y + b.height / 2, r.y + r.height / 2.0f, 1e-3);
}

TEST_F(ViewerWindow, ResolutionLineFollowsTheBoxWhileItIsDragged) {
  uImageViewer* v = Open(Jpeg("a.jpg", "-size 1200x800 xc:gray50"));
  EXPECT_EQ(ResolutionLine(v), "");
  v->MenuAction(uImageViewer::kActionCrop4x6Landscape);
  EXPECT_EQ(ResolutionLine(v),
            "4x6 in: 1200\xC3\x97"
            "800 px, 200 dpi");
  GdkColor normal = v->mResolutionLabel->style->fg[GTK_STATE_NORMAL];

  // Shrinking by the bottom-right corner: the line changes with every motion, before the
  // button is let go.
  GdkRectangle s;
  v->GetScreenCropBox(&s);
  Press(v, s.x + s.width, s.y + s.height);
  ASSERT_EQ(v->mDragMode, uImageViewer::kDragBottomRight);
  Motion(v, s.x + s.width * 85 / 100, s.y + s.height * 85 / 100);
  std::string fair = ResolutionLine(v);
  EXPECT_NE(fair.find(" dpi, fair"), std::string::npos) << fair;
  Motion(v, s.x + s.width * 60 / 100, s.y + s.height * 60 / 100);
  std::string low = ResolutionLine(v);
  EXPECT_NE(low.find(" dpi, low resolution: this 4x6 print may look soft"), std::string::npos)
      << low;
  // The warning stands out.
  GdkColor warning = v->mResolutionLabel->style->fg[GTK_STATE_NORMAL];
  EXPECT_TRUE(warning.red != normal.red || warning.green != normal.green) << low;
  Release(v, 0, 0);
  // The line measures the pixels of the file: 60 % of the width is 720 px over 6 in.
  int dpi = 0, w = 0;
  ASSERT_EQ(sscanf(low.c_str(), "4x6 in: %d", &w), 1) << low;
  ASSERT_NE(low.find(" px, "), std::string::npos);
  sscanf(low.c_str() + low.find(" px, ") + 5, "%d", &dpi);
  EXPECT_NEAR(w, 720, 6);
  EXPECT_NEAR(dpi, w / 6.0, 1);

  v->MenuAction(uImageViewer::kActionCropNone);
  EXPECT_EQ(ResolutionLine(v), "");
  warning = v->mResolutionLabel->style->fg[GTK_STATE_NORMAL];
  EXPECT_EQ(warning.red, normal.red);
  // Turned upright, a 4x6 landscape spans the photo's 800-px height.
  v->MenuAction(uImageViewer::kActionRotateRight);
  v->MenuAction(uImageViewer::kActionCrop4x6Landscape);
  EXPECT_EQ(ResolutionLine(v),
            "4x6 in: 800\xC3\x97"
            "533 px, 133 dpi, low resolution: this 4x6 print may look soft");
  // A square 5x5 of the upright picture's full width; the screen's pixel grid may cost the
  // file a pixel of its height.
  v->MenuAction(uImageViewer::kActionCropSquare);
  std::string square = ResolutionLine(v);
  EXPECT_EQ(square.rfind("5x5 in: 800\xC3\x97", 0), 0u) << square;
  EXPECT_NE(square.find(" px, 160 dpi, fair"), std::string::npos) << square;
}

TEST_F(ViewerWindow, AFileNameInLatin1ShowsItsLettersInTheFrameAndTitle) {
  std::string path = Jpeg("caf\xe9 \xff.jpg", "-size 40x30 xc:gray50");
  uImageViewer* v = Open(path);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(v->mFrame)), "caf\xc3\xa9 \xc3\xbf.jpg");
  std::string title = Title(v);
  EXPECT_TRUE(g_utf8_validate(title.c_str(), -1, nullptr));
  EXPECT_NE(title.find("/caf\xc3\xa9 \xc3\xbf.jpg (200%)"), std::string::npos) << title;
  std::string renamed = mDir.File("\xe0la.jpg");
  v->Rename(renamed.c_str());
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(v->mFrame)), "\xc3\xa0la.jpg");
  // UTF-8 names stay as they are.
  char* shown = uImageViewer::ShownText("\xc3\xa9t\xc3\xa9.jpg");
  EXPECT_STREQ(shown, "\xc3\xa9t\xc3\xa9.jpg");
  delete[] shown;
}

}  // namespace
