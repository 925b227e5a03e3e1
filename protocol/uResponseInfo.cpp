/*
 * Collects the name=value lines of a response body into a growable array of owned string copies,
 * looked up by name without regard to case. Parse copies each name and value through bounded stack
 * buffers before passing them to AddPair.
 */
#include "protocol/uResponseInfo.h"

#include <strings.h>

#include <cstring>

#include "util/uStringUtil.h"

namespace {

const int kMaxField = 999;

}  // namespace

uResponseInfo::uResponseInfo() : mPairs(nullptr), mCount(0), mCapacity(0) {}

uResponseInfo::~uResponseInfo() {
  for (int i = 0; i < mCount; i++) {
    delete[] mPairs[i].mName;
    delete[] mPairs[i].mValue;
  }
  delete[] mPairs;
}

void uResponseInfo::AddPair(const char* name, const char* value) {
  if (mCount == mCapacity) {
    // Doubling plus 8 gives capacities of 8, 24 and 56; copying the pair structs moves ownership
    // of their strings, so only the old array is freed.
    int capacity = 2 * mCapacity + 8;
    Pair* pairs = new Pair[capacity];
    if (mCount > 0) memcpy(pairs, mPairs, sizeof(Pair) * mCount);
    delete[] mPairs;
    mPairs = pairs;
    mCapacity = capacity;
  }
  mPairs[mCount].mName = uCopyString(name);
  mPairs[mCount].mValue = uCopyString(value);
  mCount++;
}

void uResponseInfo::Parse(const char* text) {
  if (!text) return;
  char name[kMaxField + 1];
  char value[kMaxField + 1];
  const char* line = text;
  for (;;) {
    const char* end = strchr(line, '\n');
    if (!end) break;  // a last piece without a line feed is not a complete line
    const char* next = end + 1;
    // The search for "=" is bounded by the line's end, so "a\nb=c\n" yields only the pair b=c.
    if (end > line && line[0] != '<') {
      const char* equals = static_cast<const char*>(memchr(line, '=', end - line));
      if (equals) {
        size_t nameLength = equals - line;
        size_t valueLength = end - (equals + 1);
        // Over-long parts are cut rather than refused; for example, a 1500-byte value keeps its
        // first 999 bytes.
        if (nameLength > (size_t)kMaxField) nameLength = kMaxField;
        if (valueLength > (size_t)kMaxField) valueLength = kMaxField;
        memcpy(name, line, nameLength);
        name[nameLength] = 0;
        memcpy(value, equals + 1, valueLength);
        value[valueLength] = 0;
        AddPair(name, value);
      }
    }
    line = next;
  }
}

const char* uResponseInfo::GetValue(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < mCount; i++) {
    // Pairs are searched in the order received, so for a repeated name the first one wins.
    if (mPairs[i].mName && strcasecmp(mPairs[i].mName, name) == 0) return mPairs[i].mValue;
  }
  return nullptr;
}
