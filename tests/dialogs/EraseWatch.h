#ifndef SENDRIFT_TESTS_DIALOGS_ERASEWATCH_H
#define SENDRIFT_TESTS_DIALOGS_ERASEWATCH_H

// Looks at one string at the moment it is released, to tell whether it was wiped first.
// Replaces the array delete of the test program; include it in one source file only.

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace erasewatch {

struct Watch {
  const void* mPtr = nullptr;
  size_t mLength = 0;
  int mReleased = 0;  // set when the watched array is released
  int mWiped = 0;     // whether all its bytes were zero at that moment
};
inline Watch gWatch;

// Watches `s`, a string that will be released with delete[].
inline void Start(const char* s) {
  gWatch = Watch();
  gWatch.mPtr = s;
  gWatch.mLength = s ? strlen(s) : 0;
}

}  // namespace erasewatch

void operator delete[](void* p) noexcept {
  static void (*next)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "_ZdaPv");
  erasewatch::Watch& w = erasewatch::gWatch;
  if (p && p == w.mPtr) {
    w.mReleased = 1;
    w.mWiped = 1;
    for (size_t i = 0; i < w.mLength; i++)
      if (((const char*)p)[i]) w.mWiped = 0;
    w.mPtr = nullptr;
  }
  next(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  operator delete[](p);
}

#endif
