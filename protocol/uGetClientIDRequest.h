#ifndef SENDRIFT_PROTOCOL_UGETCLIENTIDREQUEST_H
#define SENDRIFT_PROTOCOL_UGETCLIENTIDREQUEST_H

#include "protocol/uProtocolRequest.h"

// Confirms this installation's client id, or asks for one when it has none (null).
class uGetClientIDRequest : public uProtocolRequest {
 public:
  static uGetClientIDRequest* NewInstance(const char* clientID);
  explicit uGetClientIDRequest(const char* clientID);
  ~uGetClientIDRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mClientID;
};

#endif
