/*
 * Grades how sharp a crop will print: the crop box's size in the file's pixels is set against the
 * inches of the print its shape stands for. Compute resets the object, clamps the box to the
 * picture, scales it to pixels, swaps the sides for a quarter turn, picks the inches from the
 * shape and keeps the lower of the two densities. Describe turns the stored result into the user's
 * line, and the static forms run both for callers holding only properties and an image size.
 */
#include "util/uPrintResolution.h"

#include <cmath>
#include <cstdio>

#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

namespace {

float Clamp01(float v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

}  // namespace

uPrintResolution::uPrintResolution()
    : mQuality(kNoPrint),
      mPixelWidth(0),
      mPixelHeight(0),
      mPrintWidth(0),
      mPrintHeight(0),
      mDPI(0),
      mSizeName() {}

int uPrintResolution::Compute(const uPhotoProperties& p, int width, int height) {
  *this = uPrintResolution();
  if (p.mCropAspect == 0 || width <= 0 || height <= 0) return mQuality;
  // Outside text: a state file may hold any numbers.
  if (!std::isfinite(p.mCropX0) || !std::isfinite(p.mCropX1) || !std::isfinite(p.mCropY0) ||
      !std::isfinite(p.mCropY1))
    return mQuality;
  double fw = Clamp01(p.mCropX1) - Clamp01(p.mCropX0);
  double fh = Clamp01(p.mCropY1) - Clamp01(p.mCropY0);
  // Example: a box from 0.25 to 0.75 across a 4000-pixel width gives w = 2000.
  long w = std::lround(fw * width), h = std::lround(fh * height);
  if (w <= 0 || h <= 0) return mQuality;
  // The mask brings any stored integer into 0..3; odd turns swap the displayed sides.
  if ((p.mRotation & 3) == uRotationRight || (p.mRotation & 3) == uRotationLeft) {
    long t = w;
    w = h;
    h = t;
  }
  double shortIn, longIn;
  long longPx = w > h ? w : h, shortPx = w > h ? h : w;
  switch (p.mCropShape) {
    case uCropShape4x6:
      shortIn = 4;
      longIn = 6;
      break;
    case uCropShape5x7:
      shortIn = 5;
      longIn = 7;
      break;
    case uCropShape8x10:
      shortIn = 8;
      longIn = 10;
      break;
    case uCropShapeSquare:
      shortIn = longIn = kSquareInches;
      break;
    case uCropShapeWhole:
      longIn = kWholeLongInches;
      // Example: a 1800x1200 box gives longIn 6 and shortIn 4.
      shortIn = longIn * shortPx / longPx;
      break;
    // Art, free, locked and unnamed shapes have no print size.
    default:
      return mQuality;
  }
  mPixelWidth = (int)w;
  mPixelHeight = (int)h;
  mPrintWidth = (float)(w >= h ? longIn : shortIn);
  mPrintHeight = (float)(w >= h ? shortIn : longIn);
  // The box keeps the print's proportions only to the screen pixel it was drawn with, so
  // its sides may give slightly different figures: the lower one counts, to the nearest dot.
  double dpi = std::fmin(longPx / longIn, shortPx / shortIn);
  mDPI = (int)std::floor(dpi + 0.5);
  snprintf(mSizeName, sizeof mSizeName, "%gx%g", std::round(shortIn * 10) / 10,
           std::round(longIn * 10) / 10);
  // Example: 300 dpi is kGood, 180 is kFair, 120 is kLow.
  mQuality = mDPI >= kFairBelow ? kGood : (mDPI >= kLowBelow ? kFair : kLow);
  return mQuality;
}

char* uPrintResolution::Describe() const {
  if (mQuality == kNoPrint) return nullptr;
  char text[200];
  int n = snprintf(text, sizeof text, "%s in: %d\xC3\x97%d px, %d dpi", mSizeName, mPixelWidth,
                   mPixelHeight, mDPI);
  // The suffix is added only when the first part fitted the buffer untruncated.
  if (n > 0 && n < (int)sizeof text) {
    if (mQuality == kFair)
      snprintf(text + n, sizeof text - n, ", fair");
    else if (mQuality == kLow)
      snprintf(text + n, sizeof text - n, ", low resolution: this %s print may look soft",
               mSizeName);
  }
  return uCopyString(text);
}

char* uPrintResolution::Describe(const uPhotoProperties* p, int width, int height) {
  if (!p) return nullptr;
  uPrintResolution r;
  r.Compute(*p, width, height);
  return r.Describe();
}

void uPrintResolution::AppendLine(char** text, const uPhotoProperties* p, int width, int height) {
  char* line = Describe(p, width, height);
  if (!line) return;
  uConcatString(text, "\n");
  uConcatString(text, line);
  delete[] line;
}
