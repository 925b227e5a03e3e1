/*
 * Builds the login call, a POST carrying the e-mail address and the password, and stores the
 * authentication id from the reply as the event's result.
 */
#include "protocol/uGetAuthenticationIDRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetAuthenticationIDRequest* uGetAuthenticationIDRequest::NewInstance(const char* email,
                                                                      const char* password) {
  return new uGetAuthenticationIDRequest(email, password);
}

uGetAuthenticationIDRequest::uGetAuthenticationIDRequest(const char* email, const char* password)
    : uProtocolRequest(uUploadServiceEvent::GetAuthenticationID),
      mEmail(uCopyString(email)),
      mPassword(uCopyString(password)) {}

uGetAuthenticationIDRequest::~uGetAuthenticationIDRequest() {
  delete[] mEmail;
  uEraseAndDeleteString(mPassword);
}

int uGetAuthenticationIDRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "GetAuthenticationID";
  info->AddParameter("EmailID", mEmail);
  info->AddParameter("Password", mPassword);
  return 0;
}

int uGetAuthenticationIDRequest::ProcessResponseInfo(uUploadServiceEvent* event,
                                                     uResponseInfo* info) {
  const char* id = info->GetValue("AuthenticationID");
  // A reply without AuthenticationID fails the request and leaves the event's earlier result as it
  // was.
  if (!id) return -1;
  // Any earlier result is released before the copy of the new id takes its place, so the event
  // holds exactly one result string.
  delete[] event->mResult;
  event->mResult = uCopyString(id);
  return 0;
}
