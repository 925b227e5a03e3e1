#ifndef SENDRIFT_IMAGE_UEXIFCRACKER_H
#define SENDRIFT_IMAGE_UEXIFCRACKER_H

#include "image/uEXIFValue.h"

// Walks an Exif block (the APP1 payload kept by uImage, starting with "Exif\0\0") and
// hands every entry it can decode from the first image directory and from the Exif
// sub-directory to a callback, in directory order. It interprets no tags. A callback
// returning 0 stops the walk of the directory being read.
//
// The reader never reads outside the block, whatever its offsets and counts say. It is
// made for one walk and deleted afterwards; main thread only.
class uEXIFCracker {
 public:
  typedef int (*Callback)(int tag, uEXIFValue* value, void* data);

  static uEXIFCracker* NewEXIFCracker();
  uEXIFCracker();

  void ProcessEXIF(char* block, int length, Callback callback, void* data);
  // Walks the directory at `offset` from mBase; 1 when every entry was read, 0 on a read
  // failure or when the callback stopped the walk.
  int ProcessExifSubID(unsigned int offset, Callback callback, void* data);
  // Decodes one entry into `v` (allocating v->mData); 1 on success, 0 when it is skipped.
  int ReadValue(uEXIFValue* v, unsigned short type, unsigned int count, unsigned int valueField);
  // Read 2 / 4 bytes at mCursor in the block's byte order and advance; 0 without moving
  // when fewer remain.
  int GetShort(unsigned short* out);
  int GetLong(unsigned int* out);
  int GetString(char** out);

  const unsigned char* mBase;  // the TIFF header, just after "Exif\0\0"
  unsigned int mSize;          // bytes from mBase to the end of the block
  unsigned int mCursor;        // read position, from mBase
  int mBigEndian;              // 0 for "II", 1 for "MM"

 private:
  int ReadEntry(unsigned short* tag, unsigned short* type, unsigned int* count,
                unsigned int* valueField);
  unsigned int Remaining() const { return mCursor <= mSize ? mSize - mCursor : 0; }
};

#endif
