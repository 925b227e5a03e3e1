#ifndef SENDRIFT_UTIL_UPRINTRESOLUTION_H
#define SENDRIFT_UTIL_UPRINTRESOLUTION_H

class uPhotoProperties;

// Will a crop print sharp? The crop box of a photo measured in pixels of its file, and the
// dots per inch those pixels give on the print the box was drawn for.
//
// Print sizes: 4x6, 5x7 and 8x10 inches as named; a square crop prints 5x5 inches; a whole
// picture prints 6 inches on its long side, the short side following the box's proportions.
// The print lies the way the box does: a box wider than high is a landscape print.
class uPrintResolution {
 public:
  enum Quality {
    kNoPrint = 0,  // no crop box, a shape that is no print size, or no image size
    kGood = 1,     // kFairBelow dpi or more
    kFair = 2,     // below kFairBelow
    kLow = 3,      // below kLowBelow: the print may look soft
  };
  static const int kFairBelow = 200;
  static const int kLowBelow = 150;
  static const int kSquareInches = 5;
  static const int kWholeLongInches = 6;

  uPrintResolution();

  // Measures the crop of `p` on an image of `width` x `height` pixels as stored in the file
  // (not turned). Returns mQuality.
  int Compute(const uPhotoProperties& p, int width, int height);
  // The user's line, e.g. "4x6 in: 1800×1200 px, 300 dpi", as a new array; null for
  // kNoPrint.
  char* Describe() const;
  // Compute and Describe in one; null when there is nothing to say (also for a null `p`).
  static char* Describe(const uPhotoProperties* p, int width, int height);
  // Appends "\n" and that line to `*text` (uConcatString); nothing when there is nothing to
  // say.
  static void AppendLine(char** text, const uPhotoProperties* p, int width, int height);

  int mQuality;
  // The box as displayed (the photo's turn applied), in pixels of the file.
  int mPixelWidth;
  int mPixelHeight;
  // The print in inches, lying like the box.
  float mPrintWidth;
  float mPrintHeight;
  int mDPI;
  // The print size for the user, short side first: "4x6", "5x5", "4.5x6".
  char mSizeName[32];
};

#endif
