#ifndef SENDRIFT_UPLOAD_UUPLOADDATA_H
#define SENDRIFT_UPLOAD_UUPLOADDATA_H

class uPhoto;
class uPhotoProperties;

// One queued image: the file the user chose, an open descriptor of the bytes to send (the
// file itself, or the JPEG it was converted to), the user's photo properties and how far
// its transfer has got. The upload queue owns its records; deleting one releases its
// strings, its properties and its descriptor, but never its thumbnail (mPhoto), which
// belongs to the upload tray.
//
// Main thread only.
class uUploadData {
 public:
  // Bytes per part sent to the service.
  static const int kUploadPartSize = 32768;

  // Opens `path` read-only. When the file cannot be opened (or is no regular file) mFD
  // stays -1: the caller tests it and deletes the record.
  explicit uUploadData(const char* path);
  // The state-file form: at most `length` bytes of "path" or "path;properties". A ";"
  // inside the path is written doubled, so the path ends at the first single ";"; a text
  // with no doubled ";" reads exactly as the plain first-";" split. Opens the file as
  // above; parts sent in an earlier run are not remembered.
  uUploadData(const char* text, int length);
  ~uUploadData();
  uUploadData(const uUploadData&) = delete;
  uUploadData& operator=(const uUploadData&) = delete;

  void Initialize();
  // Makes `fd` the record's descriptor (closing a different old one), measures the file
  // into mSize and positions the descriptor at the next part to send. Returns 0.
  int Reopen(int fd);
  // Removes the temporary JPEG of a conversion that did not finish from its directory and
  // forgets its name. The descriptor, if any, is left alone.
  void DiscardTempFile();

  char* mImagePath;  // the queue's key
  char* mTempPath;   // temporary JPEG while a conversion is being written; null otherwise
  char* mUploadID;   // id of the current attempt; null until one is assigned
  int mFD;           // -1 when none
  int mOffset;       // always mPart * kUploadPartSize
  int mLastPartLength;
  int mPart;                      // parts acknowledged; the next one sent is mPart + 1
  int mHeaderSent;                // the image header was acknowledged
  int mSize;                      // bytes behind mFD
  int mPosition;                  // 1-based place in the current batch
  uPhotoProperties* mProperties;  // owned; null when none
  uPhoto* mPhoto;                 // thumbnail in the upload tray; not owned
  int mInTray;
  // Set when converting the image to JPEG failed (the user has been told). The record then
  // has no descriptor (mFD -1, mSize 0): it must be dropped from the batch, never sent.
  // Cleared when a new conversion starts.
  int mConversionFailed;
};

#endif
