#include "image/uEXIFCracker.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned short kExifSubDirectoryTag = 0x8769;

}  // namespace

uEXIFCracker* uEXIFCracker::NewEXIFCracker() {
  return new uEXIFCracker();
}

uEXIFCracker::uEXIFCracker() : mBase(nullptr), mSize(0), mCursor(0), mBigEndian(0) {}

int uEXIFCracker::GetShort(unsigned short* out) {
  if (!mBase || Remaining() < 2) return 0;
  const unsigned char* p = mBase + mCursor;
  *out = mBigEndian ? (unsigned short)(p[0] << 8 | p[1]) : (unsigned short)(p[1] << 8 | p[0]);
  mCursor += 2;
  return 1;
}

int uEXIFCracker::GetLong(unsigned int* out) {
  if (!mBase || Remaining() < 4) return 0;
  const unsigned char* p = mBase + mCursor;
  if (mBigEndian)
    *out = (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | p[3];
  else
    *out = (unsigned int)p[3] << 24 | (unsigned int)p[2] << 16 | (unsigned int)p[1] << 8 | p[0];
  mCursor += 4;
  return 1;
}

int uEXIFCracker::GetString(char**) {
  return 0;
}

int uEXIFCracker::ReadEntry(unsigned short* tag, unsigned short* type, unsigned int* count,
                            unsigned int* valueField) {
  return GetShort(tag) && GetShort(type) && GetLong(count) && GetLong(valueField);
}

void uEXIFCracker::ProcessEXIF(char* block, int length, Callback callback, void* data) {
  if (!callback || !block || length < 6 || memcmp(block, "Exif\0\0", 6) != 0) return;
  mBase = reinterpret_cast<const unsigned char*>(block) + 6;
  mSize = (unsigned int)(length - 6);
  mCursor = 0;
  mBigEndian = 0;

  unsigned short order;
  if (!GetShort(&order)) return;
  if (order == 0x4949)
    mBigEndian = 0;
  else if (order == 0x4D4D)
    mBigEndian = 1;
  else
    return;
  unsigned short magic;
  if (!GetShort(&magic) || magic != 42) return;
  unsigned int offset;
  if (!GetLong(&offset) || offset > mSize) return;
  mCursor = offset;
  unsigned short n;
  if (!GetShort(&n) || n == 0) return;

  // A made-up block can point at the sub-directory from every entry of IFD0; walking it
  // once is what a real file needs, and keeps such a block from costing n x m callbacks.
  int subDirectoryDone = 0;
  for (unsigned int i = 0; i < n; i++) {
    unsigned short tag, type;
    unsigned int count, valueField;
    if (!ReadEntry(&tag, &type, &count, &valueField)) return;
    unsigned int next = mCursor;
    if (tag == kExifSubDirectoryTag) {
      if (!subDirectoryDone) {
        subDirectoryDone = 1;
        ProcessExifSubID(valueField, callback, data);
      }
    } else {
      uEXIFValue v = {0, 0, nullptr};
      if (ReadValue(&v, type, count, valueField)) {
        int more = callback(tag, &v, data);
        delete[] v.mData;
        if (!more) return;
      } else {
        delete[] v.mData;
      }
    }
    mCursor = next;
  }
}

int uEXIFCracker::ProcessExifSubID(unsigned int offset, Callback callback, void* data) {
  if (!mBase || offset > mSize) return 0;
  mCursor = offset;
  unsigned short n;
  if (!GetShort(&n)) return 0;
  for (unsigned int i = 0; i < n; i++) {
    unsigned short tag, type;
    unsigned int count, valueField;
    if (!ReadEntry(&tag, &type, &count, &valueField)) return 0;
    unsigned int next = mCursor;
    uEXIFValue v = {0, 0, nullptr};
    if (ReadValue(&v, type, count, valueField)) {
      int more = callback(tag, &v, data);
      if (!more) {
        delete[] v.mData;
        return 0;
      }
    }
    delete[] v.mData;
    mCursor = next;
  }
  return 1;
}

int uEXIFCracker::ReadValue(uEXIFValue* v, unsigned short type, unsigned int count,
                            unsigned int valueField) {
  v->mData = nullptr;
  if (type == 0 || type == uEXIFValue::kUndefined || type > uEXIFValue::kDouble) return 0;
  int elementSize = uEXIFValue::gTypeSizes[type];
  // 64-bit so that a huge count cannot wrap into a small size.
  unsigned long long size = (unsigned long long)count * (unsigned long long)elementSize;
  if (size > mSize) return 0;

  int outOfLine = size > 4;
  if (outOfLine && (valueField > mSize || size > mSize - valueField)) return 0;
  // Only values that lie inside the block are reported as undecodable.
  if (type == uEXIFValue::kFloat || type == uEXIFValue::kDouble) {
    if (outOfLine) printf("type %d not yet implemented\n", type);
    return 0;
  }
  unsigned char inLine[4];
  if (!outOfLine) {
    // The value field was read as a number in the block's byte order; these are its
    // bytes as they stand in the file.
    for (int i = 0; i < 4; i++) {
      int shift = mBigEndian ? 8 * (3 - i) : 8 * i;
      inLine[i] = (unsigned char)(valueField >> shift);
    }
  }

  unsigned int bytes = (unsigned int)size + (type == uEXIFValue::kAscii ? 1 : 0);
  v->mType = type;
  v->mCount = count;
  v->mData = new unsigned char[bytes ? bytes : 1];

  if (elementSize == 1) {
    memcpy(v->mData, outOfLine ? mBase + valueField : inLine, count);
    if (type == uEXIFValue::kAscii) v->mData[count] = 0;
    return 1;
  }

  // Wider elements go through the byte-order aware readers, from the value field's own
  // bytes when they fit there.
  const unsigned char* savedBase = mBase;
  unsigned int savedSize = mSize;
  if (outOfLine) {
    mCursor = valueField;
  } else {
    mBase = inLine;
    mSize = 4;
    mCursor = 0;
  }
  int ok = 1;
  if (elementSize == 2) {
    for (unsigned int i = 0; ok && i < count; i++) {
      unsigned short s;
      ok = GetShort(&s);
      if (ok) memcpy(v->mData + 2 * i, &s, 2);
    }
  } else {
    // LONG and SLONG are one word per element, the rationals two.
    unsigned int words = (unsigned int)(size / 4);
    for (unsigned int i = 0; ok && i < words; i++) {
      unsigned int l;
      ok = GetLong(&l);
      if (ok) memcpy(v->mData + 4 * i, &l, 4);
    }
  }
  if (!outOfLine) {
    mBase = savedBase;
    mSize = savedSize;
    mCursor = 0;
  }
  if (!ok) {
    delete[] v->mData;
    v->mData = nullptr;
    return 0;
  }
  return 1;
}
