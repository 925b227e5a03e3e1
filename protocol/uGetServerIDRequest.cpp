/*
 * Builds the GET, with no parameters, for the upload server's id, and stores the returned ServerID
 * as the event's result.
 */
#include "protocol/uGetServerIDRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetServerIDRequest* uGetServerIDRequest::NewInstance() {
  return new uGetServerIDRequest();
}

uGetServerIDRequest::uGetServerIDRequest() : uProtocolRequest(uUploadServiceEvent::GetServerID) {}

uGetServerIDRequest::~uGetServerIDRequest() {}

int uGetServerIDRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gGETMethod;
  info->mPath = "ServerID";
  return 0;
}

int uGetServerIDRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  const char* server = info->GetValue("ServerID");
  // A reply without ServerID fails the request and leaves the earlier result in place.
  if (!server) return -1;
  delete[] event->mResult;
  event->mResult = uCopyString(server);
  return 0;
}
