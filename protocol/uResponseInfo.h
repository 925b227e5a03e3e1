#ifndef SENDRIFT_PROTOCOL_URESPONSEINFO_H
#define SENDRIFT_PROTOCOL_URESPONSEINFO_H

// The name=value pairs of one response body, in the order received. Names and values are
// owned copies; an empty text is held as null, and a pair with a null name matches nothing.
class uResponseInfo {
 public:
  struct Pair {
    char* mName;
    char* mValue;
  };

  uResponseInfo();
  ~uResponseInfo();
  uResponseInfo(const uResponseInfo&) = delete;
  uResponseInfo& operator=(const uResponseInfo&) = delete;

  void AddPair(const char* name, const char* value);
  // Adds a pair for every well-formed line: lines end at LF, and empty lines, markup lines
  // (starting with "<") and lines without "=" are skipped. A CR before the LF stays in the
  // value; names and values are cut to 999 bytes.
  void Parse(const char* text);
  // Value of the first pair whose name matches without regard to case; owned by this
  // object. Null when there is none.
  const char* GetValue(const char* name);

  Pair* mPairs;
  int mCount;
  int mCapacity;
};

#endif
