/*
 * Builds the POST that asks for a block of upload ids for a user and an installation, and stores
 * the block base the service returns as the event's result.
 */
#include "protocol/uGetUploadIDBlockRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetUploadIDBlockRequest* uGetUploadIDBlockRequest::NewInstance(const char* authID,
                                                                const char* clientID) {
  return new uGetUploadIDBlockRequest(authID, clientID);
}

uGetUploadIDBlockRequest::uGetUploadIDBlockRequest(const char* authID, const char* clientID)
    : uProtocolRequest(uUploadServiceEvent::GetUploadIDBlock),
      mAuthID(uCopyString(authID)),
      mClientID(uCopyString(clientID)) {}

uGetUploadIDBlockRequest::~uGetUploadIDBlockRequest() {
  delete[] mAuthID;
  delete[] mClientID;
}

int uGetUploadIDBlockRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "UploadIDBlock";
  info->AddParameter("AuthenticationID", mAuthID);
  info->AddParameter("ClientID", mClientID);
  return 0;
}

int uGetUploadIDBlockRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  const char* block = info->GetValue("UploadIDBlock");
  // A reply without UploadIDBlock fails the request and keeps the earlier result. Otherwise the
  // earlier result is released and replaced by the copy.
  if (!block) return -1;
  delete[] event->mResult;
  event->mResult = uCopyString(block);
  return 0;
}
