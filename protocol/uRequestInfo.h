#ifndef SENDRIFT_PROTOCOL_UREQUESTINFO_H
#define SENDRIFT_PROTOCOL_UREQUESTINFO_H

#include "util/uGrowBuf.h"

// The two request methods the commands use; they assign these pointers to mMethod.
extern const char* const gGETMethod;
extern const char* const gPOSTMethod;

// One rendering of a protocol request: method, command name, header lines and a form or
// multipart body. The commands fill it; uProtocolRequest::GetRequestData adds the fixed
// headers and the partner fields and renders it.
class uRequestInfo {
 public:
  uRequestInfo();
  ~uRequestInfo();
  uRequestInfo(const uRequestInfo&) = delete;
  uRequestInfo& operator=(const uRequestInfo&) = delete;

  // Switches to multipart encoding with a fresh boundary.
  void SetIsMime();
  // Appends `line` and CR LF to the headers.
  void AddHeader(const char* line);
  // Form encoding: "&" between fields, name and value URL-encoded; null renders as empty.
  void AddParameter(const char* name, const char* value);
  void AddParameter(const char* name, int value);
  // Multipart encoding: one text part (value sent as is) or one data part of `length`
  // bytes, which may hold NUL bytes or be empty.
  void MimeAppend(const char* name, const char* value);
  void MimeAppend(const char* name, int value);
  void MimeAppend(const char* name, const char* data, int length);
  // The whole request as a new array owned by the caller; its length goes to *length. The
  // block is not NUL-terminated in any useful sense: always handle it by length.
  char* ToCString(int* length);

  const char* mMethod;
  const char* mPath;
  uGrowBuf mHeaders;
  uGrowBuf mBody;
  char* mBoundary;
  int mIsMime;
};

#endif
