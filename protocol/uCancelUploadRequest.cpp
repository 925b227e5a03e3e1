/*
 * Builds the CancelUpload call from an authentication id and an upload id. Both ids are copied at
 * construction and freed with the object, and nothing in the service's reply is read.
 */
#include "protocol/uCancelUploadRequest.h"

#include "protocol/uRequestInfo.h"
#include "util/uStringUtil.h"

uCancelUploadRequest* uCancelUploadRequest::NewInstance(const char* authID, const char* uploadID) {
  return new uCancelUploadRequest(authID, uploadID);
}

uCancelUploadRequest::uCancelUploadRequest(const char* authID, const char* uploadID)
    : uProtocolRequest(uUploadServiceEvent::CancelUpload),
      mAuthID(uCopyString(authID)),
      mUploadID(uCopyString(uploadID)) {}

uCancelUploadRequest::~uCancelUploadRequest() {
  delete[] mAuthID;
  delete[] mUploadID;
}

int uCancelUploadRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "CancelUpload";
  info->AddParameter("AuthenticationID", mAuthID);
  info->AddParameter("Image.UploadID", mUploadID);
  return 0;
}

// The reply is ignored and always counted as success, so this request never sets a result on the
// event.
int uCancelUploadRequest::ProcessResponseInfo(uUploadServiceEvent*, uResponseInfo*) {
  return 0;
}
