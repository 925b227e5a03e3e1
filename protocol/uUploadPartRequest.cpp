/*
 * Carries one part of an image. The constructor copies every string and the bytes. GetRequestInfo
 * sends them as one multipart request with the part's number, checksum and size. The answer adds
 * nothing beyond the common status fields, and the object frees all its copies when deleted.
 */
#include "protocol/uUploadPartRequest.h"

#include <cstring>

#include "protocol/uRequestInfo.h"
#include "util/uStringUtil.h"

uUploadPartRequest* uUploadPartRequest::NewInstance(const char* authID, const char* uploadID,
                                                    const char* resolution, int sequenceNum,
                                                    int checksum, const char* data, int length) {
  return new uUploadPartRequest(authID, uploadID, resolution, sequenceNum, checksum, data, length);
}

uUploadPartRequest::uUploadPartRequest(const char* authID, const char* uploadID,
                                       const char* resolution, int sequenceNum, int checksum,
                                       const char* data, int length)
    : uProtocolRequest(uUploadServiceEvent::UploadPart),
      mAuthID(uCopyString(authID)),
      mUploadID(uCopyString(uploadID)),
      mResolution(uCopyString(resolution)),
      mSequenceNum(sequenceNum),
      mChecksum(checksum),
      mData(nullptr),
      mLength(0) {
  // Null data, or a length of 0 or less, leaves no copy and a size of 0; the part is then sent
  // empty, and a length of -5 is reported as 0.
  if (data && length > 0) {
    mData = new char[length];
    memcpy(mData, data, length);
    mLength = length;
  }
}

uUploadPartRequest::~uUploadPartRequest() {
  delete[] mAuthID;
  delete[] mUploadID;
  delete[] mResolution;
  delete[] mData;
}

int uUploadPartRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "UploadPart";
  info->SetIsMime();
  info->MimeAppend("AuthenticationID", mAuthID);
  info->MimeAppend("Image.UploadID", mUploadID);
  info->MimeAppend("Image.Resolution", mResolution);
  info->MimeAppend("Image.SequenceNum", mSequenceNum);
  info->MimeAppend("Image.PartChecksum", mChecksum);
  // mLength rather than the length passed in, so the stated size always matches the bytes sent.
  info->MimeAppend("Image.PartSize", mLength);
  info->MimeAppend("Image.Data", mData, mLength);
  return 0;
}

// Nothing to read beyond Status and the error fields, which uProtocolRequest::ProcessResponse has
// already set on the event.
int uUploadPartRequest::ProcessResponseInfo(uUploadServiceEvent*, uResponseInfo*) {
  return 0;
}
