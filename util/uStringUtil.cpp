#include "util/uStringUtil.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/random.h>
#include <unistd.h>

char* uCopyString(const char* s) {
  if (!s || !*s) return nullptr;
  return uCopyString(s, (int)strlen(s));
}

char* uCopyString(const char* s, int n) {
  if (!s || n < 0) return nullptr;
  char* r = new (std::nothrow) char[n + 1];
  if (!r) return nullptr;
  memcpy(r, s, n);
  r[n] = 0;
  return r;
}

void uConcatString(char** dst, const char* src) {
  if (!src) return;
  size_t a = *dst ? strlen(*dst) : 0;
  size_t b = strlen(src);
  char* r = new char[a + b + 1];
  if (a) memcpy(r, *dst, a);
  memcpy(r + a, src, b);
  r[a + b] = 0;
  delete[] * dst;
  *dst = r;
}

int uEqual(const char* a, const char* b) {
  return strcmp(a ? a : "", b ? b : "") == 0 ? 1 : 0;
}

void uEraseAndDeleteString(char* s) {
  if (!s) return;
  // volatile so that the zeroing is not dropped as a dead store before the delete.
  volatile char* p = s;
  while (*p) *p++ = 0;
  delete[] s;
}

char* uGetHeader(char** cursor) {
  char* line = *cursor;
  char* cr = strchr(line, '\r');
  if (!cr || cr[1] != '\n') return nullptr;
  cr[0] = 0;
  cr[1] = 0;
  *cursor = cr + 2;
  return line;
}

char* uSkipWS(char* s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

char* uURLEncode(const char* s) {
  static const char hex[] = "0123456789abcdef";
  size_t n = strlen(s);
  char* r = new char[3 * n + 1];
  char* o = r;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    unsigned char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      *o++ = (char)c;
    } else {
      *o++ = '%';
      *o++ = hex[c >> 4];
      *o++ = hex[c & 15];
    }
  }
  *o = 0;
  return r;
}

namespace {

// Random bytes from the kernel. Should it ever fail, a generator of this process alone,
// seeded once from the clock, the process id and the kernel's address layout, still keeps
// every boundary of the process apart; the C library's shared rand() is never touched.
void RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += (size_t)r;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == n) return;
  static unsigned long long state = 0;
  if (!state) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = ((unsigned long long)now.tv_sec << 32) ^ (unsigned long long)now.tv_nsec ^
            ((unsigned long long)getpid() << 16) ^ (unsigned long long)(uintptr_t)&state;
    state |= 1;
  }
  for (; got < n; got++) {
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    out[got] = (unsigned char)((state * 0x2545F4914F6CDD1DULL) >> 56);
  }
}

}  // namespace

char* uGenerateMimeBoundary() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char* r = new char[41];
  memset(r, '-', 15);
  int i = 15;
  while (i < 40) {
    unsigned char bytes[32];
    RandomBytes(bytes, sizeof bytes);
    // 248 = 4 * 62: taking only bytes below it keeps every character equally likely.
    for (size_t k = 0; k < sizeof bytes && i < 40; k++)
      if (bytes[k] < 248) r[i++] = alphabet[bytes[k] % 62];
  }
  r[40] = 0;
  return r;
}

char* uTail(char* path) {
  char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* uTail(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* uConcatNames(const char* dir, const char* name) {
  if (!dir) dir = "";
  if (!name) name = "";
  size_t a = strlen(dir), b = strlen(name);
  char* r = new char[a + b + 2];
  memcpy(r, dir, a);
  size_t at = a;
  if (a > 0 && dir[a - 1] != '/') r[at++] = '/';
  memcpy(r + at, name, b);
  r[at + b] = 0;
  return uSanitizePath(r);
}

// The output is written over the input from the start while reading runs ahead of it,
// so the write position never passes the read position.
char* uSanitizePath(char* path) {
  char* out = path;  // one past the last byte written
  const char* in = path;
  while (*in) {
    if (*in == '/') {
      if (!(out > path && out[-1] == '/')) *out++ = '/';
      in++;
      continue;
    }
    // `in` stands on the first byte of a component.
    size_t len = strcspn(in, "/");
    if (len == 1 && in[0] == '.') {
      in += 1;
      if (*in == '/') in++;
      continue;
    }
    if (len == 2 && in[0] == '.' && in[1] == '.') {
      size_t written = (size_t)(out - path);
      // A ".." is kept when nothing but leading "../" components precede it: it cannot
      // cancel one of those, so "../../.." stays three levels up.
      bool copy = written % 3 == 0;
      for (size_t i = 0; copy && i < written; i += 3) copy = strncmp(path + i, "../", 3) == 0;
      if (!copy) {
        in += 2;
        if (*in == '/') in++;
        if (written == 1 && path[0] == '/') continue;  // ".." at the root stays there
        // Drop the last written component together with its trailing "/".
        char* end = out;
        if (end > path && end[-1] == '/') end--;
        while (end > path && end[-1] != '/') end--;
        out = end;
        continue;
      }
    }
    memmove(out, in, len);
    out += len;
    in += len;
  }
  if (out == path) {
    *out++ = '.';
  } else if (out - path > 1 && out[-1] == '/') {
    out--;
  }
  *out = 0;
  return path;
}

char* uSanitizePath(const char* path) {
  char* copy = uCopyString(path);
  return copy ? uSanitizePath(copy) : nullptr;
}
