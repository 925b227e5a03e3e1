#include "util/uPrintResolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/uPhotoProperties.h"

namespace {

std::string Take(char* s) {
  std::string r = s ? s : "<null>";
  delete[] s;
  return r;
}

// A crop box given in the unturned frame, as the viewer stores it.
uPhotoProperties Crop(uCropShape shape, uRotation rotation, float x0, float y0, float x1,
                      float y1) {
  uPhotoProperties p;
  p.mCropShape = shape;
  p.mRotation = rotation;
  p.mCropX0 = x0;
  p.mCropY0 = y0;
  p.mCropX1 = x1;
  p.mCropY1 = y1;
  p.mCropAspect = 1;  // any non-zero value: a box exists
  return p;
}

TEST(PrintResolution, ImageSizesShapesAndTurnsGiveTheDotsPerInch) {
  struct {
    int w, h;
    uCropShape shape;
    uRotation rotation;
    float x0, y0, x1, y1;
    int pw, ph, dpi, quality;
    const char* size;
  } cases[] = {
      // The whole width of a 3:2 photo as a 4x6 landscape print: 1800 px over 6 in.
      {1800, 1200, uCropShape4x6, uRotationNone, 0, 0, 1, 1, 1800, 1200, 300,
       uPrintResolution::kGood, "4x6"},
      // Turned a quarter: the same pixels lie upright, and so does the print.
      {1800, 1200, uCropShape4x6, uRotationRight, 0, 0, 1, 1, 1200, 1800, 300,
       uPrintResolution::kGood, "4x6"},
      {1800, 1200, uCropShape4x6, uRotationLeft, 0, 0, 1, 1, 1200, 1800, 300,
       uPrintResolution::kGood, "4x6"},
      {1800, 1200, uCropShape4x6, uRotation180, 0, 0, 1, 1, 1800, 1200, 300,
       uPrintResolution::kGood, "4x6"},
      // An 8x10 portrait out of a 4000x3000 photo: 2400 x 3000 px over 8 x 10 in.
      {4000, 3000, uCropShape8x10, uRotationNone, 0.2f, 0, 0.8f, 1, 2400, 3000, 300,
       uPrintResolution::kGood, "8x10"},
      // The same box on a turned photo: 3000 wide, 2400 high, a landscape print.
      {4000, 3000, uCropShape8x10, uRotationRight, 0.2f, 0, 0.8f, 1, 3000, 2400, 300,
       uPrintResolution::kGood, "8x10"},
      // 1400 px over 7 in is just good; 980 over 7 is too few.
      {1400, 1000, uCropShape5x7, uRotationNone, 0, 0, 1, 1, 1400, 1000, 200,
       uPrintResolution::kGood, "5x7"},
      {980, 700, uCropShape5x7, uRotationLeft, 0, 0, 1, 1, 700, 980, 140, uPrintResolution::kLow,
       "5x7"},
      // Square: 5 inches a side.
      {1000, 800, uCropShapeSquare, uRotationNone, 0.1f, 0, 0.9f, 1, 800, 800, 160,
       uPrintResolution::kFair, "5x5"},
      // Whole: 6 inches on the long side, the short side following the box.
      {1600, 1200, uCropShapeWhole, uRotationNone, 0, 0, 1, 1, 1600, 1200, 267,
       uPrintResolution::kGood, "4.5x6"},
      {1200, 1600, uCropShapeWhole, uRotationRight, 0, 0, 1, 1, 1600, 1200, 267,
       uPrintResolution::kGood, "4.5x6"},
      {640, 480, uCropShapeWhole, uRotationNone, 0, 0, 1, 1, 640, 480, 107, uPrintResolution::kLow,
       "4.5x6"},
      // A small part of a large photo.
      {6000, 4000, uCropShape4x6, uRotationNone, 0.5f, 0.5f, 0.65f, 0.65f, 900, 600, 150,
       uPrintResolution::kFair, "4x6"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " shape " +
                 std::to_string(c.shape) + " turn " + std::to_string(c.rotation));
    uPhotoProperties p = Crop(c.shape, c.rotation, c.x0, c.y0, c.x1, c.y1);
    uPrintResolution r;
    EXPECT_EQ(r.Compute(p, c.w, c.h), c.quality);
    EXPECT_EQ(r.mPixelWidth, c.pw);
    EXPECT_EQ(r.mPixelHeight, c.ph);
    EXPECT_EQ(r.mDPI, c.dpi);
    EXPECT_STREQ(r.mSizeName, c.size);
    // The print lies like the box.
    EXPECT_EQ(r.mPrintWidth >= r.mPrintHeight, c.pw >= c.ph);
  }
}

TEST(PrintResolution, TheLineSaysFairBelow200AndWarnsBelow150) {
  // 4x6 landscape from an image 6 x dpi wide: the box is the whole width.
  struct {
    int dpi;
    const char* line;
  } cases[] = {
      {300,
       "4x6 in: 1800\xC3\x97"
       "1200 px, 300 dpi"},
      {200,
       "4x6 in: 1200\xC3\x97"
       "800 px, 200 dpi"},
      {199,
       "4x6 in: 1194\xC3\x97"
       "796 px, 199 dpi, fair"},
      {150,
       "4x6 in: 900\xC3\x97"
       "600 px, 150 dpi, fair"},
      {149,
       "4x6 in: 894\xC3\x97"
       "596 px, 149 dpi, low resolution: this 4x6 print may look soft"},
      {20,
       "4x6 in: 120\xC3\x97"
       "80 px, 20 dpi, low resolution: this 4x6 print may look soft"},
  };
  for (auto& c : cases) {
    uPhotoProperties p = Crop(uCropShape4x6, uRotationNone, 0, 0, 1, 1);
    EXPECT_EQ(Take(uPrintResolution::Describe(&p, 6 * c.dpi, 4 * c.dpi)), c.line) << c.dpi;
  }
  // The 8x10 of the warning's own example.
  uPhotoProperties p = Crop(uCropShape8x10, uRotationNone, 0, 0, 1, 1);
  EXPECT_EQ(Take(uPrintResolution::Describe(&p, 1000, 800)),
            "8x10 in: 1000\xC3\x97"
            "800 px, 100 dpi, low resolution: this 8x10 print may look "
            "soft");
}

TEST(PrintResolution, NothingToSayWithoutAPrintShapedBox) {
  uPhotoProperties none;
  EXPECT_EQ(Take(uPrintResolution::Describe(&none, 1000, 1000)), "<null>");
  EXPECT_EQ(Take(uPrintResolution::Describe(nullptr, 1000, 1000)), "<null>");
  for (uCropShape shape : {uCropShapeArt, uCropShapeFree, uCropShapeLocked, (uCropShape)42}) {
    uPhotoProperties p = Crop(shape, uRotationNone, 0, 0, 1, 1);
    EXPECT_EQ(Take(uPrintResolution::Describe(&p, 1000, 1000)), "<null>") << shape;
  }
  uPhotoProperties p = Crop(uCropShape4x6, uRotationNone, 0, 0, 1, 1);
  EXPECT_EQ(Take(uPrintResolution::Describe(&p, 0, 1000)), "<null>");  // size not known yet
  // Boxes no picture can have: empty, turned inside out, not numbers.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  float boxes[][4] = {{0.5f, 0, 0.5f, 1}, {0.8f, 0, 0.2f, 1}, {nan, 0, 1, 1}, {0, 0, inf, 1}};
  for (auto& b : boxes) {
    p = Crop(uCropShape4x6, uRotationNone, b[0], b[1], b[2], b[3]);
    EXPECT_EQ(Take(uPrintResolution::Describe(&p, 1000, 1000)), "<null>");
  }
  // A box reaching past the picture counts only the pixels there are.
  p = Crop(uCropShape4x6, uRotationNone, -0.5f, 0, 1.5f, 1);
  uPrintResolution r;
  r.Compute(p, 1200, 800);
  EXPECT_EQ(r.mPixelWidth, 1200);
}

}  // namespace
