/*
 * Holds a photo's print settings: a crop box as fractions of the unrotated picture plus its aspect
 * ratio, where 0 means no box, the crop shape, the print orientation, the rotation, and four owned
 * text fields. The Rotated accessors turn the stored box into the frame of the rotated picture and
 * back. ToString writes the values that are set as ';'-separated key=value items, and FromString
 * reads such a string back, setting only the fields it names. Quote doubles each ';' in text
 * values so that a single ';' ends an item, and Unquote reverses that.
 */
#include "util/uPhotoProperties.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "util/uStringUtil.h"

namespace {

// A name's position is the enum value, since the To/From functions cast between the two;
// reordering a table changes what saved files mean.
const char* const kRotationNames[] = {"none", "right", "180", "left"};
const char* const kCropShapeNames[] = {"4x6",   "5x7", "8x10", "square",
                                       "whole", "art", "free", "locked"};
const char* const kPrintOrientNames[] = {"landscape", "portrait"};

// An out-of-range value gets the first name, so rotation 7 is written as "none".
template <int N>
const char* NameOf(const char* const (&names)[N], int value) {
  return value >= 0 && value < N ? names[value] : names[0];
}

// The match ignores case, so "RIGHT" gives 1; null or an unknown name gives 0.
template <int N>
int ValueOf(const char* const (&names)[N], const char* text) {
  if (!text) return 0;
  for (int i = 0; i < N; i++)
    if (strcasecmp(names[i], text) == 0) return i;
  return 0;
}

// The field owns its string: the old one is freed before the copy replaces it.
void ReplaceString(char** field, const char* value) {
  delete[] * field;
  *field = uCopyString(value);
}

// The state file is read back whatever locale the toolkit has switched to, so the box
// numbers are always written and scanned with a "." decimal point.
class CNumericLocale {
 public:
  // uselocale switches only the calling thread; if newlocale fails, nothing is switched and the
  // numbers follow the current locale. The destructor restores the thread's previous locale.
  CNumericLocale() : mLocale(newlocale(LC_NUMERIC_MASK, "C", (locale_t)0)), mOld((locale_t)0) {
    if (mLocale) mOld = uselocale(mLocale);
  }
  ~CNumericLocale() {
    if (mLocale) {
      uselocale(mOld);
      freelocale(mLocale);
    }
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  locale_t mLocale;
  locale_t mOld;
};

// Each item is formatted into a buffer this size, so a longer text value is cut to fit.
const int kPieceSize = 500;

// Formats "[;]key=<quoted value>" into a piece buffer. A value cut at the buffer's end must
// not end in half of a ";;" pair: the lone ";" would be read back as the end of the value and
// the following item would be swallowed into it.
void QuotedPiece(char* piece, const char* sep, const char* key, const char* value) {
  char* quoted = uPhotoProperties::Quote(value);
  int n = snprintf(piece, kPieceSize, "%s%s=%s", sep, key, quoted);
  delete[] quoted;
  // snprintf stopped at 499 characters. For example, a cut value ending "ab;;;" has an odd run of
  // 3, so the last ';' is dropped, and "ab;;" reads back as "ab;". The run is counted only inside
  // the value, so the separator before the key is never counted.
  if (n < kPieceSize) return;
  size_t len = strlen(piece);
  size_t valueStart = strlen(sep) + strlen(key) + 1;
  size_t run = 0;
  while (len - run > valueStart && piece[len - run - 1] == ';') run++;
  if (run % 2) piece[len - 1] = 0;
}

}  // namespace

// A new object has no crop box, no rotation and no texts, so ToString gives it nothing to write.
uPhotoProperties::uPhotoProperties()
    : mCropX0(0),
      mCropY0(0),
      mCropX1(0),
      mCropY1(0),
      mCropAspect(0),
      mCropShape(uCropShape4x6),
      mPrintOrient(uPrintOrientLandscape),
      mRotation(uRotationNone),
      mAlbumName(nullptr),
      mTitle(nullptr),
      mBackPrint1(nullptr),
      mBackPrint2(nullptr) {}

// Each copy duplicates the strings, so the two objects never free the same text.
uPhotoProperties::uPhotoProperties(const uPhotoProperties& other)
    : mCropX0(other.mCropX0),
      mCropY0(other.mCropY0),
      mCropX1(other.mCropX1),
      mCropY1(other.mCropY1),
      mCropAspect(other.mCropAspect),
      mCropShape(other.mCropShape),
      mPrintOrient(other.mPrintOrient),
      mRotation(other.mRotation),
      mAlbumName(uCopyString(other.mAlbumName)),
      mTitle(uCopyString(other.mTitle)),
      mBackPrint1(uCopyString(other.mBackPrint1)),
      mBackPrint2(uCopyString(other.mBackPrint2)) {}

uPhotoProperties& uPhotoProperties::operator=(const uPhotoProperties& other) {
  // Without this check, ReplaceString would free each field before copying from it.
  if (this == &other) return *this;
  mCropX0 = other.mCropX0;
  mCropY0 = other.mCropY0;
  mCropX1 = other.mCropX1;
  mCropY1 = other.mCropY1;
  mCropAspect = other.mCropAspect;
  mCropShape = other.mCropShape;
  mPrintOrient = other.mPrintOrient;
  mRotation = other.mRotation;
  ReplaceString(&mAlbumName, other.mAlbumName);
  ReplaceString(&mTitle, other.mTitle);
  ReplaceString(&mBackPrint1, other.mBackPrint1);
  ReplaceString(&mBackPrint2, other.mBackPrint2);
  return *this;
}

uPhotoProperties::~uPhotoProperties() {
  delete[] mAlbumName;
  delete[] mTitle;
  delete[] mBackPrint1;
  delete[] mBackPrint2;
}

void uPhotoProperties::SetTitle(const char* title) {
  ReplaceString(&mTitle, title);
}

void uPhotoProperties::SetBackPrint(const char* line1, const char* line2) {
  ReplaceString(&mBackPrint1, line1);
  ReplaceString(&mBackPrint2, line2);
}

void uPhotoProperties::SetAlbumName(const char* album) {
  ReplaceString(&mAlbumName, album);
}

float uPhotoProperties::GetRotatedCropAspectRatio() {
  // Without a crop box there is no ratio to invert.
  if (mCropAspect == 0) return 0;
  // A quarter turn swaps width and height: a ratio of 1.5 becomes about 0.667.
  if (mRotation == uRotationRight || mRotation == uRotationLeft) return 1 / mCropAspect;
  return mCropAspect;
}

// For example, the stored box 0.1,0.2,0.5,0.6 turned right gives 0.2,0.5,0.6,0.9. With no crop
// box, every edge is 0.
void uPhotoProperties::GetRotatedCropBox(float* x0, float* y0, float* x1, float* y1) {
  if (mCropAspect == 0) {
    *x0 = *y0 = *x1 = *y1 = 0;
    return;
  }
  switch (mRotation) {
    case uRotationNone:
      *x0 = mCropX0;
      *y0 = mCropY0;
      *x1 = mCropX1;
      *y1 = mCropY1;
      break;
    case uRotationRight:
      *x0 = mCropY0;
      *y0 = 1 - mCropX1;
      *x1 = mCropY1;
      *y1 = 1 - mCropX0;
      break;
    case uRotation180:
      *x0 = 1 - mCropX1;
      *y0 = 1 - mCropY1;
      *x1 = 1 - mCropX0;
      *y1 = 1 - mCropY0;
      break;
    case uRotationLeft:
      *x0 = 1 - mCropY1;
      *y0 = mCropX0;
      *x1 = 1 - mCropY0;
      *y1 = mCropX1;
      break;
  }
}

// This is the inverse of GetRotatedCropBox: setting 0.2,0.5,0.6,0.9 under a right turn stores
// 0.1,0.2,0.5,0.6 again. The aspect ratio is left as it is, and a rotation outside the three turns
// stores the box unchanged.
void uPhotoProperties::SetRotatedCropBox(float x0, float y0, float x1, float y1) {
  switch (mRotation) {
    case uRotationRight:
      mCropX0 = 1 - y1;
      mCropY0 = x0;
      mCropX1 = 1 - y0;
      mCropY1 = x1;
      break;
    case uRotation180:
      mCropX0 = 1 - x1;
      mCropY0 = 1 - y1;
      mCropX1 = 1 - x0;
      mCropY1 = 1 - y0;
      break;
    case uRotationLeft:
      mCropX0 = y0;
      mCropY0 = 1 - x1;
      mCropX1 = y1;
      mCropY1 = 1 - x0;
      break;
    default:
      mCropX0 = x0;
      mCropY0 = y0;
      mCropX1 = x1;
      mCropY1 = y1;
      break;
  }
}

const char* uPhotoProperties::CropShapeToString(uCropShape shape) {
  return NameOf(kCropShapeNames, (int)shape);
}

const char* uPhotoProperties::PrintOrientToString(uPrintOrient orient) {
  return NameOf(kPrintOrientNames, (int)orient);
}

const char* uPhotoProperties::RotationToString(uRotation rotation) {
  return NameOf(kRotationNames, (int)rotation);
}

uCropShape uPhotoProperties::StringToCropShape(const char* text) {
  return (uCropShape)ValueOf(kCropShapeNames, text);
}

uPrintOrient uPhotoProperties::StringToPrintOrient(const char* text) {
  return (uPrintOrient)ValueOf(kPrintOrientNames, text);
}

uRotation uPhotoProperties::StringToRotation(const char* text) {
  return (uRotation)ValueOf(kRotationNames, text);
}

// The output looks like
// "box=0.1,0.2,0.5,0.6,1.5;shape=4x6;orient=landscape;rotation=right;title=a;;b". When nothing is
// set, no piece is appended and null comes back.
char* uPhotoProperties::ToString() {
  char* result = nullptr;
  char piece[kPieceSize];
  const char* sep = "";

  // Shape and orientation are written only together with a box, and the numbers always use a "."
  // decimal point.
  if (mCropAspect != 0) {
    CNumericLocale c;
    snprintf(piece, sizeof piece, "box=%g,%g,%g,%g,%g;shape=%s;orient=%s", mCropX0, mCropY0,
             mCropX1, mCropY1, mCropAspect, CropShapeToString(mCropShape),
             PrintOrientToString(mPrintOrient));
    uConcatString(&result, piece);
    sep = ";";
  }
  if (mRotation != uRotationNone) {
    snprintf(piece, sizeof piece, "%srotation=%s", sep, RotationToString(mRotation));
    uConcatString(&result, piece);
    sep = ";";
  }
  const struct {
    const char* key;
    const char* value;
  } texts[] = {
      {"album", mAlbumName}, {"title", mTitle}, {"line1", mBackPrint1}, {"line2", mBackPrint2}};
  for (const auto& t : texts) {
    // Null and empty texts are left out; since FromString keeps fields that are not named, they
    // read back as whatever the object already held.
    if (!t.value || !*t.value) continue;
    QuotedPiece(piece, sep, t.key, t.value);
    uConcatString(&result, piece);
    sep = ";";
  }
  return result;
}

// The text is walked item by item; a key that is not recognised is skipped up to its ';'.
void uPhotoProperties::FromString(char* text) {
  if (!text || !*text) return;
  char* item = text;
  for (;;) {
    char* valueEnd = nullptr;  // where the search for the next ";" starts
    char** textField = nullptr;
    // If the five numbers fail to parse, the old box is kept. Edges are clamped into 0 to 1, but
    // the aspect is not.
    if (strncmp(item, "box=", 4) == 0) {
      float v[5];
      CNumericLocale c;
      // "%g" also reads "nan" and "inf": a damaged file must not hand such a box to the
      // code that turns fractions into pixels, nor edges far outside the picture.
      if (sscanf(item + 4, "%g,%g,%g,%g,%g", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5 &&
          std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
          std::isfinite(v[3]) && std::isfinite(v[4]) && v[4] >= 0) {
        for (int i = 0; i < 4; i++) v[i] = v[i] < 0 ? 0 : v[i] > 1 ? 1 : v[i];
        mCropX0 = v[0];
        mCropY0 = v[1];
        mCropX1 = v[2];
        mCropY1 = v[3];
        mCropAspect = v[4];
      }
      // The numbers hold no ';', so the search for the next item can start right after "box=".
      valueEnd = item + 4;
    } else if (strncmp(item, "shape=", 6) == 0 || strncmp(item, "orient=", 7) == 0 ||
               strncmp(item, "rotation=", 9) == 0) {
      char* value = strchr(item, '=') + 1;
      size_t len = strcspn(value, ";");
      char* name = uCopyString(value, (int)len);
      // The first letter is enough to tell the three keys apart, because only these three reach
      // this point.
      if (item[0] == 's')
        mCropShape = StringToCropShape(name);
      else if (item[0] == 'o')
        mPrintOrient = StringToPrintOrient(name);
      else
        mRotation = StringToRotation(name);
      delete[] name;
      valueEnd = value + len;
    } else if (strncmp(item, "album=", 6) == 0) {
      textField = &mAlbumName;
    } else if (strncmp(item, "title=", 6) == 0) {
      textField = &mTitle;
    } else if (strncmp(item, "line1=", 6) == 0) {
      textField = &mBackPrint1;
    } else if (strncmp(item, "line2=", 6) == 0) {
      textField = &mBackPrint2;
    } else {
      valueEnd = item;  // unrecognised or empty item: skipped
    }

    if (textField) {
      char* cursor = item + 6;
      // Unquote stops at the single ';' that ends the value, or at the NUL. At the NUL the string
      // is used up, so parsing returns.
      char* value = Unquote(&cursor);
      delete[] * textField;
      *textField = value;
      if (!*cursor) return;
      valueEnd = cursor;
    }

    char* semi = strchr(valueEnd, ';');
    // A missing or trailing ';' ends the parse.
    if (!semi || !semi[1]) return;
    item = semi + 1;
  }
}

char* uPhotoProperties::Quote(const char* text) {
  if (!text) return nullptr;
  size_t len = strlen(text);
  // Twice the length covers a value made only of ';'. For example, "a;b" becomes "a;;b".
  char* r = new char[2 * len + 1];
  char* o = r;
  for (const char* p = text; *p; p++) {
    if (*p == ';') *o++ = ';';
    *o++ = *p;
  }
  *o = 0;
  return r;
}

// A ";;" pair gives one ';', and a single ';' ends the value with the cursor left on it. For
// example, "a;;b;title=x" gives "a;b", and the cursor stops at ";title=x".
char* uPhotoProperties::Unquote(char** cursor) {
  // Measure first so that the copy is exact; both passes stop at the NUL.
  const char* p = *cursor;
  size_t len = 0;
  while (*p) {
    if (*p == ';') {
      if (p[1] != ';') break;
      p++;
    }
    p++;
    len++;
  }
  char* r = new char[len + 1];
  char* o = r;
  char* in = *cursor;
  while (*in) {
    if (*in == ';') {
      if (in[1] != ';') break;
      in++;
    }
    *o++ = *in++;
  }
  *o = 0;
  *cursor = in;
  return r;
}
