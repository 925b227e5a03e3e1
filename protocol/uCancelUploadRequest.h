#ifndef SENDRIFT_PROTOCOL_UCANCELUPLOADREQUEST_H
#define SENDRIFT_PROTOCOL_UCANCELUPLOADREQUEST_H

#include "protocol/uProtocolRequest.h"

// Tells the service to drop an upload that will not be finished.
class uCancelUploadRequest : public uProtocolRequest {
 public:
  static uCancelUploadRequest* NewInstance(const char* authID, const char* uploadID);
  uCancelUploadRequest(const char* authID, const char* uploadID);
  ~uCancelUploadRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mAuthID;
  char* mUploadID;
};

#endif
