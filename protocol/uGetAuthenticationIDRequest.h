#ifndef SENDRIFT_PROTOCOL_UGETAUTHENTICATIONIDREQUEST_H
#define SENDRIFT_PROTOCOL_UGETAUTHENTICATIONIDREQUEST_H

#include "protocol/uProtocolRequest.h"

// Logs in: trades an e-mail address and password for an authentication id.
class uGetAuthenticationIDRequest : public uProtocolRequest {
 public:
  static uGetAuthenticationIDRequest* NewInstance(const char* email, const char* password);
  uGetAuthenticationIDRequest(const char* email, const char* password);
  ~uGetAuthenticationIDRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mEmail;
  char* mPassword;  // zeroed before it is released
};

#endif
