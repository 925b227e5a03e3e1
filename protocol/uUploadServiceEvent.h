#ifndef SENDRIFT_PROTOCOL_UUPLOADSERVICEEVENT_H
#define SENDRIFT_PROTOCOL_UUPLOADSERVICEEVENT_H

// The outcome of one protocol request, handed by the upload service to its owner's event
// callback. The service owns the event and destroys it when the callback returns, so the
// callback copies whatever it keeps.
class uUploadServiceEvent {
 public:
  enum EventType {
    GetClientID = 0,
    GetAuthenticationID = 1,
    GetCurrentVersion = 2,
    GetOutstandingUploads = 3,
    GetPartnerPath = 4,
    GetUploadDetails = 5,
    GetUploadIDBlock = 6,
    GetServerID = 7,
    ImageHeader = 8,
    UploadPart = 9,
    CancelUpload = 10,
    ServerMalfunction = 11,
  };

  // One upload the service still holds for the user. Owns its strings.
  struct OutstandingUpload {
    OutstandingUpload();
    ~OutstandingUpload();
    OutstandingUpload(const OutstandingUpload&) = delete;
    OutstandingUpload& operator=(const OutstandingUpload&) = delete;

    char* mUploadID;
    char* mServerID;
    char* mClientID;
    char* mHeaderDate;
  };

  uUploadServiceEvent();
  ~uUploadServiceEvent();
  uUploadServiceEvent(const uUploadServiceEvent&) = delete;
  uUploadServiceEvent& operator=(const uUploadServiceEvent&) = delete;

  // The enumerator's name; an unknown value gives a text in a static buffer that the next
  // such call overwrites.
  static const char* TypeToString(EventType type);

  EventType mType;
  int mFailed;      // 0 when the status was "ok" in any letter case
  char* mStatus;    // "Status" as received
  int mErrCode;     // "ErrCode", read only for the status "err"
  char* mErrMsg;    // "ErrMsg", read together with mErrCode
  char* mResult;    // the single result of GetClientID, GetAuthenticationID,
                    // GetCurrentVersion, GetPartnerPath, GetUploadIDBlock, GetServerID and
                    // ImageHeader
  int mNumUploads;  // GetOutstandingUploads: records in mUploads
  OutstandingUpload* mUploads;
  char* mLocationSpec;  // GetUploadDetails
  char* mRawParts;
  char* mThumbnailParts;
  char* mScreenParts;
  EventType mFailedType;  // ServerMalfunction: the request that was not completed
};

#endif
