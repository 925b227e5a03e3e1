/*
 * Builds the GET that confirms or fetches this installation's client id, and stores the id the
 * service returns as the event's result.
 */
#include "protocol/uGetClientIDRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetClientIDRequest* uGetClientIDRequest::NewInstance(const char* clientID) {
  return new uGetClientIDRequest(clientID);
}

uGetClientIDRequest::uGetClientIDRequest(const char* clientID)
    : uProtocolRequest(uUploadServiceEvent::GetClientID), mClientID(uCopyString(clientID)) {}

uGetClientIDRequest::~uGetClientIDRequest() {
  delete[] mClientID;
}

int uGetClientIDRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gGETMethod;
  info->mPath = "ClientID";
  // With a null id the query carries no parameters.
  if (mClientID) info->AddParameter("ClientID", mClientID);
  return 0;
}

int uGetClientIDRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  const char* id = info->GetValue("ClientID");
  // A reply without ClientID fails the request and keeps the event's old result.
  if (!id) return -1;
  delete[] event->mResult;
  event->mResult = uCopyString(id);
  return 0;
}
