#include "util/uStringUtil.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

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

char* uGenerateMimeBoundary() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char* r = new char[41];
  memset(r, '-', 15);
  srand((unsigned)time(nullptr));
  for (int i = 15; i < 40; i++) r[i] = alphabet[rand() % 62];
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
