/*
 * Builds the POST that asks for the current client version of one client type, and stores the
 * reply's VersionSpec as the event's result.
 */
#include "protocol/uGetCurrentVersionRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetCurrentVersionRequest* uGetCurrentVersionRequest::NewInstance(const char* clientType) {
  return new uGetCurrentVersionRequest(clientType);
}

uGetCurrentVersionRequest::uGetCurrentVersionRequest(const char* clientType)
    : uProtocolRequest(uUploadServiceEvent::GetCurrentVersion),
      mClientType(uCopyString(clientType)) {}

uGetCurrentVersionRequest::~uGetCurrentVersionRequest() {
  delete[] mClientType;
}

int uGetCurrentVersionRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "CurrentVersion";
  info->AddParameter("ClientType", mClientType);
  return 0;
}

int uGetCurrentVersionRequest::ProcessResponseInfo(uUploadServiceEvent* event,
                                                   uResponseInfo* info) {
  // Unlike the id requests, this one never fails: the old result is released and replaced by the
  // copy of VersionSpec even when the reply has none.
  delete[] event->mResult;
  event->mResult = uCopyString(info->GetValue("VersionSpec"));
  return 0;
}
