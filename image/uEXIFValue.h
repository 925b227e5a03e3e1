#ifndef SENDRIFT_IMAGE_UEXIFVALUE_H
#define SENDRIFT_IMAGE_UEXIFVALUE_H

#include <cstdint>

// One decoded Exif directory entry, handed to a uEXIFCracker callback. The reader owns
// mData and releases it when the callback returns; copy what you keep.
//
// mData holds the mCount elements in host byte order: bytes for BYTE (1), SBYTE (6) and
// ASCII (2, with one added NUL byte after them); uint16_t for SHORT (3); int16_t for
// SSHORT (8); uint32_t for LONG (4); int32_t for SLONG (9); (numerator, denominator)
// pairs of uint32_t for RATIONAL (5) and of int32_t for SRATIONAL (10). The array is
// allocated with new[], so it is aligned for any of these.
class uEXIFValue {
 public:
  enum FieldType {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
  };

  uint32_t mType;
  uint32_t mCount;
  unsigned char* mData;

  // Bytes per element, indexed by field type.
  static const int gTypeSizes[13];
};

#endif
