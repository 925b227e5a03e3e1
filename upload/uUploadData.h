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
  // Opens mImagePath afresh when the record has no descriptor (a failed conversion closed
  // it). Returns 1 when the record has a descriptor afterwards.
  int ReopenPath();
  // Drops the current attempt: no id, nothing acknowledged, the next byte sent is the first.
  void ForgetAttempt();
  // Marks the image as failed in this batch, with the reason shown to the user (also on its
  // thumbnail); null clears the mark.
  void SetFailed(const char* reason);

  // The attempt in the state file: ";uploadID=...;parts=N;size=S;sum=C", items of the
  // properties text that readers of the properties skip, or null when there is nothing to
  // remember (no header accepted yet). A new array the caller releases.
  char* AttemptText() const;
  // Reads those items from a properties text (anything else in it is skipped); a complete
  // set gives the record its id and acknowledged parts, to be checked with the service
  // before anything is sent (mCheckID).
  void ReadAttemptText(const char* text);

  // Whether the open file is a JPEG (`jpeg`) or a TIFF that can be decoded, judged from
  // its header and, for a JPEG, its end marker: null when it is, else the reason it cannot
  // be uploaded. Reads the header's segments and the last bytes; only a JPEG with bytes
  // after its end marker is searched further.
  static const char* ContentProblem(int fd, bool jpeg);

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
  // The size and whole-file checksum the accepted header announced; -1 and 0 until then.
  int mAnnouncedSize;
  unsigned mAnnouncedSum;
  // The id comes from an earlier run or a cancelled batch: the service must say how much of
  // it it holds before anything else is done with the image.
  int mCheckID;
  // The service holds some parts of this id and the image goes on from the next one; the
  // first part sent must be accepted, or the image starts afresh.
  int mResume;
  // The image could not be read, converted or sent in this batch; the reason is in
  // mFailure. Failed images stay queued and are tried again by the next batch.
  int mFailed;
  char* mFailure;
  // Set when converting the image to JPEG failed (the user has been told). The record then
  // has no descriptor (mFD -1, mSize 0): it must be dropped from the batch, never sent.
  // Cleared when a new conversion starts.
  int mConversionFailed;
};

#endif
