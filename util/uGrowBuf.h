#ifndef SENDRIFT_UTIL_UGROWBUF_H
#define SENDRIFT_UTIL_UGROWBUF_H

// A byte buffer that grows on append and stays NUL-terminated. The fields are public:
// users read mData as a string and reset mLength to 0 to reuse the allocation.
class uGrowBuf {
 public:
  uGrowBuf();
  ~uGrowBuf();
  uGrowBuf(const uGrowBuf&) = delete;
  uGrowBuf& operator=(const uGrowBuf&) = delete;

  // Appends `count` bytes; a count of 0 appends the string up to its NUL.
  void Append(const char* bytes, int count);

  char* mData;
  int mLength;
  int mCapacity;
};

#endif
