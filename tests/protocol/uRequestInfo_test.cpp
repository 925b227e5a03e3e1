/*
 * Checks byte for byte what the request builder produces: form-encoded parameters, the header
 * block and the empty line that ends it, multipart parts with their generated boundary, and whole
 * requests rendered by two protocol commands. Two helpers take the heap blocks handed back by
 * ToCString and GetRequestData, copy them with their explicit lengths so NUL bytes survive, and
 * free them with delete[]. Tests set and read the public fields mMethod, mPath, mBody and
 * mBoundary directly.
 */
#include "protocol/uRequestInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/uGetServerIDRequest.h"
#include "protocol/uUploadPartRequest.h"

namespace {

// The length written through the out-parameter, not a terminating NUL, bounds the copy, so bodies
// holding NUL bytes come through whole.
std::string Render(uRequestInfo& info) {
  int length = -1;
  char* block = info.ToCString(&length);
  std::string text(block, length);
  delete[] block;
  return text;
}

std::string RequestData(uProtocolRequest& request) {
  char* data = nullptr;
  int length = request.GetRequestData(&data);
  // A negative length marks a failed render; the check records it without stopping the test.
  EXPECT_GE(length, 0);
  std::string text(data, length);
  delete[] data;
  return text;
}

TEST(uRequestInfoTest, ServerIDRequestIsByteExact) {
  uGetServerIDRequest request;
  request.SetPartnerID("LMRL");
  request.SetPartnerSubID("ABO8");
  // The Content-Length is the body's size: "PartnerID=LMRL" is 14 bytes, "&" makes 15,
  // "PartnerSubID=" makes 28, "ABO8" makes 32.
  EXPECT_EQ(RequestData(request),
            "GET /ServerID HTTP/1.1\r\n"
            "Mime-Version: 1.0\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 32\r\n"
            "\r\n"
            "PartnerID=LMRL&PartnerSubID=ABO8");
}

TEST(uRequestInfoTest, FormParametersEncodeNamesAndValues) {
  uRequestInfo info;
  info.AddParameter("Image.ChunkSize", 32768);
  info.AddParameter("v", "a b&c");
  info.AddParameter("none", (const char*)nullptr);
  info.AddParameter("neg", -5);
  info.AddParameter("high", "\xe9~");
  // Traced: '.' becomes %2e, space %20, '&' %26, a null value an empty one, the '-' of -5 becomes
  // %2d, byte 0xe9 becomes %e9 and '~' becomes %7e, all in lowercase hex, while letters and digits
  // pass as they are.
  EXPECT_EQ(std::string(info.mBody.mData, info.mBody.mLength),
            "Image%2eChunkSize=32768&v=a%20b%26c&none=&neg=%2d5&high=%e9%7e");
}

TEST(uRequestInfoTest, EmptyBodyStillEndsWithTheEmptyLine) {
  uRequestInfo info;
  info.mMethod = gPOSTMethod;
  info.mPath = "X";
  // With neither headers nor body the request still ends with the empty line; an added header goes
  // between the request line and that line.
  EXPECT_EQ(Render(info), "POST /X HTTP/1.1\r\n\r\n");
  info.AddHeader("A: 1");
  EXPECT_EQ(Render(info), "POST /X HTTP/1.1\r\nA: 1\r\n\r\n");
}

TEST(uRequestInfoTest, MultipartPartsAreByteExactAndKeepNulBytes) {
  uRequestInfo info;
  info.mMethod = gPOSTMethod;
  info.mPath = "UploadPart";
  info.SetIsMime();
  ASSERT_NE(info.mBoundary, nullptr);
  std::string b = info.mBoundary;
  // The boundary is 40 characters: 15 dashes followed by 25 letters and digits.
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(b.substr(0, 15), std::string(15, '-'));
  EXPECT_EQ(
      b.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 15),
      std::string::npos);

  info.MimeAppend("Text.Field", "a b&c");
  info.MimeAppend("Num", -7);
  // Parts given an explicit length are typed image/jpeg with filename "none" and keep their NUL
  // bytes; string and integer parts are typed text/plain.
  info.MimeAppend("Image.Data", "x\0y\0", 4);
  info.MimeAppend("Empty", "", 0);
  const std::string textHead = "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n";
  const std::string dataHead = " filename=\"none\"\r\nContent-Type: image/jpeg\r\n\r\n";
  // Each part is boundary, disposition, type header, empty line, value and CRLF; appending parts
  // writes no closing boundary.
  std::string expected = b + "\r\nContent-Disposition:form-data; name=\"Text.Field\"" + textHead +
                         "a b&c\r\n" + b + "\r\nContent-Disposition:form-data; name=\"Num\"" +
                         textHead + "-7\r\n" + b +
                         "\r\nContent-Disposition:form-data; name=\"Image.Data\"" + dataHead +
                         std::string("x\0y\0", 4) + "\r\n" + b +
                         "\r\nContent-Disposition:form-data; name=\"Empty\"" + dataHead + "\r\n";
  EXPECT_EQ(std::string(info.mBody.mData, info.mBody.mLength), expected);
  std::string rendered = Render(info);
  // No headers were added, so the multipart body follows the empty line at once.
  EXPECT_EQ(rendered, "POST /UploadPart HTTP/1.1\r\n\r\n" + expected);
}

// The whole multipart request as the upload-part command renders it: the closing line is
// the bare boundary and the partner fields follow it form-encoded.
TEST(uRequestInfoTest, MultipartRequestAssembly) {
  const char data[] = {'\0', '\x01', '\xff', '\0'};
  uUploadPartRequest request("AUTH", "U1000.UPD", "Raw", 2, -5, data, 4);
  request.SetPartnerID("LMRL");
  request.SetPartnerSubID("AB.8");
  std::string text = RequestData(request);

  const std::string typeHeader = "Content-Type: multipart/form-data; boundary=\"";
  size_t at = text.find(typeHeader);
  ASSERT_NE(at, std::string::npos);
  // The boundary is read back from the Content-Type header, since each request generates its own.
  std::string b = text.substr(at + typeHeader.size(), 40);
  size_t headerEnd = text.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos);
  std::string body = text.substr(headerEnd + 4);
  // Content-Length must equal the bytes after the empty line, so the header block is checked
  // against the body actually sent.
  EXPECT_EQ(text.substr(0, headerEnd + 4),
            "POST /UploadPart HTTP/1.1\r\nMime-Version: 1.0\r\n" + typeHeader + b +
                "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");

  auto text_part = [&](const std::string& name, const std::string& value) {
    return b + "\r\nContent-Disposition:form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n" + value + "\r\n";
  };
  // In multipart parts numbers stay as plain decimal text, -5 as "-5", while the trailing partner
  // fields are form-encoded, '.' as %2e. The closing line is the bare boundary, followed by those
  // fields, each led by '&'.
  std::string expected =
      text_part("AuthenticationID", "AUTH") + text_part("Image.UploadID", "U1000.UPD") +
      text_part("Image.Resolution", "Raw") + text_part("Image.SequenceNum", "2") +
      text_part("Image.PartChecksum", "-5") + text_part("Image.PartSize", "4") + b +
      "\r\nContent-Disposition:form-data; name=\"Image.Data\" " +
      "filename=\"none\"\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(data, 4) + "\r\n" + b +
      "\r\n" + "&PartnerID=LMRL&PartnerSubID=AB%2e8";
  EXPECT_EQ(body, expected);
  // No delimiter adds a "--" prefix to the boundary.
  EXPECT_EQ(text.find("--" + b), std::string::npos);
}

}  // namespace
