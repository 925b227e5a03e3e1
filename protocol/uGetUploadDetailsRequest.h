#ifndef SENDRIFT_PROTOCOL_UGETUPLOADDETAILSREQUEST_H
#define SENDRIFT_PROTOCOL_UGETUPLOADDETAILSREQUEST_H

#include "protocol/uProtocolRequest.h"

// Asks what the service holds of one upload: its location and the parts received per
// resolution.
class uGetUploadDetailsRequest : public uProtocolRequest {
 public:
  static uGetUploadDetailsRequest* NewInstance(const char* authID, const char* uploadID);
  uGetUploadDetailsRequest(const char* authID, const char* uploadID);
  ~uGetUploadDetailsRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mAuthID;
  char* mUploadID;
};

#endif
