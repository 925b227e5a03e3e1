/*
 * Writes and reads the key=value lines of the state file and checks its numeric fields. Writing
 * goes through uStateAppendRecord, which picks the plain or starred form with uStateNeedsEscape
 * and uStateEscape. Reading goes through uStateReadLines, whose uStateSplitLine decodes starred
 * values in place with uStateUnescape. uStateReadNumber backs uStateReadUploadID. Two file-system
 * helpers remove leftover save temporaries and find a directory that still exists.
 */
#include "app/uStateFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/uStringUtil.h"

namespace {

bool IsControl(unsigned char c) {
  return c < 32 || c == 127;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int uStateNeedsEscape(const char* value) {
  if (!value) return 0;
  for (const unsigned char* p = (const unsigned char*)value; *p; p++)
    if (IsControl(*p)) return 1;
  return 0;
}

char* uStateEscape(const char* value) {
  if (!value) value = "";
  static const char hex[] = "0123456789ABCDEF";
  size_t length = strlen(value);
  // Each byte grows to at most three, so 3 * length plus the terminator always suffices; the
  // caller frees the result with delete[].
  char* r = new char[3 * length + 1];
  char* o = r;
  for (const unsigned char* p = (const unsigned char*)value; *p; p++) {
    if (IsControl(*p) || *p == '%') {
      *o++ = '%';
      *o++ = hex[*p >> 4];
      *o++ = hex[*p & 15];
    } else {
      *o++ = (char)*p;
    }
  }
  *o = 0;
  return r;
}

char* uStateUnescape(char* text) {
  char* o = text;
  for (const char* p = text; *p;) {
    // high stays -1 unless a '%' is followed by a hex digit, and a terminator at p[1] yields -1,
    // so p[2] is never read past the end.
    int high = p[0] == '%' ? HexValue(p[1]) : -1;
    int low = high >= 0 ? HexValue(p[2]) : -1;
    // A decoded NUL would cut the value short without a trace: it stays as written.
    if (low >= 0 && (high | low) != 0) {
      *o++ = (char)(high * 16 + low);
      p += 3;
    } else {
      *o++ = *p++;
    }
  }
  *o = 0;
  return text;
}

void uStateAppendRecord(std::string* out, const char* key, const char* value) {
  if (!value) value = "";
  out->append(key);
  if (uStateNeedsEscape(value)) {
    char* escaped = uStateEscape(value);
    out->append("*=");
    out->append(escaped);
    delete[] escaped;
  } else {
    out->append("=");
    out->append(value);
  }
  out->append("\n");
}

char* uStateSplitLine(char* line, const char** key) {
  char* equals = strchr(line, '=');
  if (!equals) return nullptr;
  *equals = 0;
  *key = line;
  char* value = equals + 1;
  // Only a '*' directly before the first '=' marks the escaped form: "a*=%25" yields key "a" and
  // value "%".
  if (equals > line && equals[-1] == '*') {
    equals[-1] = 0;
    uStateUnescape(value);
  }
  return value;
}

void uStateReadLines(FILE* file, uStateLineCB line, void* data) {
  char* text = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&text, &capacity, file)) >= 0) {
    if (length > 0 && text[length - 1] == '\n') text[--length] = 0;
    const char* key = nullptr;
    char* value = uStateSplitLine(text, &key);
    if (value) line(key, value, data);
  }
  free(text);
}

int uStateReadNumber(const char* text, long long min, long long max, long long* result) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  const char* sign = p;
  if (*p == '+' || *p == '-') p++;
  // Requires a digit right after the optional sign, because strtoll would also skip blanks after a
  // sign or read no digits as 0.
  if (!isdigit((unsigned char)*p)) return 0;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(sign, &end, 10);
  if (errno == ERANGE) return 0;
  // A file edited elsewhere may end its lines in CR LF.
  for (const char* q = end; *q; q++)
    if (!isspace((unsigned char)*q)) return 0;
  if (n < min || n > max) return 0;
  *result = n;
  return 1;
}

int uStateReadUploadID(const char* value, char** base, int* next, int* limit) {
  const char* last = strrchr(value, ';');
  if (!last) return 0;
  const char* middle = last;
  while (middle > value && middle[-1] != ';') middle--;
  if (middle == value) return 0;
  std::string first(middle, last);
  long long n, l;
  if (!uStateReadNumber(first.c_str(), 0, INT_MAX, &n) ||
      !uStateReadNumber(last + 1, 0, INT_MAX, &l))
    return 0;
  // A value such as ";3;7" gives length 0 and so a null base.
  int baseLength = (int)(middle - 1 - value);
  *base = baseLength > 0 ? uCopyString(value, baseLength) : nullptr;
  *next = (int)n;
  *limit = (int)l;
  return 1;
}

int uStateRemoveLeftovers(const char* path) {
  if (!path || !*path) return 0;
  std::string dir = ".";
  std::string base = path;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : base.substr(0, slash);
    base = base.substr(slash + 1);
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (struct dirent* e = readdir(d)) {
    // Exactly what mkstemp makes of "<name>.XXXXXX".
    const char* name = e->d_name;
    if (strlen(name) != base.size() + 7 || base.compare(0, base.size(), name, base.size()) != 0 ||
        name[base.size()] != '.')
      continue;
    bool ours = true;
    for (const char* c = name + base.size() + 1; *c && ours; c++)
      ours = isalnum((unsigned char)*c) && !((unsigned char)*c & 0x80);
    if (!ours) continue;
    std::string full = (dir == "/" ? "" : dir) + "/" + name;
    struct stat st;
    // lstat does not follow a symbolic link, so only this user's own regular files are unlinked.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
    if (unlink(full.c_str()) == 0) removed++;
  }
  closedir(d);
  return removed;
}

char* uNearestExistingDirectory(const char* path) {
  char* dir = uSanitizePath(path);
  // Each pass drops the last component: "/a/b/c" tries "/a/b/c", "/a/b", "/a", then stops at "/".
  while (dir && strcmp(dir, "/") != 0) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    char* slash = strrchr(dir, '/');
    if (!slash) break;  // a relative name that does not exist: the root then
    // "/photos" is cut to "/", which ends the loop, rather than to an empty string.
    if (slash == dir)
      slash[1] = 0;
    else
      *slash = 0;
  }
  if (dir && strcmp(dir, "/") == 0) return dir;
  // A null from uSanitizePath or a relative dead end falls back to a fresh copy of "/".
  delete[] dir;
  return uCopyString("/");
}
