/*
 * Builds the POST that asks for a web page's path, and stores the returned Path as the event's
 * result. The page name is always sent; the authentication id and the album name are sent only
 * when given.
 */
#include "protocol/uGetPartnerPathRequest.h"

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uGetPartnerPathRequest* uGetPartnerPathRequest::NewInstance(const char* page, const char* authID,
                                                            const char* albumName) {
  return new uGetPartnerPathRequest(page, authID, albumName);
}

uGetPartnerPathRequest::uGetPartnerPathRequest(const char* page, const char* authID,
                                               const char* albumName)
    : uProtocolRequest(uUploadServiceEvent::GetPartnerPath),
      mPage(uCopyString(page)),
      mAuthID(uCopyString(authID)),
      mAlbumName(uCopyString(albumName)) {}

uGetPartnerPathRequest::~uGetPartnerPathRequest() {
  delete[] mPage;
  delete[] mAuthID;
  delete[] mAlbumName;
}

int uGetPartnerPathRequest::GetRequestInfo(uRequestInfo* info) {
  info->mMethod = gPOSTMethod;
  info->mPath = "GetPartnerPath";
  info->AddParameter("Page", mPage);
  // A null authentication id or album name leaves its parameter out of the request instead of
  // sending it empty.
  if (mAuthID) info->AddParameter("AuthenticationID", mAuthID);
  if (mAlbumName) info->AddParameter("AlbumName", mAlbumName);
  return 0;
}

int uGetPartnerPathRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  // This request never fails: the old result is replaced even when the reply has no Path.
  delete[] event->mResult;
  event->mResult = uCopyString(info->GetValue("Path"));
  return 0;
}
