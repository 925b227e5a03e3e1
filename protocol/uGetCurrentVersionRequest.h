#ifndef SENDRIFT_PROTOCOL_UGETCURRENTVERSIONREQUEST_H
#define SENDRIFT_PROTOCOL_UGETCURRENTVERSIONREQUEST_H

#include "protocol/uProtocolRequest.h"

// Asks which version of the client is current for a client type.
class uGetCurrentVersionRequest : public uProtocolRequest {
 public:
  static uGetCurrentVersionRequest* NewInstance(const char* clientType);
  explicit uGetCurrentVersionRequest(const char* clientType);
  ~uGetCurrentVersionRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mClientType;
};

#endif
