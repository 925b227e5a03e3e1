/*
 * Declares the request for a fresh block of upload ids, which is sent with the user's
 * authentication id and the installation's client id.
 */
#ifndef SENDRIFT_PROTOCOL_UGETUPLOADIDBLOCKREQUEST_H
#define SENDRIFT_PROTOCOL_UGETUPLOADIDBLOCKREQUEST_H

#include "protocol/uProtocolRequest.h"

// Asks for the base of a fresh block of upload ids.
class uGetUploadIDBlockRequest : public uProtocolRequest {
 public:
  static uGetUploadIDBlockRequest* NewInstance(const char* authID, const char* clientID);
  uGetUploadIDBlockRequest(const char* authID, const char* clientID);
  ~uGetUploadIDBlockRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  // Both ids are copies owned by the request and released by its destructor.
  char* mAuthID;
  char* mClientID;
};

#endif
