#include "upload/uUploadData.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
