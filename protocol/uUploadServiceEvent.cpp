/*
 * Builds, frees and names the records that carry one protocol reply. The constructor sets every
 * string and array pointer to null and every count and failure flag to zero. The destructors
 * release everything the record owns with delete[], so a reply handler only fills the fields its
 * own request uses. TypeToString gives printable text for an event type.
 */
#include "protocol/uUploadServiceEvent.h"

#include <cstdio>

uUploadServiceEvent::OutstandingUpload::OutstandingUpload()
    : mUploadID(nullptr), mServerID(nullptr), mClientID(nullptr), mHeaderDate(nullptr) {}

// Every string is released with delete[], so whoever fills these fields must allocate them with
// new[]. A field left null is harmless here.
uUploadServiceEvent::OutstandingUpload::~OutstandingUpload() {
  delete[] mUploadID;
  delete[] mServerID;
  delete[] mClientID;
  delete[] mHeaderDate;
}

uUploadServiceEvent::uUploadServiceEvent()
    : mType(GetCurrentVersion),
      mFailed(0),
      mStatus(nullptr),
      mErrCode(0),
      mErrMsg(nullptr),
      mResult(nullptr),
      mNumUploads(0),
      mUploads(nullptr),
      mLocationSpec(nullptr),
      mRawParts(nullptr),
      mThumbnailParts(nullptr),
      mScreenParts(nullptr),
      mFailedType(GetClientID) {}

// The type-specific fields are kept apart rather than overlaid, so everything the event
// holds is released whatever its type says.
uUploadServiceEvent::~uUploadServiceEvent() {
  delete[] mStatus;
  delete[] mErrMsg;
  delete[] mResult;
  // Deleting the array runs ~OutstandingUpload on each of its records, which frees their strings
  // too.
  delete[] mUploads;
  delete[] mLocationSpec;
  delete[] mRawParts;
  delete[] mThumbnailParts;
  delete[] mScreenParts;
}

const char* uUploadServiceEvent::TypeToString(EventType type) {
  switch (type) {
    case GetClientID:
      return "GetClientID";
    case GetAuthenticationID:
      return "GetAuthenticationID";
    case GetCurrentVersion:
      return "GetCurrentVersion";
    case GetOutstandingUploads:
      return "GetOutstandingUploads";
    case GetPartnerPath:
      return "GetPartnerPath";
    case GetUploadDetails:
      return "GetUploadDetails";
    case GetUploadIDBlock:
      return "GetUploadIDBlock";
    case GetServerID:
      return "GetServerID";
    case ImageHeader:
      return "ImageHeader";
    case UploadPart:
      return "UploadPart";
    case CancelUpload:
      return "CancelUpload";
    case ServerMalfunction:
      return "ServerMalfunction";
  }
  // A value outside the enumeration falls through the switch to this point. For example, 42 gives
  // "(unknown uUploadServiceEvent type: 42)". snprintf keeps the text within the 200 bytes.
  static char unknown[200];
  snprintf(unknown, sizeof unknown, "(unknown uUploadServiceEvent type: %d)", (int)type);
  return unknown;
}
