/*
 * Builds the call that lists unfinished uploads, and unpacks the reply's numbered fields into an
 * array of records on the event, one record per upload.
 */
#include "protocol/uGetOutstandingUploadsRequest.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetOutstandingUploadsRequest* uGetOutstandingUploadsRequest::NewInstance(const char* authID) {
  return new uGetOutstandingUploadsRequest(authID);
}

uGetOutstandingUploadsRequest::uGetOutstandingUploadsRequest(const char* authID)
    : uProtocolRequest(uUploadServiceEvent::GetOutstandingUploads), mAuthID(uCopyString(authID)) {}

uGetOutstandingUploadsRequest::~uGetOutstandingUploadsRequest() {
  delete[] mAuthID;
}

int uGetOutstandingUploadsRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "RetrieveOutstandingUploads";
  info->AddParameter("ProtocolVersion", "1.0");
  info->AddParameter("AuthenticationID", mAuthID);
  return 0;
}

int uGetOutstandingUploadsRequest::ProcessResponseInfo(uUploadServiceEvent* event,
                                                       uResponseInfo* info) {
  const char* count = info->GetValue("NumElements");
  // Without NumElements the event is left untouched and the call still succeeds.
  if (!count) return 0;
  // Text that strtol cannot read gives 0. The clamp below keeps the count between 0 and
  // kMaxRecords, so "-5" becomes 0 and "20000" becomes 10000.
  long n = strtol(count, nullptr, 10);
  if (n > kMaxRecords) n = kMaxRecords;
  if (n < 0) n = 0;

  delete[] event->mUploads;
  event->mUploads = nullptr;
  event->mNumUploads = (int)n;
  // With no records, mUploads stays null and mNumUploads is 0.
  if (n < 1) return 0;

  event->mUploads = new uUploadServiceEvent::OutstandingUpload[n];
  char name[64];
  // Record i reads the keys suffixed with its index, for example UploadID2, ServerID2, ClientID2
  // and HeaderDate2 for i = 2. The 64-byte name buffer holds any index below kMaxRecords.
  for (int i = 0; i < (int)n; i++) {
    uUploadServiceEvent::OutstandingUpload* record = &event->mUploads[i];
    snprintf(name, sizeof name, "UploadID%d", i);
    record->mUploadID = uCopyString(info->GetValue(name));
    snprintf(name, sizeof name, "ServerID%d", i);
    record->mServerID = uCopyString(info->GetValue(name));
    snprintf(name, sizeof name, "ClientID%d", i);
    record->mClientID = uCopyString(info->GetValue(name));
    snprintf(name, sizeof name, "HeaderDate%d", i);
    record->mHeaderDate = uCopyString(info->GetValue(name));
  }
  return 0;
}
