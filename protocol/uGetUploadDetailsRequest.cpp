/*
 * Builds the POST that asks for one upload's details, and copies the location and the
 * per-resolution part lists from the reply into four fields of the event.
 */
#include "protocol/uGetUploadDetailsRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetUploadDetailsRequest* uGetUploadDetailsRequest::NewInstance(const char* authID,
                                                                const char* uploadID) {
  return new uGetUploadDetailsRequest(authID, uploadID);
}

uGetUploadDetailsRequest::uGetUploadDetailsRequest(const char* authID, const char* uploadID)
    : uProtocolRequest(uUploadServiceEvent::GetUploadDetails),
      mAuthID(uCopyString(authID)),
      mUploadID(uCopyString(uploadID)) {}

uGetUploadDetailsRequest::~uGetUploadDetailsRequest() {
  delete[] mAuthID;
  delete[] mUploadID;
}

int uGetUploadDetailsRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "RetrieveUploadDetails";
  info->AddParameter("ProtocolVersion", "1.0");
  info->AddParameter("AuthenticationID", mAuthID);
  info->AddParameter("UploadID", mUploadID);
  return 0;
}

namespace {

// Releases the string a field holds and stores a copy of the new value in it, so each call leaves
// the event owning one string per field.
void Take(char** field, const char* value) {
  delete[] * field;
  *field = uCopyString(value);
}

}  // namespace

int uGetUploadDetailsRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  // All four fields are replaced on every reply, so nothing from an earlier reply survives, and
  // the request always succeeds.
  Take(&event->mLocationSpec, info->GetValue("Image.LocationSpec"));
  Take(&event->mRawParts, info->GetValue("Image.Raw.Parts"));
  Take(&event->mThumbnailParts, info->GetValue("Image.Thumbnail.Parts"));
  Take(&event->mScreenParts, info->GetValue("Image.Screen.Parts"));
  return 0;
}
