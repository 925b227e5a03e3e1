#ifndef SENDRIFT_PROTOCOL_UGETPARTNERPATHREQUEST_H
#define SENDRIFT_PROTOCOL_UGETPARTNERPATHREQUEST_H

#include "protocol/uProtocolRequest.h"

// Asks for the path of one of the service's web pages ("SignUp", "ForgotPassword",
// "UploadedPhotos"), optionally for a logged-in user and an album.
class uGetPartnerPathRequest : public uProtocolRequest {
 public:
  static uGetPartnerPathRequest* NewInstance(const char* page, const char* authID,
                                             const char* albumName);
  uGetPartnerPathRequest(const char* page, const char* authID, const char* albumName);
  ~uGetPartnerPathRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mPage;
  char* mAuthID;
  char* mAlbumName;
};

#endif
