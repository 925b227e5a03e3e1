/*
 * Tests for uImage: recognising files by name and by content, decoding at full and reduced sizes,
 * Exif extraction and saving, rejecting hostile or broken files, pixel edits, path bookkeeping,
 * worker threads and rendering. A global environment initialises the image layer once per process,
 * on a real window when a display exists, so the render and display tests can skip themselves when
 * gWindow is null. Most loads go through Decode, which runs PrepareLoad, LoadImageNow and
 * LoadComplete in order on the calling thread. ImagePtr hands each image back through Release.
 * Every direct read of pixels takes uImage::gImageLibLock, because Imlib2 acts on one image that
 * is selected for the whole process.
 */
#include "image/uImage.h"

#include <gtest/gtest.h>

#include <Imlib2.h>
#include <gtk/gtk.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/ImageTestUtil.h"
#include "tests/support/TestSupport.h"

using imagetest::ExifBuilder;
using imagetest::InsertAfterSOI;
using imagetest::Segment;
using testsupport::MakeImage;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The image layer is set up once for the process, on a real window when there is a
// display (the render tests need one) and headless otherwise.
GtkWidget* gWindow = nullptr;

// Registered through AddGlobalTestEnvironment, so SetUp runs before the first test and TearDown
// after the last one.
class ImageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (testsupport::EnsureGtk()) {
      gWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      // Realizing the toplevel gives it a GdkWindow in gWindow->window, which Initialize and the
      // render tests draw through; an unrealized widget has none yet.
      gtk_widget_realize(gWindow);
      uImage::Initialize(gWindow->window);
    } else {
      uImage::Initialize(nullptr);
    }
  }
  void TearDown() override {
    // The image layer shuts down before the window it was initialised on is destroyed, the reverse
    // of SetUp's order.
    uImage::Shutdown();
    if (gWindow) gtk_widget_destroy(gWindow);
    gWindow = nullptr;
  }
};

::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

// Deleter for ImagePtr: it calls Release rather than delete, and skips a null pointer.
struct Released {
  void operator()(uImage* i) const {
    if (i) i->Release();
  }
};
typedef std::unique_ptr<uImage, Released> ImagePtr;

// Decodes on the calling thread as the loader thread would, then completes the load.
ImagePtr Decode(const std::string& path, int w = -1, int h = -1, int thumbnail = 0) {
  // The embedded-thumbnail permission is set before PrepareLoad so that the decode can see it; a
  // width and height of -1 ask for the full size.
  uImage* img = uImage::NewImage();
  img->mAllowEmbeddedThumbnail = thumbnail;
  img->PrepareLoad(path.c_str(), w, h, nullptr, nullptr);
  img->LoadImageNow();
  img->LoadComplete();
  return ImagePtr(img);
}

bool Failed(uImage* img) {
  // A load counts as failed only when the kLoadFailed bit is set; the other flags are ignored.
  return (img->mFlags & uImage::kLoadFailed) != 0;
}

std::pair<int, int> Size(uImage* img) {
  int w = 0, h = 0;
  img->GetSize(&w, &h);
  return {w, h};
}

std::vector<uint32_t> Pixels(uImage* img) {
  // The lock is held from selecting the image until the copy is done, so that no other thread can
  // switch Imlib2's current image in between; the words are ARGB with alpha in the top byte.
  pthread_mutex_lock(&uImage::gImageLibLock);
  imlib_context_set_image(img->mImlibImage);
  int n = imlib_image_get_width() * imlib_image_get_height();
  const uint32_t* p = imlib_image_get_data_for_reading_only();
  std::vector<uint32_t> v(p, p + n);
  pthread_mutex_unlock(&uImage::gImageLibLock);
  return v;
}

// The pixels are copied into a local vector that is destroyed on return, so the image must not
// keep pointing at it; CreateImageCopiesAndMarksAlpha relies on the same thing.
ImagePtr FromPixels(const std::vector<uint32_t>& argb, int w, int h, int alpha = 0) {
  uImage* img = uImage::NewImage();
  std::vector<uint32_t> copy = argb;
  img->CreateImage(copy.data(), w, h, alpha);
  return ImagePtr(img);
}

// Counts the entries in /proc/self/fd, which include "." and ".." and the directory's own
// descriptor; that offset is constant, so only before-and-after comparisons are meaningful.
// Without /proc the count is 0 on both sides.
int OpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// A plain JPEG from ImageMagick without any metadata segments of its own.
std::string PlainJPEG(const TempDir& dir, const std::string& args) {
  // Each call overwrites plain-src.jpg, and -strip removes ImageMagick's own metadata so that
  // tests control every APP segment.
  std::string path = dir.File("plain-src.jpg");
  MakeImage(path, args + " -strip");
  return ReadFile(path);
}

// AllowType changes the global gAllowedTypes, so this fixture saves it before each test and
// restores it afterwards to keep it from leaking into later tests.
class AllowedTypes : public ::testing::Test {
 protected:
  void SetUp() override { mSaved = uImage::gAllowedTypes; }
  void TearDown() override { uImage::gAllowedTypes = mSaved; }
  int mSaved = 0;
};

// ---------------------------------------------------------------------------------------
// Recognition

TEST_F(AllowedTypes, RecognitionByName) {
  struct Case {
    const char* path;
    int isImage;
    int type;
  } cases[] = {
      {"photo.JPG", 1, uImage::kTypeJPG},
      {"/a/b.c/photo.jpeg", 1, uImage::kTypeJPG},
      {"photo.Tif", 1, uImage::kTypeTIFF},
      {"scan.TIFF", 1, uImage::kTypeTIFF},
      {"photo.png", 0, 0},
      {"photo.gif", 0, 0},
      {"photo.bmp", 0, 0},
      {"photo", 0, 0},
      {"photo.", 0, 0},
      {"dir.jpg/photo", 0, 0},
      {"photo.jpg.txt", 0, 0},
      {".jpg", 1, uImage::kTypeJPG},
  };
  // A second argument of 0 judges by name alone: the last extension of the final path component
  // must match, in any letter case, so "dir.jpg/photo" and "photo.jpg.txt" fail while a bare
  // ".jpg" passes.
  for (const Case& c : cases) {
    EXPECT_EQ(uImage::IsImage(c.path, 0), c.isImage) << c.path;
    EXPECT_EQ(uImage::ImageType(c.path), c.type) << c.path;
  }
  // By default only JPEG and TIFF are allowed.
  EXPECT_EQ(uImage::gAllowedTypes, uImage::kTypeJPG | uImage::kTypeTIFF);

  // AllowType adds bits without removing others; BMP stays refused until its own bit is added.
  uImage::AllowType(uImage::kTypePNG | uImage::kTypeGIF);
  EXPECT_EQ(uImage::IsImage("photo.png", 0), 1);
  EXPECT_EQ(uImage::ImageType("photo.GIF"), uImage::kTypeGIF);
  EXPECT_EQ(uImage::IsImage("photo.bmp", 0), 0);
  uImage::AllowType(uImage::kTypeBMP);
  EXPECT_EQ(uImage::ImageType("photo.bmp"), uImage::kTypeBMP);

  // Only single type bits have names: 3, which is JPG|PNG, and 0 both give the fallback text.
  EXPECT_STREQ(uImage::TypeToString(1), "JPG");
  EXPECT_STREQ(uImage::TypeToString(2), "PNG");
  EXPECT_STREQ(uImage::TypeToString(4), "GIF");
  EXPECT_STREQ(uImage::TypeToString(8), "TIFF");
  EXPECT_STREQ(uImage::TypeToString(16), "BMP");
  EXPECT_STREQ(uImage::TypeToString(3), "Unknown image type");
  EXPECT_STREQ(uImage::TypeToString(0), "Unknown image type");
}

// With a second argument of 1 the file's leading bytes must match the magic of some allowed type,
// whatever the extension says.
TEST_F(AllowedTypes, RecognitionByContent) {
  TempDir dir;
  MakeImage(dir.File("real.jpg"), "-size 4x4 xc:red");
  MakeImage(dir.File("bigend.tif"), "-size 4x4 xc:red -endian MSB");
  MakeImage(dir.File("real.png"), "-size 4x4 xc:red");
  WriteFile(dir.File("tiff-as.jpg"), ReadFile(dir.File("bigend.tif")));
  WriteFile(dir.File("png-as.jpg"), ReadFile(dir.File("real.png")));
  WriteFile(dir.File("bm.jpg"), "BM");
  WriteFile(dir.File("empty.jpg"), "");
  WriteFile(dir.File("short.jpg"), std::string("\xFF\xD8", 2));
  WriteFile(dir.File("text.tif"), "hello");
  // A directory with an image name fails the content check but passes the name-only check made
  // below.
  ASSERT_EQ(mkdir(dir.File("x.jpg").c_str(), 0700), 0);

  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"real.jpg", 1},   {"tiff-as.jpg", 1},  // any allowed magic passes
      {"bigend.tif", 1}, {"png-as.jpg", 0},  {"bm.jpg", 0}, {"empty.jpg", 0},
      {"short.jpg", 0},  {"text.tif", 0},    {"x.jpg", 0},  {"missing.jpg", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uImage::IsImage(dir.File(c.name).c_str(), 1), c.expected) << c.name;
  EXPECT_EQ(uImage::IsImage(dir.File("x.jpg").c_str(), 0), 1);

  // Once PNG is allowed, the same PNG data under a .jpg name passes the content check.
  uImage::AllowType(uImage::kTypePNG);
  EXPECT_EQ(uImage::IsImage(dir.File("png-as.jpg").c_str(), 1), 1);
}

// ---------------------------------------------------------------------------------------
// Decoding sizes

TEST(ImageDecode, ScaledLoadFitsTheBoxAndNeverEnlarges) {
  // The file is fitted into the box at one scale for both axes, truncated, and never enlarged. For
  // example, 30x90 in 80x80 uses 80/90, giving 26.67 -> 26 x 80; 300x200 in 120x40 uses min(0.4,
  // 0.2), giving 60x40; and 1000x4 would be 0.32 pixels high, which is raised to 1.
  TempDir dir;
  struct Case {
    const char* file;
    const char* args;
    int boxW, boxH;
    int w, h;
  } cases[] = {
      {"a.jpg", "-size 1600x1200 xc:red", 80, 80, 80, 60},
      {"b.jpg", "-size 1200x1600 xc:red", 80, 80, 60, 80},
      {"c.jpg", "-size 60x40 xc:red", 80, 80, 60, 40},
      {"d.jpg", "-size 100x20 xc:red", 80, 80, 80, 16},
      {"e.jpg", "-size 1000x4 xc:red", 80, 80, 80, 1},  // never 0 pixels high
      {"f.jpg", "-size 300x200 xc:red", 120, 40, 60, 40},
      {"g.tif", "-size 160x120 xc:red", 80, 80, 80, 60},
      {"h.tif", "-size 30x90 xc:red", 80, 80, 26, 80},
      // A box that is not square: fitted first (106 x 80), then decoded at 1/4.
      {"i.jpg", "-size 640x480 xc:red", 120, 80, 106, 80},
  };
  for (const Case& c : cases) {
    MakeImage(dir.File(c.file), c.args);
    ImagePtr img = Decode(dir.File(c.file), c.boxW, c.boxH);
    ASSERT_FALSE(Failed(img.get())) << c.file;
    EXPECT_EQ(Size(img.get()), std::make_pair(c.w, c.h)) << c.file;
    // GetUnscaledSize reports the file's own size, which is read back from the -size argument that
    // made it.
    int uw, uh;
    img->GetUnscaledSize(&uw, &uh);
    int fw = 0, fh = 0;
    sscanf(c.args, "-size %dx%d", &fw, &fh);
    EXPECT_EQ(std::make_pair(uw, uh), std::make_pair(fw, fh)) << c.file;
  }
  // Full size
  ImagePtr full = Decode(dir.File("a.jpg"));
  EXPECT_EQ(Size(full.get()), std::make_pair(1600, 1200));
}

// LoadJPEG(1) is called straight after PrepareLoad, so Size shows libjpeg's reduced decode before
// any resampling. It uses the largest of 1/2, 1/4 and 1/8 that still covers the fitted box:
// 300x200 fits as 80x53, where 1/4 (75x50) is too small, so 1/2 gives 150x100.
TEST(ImageDecode, JPEGScaleDenominator) {
  TempDir dir;
  struct Case {
    int w, h;
    int decodedW, decodedH;  // what the reduced decode itself yields for the box
    // Cases that list only four numbers use the 80x80 box.
    int boxW = 80, boxH = 80;
  } cases[] = {
      {1600, 1200, 200, 150},  // d = 16: libjpeg's 1/8
      {640, 480, 80, 60},      // d = 8: exactly the box, used as decoded
      {320, 240, 80, 60},      // d = 4
      {300, 200, 150, 100},    // d = 2
      {100, 75, 100, 75},      // d = 1
      {81, 9, 81, 9},
      // Fitted into 120 x 80 the photo is 106 x 80, which 1/8 (80 x 60) would not cover.
      {640, 480, 160, 120, 120, 80},
      {4000, 3000, 500, 375, 120, 80},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("s.jpg");
    MakeImage(path, "-size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " xc:red");
    uImage* img = uImage::NewImage();
    img->PrepareLoad(path.c_str(), c.boxW, c.boxH, nullptr, nullptr);
    // LoadJPEG returns 1 on success.
    ASSERT_EQ(img->LoadJPEG(1), 1);
    EXPECT_EQ(Size(img), std::make_pair(c.decodedW, c.decodedH)) << c.w << "x" << c.h;
    // This image is not held in an ImagePtr, so it is released by hand.
    img->Release();
  }
  // 100 x 75 is decoded whole and then resampled to the box.
  MakeImage(dir.File("small.jpg"), "-size 100x75 xc:red");
  // Decode finishes the job: the 100x75 decode is resampled to the fitted 80x60.
  EXPECT_EQ(Size(Decode(dir.File("small.jpg"), 80, 80).get()), std::make_pair(80, 60));
}

// The reported depth is per pixel over all channels: 24 for 8-bit colour, 8 for grey, and 48 for
// 16-bit TIFF, while the pixels themselves are always opaque ARGB.
TEST(ImageDecode, DepthAndPixelsOfColourAndGreyFiles) {
  TempDir dir;
  MakeImage(dir.File("colour.jpg"), "-size 8x8 xc:#ff0000 -quality 100");
  MakeImage(dir.File("grey.jpg"), "-size 8x8 xc:#808080 -colorspace Gray -type Grayscale");
  MakeImage(dir.File("colour.tif"), "-size 8x8 xc:#0000ff -depth 8");
  MakeImage(dir.File("grey.tif"), "-size 8x8 xc:#404040 -colorspace Gray -type Grayscale -depth 8");
  MakeImage(dir.File("wide.tif"), "-size 8x8 xc:#0000ff -depth 16");

  ImagePtr c = Decode(dir.File("colour.jpg"));
  EXPECT_EQ(c->GetDepth(), 24);
  uint32_t p = Pixels(c.get())[0];
  EXPECT_EQ(p >> 24, 0xFFu);
  // JPEG is lossy, so the red check allows some error; the TIFF below is compared exactly.
  EXPECT_GE((p >> 16) & 0xFF, 0xF0u);
  EXPECT_LE((p >> 8) & 0xFF, 0x10u);
  EXPECT_LE(p & 0xFF, 0x10u);

  ImagePtr g = Decode(dir.File("grey.jpg"));
  EXPECT_EQ(g->GetDepth(), 8);
  for (uint32_t q : Pixels(g.get())) {
    EXPECT_EQ(q >> 24, 0xFFu);
    // A grey file is spread into three equal channels.
    EXPECT_EQ((q >> 16) & 0xFF, q & 0xFF);
    EXPECT_EQ((q >> 8) & 0xFF, q & 0xFF);
    EXPECT_NEAR((int)(q & 0xFF), 0x80, 2);
  }

  EXPECT_EQ(Decode(dir.File("colour.tif"))->GetDepth(), 24);
  EXPECT_EQ(Decode(dir.File("grey.tif"))->GetDepth(), 8);
  EXPECT_EQ(Decode(dir.File("wide.tif"))->GetDepth(), 48);
  ImagePtr t = Decode(dir.File("colour.tif"));
  // Opaque pure blue in ARGB is 0xFF0000FF.
  EXPECT_EQ(Pixels(t.get())[0], 0xFF0000FFu);
}

// The largest of the per-channel mean absolute differences of two images of one size.
double MeanAbsDiff(uImage* a, uImage* b) {
  // Sizes that differ, or images with no pixels, give 1e9, so any EXPECT_LE on the result fails.
  std::vector<uint32_t> pa = Pixels(a), pb = Pixels(b);
  EXPECT_EQ(Size(a), Size(b));
  if (pa.size() != pb.size() || pa.empty()) return 1e9;
  double sum[3] = {0, 0, 0};
  // Channels 0, 1 and 2 are the blue, green and red bytes; alpha is ignored.
  for (size_t i = 0; i < pa.size(); i++)
    for (int c = 0; c < 3; c++)
      sum[c] += abs((int)((pa[i] >> (8 * c)) & 0xFF) - (int)((pb[i] >> (8 * c)) & 0xFF));
  // For example, two pixels whose red bytes differ by 4 and 2 give a red mean of 3, and the
  // largest of the three channel means is returned.
  return std::max({sum[0], sum[1], sum[2]}) / (double)pa.size();
}

// What a thumbnail should look like: the full decode, scaled by the image library.
ImagePtr ScaledFullDecode(const std::string& path, std::pair<int, int> size) {
  // The reference goes through the plain full-size path and Imlib2's Scale, not through any
  // reduced or embedded-thumbnail decode.
  ImagePtr full = Decode(path);
  full->Scale(size.first, size.second);
  return full;
}

TEST(ImageDecode, ThumbnailsLookLikeAScaledFullDecode) {
  TempDir dir;
  struct Case {
    const char* file;
    const char* args;
    int boxW, boxH;
  } cases[] = {
      {"plasma.jpg", "-size 800x600 plasma:fractal -blur 0x1 -quality 90", 80, 80},
      {"progressive.jpg", "-size 800x600 plasma:fractal -blur 0x1 -interlace Plane", 80, 80},
      {"logo.jpg", "logo: -quality 85", 120, 80},
      {"wizard.jpg", "wizard: -interlace Plane", 80, 80},
      {"grey.jpg", "-size 600x800 gradient:white-black -colorspace Gray", 80, 80},
      {"rose.tif", "rose: -resize 700x460!", 80, 80},
  };
  for (const Case& c : cases) {
    MakeImage(dir.File(c.file), c.args);
    // A thumbnail load may use a reduced decode or an embedded preview, but it must stay within 4
    // levels per channel of the reference.
    ImagePtr thumb = Decode(dir.File(c.file), c.boxW, c.boxH, 1);
    ASSERT_FALSE(Failed(thumb.get())) << c.file;
    ImagePtr ref = ScaledFullDecode(dir.File(c.file), Size(thumb.get()));
    EXPECT_LE(MeanAbsDiff(thumb.get(), ref.get()), 4.0) << c.file;
  }
}

// At 1/8 only the DC coefficients count, so the AC scans of a progressive file are not
// decoded at all: damaging them changes the full picture but not the thumbnail.
TEST(ImageDecode, ProgressiveThumbnailsSkipTheACScans) {
  // The plasma is made without -strip, unlike the photo in the embedded-thumbnail test.
  TempDir dir;
  MakeImage(dir.File("p.jpg"), "-size 800x600 plasma:fractal -interlace Plane -quality 90");
  std::string jpeg = ReadFile(dir.File("p.jpg"));
  std::string damaged = jpeg;
  int ac = 0;
  for (const imagetest::Scan& scan : imagetest::Scans(jpeg)) {
    // ss is the scan's spectral start: scans that start at 0 carry the DC coefficients and are
    // left intact.
    if (scan.ss == 0) continue;
    ac++;
    // Every 7th byte from a quarter of the way into each AC scan is damaged. Bytes of 0xC0 and
    // above are skipped, and XOR with 0x2A never touches the top two bits, so a byte below 0xC0
    // stays below it and can never become 0xFF; bytes after an 0xFF are skipped, so stuffing and
    // markers survive.
    for (size_t k = scan.data + scan.length / 4; k < scan.data + scan.length; k += 7)
      if ((unsigned char)damaged[k] < 0xC0 && (unsigned char)damaged[k - 1] != 0xFF)
        damaged[k] = (char)((unsigned char)damaged[k] ^ 0x2A);  // never makes a marker
  }
  // With no AC scans the comparison below would prove nothing.
  ASSERT_GT(ac, 0);
  WriteFile(dir.File("damaged.jpg"), damaged);
  ImagePtr good = Decode(dir.File("p.jpg"), 80, 80);
  ImagePtr bad = Decode(dir.File("damaged.jpg"), 80, 80);
  ASSERT_FALSE(Failed(bad.get()));
  EXPECT_EQ(Pixels(good.get()), Pixels(bad.get()));
  // A 1/4 decode reads the AC scans and sees the damage.
  ImagePtr good4 = Decode(dir.File("p.jpg"), 200, 150);
  ImagePtr bad4 = Decode(dir.File("damaged.jpg"), 200, 150);
  EXPECT_NE(Pixels(good4.get()), Pixels(bad4.get()));
}

// The camera's preview stands in for a tray thumbnail only when it covers the box and has
// the photo's shape; any other load decodes the photo.
TEST(ImageDecode, EmbeddedThumbnailForTheTrayOnly) {
  // The photo is 800x600, a ratio of 1.333. 160x100 (1.6) and 160x118 (1.356) have another shape,
  // and 64x48 does not cover the 80x80 box, so only the 160x120 previews qualify.
  TempDir dir;
  MakeImage(dir.File("photo.jpg"), "-size 800x600 plasma:fractal -blur 0x1 -strip");
  std::string photo = ReadFile(dir.File("photo.jpg"));
  struct Case {
    const char* name;
    const char* thumbArgs;  // applied to the photo itself, or a solid colour
    bool used;
  } cases[] = {
      {"faithful", "photo.jpg -resize 160x120!", true},
      {"marked", "-size 160x120 xc:#ff0000", true},
      {"other-shape", "-size 160x100 xc:#ff0000", false},   // 1.6 against 1.333
      {"barely-other", "-size 160x118 xc:#ff0000", false},  // 1.7 % off
      {"too-small", "-size 64x48 xc:#ff0000", false},
  };
  for (const Case& c : cases) {
    std::string args = c.thumbArgs;
    // rfind with position 0 is a prefix test; the relative "photo.jpg", 9 characters, is replaced
    // by its full path.
    if (args.rfind("photo.jpg", 0) == 0) args = dir.File("photo.jpg") + args.substr(9);
    MakeImage(dir.File("thumb.jpg"), args + " -strip -quality 95");
    std::string exif = imagetest::ExifWithThumbnail(ReadFile(dir.File("thumb.jpg")));
    std::string path = dir.File(std::string(c.name) + ".jpg");
    // The Exif block holding the preview goes in as an APP1 segment straight after SOI.
    WriteFile(path, InsertAfterSOI(photo, Segment(0xE1, exif)));

    ImagePtr tray = Decode(path, 80, 80, 1);
    ASSERT_FALSE(Failed(tray.get())) << c.name;
    // Whichever source is used, the result has the photo's fitted size and unscaled size, and the
    // Exif block is kept.
    EXPECT_EQ(Size(tray.get()), std::make_pair(80, 60)) << c.name;
    int uw, uh;
    tray->GetUnscaledSize(&uw, &uh);
    EXPECT_EQ(std::make_pair(uw, uh), std::make_pair(800, 600)) << c.name;
    ASSERT_NE(tray->mEXIFData, nullptr);
    // The centre of the 80x60 result is row 30, column 40.
    uint32_t centre = Pixels(tray.get())[30 * 80 + 40];
    bool red = ((centre >> 16) & 0xFF) > 0xF0 && ((centre >> 8) & 0xFF) < 0x10;
    bool faithful = std::string(c.name) == "faithful";
    // The faithful preview shows the photo, not red, so it is judged only against the reference
    // below.
    if (!faithful) {
      EXPECT_EQ(red, c.used) << c.name;
    }
    ImagePtr ref = ScaledFullDecode(path, {80, 60});
    // A red preview that is used cannot look like the photo, so only unused or faithful previews
    // are compared with the reference.
    if (!c.used || faithful) {
      EXPECT_LE(MeanAbsDiff(tray.get(), ref.get()), 4.0) << c.name;
    }

    // Without the tray's permission (viewer, info, upload, popup): the photo.
    ImagePtr other = Decode(path, 80, 80);
    centre = Pixels(other.get())[30 * 80 + 40];
    EXPECT_FALSE(((centre >> 16) & 0xFF) > 0xF0 && ((centre >> 8) & 0xFF) < 0x10) << c.name;
  }
}

// A header claiming more than 250 megapixels, or more than the file could hold, fails
// with a reason before anything is allocated; an empty frame fails too.
TEST(ImageDecode, HostileSizesFailWithAReason) {
  // 20000x20000 is 400 megapixels and 65000x4000 is 260, both over the 250 limit; 5000x5000 is
  // only 25, but far more than a file of a few hundred bytes could hold, and the same goes for the
  // 90-megapixel TIFF. An empty frame fails without a reason.
  TempDir dir;
  std::string small = PlainJPEG(dir, "-size 16x16 xc:red");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"huge.jpg", imagetest::WithFrameSize(small, 20000, 20000), "image too large"},
      {"wide.jpg", imagetest::WithFrameSize(small, 65000, 4000), "image too large"},
      // 25 megapixels in a few hundred bytes.
      {"liar.jpg", imagetest::WithFrameSize(small, 5000, 5000), "image too large"},
      {"empty-frame.jpg", imagetest::WithFrameSize(small, 16, 0), nullptr},
      {"huge.tif", imagetest::HandMadeTIFF(20000, 20000, 12), "image too large"},
      {"liar.tif", imagetest::HandMadeTIFF(30000, 3000, 12), "image too large"},
      {"empty.tif", imagetest::HandMadeTIFF(0, 0, 12), nullptr},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    // Both the full-size and the 80x80 paths must refuse, and neither may keep an Imlib2 image.
    for (int scaled = 0; scaled < 2; scaled++) {
      uImage* img = uImage::NewImage();
      img->PrepareLoad(dir.File(c.name).c_str(), scaled ? 80 : -1, scaled ? 80 : -1, nullptr,
                       nullptr);
      img->LoadImageNow();
      img->LoadComplete();
      EXPECT_TRUE(Failed(img)) << c.name;
      EXPECT_EQ(img->mImlibImage, nullptr) << c.name;
      if (c.reason)
        EXPECT_STREQ(img->mFailureReason, c.reason) << c.name;
      else
        EXPECT_EQ(img->mFailureReason, nullptr) << c.name;
      img->Release();
    }
  }
  // The hand-made TIFF itself is sound, and a later good load clears the reason.
  WriteFile(dir.File("fine.tif"), imagetest::HandMadeTIFF(2, 2, 12));
  ImagePtr fine = Decode(dir.File("fine.tif"));
  EXPECT_FALSE(Failed(fine.get()));
  EXPECT_EQ(Size(fine.get()), std::make_pair(2, 2));
  EXPECT_EQ(fine->mFailureReason, nullptr);
}

// ---------------------------------------------------------------------------------------
// Exif block

TEST(ImageExif, OnlyTheFirstNonEmptyAPP1Counts) {
  TempDir dir;
  std::string jpeg = PlainJPEG(dir, "-size 16x16 xc:red");
  ExifBuilder b(false);
  b.Ascii(271, "Canon");
  std::string exif = b.Build();
  std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  struct Case {
    const char* name;
    std::string segments;
    bool kept;
  } cases[] = {
      {"exif", Segment(0xE1, exif), true},
      {"xmp-then-exif", Segment(0xE1, xmp) + Segment(0xE1, exif), false},
      {"exif-then-xmp", Segment(0xE1, exif) + Segment(0xE1, xmp), true},
      {"empty-then-exif", Segment(0xE1, "") + Segment(0xE1, exif), true},
      {"short-header", Segment(0xE1, std::string("Exif\0", 5)), false},
      {"other-app", Segment(0xE2, exif), false},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    std::string path = dir.File(std::string(c.name) + ".jpg");
    WriteFile(path, InsertAfterSOI(jpeg, c.segments));
    ImagePtr img = Decode(path);
    ASSERT_FALSE(Failed(img.get())) << c.name;
    if (c.kept) {
      ASSERT_NE(img->mEXIFData, nullptr) << c.name;
      // The stored block is the whole segment payload, including its "Exif" header, byte for byte.
      EXPECT_EQ(std::string((const char*)img->mEXIFData, img->mEXIFLength), exif) << c.name;
    } else {
      EXPECT_EQ(img->mEXIFData, nullptr) << c.name;
      EXPECT_EQ(img->mEXIFLength, 0) << c.name;
    }
  }
}

TEST(ImageSave, JPEGKeepsTheExifBlockByteForByte) {
  TempDir dir;
  ExifBuilder b(true);
  b.Ascii(271, "Lumiroll");
  b.WithSubDirectory();
  b.Longs(33434, 5, {1, 125}, true);
  std::string exif = b.Build();
  WriteFile(dir.File("in.jpg"),
            InsertAfterSOI(PlainJPEG(dir, "-size 40x30 xc:green"), Segment(0xE1, exif)));
  // 40x30 into a 20x20 box is 20x15, and the saved file keeps that size.
  ImagePtr in = Decode(dir.File("in.jpg"), 20, 20);  // a reduced image carries it too
  char* err = in->SaveAsJPEG(dir.File("out.jpg").c_str(), nullptr, nullptr, 90);
  ASSERT_EQ(err, nullptr) << err;

  std::string out = ReadFile(dir.File("out.jpg"));
  // SOI, the library's JFIF APP0, then our APP1.
  ASSERT_GT(out.size(), 24u);
  // out[0..1] is SOI and out[2..3] is the APP0 marker. Its big-endian length counts its own two
  // bytes, so APP1 begins at 4 plus that length, and the payload begins 4 bytes further on, after
  // the marker and the length.
  EXPECT_EQ((unsigned char)out[2], 0xFF);
  EXPECT_EQ((unsigned char)out[3], 0xE0);
  size_t app1 = 4 + (((unsigned char)out[4] << 8) | (unsigned char)out[5]);
  EXPECT_EQ(out.substr(app1, 2), "\xFF\xE1");
  EXPECT_EQ(out.substr(app1 + 4, exif.size()), exif);

  ImagePtr back = Decode(dir.File("out.jpg"));
  ASSERT_FALSE(Failed(back.get()));
  EXPECT_EQ(Size(back.get()), std::make_pair(20, 15));
  ASSERT_NE(back->mEXIFData, nullptr);
  EXPECT_EQ(std::string((const char*)back->mEXIFData, back->mEXIFLength), exif);
}

// ---------------------------------------------------------------------------------------
// Saving

std::vector<float> gProgress;
uImage* gProgressImage = nullptr;
// Records every call and the image it was for; the user data must be the pointer passed to the
// save.
void Progress(uImage* img, float f, void* data) {
  gProgressImage = img;
  gProgress.push_back(f);
  EXPECT_EQ(data, &gProgress);
}

// With 3 rows, progress is reported before each row as row/height: 0, 1/3 and 2/3, never 1.0.
TEST(ImageSave, ProgressPerRowAndRoundTrips) {
  TempDir dir;
  std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                              0xFF102030, 0xFFFFFFFF, 0xFF000000};
  ImagePtr img = FromPixels(px, 2, 3);
  const float expected[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f};

  gProgress.clear();
  ASSERT_EQ(img->SaveAsJPEG(dir.File("p.jpg").c_str(), Progress, &gProgress, 95), nullptr);
  ASSERT_EQ(gProgress.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(gProgress[i], expected[i]);
  EXPECT_EQ(gProgressImage, img.get());

  gProgress.clear();
  ASSERT_EQ(img->SaveAsTIFF(dir.File("p.tif").c_str(), Progress, &gProgress), nullptr);
  ASSERT_EQ(gProgress.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(gProgress[i], expected[i]);

  // The TIFF is exact, uncompressed 8-bit RGB.
  ImagePtr tif = Decode(dir.File("p.tif"));
  // Uncompressed 8-bit TIFF reads back to exactly the source pixels.
  ASSERT_FALSE(Failed(tif.get()));
  EXPECT_EQ(Pixels(tif.get()), px);
  EXPECT_EQ(tif->GetDepth(), 24);
  // Opened again with libtiff to check the tags the saver wrote.
  TIFF* t = TIFFOpen(dir.File("p.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t photometric = 0, planar = 0, orientation = 0, unit = 0, compression = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
  EXPECT_EQ(unit, RESUNIT_NONE);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  TIFFClose(t);

  // The JPEG loads back close to the source; no Exif where the source had none, and
  // the quality reaches the encoder unchanged.
  ImagePtr jpg = Decode(dir.File("p.jpg"));
  ASSERT_FALSE(Failed(jpg.get()));
  EXPECT_EQ(Size(jpg.get()), std::make_pair(2, 3));
  EXPECT_EQ(jpg->mEXIFData, nullptr);
  std::vector<uint32_t> noisy(64 * 64);
  // Multiplying the index scatters the colours so that the quality setting has a visible effect on
  // file size; the 10 file must come out smaller than the 95 one.
  for (int i = 0; i < 64 * 64; i++) noisy[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
  ImagePtr n = FromPixels(noisy, 64, 64);
  ASSERT_EQ(n->SaveAsJPEG(dir.File("q10.jpg").c_str(), nullptr, nullptr, 10), nullptr);
  ASSERT_EQ(n->SaveAsJPEG(dir.File("q95.jpg").c_str(), nullptr, nullptr, 95), nullptr);
  EXPECT_LT(ReadFile(dir.File("q10.jpg")).size(), ReadFile(dir.File("q95.jpg")).size());
}

TEST(ImageSave, FailureMessages) {
  TempDir dir;
  std::string missingDir = dir.File("no/such/dir/out.jpg");
  ImagePtr img = FromPixels({0xFF000000, 0xFFFFFFFF}, 2, 1);

  // Error texts are allocated with new[], and the caller frees them with delete[].
  char* e = img->SaveAsJPEG(missingDir.c_str(), nullptr, nullptr, 80);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e),
            "The file \"" + missingDir + "\" cannot be created: 'No such file or directory'.");
  delete[] e;
  std::string missingTif = dir.File("no/such/dir/out.tif");
  e = img->SaveAsTIFF(missingTif.c_str(), nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e),
            "The file \"" + missingTif + "\" cannot be created: 'No such file or directory'.");
  delete[] e;

  // No pixels.
  ImagePtr empty(uImage::NewImage());
  e = empty->SaveAsJPEG(dir.File("x.jpg").c_str(), nullptr, nullptr, 80);
  EXPECT_STREQ(e, "Image load failed.");
  delete[] e;
  e = empty->SaveAsTIFF(dir.File("x.tif").c_str(), nullptr, nullptr);
  EXPECT_STREQ(e, "Image load failed.");
  delete[] e;

  // A device that takes no data: the encoder's write fails.
  struct stat st;
  // Writes to /dev/full fail for lack of space: JPEG then gives a generic compressor text, and
  // TIFF gives a text naming the file.
  if (stat("/dev/full", &st) == 0) {
    ImagePtr big = FromPixels(std::vector<uint32_t>(256 * 256, 0xFF808080), 256, 256);
    e = big->SaveAsJPEG("/dev/full", nullptr, nullptr, 80);
    EXPECT_STREQ(e, "JPEG compressor failure");
    delete[] e;
    e = big->SaveAsTIFF("/dev/full", nullptr, nullptr);
    ASSERT_NE(e, nullptr);  // whichever of the two texts, never success
    EXPECT_TRUE(strstr(e, "/dev/full")) << e;
    delete[] e;
  }

  // A file that may not grow past a few kilobytes: libtiff writes the header, then a
  // strip fails part-way through the rows; the partial file stays.
  {
    ImagePtr big = FromPixels(std::vector<uint32_t>(256 * 256, 0xFF808080), 256, 256);
    std::string path = dir.File("limited.tif");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // 16384 bytes is far below the 256*256*3 = 196608 bytes of pixel data, so a strip fails
    // part-way.
    small.rlim_cur = 16384;
    // SIGXFSZ is ignored so that going over the limit makes the write fail with EFBIG, "File too
    // large", instead of killing the process.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    gProgress.clear();
    e = big->SaveAsTIFF(path.c_str(), Progress, &gProgress);
    // The limit and the handler are restored before any ASSERT can return early.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), "TIFF write error for file \"" + path + "\": 'File too large'.");
    delete[] e;
    EXPECT_GT(ReadFile(path).size(), 0u);
    // Fewer than 256 progress calls shows the save stopped before the last row.
    EXPECT_LT(gProgress.size(), 256u);
  }
}

// ---------------------------------------------------------------------------------------
// Bad input: every one fails (or loads what it can) without a crash or a leak.

TEST(ImageDecode, BadFilesFailCleanly) {
  TempDir dir;
  // Noise, so that most of the file is scan data.
  std::string jpeg = PlainJPEG(dir, "-size 64x48 xc:gray +noise Random -quality 90");
  MakeImage(dir.File("cmyk.jpg"), "-size 16x16 xc:red -colorspace CMYK");
  MakeImage(dir.File("good.tif"), "-size 64x48 xc:red");
  std::string tiff = ReadFile(dir.File("good.tif"));
  WriteFile(dir.File("tiff-as.jpg"), tiff);
  WriteFile(dir.File("header-garbage.jpg"),
            std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'z'));
  // 0xDB is the quantisation-table marker; without those segments the decoder cannot proceed.
  WriteFile(dir.File("no-quant-tables.jpg"), imagetest::DropSegments(jpeg, 0xDB));
  WriteFile(dir.File("cut-in-header.jpg"), jpeg.substr(0, 20));
  WriteFile(dir.File("empty.jpg"), "");
  WriteFile(dir.File("garbage.tif"), std::string("II*\0", 4) + std::string(200, '\xEE'));
  WriteFile(dir.File("cut.tif"), tiff.substr(0, 100));
  ASSERT_EQ(mkdir(dir.File("dir.jpg").c_str(), 0700), 0);
  const char* failing[] = {
      "cmyk.jpg",          "tiff-as.jpg", "header-garbage.jpg", "no-quant-tables.jpg",
      "cut-in-header.jpg", "empty.jpg",   "garbage.tif",        "dir.jpg",
      "missing.jpg"};
  int fdsBefore = OpenFiles();
  for (const char* name : failing) {
    for (int scaled = 0; scaled < 2; scaled++) {
      ImagePtr img = scaled ? Decode(dir.File(name), 32, 32) : Decode(dir.File(name));
      EXPECT_TRUE(Failed(img.get())) << name;
      EXPECT_EQ(img->mImlibImage, nullptr) << name;
      // A failed load must leave no pixels and must clear the pending flag.
      EXPECT_EQ(img->mFlags & uImage::kLoadPending, 0) << name;
    }
  }
  // Every file opened by any decode in the loop above, failing ones included, must have been
  // closed.
  EXPECT_EQ(OpenFiles(), fdsBefore);  // the decoders closed every file they opened
  // A truncated JPEG loads with the missing part filled in.
  WriteFile(dir.File("half.jpg"), jpeg.substr(0, jpeg.size() / 2));
  // A JPEG cut in its scan data still loads at its full 64x48, with the missing part filled in.
  ImagePtr half = Decode(dir.File("half.jpg"));
  EXPECT_FALSE(Failed(half.get()));
  EXPECT_EQ(Size(half.get()), std::make_pair(64, 48));
  // A truncated TIFF may load in part or fail, but no more.
  ImagePtr cut = Decode(dir.File("cut.tif"));
  if (!Failed(cut.get())) {
    EXPECT_EQ(Size(cut.get()), std::make_pair(64, 48));
  }
}

// ---------------------------------------------------------------------------------------
// Changes to the pixels

TEST(ImagePixels, TurnsCropAndScale) {
  const uint32_t A = 0xFF110000, B = 0xFF002200, C = 0xFF000033, D = 0xFF444444;
  // RotateRight turns the image clockwise, so column 0 read from bottom to top (D A) becomes the
  // first row. Rotate(2) reverses the order, Rotate(3) followed by Rotate(1) changes nothing, and
  // Crop(1,0,2,2) on B A D / C B A keeps A D / B A.
  ImagePtr img = FromPixels({A, B, C, D, A, B}, 3, 2);  // A B C / D A B
  img->Rotate(0);
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{A, B, C, D, A, B}));
  img->RotateRight();  // D A / A B / B C
  EXPECT_EQ(Size(img.get()), std::make_pair(2, 3));
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{D, A, A, B, B, C}));
  img->RotateLeft();
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{A, B, C, D, A, B}));
  img->Rotate(2);
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{B, A, D, C, B, A}));
  img->Rotate(3);
  img->Rotate(1);
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{B, A, D, C, B, A}));

  img->Crop(1, 0, 2, 2);  // A D / B A
  EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{A, D, B, A}));
  img->Scale(10, 6);
  EXPECT_EQ(Size(img.get()), std::make_pair(10, 6));

  // Operations on an image without pixels do nothing.
  ImagePtr none(uImage::NewImage());
  // These calls must leave a pixel-less image pixel-less and must not crash.
  none->Rotate(1);
  none->Crop(0, 0, 1, 1);
  none->Scale(5, 5);
  EXPECT_EQ(none->mImlibImage, nullptr);
}

TEST(ImagePixels, CreateImageCopiesAndMarksAlpha) {
  std::vector<uint32_t> px = {0x80FF0000, 0x00000000};
  // An alpha argument of 1 marks the image as having alpha, and the pixels survive later changes
  // to the caller's vector.
  ImagePtr img = FromPixels(px, 2, 1, 1);
  px[0] = 0;
  EXPECT_EQ(Pixels(img.get())[0], 0x80FF0000u);
  pthread_mutex_lock(&uImage::gImageLibLock);
  imlib_context_set_image(img->mImlibImage);
  EXPECT_TRUE(imlib_image_has_alpha());
  pthread_mutex_unlock(&uImage::gImageLibLock);
}

TEST(ImageLoad, PathBookkeeping) {
  TempDir dir;
  MakeImage(dir.File("a.jpg"), "-size 6x4 xc:red");
  ImagePtr img = Decode(dir.File("a.jpg"));
  EXPECT_STREQ(img->mPath, dir.File("a.jpg").c_str());
  std::vector<uint32_t> before = Pixels(img.get());

  // Rename ignores null; otherwise only the path changes, and the pixels stay as they are.
  img->Rename(nullptr);
  EXPECT_STREQ(img->mPath, dir.File("a.jpg").c_str());
  img->Rename(dir.File("b.jpg").c_str());
  EXPECT_STREQ(img->mPath, dir.File("b.jpg").c_str());
  EXPECT_EQ(Pixels(img.get()), before);

  // A second decode of an image that has pixels changes nothing.
  img->LoadImageNow();
  EXPECT_EQ(Pixels(img.get()), before);

  // A prepared load keeps the first path; after cancelling, the decode does nothing.
  ImagePtr p(uImage::NewImage());
  // A second PrepareLoad while the first is still pending is ignored, target size included;
  // CancelLoad clears the path, so a later LoadImageNow has nothing to decode.
  p->PrepareLoad(dir.File("a.jpg").c_str(), 10, 10, nullptr, nullptr);
  p->PrepareLoad(dir.File("other.jpg").c_str(), 20, 20, nullptr, nullptr);
  EXPECT_STREQ(p->mPath, dir.File("a.jpg").c_str());
  EXPECT_EQ(p->mTargetWidth, 10);
  p->CancelLoad();
  EXPECT_EQ(p->mPath, nullptr);
  p->LoadImageNow();
  EXPECT_EQ(p->mImlibImage, nullptr);
}

// ---------------------------------------------------------------------------------------
// The main thread and the workers

std::vector<uImage*> gLoaded;
// Completion callback for background loads; the test waits until every image has been recorded
// here.
void Loaded(uImage* img, int, void*) {
  gLoaded.push_back(img);
}

struct Ticks {
  int count = 0;
  gint64 last = 0;
  gint64 longestGap = 0;
};
// Keeps the longest gap between two firings in microseconds; returning TRUE keeps the timer
// running.
gboolean Tick(gpointer data) {
  Ticks* t = (Ticks*)data;
  gint64 now = g_get_monotonic_time();
  if (t->last) t->longestGap = std::max(t->longestGap, now - t->last);
  t->last = now;
  t->count++;
  return TRUE;
}

// While a folder of large photos decodes on the workers, the main loop keeps running: a
// 5 ms timer keeps firing, and a size query or a render on the main thread never waits
// as long as one decode of such a photo takes.
TEST(ImageThreads, TheMainThreadNeverWaitsForADecode) {
  // The limit is the faster of two full decodes on this thread, so a cold first run does not make
  // the limit generous.
  TempDir dir;
  MakeImage(dir.File("p0.jpg"), "-size 2000x1500 xc:gray +noise Random -quality 90");
  std::string bytes = ReadFile(dir.File("p0.jpg"));
  const int kPhotos = 8;
  for (int i = 1; i < kPhotos; i++) WriteFile(dir.File("p" + std::to_string(i) + ".jpg"), bytes);
  gint64 decode = G_MAXINT64;
  for (int i = 0; i < 2; i++) {
    gint64 t = g_get_monotonic_time();
    ImagePtr full = Decode(dir.File("p0.jpg"));
    decode = std::min(decode, g_get_monotonic_time() - t);
    ASSERT_FALSE(Failed(full.get()));
  }

  ImagePtr probe = FromPixels(std::vector<uint32_t>(64 * 64, 0xFF336699), 64, 64);
  gLoaded.clear();
  std::vector<ImagePtr> images;
  for (int i = 0; i < kPhotos; i++) {
    images.emplace_back(uImage::NewImage());
    std::string path = dir.File("p" + std::to_string(i) + ".jpg");
    // Load returns 0 once the photo is queued at Low priority for the background loader.
    ASSERT_EQ(
        images.back()->Load(path.c_str(), -1, -1, uBackgroundImageLoader::Low, Loaded, nullptr), 0);
  }
  Ticks ticks;
  guint timer = g_timeout_add(5, Tick, &ticks);
  gint64 start = g_get_monotonic_time();
  gint64 longestWait = 0;
  // Each turn times a size query and, with a display, a render on the main thread, then dispatches
  // every pending main-loop event without blocking; the loop gives up after 120 seconds.
  while ((int)gLoaded.size() < kPhotos && g_get_monotonic_time() - start < 120 * G_USEC_PER_SEC) {
    gint64 t = g_get_monotonic_time();
    int w, h;
    probe->GetSize(&w, &h);
    if (gWindow) probe->Render(gWindow->window, 0, 0);
    longestWait = std::max(longestWait, g_get_monotonic_time() - t);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  g_source_remove(timer);
  ASSERT_EQ((int)gLoaded.size(), kPhotos);
  gint64 elapsed = g_get_monotonic_time() - start;
  EXPECT_LT(longestWait, decode) << "one decode takes " << decode << " us";
  EXPECT_LT(ticks.longestGap, decode) << "one decode takes " << decode << " us";
  // At 5 ms a tick, elapsed/5000 firings are possible, and at least a quarter of them must occur.
  EXPECT_GE(ticks.count, elapsed / 5000 / 4);
  for (ImagePtr& img : images) EXPECT_EQ(Size(img.get()), std::make_pair(2000, 1500));
}

// Xlib calls the after-function at the end of each request: any made off the main thread
// would be a decode touching the display.
pthread_t gMainThread;
// Atomic because the after-function runs on whichever thread made the request.
std::atomic<int> gMainXCalls{0}, gForeignXCalls{0};
// Installed with XSetAfterFunction, it counts each request as made on or off the main thread.
int CountXCall(Display*) {
  (pthread_equal(pthread_self(), gMainThread) ? gMainXCalls : gForeignXCalls)++;
  return 0;
}

TEST(ImageThreads, WorkersNeverTouchTheDisplay) {
  if (!gWindow) GTEST_SKIP() << "no display";
  TempDir dir;
  MakeImage(dir.File("a.jpg"), "-size 640x480 plasma:fractal -interlace Plane");
  MakeImage(dir.File("b.tif"), "-size 300x200 gradient:red-blue");
  // The set covers a progressive JPEG, TIFFs with and without alpha, and a 30000x30000 header that
  // fails, each loaded at full size and for an 80x80 box with thumbnails allowed.
  MakeImage(dir.File("c.tif"), "-size 30x20 xc:red -alpha set -channel A -evaluate set 50%");
  WriteFile(dir.File("d.jpg"),
            imagetest::WithFrameSize(PlainJPEG(dir, "-size 8x8 xc:red"), 30000, 30000));
  Display* display = GDK_WINDOW_XDISPLAY(gWindow->window);
  gMainThread = pthread_self();
  gMainXCalls = 0;
  gForeignXCalls = 0;
  int (*old)(Display*) = XSetAfterFunction(display, CountXCall);
  gLoaded.clear();
  std::vector<ImagePtr> images;
  int queued = 0;
  for (const char* name : {"a.jpg", "b.tif", "c.tif", "d.jpg"}) {
    for (int box : {-1, 80}) {
      images.emplace_back(uImage::NewImage());
      images.back()->mAllowEmbeddedThumbnail = 1;
      images.back()->Load(dir.File(name).c_str(), box, box, uBackgroundImageLoader::Low, Loaded,
                          nullptr);
      queued++;
    }
  }
  bool done = imagetest::PumpMain([&] { return (int)gLoaded.size() == queued; });
  // The renders on the main thread make gMainXCalls non-zero, which shows the hook was really
  // counting.
  for (ImagePtr& img : images) img->Render(gWindow->window, 0, 0);
  // XSync completes every request before the old after-function is restored, and that happens
  // before any ASSERT can return early.
  XSync(display, False);
  XSetAfterFunction(display, old);
  ASSERT_TRUE(done);
  EXPECT_GT(gMainXCalls, 0);  // the check sees the renders
  EXPECT_EQ(gForeignXCalls, 0);
}

// ---------------------------------------------------------------------------------------
// Rendering (needs the display)

class ImageRender : public ::testing::Test {
 protected:
  // Exact RGB comparisons need a 24-bit TrueColor visual; the 16x16 pixmap is filled black so that
  // any pixel not drawn reads 0.
  void SetUp() override {
    if (!gWindow) GTEST_SKIP() << "no display";
    GdkVisual* v = gdk_drawable_get_visual(gWindow->window);
    if (v->type != GDK_VISUAL_TRUE_COLOR || v->depth != 24) GTEST_SKIP() << "not 24-bit";
    mPixmap = gdk_pixmap_new(gWindow->window, 16, 16, -1);
    GdkGC* gc = gdk_gc_new(mPixmap);
    GdkColor black = {0, 0, 0, 0};
    gdk_gc_set_rgb_fg_color(gc, &black);
    gdk_draw_rectangle(mPixmap, gc, TRUE, 0, 0, 16, 16);
    g_object_unref(gc);
  }
  void TearDown() override {
    if (mPixmap) g_object_unref(mPixmap);
  }
  uint32_t At(int x, int y) {
    // Drawing requests are flushed to the server before the pixmap is read back, and the top byte
    // is masked off.
    gdk_flush();
    GdkImage* im = gdk_drawable_get_image(mPixmap, 0, 0, 16, 16);
    uint32_t p = gdk_image_get_pixel(im, x, y) & 0xFFFFFF;
    g_object_unref(im);
    return p;
  }
  GdkPixmap* mPixmap = nullptr;
};

TEST_F(ImageRender, PlainAndAtSize) {
  ImagePtr img = FromPixels(std::vector<uint32_t>(4, 0xFF204060), 2, 2);
  // A 2x2 image drawn at (3,3) covers (3,3) to (4,4); with a 6x6 size at (8,8) it covers (8,8) to
  // (13,13).
  img->Render(mPixmap, 3, 3);
  EXPECT_EQ(At(3, 3), 0x204060u);
  EXPECT_EQ(At(4, 4), 0x204060u);
  EXPECT_EQ(At(5, 5), 0u);
  EXPECT_EQ(At(2, 2), 0u);
  img->Render(mPixmap, 8, 8, 6, 6);
  EXPECT_EQ(At(8, 8), 0x204060u);
  EXPECT_EQ(At(13, 13), 0x204060u);
  EXPECT_EQ(At(14, 14), 0u);
}

TEST_F(ImageRender, BrightenedRenderLeavesThePixelsAsTheyWere) {
  std::vector<uint32_t> px = {0xFF644B00, 0xFFFAFAFA, 0xFF000000, 0xFF102030};
  ImagePtr img = FromPixels(px, 2, 2);
  // A factor of 0.1 adds 25 to each channel and clamps at 255: 100, 75, 0 become 125, 100, 25
  // (0x7D6419), and 0xFA plus 25 clips to 0xFF.
  img->Render(mPixmap, 0, 0, 0.1f);
  EXPECT_EQ(At(0, 0), 0x7D6419u);  // 100, 75, 0 each + 25
  EXPECT_EQ(At(1, 0), 0xFFFFFFu);  // clamped
  EXPECT_EQ(At(0, 1), 0x191919u);
  // The image's own pixels stay as they were, and the plain render that follows shows the original
  // colours.
  EXPECT_EQ(Pixels(img.get()), px);
  // A plain render afterwards draws the original colours, not anything cached.
  img->Render(mPixmap, 0, 0);
  EXPECT_EQ(At(0, 0), 0x644B00u);
  EXPECT_EQ(At(1, 1), 0x102030u);
}

}  // namespace
