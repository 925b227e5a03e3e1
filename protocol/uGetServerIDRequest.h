#ifndef SENDRIFT_PROTOCOL_UGETSERVERIDREQUEST_H
#define SENDRIFT_PROTOCOL_UGETSERVERIDREQUEST_H

#include "protocol/uProtocolRequest.h"

// Asks which upload server (host name, or host:port) to send the images to.
class uGetServerIDRequest : public uProtocolRequest {
 public:
  static uGetServerIDRequest* NewInstance();
  uGetServerIDRequest();
  ~uGetServerIDRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;
};

#endif
