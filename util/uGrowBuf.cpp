/*
 * Backs uGrowBuf: the buffer owns mData and frees it on destruction, and each Append keeps one
 * spare byte for the trailing NUL.
 */
#include "util/uGrowBuf.h"

#include <cstring>

uGrowBuf::uGrowBuf() : mData(nullptr), mLength(0), mCapacity(0) {}

uGrowBuf::~uGrowBuf() {
  delete[] mData;
}

void uGrowBuf::Append(const char* bytes, int count) {
  if (count == 0) count = (int)strlen(bytes);
  int needed = mLength + count + 1;
  if (needed >= mCapacity) {
    int capacity = 2 * mCapacity + 512;
    // For example, with capacity 0, appending 600 bytes needs 601; 512 is too small, so 1113 is
    // allocated.
    if (capacity < needed) capacity = mLength + count + 513;
    char* data = new char[capacity];
    if (mLength > 0) memcpy(data, mData, mLength);
    delete[] mData;
    mData = data;
    mCapacity = capacity;
  }
  memcpy(mData + mLength, bytes, count);
  mLength += count;
  mData[mLength] = 0;
}
