#ifndef SENDRIFT_PROTOCOL_UGETOUTSTANDINGUPLOADSREQUEST_H
#define SENDRIFT_PROTOCOL_UGETOUTSTANDINGUPLOADSREQUEST_H

#include "protocol/uProtocolRequest.h"

// Lists the uploads of the logged-in user that were started and never finished.
class uGetOutstandingUploadsRequest : public uProtocolRequest {
 public:
  static uGetOutstandingUploadsRequest* NewInstance(const char* authID);
  explicit uGetOutstandingUploadsRequest(const char* authID);
  ~uGetOutstandingUploadsRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  // More records than this are not believed: the count comes from the server, and the
  // records are allocated before any of them is read.
  static constexpr int kMaxRecords = 10000;

  char* mAuthID;
};

#endif
