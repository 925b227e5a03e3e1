#ifndef SENDRIFT_PROTOCOL_UIMAGEHEADERREQUEST_H
#define SENDRIFT_PROTOCOL_UIMAGEHEADERREQUEST_H

#include "protocol/uProtocolRequest.h"
#include "util/uPhotoProperties.h"

// Announces one image before its parts: ids, name, size, checksum, part count and the
// photo's view properties.
class uImageHeaderRequest : public uProtocolRequest {
 public:
  static uImageHeaderRequest* NewInstance(const char* authID, const char* clientID,
                                          const char* uploadID, const char* locationSpec,
                                          const char* name, int chunkSize, const char* resolution,
                                          const uPhotoProperties* props, int checksum, int size);
  // `props` is copied (null gives default properties). `chunkSize` must be above 0; the
  // request refuses to render otherwise.
  uImageHeaderRequest(const char* authID, const char* clientID, const char* uploadID,
                      const char* locationSpec, const char* name, int chunkSize,
                      const char* resolution, const uPhotoProperties* props, int checksum,
                      int size);
  ~uImageHeaderRequest() override;

  int GetRequestInfo(uRequestInfo* info) override;
  int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) override;

  char* mAuthID;
  char* mClientID;
  char* mUploadID;
  char* mLocationSpec;
  char* mName;
  int mChunkSize;
  char* mResolution;
  uPhotoProperties mProperties;
  int mChecksum;
  int mSize;
  int mNumParts;
};

#endif
