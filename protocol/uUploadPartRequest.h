/*
 * Declares the request for one image part, created through NewInstance or the constructor, and
 * owner of the copies held in its fields.
 */
#ifndef SENDRIFT_PROTOCOL_UUPLOADPARTREQUEST_H
#define SENDRIFT_PROTOCOL_UUPLOADPARTREQUEST_H

#include "protocol/uProtocolRequest.h"

// Sends one part of an image as a multipart request. Keeps its own copy of the bytes.
class uUploadPartRequest : public uProtocolRequest {
 public:
  // Returns a new object owned by the caller; `checksum` is stored and sent as given, not computed
  // here.
  static uUploadPartRequest* NewInstance(const char* authID, const char* uploadID,
                                         const char* resolution, int sequenceNum, int checksum,
                                         const char* data, int length);
  uUploadPartRequest(const char* authID, const char* uploadID, const char* resolution,
                     int sequenceNum, int checksum, const char* data, int length);
  ~uUploadPartRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mAuthID;
  char* mUploadID;
  char* mResolution;
  int mSequenceNum;
  int mChecksum;
  // Null when no bytes were given, and mLength is then 0.
  char* mData;
  int mLength;
};

#endif
