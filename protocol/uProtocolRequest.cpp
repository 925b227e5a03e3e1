/*
 * Turns a protocol command into a complete HTTP request, and its answer into an event.
 * GetRequestData asks the subclass for the method, path and parameters. It then adds the MIME
 * version, the content type, the partner fields and the body length before rendering.
 * ProcessResponse parses the body once, applies the shared status and error convention to the
 * event, and hands the same parsed pairs to the subclass.
 */
#include "protocol/uProtocolRequest.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

uProtocolRequest::uProtocolRequest(uUploadServiceEvent::EventType type)
    : mNext(nullptr), mPrev(nullptr), mType(type), mPartnerID(nullptr), mPartnerSubID(nullptr) {}

uProtocolRequest::~uProtocolRequest() {
  delete[] mPartnerID;
  delete[] mPartnerSubID;
}

// Frees the old copy before copying, so the setter can be called repeatedly; the request owns the
// result.
void uProtocolRequest::SetPartnerID(const char* id) {
  delete[] mPartnerID;
  mPartnerID = uCopyString(id);
}

void uProtocolRequest::SetPartnerSubID(const char* id) {
  delete[] mPartnerSubID;
  mPartnerSubID = uCopyString(id);
}

int uProtocolRequest::GetRequestData(char** data) {
  uRequestInfo info;
  int result = GetRequestInfo(&info);
  if (result < 0) return result;

  info.AddHeader("Mime-Version: 1.0");
  if (info.mIsMime) {
    // snprintf cuts an overlong boundary line at 999 bytes rather than overflowing the buffer.
    char header[1000];
    snprintf(header, sizeof header, "Content-Type: multipart/form-data; boundary=\"%s\"",
             info.mBoundary ? info.mBoundary : "");
    info.AddHeader(header);
    // The closing delimiter line; the partner fields follow it form-encoded.
    if (info.mBoundary) info.mBody.Append(info.mBoundary, 0);
    info.mBody.Append("\r\n", 2);
  } else {
    info.AddHeader("Content-Type: application/x-www-form-urlencoded");
  }
  // In multipart mode the body already ends with the boundary line, so these form fields follow it
  // after an "&".
  info.AddParameter("PartnerID", mPartnerID);
  info.AddParameter("PartnerSubID", mPartnerSubID);

  // Measured last, after the partner fields, so that the length counts them.
  char header[100];
  snprintf(header, sizeof header, "Content-Length: %d", info.mBody.mLength);
  info.AddHeader(header);

  int length = 0;
  *data = info.ToCString(&length);
  return length;
}

namespace {

// Decimal text to int, clamped rather than overflowing; text that is not a number reads 0.
int ReadInt(const char* text) {
  if (!text) return 0;
  errno = 0;
  // strtol stops at the first non-digit, so "12abc" reads 12; with a 64-bit long, "3000000000" is
  // clamped to INT_MAX.
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

}  // namespace

int uProtocolRequest::ProcessResponse(uUploadServiceEvent* event, char* body) {
  uResponseInfo info;
  info.Parse(body);

  const char* status = info.GetValue("Status");
  if (!status) return -1;

  event->mType = mType;
  delete[] event->mStatus;
  event->mStatus = uCopyString(status);
  // Any status other than "ok", compared without regard to case, marks the event failed; for
  // example, "Err" gives 1.
  event->mFailed = strcasecmp(status, "ok") == 0 ? 0 : 1;

  if (strcasecmp(status, "err") == 0) {
    const char* code = info.GetValue("ErrCode");
    if (code) {
      event->mErrCode = ReadInt(code);
      delete[] event->mErrMsg;
      event->mErrMsg = uCopyString(info.GetValue("ErrMsg"));
    }
  }
  // Reached for failed statuses too, so subclasses see the parsed pairs either way; its result is
  // returned as is.
  return ProcessResponseInfo(event, &info);
}
