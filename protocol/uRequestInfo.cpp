/*
 * Builds a request in two growable buffers, headers and body, and joins them behind a request
 * line. The body is either form fields joined by "&" or multipart parts, each led by the boundary
 * that SetIsMime creates. SetIsMime must therefore come before any MimeAppend. Each piece is
 * appended by copy, and the rendered block belongs to the caller.
 */
#include "protocol/uRequestInfo.h"

#include <cstdio>
#include <cstring>

#include "util/uStringUtil.h"

const char* const gGETMethod = "GET";
const char* const gPOSTMethod = "POST";

namespace {

// uGrowBuf::Append takes a count of 0 to mean "up to the NUL", so empty pieces must not
// reach it.
void AppendBytes(uGrowBuf* buf, const char* bytes, int count) {
  if (bytes && count > 0) buf->Append(bytes, count);
}

void AppendText(uGrowBuf* buf, const char* text) {
  if (text) AppendBytes(buf, text, (int)strlen(text));
}

void AppendEncoded(uGrowBuf* buf, const char* text) {
  char* encoded = uURLEncode(text ? text : "");
  AppendText(buf, encoded);
  delete[] encoded;
}

}  // namespace

uRequestInfo::uRequestInfo() : mMethod(nullptr), mPath(nullptr), mBoundary(nullptr), mIsMime(0) {}

uRequestInfo::~uRequestInfo() {
  delete[] mBoundary;
}

void uRequestInfo::SetIsMime() {
  mIsMime = 1;
  delete[] mBoundary;
  // Replaces any earlier boundary, so calling this twice after parts were added would leave those
  // parts with a different boundary.
  mBoundary = uGenerateMimeBoundary();
}

void uRequestInfo::AddHeader(const char* line) {
  AppendText(&mHeaders, line);
  AppendBytes(&mHeaders, "\r\n", 2);
}

void uRequestInfo::AddParameter(const char* name, const char* value) {
  // The separator goes in only once something is in the body, so the first field has none.
  if (mBody.mLength > 0) AppendBytes(&mBody, "&", 1);
  AppendEncoded(&mBody, name);
  AppendBytes(&mBody, "=", 1);
  AppendEncoded(&mBody, value);
}

void uRequestInfo::AddParameter(const char* name, int value) {
  char text[32];
  // 32 bytes hold any int in decimal with its sign; for example, -2147483648 takes 11 characters.
  snprintf(text, sizeof text, "%d", value);
  AddParameter(name, text);
}

void uRequestInfo::MimeAppend(const char* name, const char* value) {
  AppendText(&mBody, mBoundary);
  AppendText(&mBody, "\r\nContent-Disposition:form-data; name=\"");
  AppendText(&mBody, name);
  AppendText(&mBody, "\"\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n");
  AppendText(&mBody, value);
  AppendBytes(&mBody, "\r\n", 2);
}

void uRequestInfo::MimeAppend(const char* name, int value) {
  char text[32];
  snprintf(text, sizeof text, "%d", value);
  MimeAppend(name, text);
}

void uRequestInfo::MimeAppend(const char* name, const char* data, int length) {
  AppendText(&mBody, mBoundary);
  AppendText(&mBody, "\r\nContent-Disposition:form-data; name=\"");
  AppendText(&mBody, name);
  // Declared as a JPEG with a fixed file name whatever the bytes are; AppendBytes copies by count,
  // so NUL bytes in the data are kept.
  AppendText(&mBody, "\" filename=\"none\"\r\nContent-Type: image/jpeg\r\n\r\n");
  AppendBytes(&mBody, data, length);
  AppendBytes(&mBody, "\r\n", 2);
}

char* uRequestInfo::ToCString(int* length) {
  char line[1000];
  int lineLength = snprintf(line, sizeof line, "%s /%s HTTP/1.1\r\n", mMethod ? mMethod : "",
                            mPath ? mPath : "");
  // A negative snprintf result counts as nothing, and a truncated line as its 999 stored bytes, so
  // the memcpy below never reads past `line`.
  if (lineLength < 0) lineLength = 0;
  if (lineLength >= (int)sizeof line) lineLength = (int)sizeof line - 1;

  // The 2 is the empty CR LF line that ends the headers; for example, a 30-byte request line, 50
  // bytes of headers and 20 of body make 102.
  int total = lineLength + mHeaders.mLength + 2 + mBody.mLength;
  // One byte more for the trailing NUL, which *length does not count.
  char* block = new char[total + 1];
  char* out = block;
  memcpy(out, line, lineLength);
  out += lineLength;
  if (mHeaders.mLength > 0) memcpy(out, mHeaders.mData, mHeaders.mLength);
  out += mHeaders.mLength;
  *out++ = '\r';
  *out++ = '\n';
  if (mBody.mLength > 0) memcpy(out, mBody.mData, mBody.mLength);
  out += mBody.mLength;
  *out = 0;
  *length = total;
  return block;
}
