#include "tray/uPhoto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/uBackgroundImageLoader.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/TrayTestUtil.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

using namespace traytest;

static ::testing::Environment* const gEnv =
    ::testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

namespace {

// A decoded image made in memory: w x h pixels of one colour, with an optional marker
// colour in the top left pixel, so that turns can be told apart.
uImage* SolidImage(int w, int h, unsigned int argb, unsigned int corner = 0) {
  std::vector<unsigned int> pixels(w * h, argb);
  if (corner) pixels[0] = corner;
  uImage* image = uImage::NewImage();
  image->CreateImage(pixels.data(), w, h, 0);
  return image;
}

void ImageSize(uImage* image, int* w, int* h) {
  image->GetSize(w, h);
}

// Where the marker pixel of an image is after its turns: 0 top left, 1 top right,
// 2 bottom right, 3 bottom left; -1 when it is nowhere.
int MarkerCorner(uImage* image) {
  int w = 0, h = 0;
  image->GetSize(&w, &h);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixmap* pixmap = gdk_pixmap_new(root, w, h, -1);
  image->Render(pixmap, 0, 0);
  Pixels px(pixmap, w, h);
  g_object_unref(pixmap);
  const int xs[4] = {0, w - 1, w - 1, 0}, ys[4] = {0, 0, h - 1, h - 1};
  for (int i = 0; i < 4; i++) {
    Rgb c = px.At(xs[i], ys[i]);
    if (c.r > 200 && c.g < 60 && c.b < 60) return i;
  }
  return -1;
}

// Ascent plus descent of the widget's font, in whole pixels.
int FontLine(GtkWidget* widget) {
  PangoContext* context = gtk_widget_get_pango_context(widget);
  PangoFontMetrics* m = pango_context_get_metrics(context, widget->style->font_desc,
                                                  pango_context_get_language(context));
  int line = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m)) +
             PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
  return line;
}

int gLoadCalls = 0;
void CountLoad(uPhoto*, void*) {
  gLoadCalls++;
}

}  // namespace

TEST(uPhotoTest, SettersAcceptOnlyTheirRanges) {
  PhotoGeometryGuard guard;
  uPhoto::SetIconSize(1, 100);  // width out of range: only the height changes
  EXPECT_EQ(uPhoto::gIconWidth, 80);
  EXPECT_EQ(uPhoto::gIconHeight, 100);
  uPhoto::SetIconSize(2, 1999);
  EXPECT_EQ(uPhoto::gIconWidth, 2);
  EXPECT_EQ(uPhoto::gIconHeight, 1999);
  uPhoto::SetIconSize(2000, -5);
  EXPECT_EQ(uPhoto::gIconWidth, 2);
  EXPECT_EQ(uPhoto::gIconHeight, 1999);

  struct Case {
    void (*set)(int);
    int* field;
    int low, high;
  } cases[] = {
      {uPhoto::SetPadding, &uPhoto::gSidePadding, 0, 999},
      {uPhoto::SetLabelGap, &uPhoto::gLabelGap, 0, 999},
      {uPhoto::SetTitleLength, &uPhoto::gTitleLength, 1, 999},
  };
  for (const Case& c : cases) {
    c.set(c.low);
    EXPECT_EQ(*c.field, c.low);
    c.set(c.high);
    EXPECT_EQ(*c.field, c.high);
    c.set(c.low - 1);
    EXPECT_EQ(*c.field, c.high);
    c.set(c.high + 1);
    EXPECT_EQ(*c.field, c.high);
  }
}

TEST(uPhotoTest, TitleIsShortenedInTheMiddle) {
  PhotoGeometryGuard guard;
  struct Case {
    const char* path;
    int length;
    const char* shown;
  } cases[] = {
      {"/photos/IMG_20001231_holiday.jpg", 20, "IMG_2000...liday.jpg"},
      {"/photos/IMG_2000123_hol.jpg", 20, "IMG_2000123_hol.jpg"},    // 19: whole
      {"/photos/IMG_20001231_hol.jpg", 20, "IMG_20001231_hol.jpg"},  // exactly 20: whole
      {"IMG_20001231_holiday.jpg", 7, "IM...pg"},                    // head 2, tail 2
      {"abcdefgh.jpg", 4, "...g"},                                   // head 0, tail 1
      {"abcdefgh.jpg", 2, "ab"},  // no room for "...": the beginning
      {"/dir/", 20, ""},
      // Characters, not bytes: a UTF-8 name is never cut inside a character.
      {"/p/\xc3\xa9t\xc3\xa9_\xc3\xa0_la_plage_de_Nice.jpg", 20,
       "\xc3\xa9t\xc3\xa9_\xc3\xa0_la..._Nice.jpg"},
  };
  for (const Case& c : cases) {
    uPhoto::SetTitleLength(c.length);
    uPhoto* p = uPhoto::NewPhoto(nullptr, c.path, 0);
    int length = -1;
    char* title = p->GetTitle(&length);
    ASSERT_NE(title, nullptr) << c.path;
    EXPECT_STREQ(title, c.shown) << c.path;
    EXPECT_EQ(length, (int)strlen(c.shown)) << c.path;
    delete[] title;
    delete p;
  }

  uPhoto* none = uPhoto::NewPhoto(nullptr, nullptr, 0);
  int length = -1;
  EXPECT_EQ(none->GetTitle(&length), nullptr);
  EXPECT_EQ(length, 0);
  delete none;
}

TEST(uPhotoTest, NewPhotoAdoptsOrCopiesThePath) {
  char* owned = uCopyString("/a/b.jpg");
  uPhoto* adopted = uPhoto::NewPhoto(nullptr, owned, 1);
  EXPECT_EQ(adopted->mPath, owned);
  EXPECT_EQ(adopted->mFlags, 0);
  EXPECT_EQ(adopted->mImage, nullptr);
  EXPECT_EQ(adopted->mProperties, nullptr);
  delete adopted;  // releases `owned`

  const char* path = "/a/c.jpg";
  uPhoto* copied = uPhoto::NewPhoto(nullptr, path, 0);
  EXPECT_NE(copied->mPath, path);
  EXPECT_STREQ(copied->mPath, path);
  copied->Rename(nullptr);
  EXPECT_STREQ(copied->mPath, path);
  copied->Rename("/a/d.jpg");
  EXPECT_STREQ(copied->mPath, "/a/d.jpg");
  delete copied;
}

TEST(uPhotoTest, DeliveredThumbnailIsFittedAndTurnedOnce) {
  REQUIRE_DISPLAY();
  uPhoto* p = uPhoto::NewPhoto(nullptr, "/x/wide.jpg", 0);
  p->mImage = SolidImage(100, 20, 0xff00ff00);
  p->mFlags |= uPhoto::kLoading;
  gLoadCalls = 0;
  p->mLoadCB = CountLoad;
  p->ImageLoadReady();
  int w = 0, h = 0;
  ImageSize(p->mImage, &w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 16);
  EXPECT_FALSE(p->mFlags & uPhoto::kLoading);
  EXPECT_EQ(gLoadCalls, 1);
  delete p;

  // A tall one, with a rotation waiting in the properties: fitted first, then turned,
  // and turned only once however often it is delivered.
  p = uPhoto::NewPhoto(nullptr, "/x/tall.jpg", 0);
  uPhotoProperties props;
  props.mRotation = uRotationRight;
  p->SetProperties(&props);
  p->mImage = SolidImage(60, 160, 0xff00ff00);
  p->mFlags |= uPhoto::kLoading;
  p->ImageLoadReady();
  ImageSize(p->mImage, &w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 30);
  EXPECT_TRUE(p->mFlags & uPhoto::kRotated);
  p->ImageLoadReady();
  ImageSize(p->mImage, &w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 30);
  delete p;

  // A failed load leaves no pixels and still reports.
  p = uPhoto::NewPhoto(nullptr, "/x/bad.jpg", 0);
  p->mImage = uImage::NewImage();
  p->mImage->mFlags = uImage::kLoadFailed;
  p->mFlags |= uPhoto::kLoading;
  gLoadCalls = 0;
  p->mLoadCB = CountLoad;
  p->ImageLoadReady();
  EXPECT_EQ(gLoadCalls, 1);
  EXPECT_FALSE(p->mFlags & uPhoto::kLoading);
  delete p;
}

TEST(uPhotoTest, NewRotationTurnsALoadedThumbnailByTheDifference) {
  REQUIRE_DISPLAY();
  uPhoto* p = uPhoto::NewPhoto(nullptr, "/x/turn.jpg", 0);
  uPhotoProperties props;
  props.mRotation = uRotationLeft;
  p->SetProperties(&props);
  p->mImage = SolidImage(40, 20, 0xff0000ff, 0xffff0000);
  p->mFlags |= uPhoto::kLoading;
  p->ImageLoadReady();
  int w = 0, h = 0;
  ImageSize(p->mImage, &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 40);
  EXPECT_EQ(MarkerCorner(p->mImage), 3);  // a quarter counter-clockwise

  // From "left" to "none" is one more quarter clockwise: back as it was.
  props.mRotation = uRotationNone;
  p->SetProperties(&props);
  ImageSize(p->mImage, &w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(MarkerCorner(p->mImage), 0);
  EXPECT_EQ(p->mProperties->mRotation, uRotationNone);

  // "none" to "180", then to "right": one quarter counter-clockwise from upside down.
  props.mRotation = uRotation180;
  p->SetProperties(&props);
  EXPECT_EQ(MarkerCorner(p->mImage), 2);
  props.mRotation = uRotationRight;
  p->SetProperties(&props);
  EXPECT_EQ(MarkerCorner(p->mImage), 1);

  // A rotation number a state file made up is taken modulo four quarter turns.
  props.mRotation = (uRotation)6;  // 180
  p->SetProperties(&props);
  EXPECT_EQ(MarkerCorner(p->mImage), 2);

  uPhotoProperties out;
  out.SetTitle("keep");
  EXPECT_EQ(p->GetProperties(&out), 1);
  EXPECT_EQ(out.mTitle, nullptr);
  delete p;

  uPhoto* bare = uPhoto::NewPhoto(nullptr, "/x/none.jpg", 0);
  EXPECT_EQ(bare->GetProperties(&out), 0);
  delete bare;
}

TEST(uPhotoTest, BatchIsQueuedAheadInThePhotosOrder) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  std::vector<uPhoto*> singles, batch;
  std::vector<uPhoto*> order;
  auto record = [](uPhoto* p, void* data) { ((std::vector<uPhoto*>*)data)->push_back(p); };
  for (int i = 0; i < 6; i++) {
    std::string path = dir.File("p" + std::to_string(i) + ".jpg");
    testsupport::MakeImage(path, "-size 320x240 plasma:fractal");
    uPhoto* p = uPhoto::NewPhoto(nullptr, path.c_str(), 0);
    p->mLoadCB = record;
    p->mLoadData = &order;
    (i < 3 ? singles : batch).push_back(p);
  }
  for (uPhoto* p : singles) p->ValidateImage();
  GList* list = nullptr;
  for (uPhoto* p : batch) list = g_list_append(list, p);
  uPhoto::BatchValidatePhotos(list);
  g_list_free(list);

  // Whatever the worker has not taken yet: the batch first, in the photos' order.
  std::vector<uImage*> queued;
  uBackgroundImageLoader* loader = uImage::gLoader;
  pthread_mutex_lock(&loader->mMutex);
  for (GList* l = loader->mQueues[uBackgroundImageLoader::Low]; l; l = l->next)
    queued.push_back((uImage*)l->data);
  pthread_mutex_unlock(&loader->mMutex);
  // The worker takes from the front and may have started on the singles already, so the
  // queue holds the end of the batch, in order, and then the end of the singles.
  auto inBatch = [&](uImage* image) {
    for (uPhoto* p : batch)
      if (p->mImage == image) return true;
    return false;
  };
  size_t k = 0;
  while (k < queued.size() && inBatch(queued[k])) k++;
  for (size_t i = 0; i < k; i++) EXPECT_EQ(queued[i], batch[batch.size() - k + i]->mImage) << i;
  size_t rest = queued.size() - k;
  ASSERT_LE(rest, singles.size());
  for (size_t i = 0; i < rest; i++)
    EXPECT_EQ(queued[k + i], singles[singles.size() - rest + i]->mImage) << i;

  ASSERT_TRUE(testsupport::PumpUntil([&] { return order.size() == 6; }, 20000));
  std::vector<uPhoto*> batchOrder;
  for (uPhoto* p : order)
    if (std::find(batch.begin(), batch.end(), p) != batch.end()) batchOrder.push_back(p);
  // Two workers take the photos in order, but neighbours may finish either way round: no
  // photo arrives more than one place ahead of its turn.
  ASSERT_EQ(batchOrder.size(), batch.size());
  for (size_t i = 0; i < batch.size(); i++) {
    size_t at = std::find(batchOrder.begin(), batchOrder.end(), batch[i]) - batchOrder.begin();
    EXPECT_GE(at + 1, i) << i;
  }
  for (uPhoto* p : order) {
    EXPECT_FALSE(p->mFlags & uPhoto::kLoading);
    int w = 0, h = 0;
    p->mImage->GetSize(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
  }
  for (uPhoto* p : singles) delete p;
  for (uPhoto* p : batch) delete p;
}

TEST(uPhotoTest, CellSizeFollowsTheTitle) {
  REQUIRE_DISPLAY();
  GtkWidget* da = gtk_drawing_area_new();
  g_object_ref_sink(da);
  GtkRequisition r;
  uPhoto* none = uPhoto::NewPhoto(da, nullptr, 0);
  none->SizeRequest(&r);
  EXPECT_EQ(r.width, 80 + 8);
  EXPECT_EQ(r.height, 2 + 80 + 8);
  delete none;

  uPhoto* word = uPhoto::NewPhoto(da, "/d/apXG", 0);
  word->SizeRequest(&r);
  EXPECT_EQ(r.width, 88);
  EXPECT_EQ(r.height, uPhoto::GetMinHeight(da));
  EXPECT_GT(r.height, 90 + 8);  // a line of text below the icon
  delete word;

  // Every title takes one line of the font, whatever its letters reach: the cells of a
  // row keep one height and their captions one baseline.
  for (const char* name : {"/d/xxxx", "/d/xxxx_", "/d/\xc3\x81\xc3\x89(jg)[Q]", "/d/apXG"}) {
    uPhoto* p = uPhoto::NewPhoto(da, name, 0);
    p->SizeRequest(&r);
    EXPECT_EQ(r.height, 2 + 80 + 8 + FontLine(da)) << name;
    delete p;
  }

  uPhoto* wide = uPhoto::NewPhoto(da, "/d/WWWWWWWWWWWWWWWWWWWWWWWWW.jpg", 0);
  wide->SizeRequest(&r);
  EXPECT_GT(r.width, 88);  // a title wider than the icon widens the cell
  delete wide;
  g_object_unref(da);
}

TEST(uPhotoTest, NameInAnotherEncodingIsMeasuredAndDrawnWithoutComplaint) {
  REQUIRE_DISPLAY();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* da = gtk_drawing_area_new();
  gtk_widget_set_size_request(da, 120, 140);
  gtk_container_add(GTK_CONTAINER(window), da);
  gtk_widget_show_all(window);
  testsupport::PumpEvents(30);

  std::vector<std::string> complaints;
  GLogFunc old =
      g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar* m,
                                   gpointer d) { ((std::vector<std::string>*)d)->push_back(m); },
                                &complaints);
  uPhoto* p = uPhoto::NewPhoto(da, "/d/\xe9t\xe9_\xe0_la_plage_de_Nice.jpg", 0);  // Latin-1
  int length = 0;
  char* title = p->GetTitle(&length);
  EXPECT_EQ(length, 20);  // counted in bytes
  delete[] title;
  GtkRequisition r;
  p->SizeRequest(&r);
  EXPECT_GT(r.width, 88);
  p->mX = 0;
  p->mY = 0;
  p->mWidth = r.width;
  p->mHeight = r.height;
  p->Draw(0, uPhoto::kDrawNormal);
  g_log_set_default_handler(old, nullptr);
  EXPECT_TRUE(complaints.empty()) << complaints[0];
  delete p;
  gtk_widget_destroy(window);
}

// Draws single cells on a drawing area and reads the screen back.
class PhotoDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_uposition(mWindow, 0, 0);
    mArea = gtk_drawing_area_new();
    gtk_widget_set_double_buffered(mArea, FALSE);
    gtk_widget_set_size_request(mArea, 200, 150);
    gtk_container_add(GTK_CONTAINER(mWindow), mArea);
    gtk_widget_show_all(mWindow);
    testsupport::PumpEvents(50);
    uPhoto::AdjustGCs(mArea);
    testsupport::PumpEvents(20);
  }
  void TearDown() override {
    if (mWindow) gtk_widget_destroy(mWindow);
  }

  // A photo of a 40 x 30 green thumbnail in the cell (10, 10, 88, 112).
  uPhoto* LoadedPhoto() {
    uPhoto* p = uPhoto::NewPhoto(mArea, "/d/cell.jpg", 0);
    p->mImage = SolidImage(40, 30, 0xff00c800);
    p->mX = 10;
    p->mY = 10;
    p->mWidth = 88;
    p->mHeight = 112;
    return p;
  }

  // Where the thumbnail of a loaded photo is drawn: centred, above the title line.
  void ImageOrigin(uPhoto* p, int* tx, int* ty) {
    int length = 0;
    char* title = p->GetTitle(&length);
    delete[] title;
    int w = 0, h = 0;
    p->mImage->GetSize(&w, &h);
    *tx = p->mX + p->mWidth / 2 - w / 2;
    *ty = p->mY + p->mHeight / 2 - (h + uPhoto::gLabelGap + FontLine(mArea)) / 2;
  }

  Rgb Read(int x, int y) {
    gdk_flush();
    Pixels px(mArea->window, 200, 150);
    return px.At(x, y);
  }

  GtkWidget* mWindow = nullptr;
  GtkWidget* mArea = nullptr;
};

TEST_F(PhotoDrawTest, ModesUseTheirBackgroundsAndHoverBrightens) {
  uPhoto* p = LoadedPhoto();
  int tx, ty;
  ImageOrigin(p, &tx, &ty);

  p->Draw(0, uPhoto::kDrawNormal);
  EXPECT_EQ(Read(p->mX + 3, p->mY + 3), ToRgb(mArea->style->bg[GTK_STATE_NORMAL]));
  EXPECT_EQ(Read(tx + 20, ty + 15), (Rgb{0, 200, 0}));
  EXPECT_EQ(Read(tx + 5, ty), (Rgb{255, 255, 255}));  // the frame

  p->Draw(0, uPhoto::kDrawSelected);
  EXPECT_EQ(Read(p->mX + 3, p->mY + 3), (Rgb{0x44, 0x77, 0xDD}));
  EXPECT_EQ(Read(p->mX + 3, p->mY + 60), (Rgb{0x44, 0x77, 0xDD}));
  EXPECT_EQ(Read(tx + 20, ty + 15), (Rgb{0, 200, 0}));

  p->Draw(0, uPhoto::kDrawHover);
  EXPECT_EQ(Read(p->mX + 3, p->mY + 3), ToRgb(mArea->style->bg[GTK_STATE_PRELIGHT]));
  EXPECT_EQ(Read(tx + 20, ty + 15), (Rgb{25, 225, 25}));

  // The offset moves the whole cell.
  p->Draw(20, uPhoto::kDrawSelected);
  EXPECT_EQ(Read(tx + 20, ty + 35), (Rgb{0, 200, 0}));
  EXPECT_EQ(Read(p->mX + 3, p->mY + 23), (Rgb{0x44, 0x77, 0xDD}));
  delete p;
}

TEST_F(PhotoDrawTest, CaptionsOfARowShareOneBaseline) {
  // Names whose letters reach to different depths below the line.
  const char* names[] = {"/d/xxxx", "/d/xxxx_"};
  int tops[2] = {-1, -1}, imageTops[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    uPhoto* p = uPhoto::NewPhoto(mArea, names[i], 0);
    p->mImage = SolidImage(40, 30, 0xff00c800);
    p->mX = 10 + 95 * i;
    p->mY = 10;
    p->mWidth = 88;
    p->mHeight = 112;
    p->Draw(0, uPhoto::kDrawNormal);
    gdk_flush();
    Pixels px(mArea->window, 200, 150);
    for (int y = p->mY + 3; y < p->mY + p->mHeight - 3 && (tops[i] < 0 || imageTops[i] < 0); y++)
      for (int x = p->mX + 3; x < p->mX + p->mWidth - 3; x++) {
        Rgb c = px.At(x, y);
        if (imageTops[i] < 0 && c == (Rgb{0, 200, 0})) imageTops[i] = y;
        if (tops[i] < 0 && imageTops[i] >= 0 && y > imageTops[i] + 31 && c.r < 80 && c.g < 80 &&
            c.b < 80)
          tops[i] = y;
      }
    delete p;
  }
  ASSERT_GE(tops[0], 0);
  EXPECT_EQ(tops[0], tops[1]);  // the tops of the x's: one baseline
  EXPECT_EQ(imageTops[0], imageTops[1]);
}

TEST_F(PhotoDrawTest, CropPreviewShadesOutsideTheBoxAndOutlinesIt) {
  uPhoto* p = LoadedPhoto();
  int tx, ty;
  ImageOrigin(p, &tx, &ty);
  uPhotoProperties props;
  props.mCropX0 = 0.25f;
  props.mCropY0 = 0.25f;
  props.mCropX1 = 0.75f;
  props.mCropY1 = 0.75f;

  // Edges without an aspect are no crop box.
  p->SetProperties(&props);
  p->Draw(0, uPhoto::kDrawNormal);
  for (int x = tx + 1; x < tx + 39; x++) EXPECT_EQ(Read(x, ty + 3), (Rgb{0, 200, 0})) << x;

  props.mCropAspect = 1.5f;
  p->SetProperties(&props);
  p->Draw(0, uPhoto::kDrawNormal);
  gdk_flush();
  Pixels px(mArea->window, 200, 150);
  const Rgb white{255, 255, 255}, green{0, 200, 0};
  // Bands outside the box: every other pixel white, a checkerboard on the window.
  // Box in pixels: x 10..30, y (from the top) 7..22 of the 40 x 30 thumbnail.
  struct Spot {
    int x, y;
  } shaded[] = {{tx + 5, ty + 3},
                {tx + 20, ty + 4},
                {tx + 3, ty + 15},
                {tx + 35, ty + 15},
                {tx + 20, ty + 26}};
  for (const Spot& s : shaded) {
    for (int dx = 0; dx < 2; dx++) {
      int x = s.x + dx;
      EXPECT_EQ(px.At(x, s.y), ((x + s.y) % 2 ? white : green)) << x << "," << s.y;
    }
  }
  // Inside the box the picture is untouched; its edge is drawn by inverting.
  EXPECT_EQ(px.At(tx + 20, ty + 15), green);
  EXPECT_EQ(px.At(tx + 21, ty + 15), green);
  EXPECT_EQ(px.At(tx + 10, ty + 15), (Rgb{255, 55, 255}));
  // The right edge lies on the shaded band: inverted white is black.
  int rx = tx + 30, ry = ty + 15;
  EXPECT_EQ(px.At(rx, ry), ((rx + ry) % 2 ? (Rgb{0, 0, 0}) : (Rgb{255, 55, 255})));
  EXPECT_EQ(px.At(tx + 20, ty + 22), (Rgb{255, 55, 255}));
  delete p;
}

// A photo whose upload failed has a red frame inside its bevel, over whatever the cell
// shows; the picture itself is untouched, and clearing the mark takes the frame away.
TEST_F(PhotoDrawTest, FailedUploadIsFramedInRed) {
  uPhoto* p = LoadedPhoto();
  int tx, ty;
  ImageOrigin(p, &tx, &ty);
  p->SetFailed("could not be read");
  EXPECT_TRUE(p->mFlags & uPhoto::kFailed);
  EXPECT_STREQ(p->mFailure, "could not be read");
  const Rgb red{0xDD, 0x11, 0x11};
  for (uPhoto::DrawMode mode : {uPhoto::kDrawNormal, uPhoto::kDrawSelected}) {
    p->Draw(0, mode);
    EXPECT_EQ(Read(p->mX + 3, p->mY + 3), red) << mode;
    EXPECT_EQ(Read(p->mX + 3, p->mY + 60), red) << mode;
    EXPECT_EQ(Read(p->mX + p->mWidth - 4, p->mY + 60), red) << mode;
    EXPECT_EQ(Read(p->mX + 44, p->mY + p->mHeight - 4), red) << mode;
    EXPECT_EQ(Read(tx + 20, ty + 15), (Rgb{0, 200, 0})) << mode;
  }
  p->SetFailed(nullptr);
  EXPECT_FALSE(p->mFlags & uPhoto::kFailed);
  EXPECT_EQ(p->mFailure, nullptr);
  p->Draw(0, uPhoto::kDrawNormal);
  EXPECT_EQ(Read(p->mX + 3, p->mY + 3), ToRgb(mArea->style->bg[GTK_STATE_NORMAL]));
  delete p;
}

TEST_F(PhotoDrawTest, UnloadedCellIsFilledAndLabelled) {
  uPhoto* p = uPhoto::NewPhoto(mArea, "/d/waiting.jpg", 0);
  p->mImage = uImage::NewImage();  // never delivered
  p->mFlags |= uPhoto::kLoading;
  p->mX = 10;
  p->mY = 10;
  p->mWidth = 88;
  p->mHeight = 112;
  p->Draw(0, uPhoto::kDrawSelected);
  gdk_flush();
  Pixels px(mArea->window, 200, 150);
  EXPECT_EQ(px.At(p->mX + 3, p->mY + 3), (Rgb{0x44, 0x77, 0xDD}));
  // Some dark text in the upper half ("Loading...") and in the title line.
  auto darkIn = [&](int y0, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; y++)
      for (int x = p->mX + 3; x < p->mX + p->mWidth - 3; x++) {
        Rgb c = px.At(x, y);
        if (c.r < 80 && c.g < 80 && c.b < 80) dark++;
      }
    return dark;
  };
  EXPECT_GT(darkIn(p->mY + 30, p->mY + 56), 10);
  EXPECT_GT(darkIn(p->mY + 90, p->mY + 108), 10);
  delete p;
}
