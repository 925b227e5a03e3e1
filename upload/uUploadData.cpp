#include "upload/uUploadData.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tray/uPhoto.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

namespace {

// A read-only descriptor of a regular file, or -1. A directory or a device would open, but
// its "size" means nothing to the service. Close-on-exec, because browser and print
// commands are started through the shell. Opened without blocking: a named pipe would
// otherwise hold the program until some writer appeared (regular files ignore the flag,
// and it is cleared again anyway).
int OpenForUpload(const char* path) {
  if (!path) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Upload ids are the service's text: in the state file every byte other than a letter, a
// digit, '.', '_' or '-' is written as %XX, so that no ';', '=' or line break can end the
// item early.
char* EncodeID(const char* id) {
  size_t n = strlen(id);
  char* out = new char[3 * n + 1];
  char* o = out;
  for (const unsigned char* p = (const unsigned char*)id; *p; p++) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
        *p == '.' || *p == '_' || *p == '-') {
      *o++ = (char)*p;
    } else {
      snprintf(o, 4, "%%%02X", *p);
      o += 3;
    }
  }
  *o = 0;
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decoded id of `length` bytes of an item value; null when it is malformed or empty.
char* DecodeID(const char* text, size_t length) {
  char* out = new char[length + 1];
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '%') {
      int hi = i + 2 < length ? HexDigit(text[i + 1]) : -1;
      int lo = hi >= 0 ? HexDigit(text[i + 2]) : -1;
      if (lo < 0 || (hi == 0 && lo == 0)) {
        delete[] out;
        return nullptr;
      }
      out[n++] = (char)(hi * 16 + lo);
      i += 2;
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = 0;
  if (n == 0) {
    delete[] out;
    return nullptr;
  }
  return out;
}

// A decimal item value that is a whole number from 0 to `max`; -1 otherwise.
long long ItemNumber(const char* text, size_t length, long long max) {
  if (length == 0 || length > 12) return -1;
  long long value = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value <= max ? value : -1;
}

bool ReadAt(int fd, unsigned char* buffer, size_t length, off_t offset) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = pread(fd, buffer + got, length - got, offset + (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

const char kCutShort[] = "the JPEG data is cut short";

// Walks the marker segments of a JPEG up to its first scan, then looks for the end marker.
const char* JPEGProblem(int fd, off_t size) {
  unsigned char b[16];
  if (size < 4 || !ReadAt(fd, b, 3, 0) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
    return "it is not a JPEG image";
  off_t pos = 2;
  bool frame = false;
  for (int segments = 0; segments < 10000; segments++) {
    if (pos + 2 > size || !ReadAt(fd, b, 2, pos)) return kCutShort;
    if (b[0] != 0xFF) return "the JPEG data is damaged";
    unsigned char marker = b[1];
    if (marker == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    if (marker == 0xD9) return "the JPEG holds no picture";
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > size || !ReadAt(fd, b, 2, pos + 2)) return kCutShort;
    int length = b[0] << 8 | b[1];
    if (length < 2) return "the JPEG data is damaged";
    if (pos + 2 + length > size) return kCutShort;
    bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (length < 8 || !ReadAt(fd, b, 6, pos + 4)) return "the JPEG data is damaged";
      int height = b[1] << 8 | b[2], width = b[3] << 8 | b[4];
      if (width == 0 || height == 0 || b[5] == 0) return "the JPEG picture has no size";
      frame = true;
    }
    if (marker == 0xDA) {
      if (!frame) return "the JPEG data is damaged";
      pos += 2 + length;
      break;
    }
    pos += 2 + length;
  }
  // A whole JPEG ends with its end marker, unless something was appended after it; only
  // then is the rest of the file searched for it.
  if (size - pos < 2) return kCutShort;
  if (ReadAt(fd, b, 2, size - 2) && b[0] == 0xFF && b[1] == 0xD9) return nullptr;
  static const size_t kBlock = 65536;
  unsigned char* block = new unsigned char[kBlock + 1];
  bool found = false;
  unsigned char last = 0;
  for (off_t at = pos; at < size && !found;) {
    size_t want = (size_t)(size - at) < kBlock ? (size_t)(size - at) : kBlock;
    if (!ReadAt(fd, block, want, at)) break;
    if (last == 0xFF && block[0] == 0xD9) found = true;
    for (size_t i = 0; i + 1 < want && !found; i++)
      if (block[i] == 0xFF && block[i + 1] == 0xD9) found = true;
    last = block[want - 1];
    at += (off_t)want;
  }
  delete[] block;
  return found ? nullptr : kCutShort;
}

const char* TIFFProblem(int fd, off_t size) {
  unsigned char b[8];
  if (size < 8 || !ReadAt(fd, b, 8, 0)) return "it is not a TIFF image";
  bool little = b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
  bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42;
  if (!little && !big) return "it is not a TIFF image";
  unsigned long offset = little ? (b[4] | b[5] << 8 | b[6] << 16 | (unsigned long)b[7] << 24)
                                : ((unsigned long)b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]);
  if (offset < 8 || (off_t)offset + 2 > size || !ReadAt(fd, b, 2, (off_t)offset))
    return "the TIFF data is cut short";
  int entries = little ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
  if (entries == 0) return "the TIFF data is damaged";
  if ((off_t)offset + 2 + 12 * (off_t)entries > size) return "the TIFF data is cut short";
  return nullptr;
}

}  // namespace

uUploadData::uUploadData(const char* path) {
  Initialize();
  mImagePath = uCopyString(path);
  int fd = OpenForUpload(mImagePath);
  if (fd >= 0) Reopen(fd);
}

uUploadData::uUploadData(const char* text, int length) {
  Initialize();
  if (text && length > 0) {
    char* copy = uCopyString(text, (int)strnlen(text, (size_t)length));
    if (copy) {
      char* cursor = copy;
      mImagePath = uPhotoProperties::Unquote(&cursor);
      if (!*mImagePath) {
        delete[] mImagePath;
        mImagePath = nullptr;
      }
      if (*cursor == ';') {
        mProperties = new uPhotoProperties();
        mProperties->FromString(cursor + 1);
        ReadAttemptText(cursor + 1);
      }
      delete[] copy;
    }
  }
  int fd = OpenForUpload(mImagePath);
  if (fd >= 0) Reopen(fd);
}

uUploadData::~uUploadData() {
  // A conversion cut short leaves its temporary file behind otherwise.
  DiscardTempFile();
  delete[] mImagePath;
  delete[] mUploadID;
  delete[] mFailure;
  delete mProperties;
  if (mFD != -1) close(mFD);
}

void uUploadData::Initialize() {
  mImagePath = nullptr;
  mTempPath = nullptr;
  mUploadID = nullptr;
  mFD = -1;
  mOffset = 0;
  mLastPartLength = 0;
  mPart = 0;
  mHeaderSent = 0;
  mSize = 0;
  mPosition = 0;
  mProperties = nullptr;
  mPhoto = nullptr;
  mInTray = 0;
  mConversionFailed = 0;
  mAnnouncedSize = -1;
  mAnnouncedSum = 0;
  mCheckID = 0;
  mResume = 0;
  mFailed = 0;
  mFailure = nullptr;
}

int uUploadData::Reopen(int fd) {
  if (fd != mFD) {
    if (mFD != -1) close(mFD);
    mFD = fd;
  }
  off_t end = mFD >= 0 ? lseek(mFD, 0, SEEK_END) : -1;
  mSize = end > 0 ? (end > 0x7fffffff ? 0x7fffffff : (int)end) : 0;
  mOffset = mPart * kUploadPartSize;
  if (mFD >= 0) lseek(mFD, mOffset, SEEK_SET);
  return 0;
}

void uUploadData::DiscardTempFile() {
  if (!mTempPath) return;
  unlink(mTempPath);
  delete[] mTempPath;
  mTempPath = nullptr;
}

int uUploadData::ReopenPath() {
  if (mFD >= 0) return 1;
  int fd = OpenForUpload(mImagePath);
  if (fd < 0) return 0;
  Reopen(fd);
  return 1;
}

void uUploadData::ForgetAttempt() {
  delete[] mUploadID;
  mUploadID = nullptr;
  mPart = 0;
  mOffset = 0;
  mHeaderSent = 0;
  mAnnouncedSize = -1;
  mAnnouncedSum = 0;
  mCheckID = 0;
  mResume = 0;
  if (mFD >= 0) lseek(mFD, 0, SEEK_SET);
}

void uUploadData::SetFailed(const char* reason) {
  delete[] mFailure;
  mFailure = reason ? uCopyString(*reason ? reason : "failed") : nullptr;
  mFailed = mFailure != nullptr;
  if (mPhoto) mPhoto->SetFailed(mFailure);
}

char* uUploadData::AttemptText() const {
  if (!mUploadID || !mHeaderSent || mAnnouncedSize < 0) return nullptr;
  char* id = EncodeID(mUploadID);
  size_t size = strlen(id) + 80;
  char* text = new char[size];
  snprintf(text, size, "uploadID=%s;parts=%d;size=%d;sum=%u", id, mPart, mAnnouncedSize,
           mAnnouncedSum);
  delete[] id;
  return text;
}

void uUploadData::ReadAttemptText(const char* text) {
  if (!text) return;
  char* id = nullptr;
  long long parts = -1, size = -1, sum = -1;
  const char* p = text;
  while (*p) {
    const char* end = strchr(p, ';');
    // Quoted values of the properties hold doubled ";": skipped the way they are read.
    if (!strncmp(p, "album=", 6) || !strncmp(p, "title=", 6) || !strncmp(p, "line1=", 6) ||
        !strncmp(p, "line2=", 6)) {
      end = p + 6;
      while (*end && !(*end == ';' && end[1] != ';')) end += *end == ';' ? 2 : 1;
      if (!*end) end = nullptr;
    }
    size_t length = end ? (size_t)(end - p) : strlen(p);
    if (!strncmp(p, "uploadID=", 9) && length > 9) {
      delete[] id;
      id = DecodeID(p + 9, length - 9);
    } else if (!strncmp(p, "parts=", 6)) {
      parts = ItemNumber(p + 6, length - 6, 0x7fffffff / kUploadPartSize);
    } else if (!strncmp(p, "size=", 5)) {
      size = ItemNumber(p + 5, length - 5, 0x7fffffff);
    } else if (!strncmp(p, "sum=", 4)) {
      sum = ItemNumber(p + 4, length - 4, 0xffffffffLL);
    }
    if (!end) break;
    p = end + 1;
  }
  // Only a whole and consistent set is believed; anything else is sent afresh, as before.
  long long total = size < 0 ? -1 : (size + kUploadPartSize - 1) / kUploadPartSize;
  if (id && parts >= 0 && size >= 0 && sum >= 0 && parts <= total) {
    delete[] mUploadID;
    mUploadID = id;
    mPart = (int)parts;
    mHeaderSent = 1;
    mAnnouncedSize = (int)size;
    mAnnouncedSum = (unsigned)sum;
    mCheckID = 1;
  } else {
    delete[] id;
  }
}

const char* uUploadData::ContentProblem(int fd, bool jpeg) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "the file cannot be read";
  if (st.st_size == 0) return "the file is empty";
  return jpeg ? JPEGProblem(fd, st.st_size) : TIFFProblem(fd, st.st_size);
}
