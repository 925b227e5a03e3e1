#ifndef SENDRIFT_UTIL_UPHOTOPROPERTIES_H
#define SENDRIFT_UTIL_UPHOTOPROPERTIES_H

// The enumerations are stored and compared as plain integers, and a state file may hold any
// number, so each has int as its underlying type: every int is a valid (if unnamed) value.

// Clockwise quarter turns of the image as displayed.
enum uRotation : int {
  uRotationNone = 0,
  uRotationRight = 1,
  uRotation180 = 2,
  uRotationLeft = 3,
};

// Print shape a crop box was drawn for.
enum uCropShape : int {
  uCropShape4x6 = 0,
  uCropShape5x7 = 1,
  uCropShape8x10 = 2,
  uCropShapeSquare = 3,
  uCropShapeWhole = 4,
  uCropShapeArt = 5,
  uCropShapeFree = 6,
  uCropShapeLocked = 7,
};

enum uPrintOrient : int {
  uPrintOrientLandscape = 0,
  uPrintOrientPortrait = 1,
};

// Everything decided about one photo besides the file: turn, crop, print orientation,
// album, title and back-print lines. The crop box and print orientation are held in the
// frame of the unrotated image; y is measured upward from the bottom edge. The strings are
// owned (uCopyString / delete[]).
class uPhotoProperties {
 public:
  uPhotoProperties();
  uPhotoProperties(const uPhotoProperties& other);
  uPhotoProperties& operator=(const uPhotoProperties& other);
  ~uPhotoProperties();

  void SetTitle(const char* title);
  void SetBackPrint(const char* line1, const char* line2);
  void SetAlbumName(const char* album);

  // Aspect ratio of the crop box as displayed.
  float GetRotatedCropAspectRatio();
  // Crop box in the displayed (rotated) frame; all zero when there is no crop box.
  void GetRotatedCropBox(float* x0, float* y0, float* x1, float* y1);
  // Stores a box given in the displayed frame; aspect, shape and orientation are untouched.
  void SetRotatedCropBox(float x0, float y0, float x1, float y1);

  static const char* CropShapeToString(uCropShape shape);
  static const char* PrintOrientToString(uPrintOrient orient);
  static const char* RotationToString(uRotation rotation);
  static uCropShape StringToCropShape(const char* text);
  static uPrintOrient StringToPrintOrient(const char* text);
  static uRotation StringToRotation(const char* text);

  // One-line "key=value;..." form for the state file; null when there is nothing to write.
  // The caller owns the result.
  char* ToString();
  // Sets the fields named in a one-line form; others keep their values.
  void FromString(char* text);

  // New array with every ";" doubled.
  static char* Quote(const char* text);
  // Reads one quoted value at *cursor and leaves *cursor on the single ";" that ended it
  // (or on the terminating NUL). Never returns null.
  static char* Unquote(char** cursor);

  float mCropX0;
  float mCropY0;
  float mCropX1;
  float mCropY1;
  float mCropAspect;  // 0: no crop box, whatever the edges hold
  uCropShape mCropShape;
  uPrintOrient mPrintOrient;
  uRotation mRotation;
  char* mAlbumName;
  char* mTitle;
  char* mBackPrint1;
  char* mBackPrint2;
};

#endif
