/*
 * Tests the protocol request classes: the HTTP request line and url-encoded parameters each
 * command renders, how ProcessResponse turns a "Key=value" response body into an
 * uUploadServiceEvent, the Adler-32 checksum, and the image header and upload part requests.
 * Render and Params are the shared helpers. Render fixes the partner fields and splits the
 * rendered text into request line and body. Params then strips those fields so cases compare only
 * the command's own parameters. Response bodies are copied into a std::string so ProcessResponse
 * gets a writable char buffer through &body[0].
 */
#include "protocol/uProtocolRequest.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "protocol/uAdler32Checksum.h"
#include "protocol/uCancelUploadRequest.h"
#include "protocol/uGetAuthenticationIDRequest.h"
#include "protocol/uGetClientIDRequest.h"
#include "protocol/uGetCurrentVersionRequest.h"
#include "protocol/uGetOutstandingUploadsRequest.h"
#include "protocol/uGetPartnerPathRequest.h"
#include "protocol/uGetServerIDRequest.h"
#include "protocol/uGetUploadDetailsRequest.h"
#include "protocol/uGetUploadIDBlockRequest.h"
#include "protocol/uImageHeaderRequest.h"
#include "protocol/uUploadPartRequest.h"
#include "tests/support/TestSupport.h"
#include "util/uPhotoProperties.h"

namespace {

typedef uUploadServiceEvent Ev;

struct Wire {
  std::string line;  // request line without CR LF
  std::string body;
};

// Setting the partner IDs first makes every body end with a known partner suffix for Params to
// find. A negative length means the request could not be rendered; an empty Wire comes back and
// nothing is freed. Otherwise the caller owns the returned buffer and frees it with delete[].
Wire Render(uProtocolRequest* request) {
  request->SetPartnerID("P");
  request->SetPartnerSubID("S");
  char* data = nullptr;
  int length = request->GetRequestData(&data);
  Wire wire;
  if (length < 0) return wire;
  std::string text(data, length);
  delete[] data;
  // The request line is everything before the first CR LF. The body starts after the first blank
  // line, which ends the headers.
  wire.line = text.substr(0, text.find("\r\n"));
  wire.body = text.substr(text.find("\r\n\r\n") + 4);
  return wire;
}

// Body without the partner fields that every request ends with.
std::string Params(uProtocolRequest* request) {
  std::string body = Render(request).body;
  // rfind takes the last occurrence, the suffix every request ends with. For a command with no
  // parameters the body is exactly that suffix, so erasing it leaves "". The EXPECT_NE marks the
  // test failed, and the fallback still returns the whole body.
  size_t at = body.rfind("PartnerID=P&PartnerSubID=S");
  EXPECT_NE(at, std::string::npos) << body;
  if (at == std::string::npos) return body;
  body.erase(at);
  if (!body.empty() && body.back() == '&') body.pop_back();
  return body;
}

// The expectations show punctuation such as '-', '.', '@' and space sent as lowercase hex escapes
// ("C%2d7", "a%40b%2ec", "p%20w"). A null client ID and an empty one both send no parameter at
// all.
TEST(uProtocolRequestTest, CommandsSendTheirMethodNameAndParameters) {
  struct Case {
    uProtocolRequest* request;
    Ev::EventType type;
    const char* line;
    const char* params;
  } cases[] = {
      {new uGetClientIDRequest(nullptr), Ev::GetClientID, "GET /ClientID HTTP/1.1", ""},
      {new uGetClientIDRequest(""), Ev::GetClientID, "GET /ClientID HTTP/1.1", ""},
      {new uGetClientIDRequest("C-7"), Ev::GetClientID, "GET /ClientID HTTP/1.1", "ClientID=C%2d7"},
      {new uGetAuthenticationIDRequest("a@b.c", "p w"), Ev::GetAuthenticationID,
       "POST /GetAuthenticationID HTTP/1.1", "EmailID=a%40b%2ec&Password=p%20w"},
      {new uGetCurrentVersionRequest("linux"), Ev::GetCurrentVersion,
       "POST /CurrentVersion HTTP/1.1", "ClientType=linux"},
      {new uGetOutstandingUploadsRequest("A1"), Ev::GetOutstandingUploads,
       "POST /RetrieveOutstandingUploads HTTP/1.1", "ProtocolVersion=1%2e0&AuthenticationID=A1"},
      {new uGetPartnerPathRequest("SignUp", nullptr, nullptr), Ev::GetPartnerPath,
       "POST /GetPartnerPath HTTP/1.1", "Page=SignUp"},
      {new uGetPartnerPathRequest("UploadedPhotos", "A1", nullptr), Ev::GetPartnerPath,
       "POST /GetPartnerPath HTTP/1.1", "Page=UploadedPhotos&AuthenticationID=A1"},
      {new uGetPartnerPathRequest("UploadedPhotos", "A1", "My Trip"), Ev::GetPartnerPath,
       "POST /GetPartnerPath HTTP/1.1",
       "Page=UploadedPhotos&AuthenticationID=A1&AlbumName=My%20Trip"},
      {new uGetUploadDetailsRequest("A1", "U1"), Ev::GetUploadDetails,
       "POST /RetrieveUploadDetails HTTP/1.1",
       "ProtocolVersion=1%2e0&AuthenticationID=A1&UploadID=U1"},
      {new uGetUploadIDBlockRequest("A1", "C1"), Ev::GetUploadIDBlock,
       "POST /UploadIDBlock HTTP/1.1", "AuthenticationID=A1&ClientID=C1"},
      {new uGetServerIDRequest(), Ev::GetServerID, "GET /ServerID HTTP/1.1", ""},
      {new uCancelUploadRequest("A1", "U1"), Ev::CancelUpload, "POST /CancelUpload HTTP/1.1",
       "AuthenticationID=A1&Image%2eUploadID=U1"},
  };
  // Each case's request was allocated with new, and the unique_ptr frees it at the end of the
  // iteration. SCOPED_TRACE labels any failure with the expected request line.
  for (auto& c : cases) {
    std::unique_ptr<uProtocolRequest> owner(c.request);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.request->GetType(), c.type);
    EXPECT_EQ(Render(c.request).line, c.line);
    EXPECT_EQ(Params(c.request), c.params);
  }
}

// The static NewInstance factories are checked against direct construction by comparing the
// rendered bodies.
TEST(uProtocolRequestTest, NewInstanceMakesTheSameRequest) {
  std::unique_ptr<uProtocolRequest> a(uGetPartnerPathRequest::NewInstance("Home", "A", "B"));
  std::unique_ptr<uProtocolRequest> b(new uGetPartnerPathRequest("Home", "A", "B"));
  EXPECT_EQ(Render(a.get()).body, Render(b.get()).body);
  std::unique_ptr<uProtocolRequest> c(uGetServerIDRequest::NewInstance());
  EXPECT_EQ(c->GetType(), Ev::GetServerID);
}

// ---- Status convention

TEST(uProtocolRequestTest, StatusConvention) {
  // Traced by the cases: a lowercase "ok" status is not a failure, yet GetServerID still returns
  // -1 without a ServerID line. "err" and "ERR" both fail, so that match ignores case. "failed"
  // also fails, but its ErrCode and ErrMsg are not read. An ErrCode too large for an int is
  // clamped to 2147483647.
  struct Case {
    const char* body;
    int result;
    Ev::EventType type;
    int failed;
    const char* status;
    int errCode;
    const char* errMsg;
    const char* value;
  } cases[] = {
      {"Status=OK\nServerID=h\n", 0, Ev::GetServerID, 0, "OK", 0, nullptr, "h"},
      {"Status=ok\n", -1, Ev::GetServerID, 0, "ok", 0, nullptr, nullptr},
      {"Status=err\n", -1, Ev::GetServerID, 1, "err", 0, nullptr, nullptr},
      {"Status=ERR\nErrCode=31\nErrMsg=Login refused\n", -1, Ev::GetServerID, 1, "ERR", 31,
       "Login refused", nullptr},
      {"Status=err\nErrCode=19\n", -1, Ev::GetServerID, 1, "err", 19, nullptr, nullptr},
      {"Status=failed\nErrCode=5\nErrMsg=x\n", -1, Ev::GetServerID, 1, "failed", 0, nullptr,
       nullptr},
      {"Status=err\nErrCode=99999999999\n", -1, Ev::GetServerID, 1, "err", 2147483647, nullptr,
       nullptr},
      // No status: the event keeps its initial contents.
      {"ServerID=h\n", -1, Ev::GetCurrentVersion, 0, nullptr, 0, nullptr, nullptr},
      {"", -1, Ev::GetCurrentVersion, 0, nullptr, 0, nullptr, nullptr},
  };
  // A fresh request and event per case keep one case's parsed fields from carrying into the next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    uGetServerIDRequest request;
    Ev event;
    std::string body = c.body;
    EXPECT_EQ(request.ProcessResponse(&event, &body[0]), c.result);
    EXPECT_EQ(event.mType, c.type);
    EXPECT_EQ(event.mFailed, c.failed);
    EXPECT_STREQ(event.mStatus, c.status);
    EXPECT_EQ(event.mErrCode, c.errCode);
    EXPECT_STREQ(event.mErrMsg, c.errMsg);
    EXPECT_STREQ(event.mResult, c.value);
  }
}

// A missing result line fails only some commands. ClientID and UploadIDBlock return -1, while
// CurrentVersion and PartnerPath still return 0 with a null result. The lowercase "serverid" key
// is accepted. UploadPart and CancelUpload report success without any result value.
TEST(uProtocolRequestTest, EachCommandReadsItsResult) {
  struct Case {
    uProtocolRequest* request;
    const char* body;
    int result;
    const char* value;
  } cases[] = {
      {new uGetClientIDRequest(nullptr), "Status=ok\nClientID=77\n", 0, "77"},
      {new uGetClientIDRequest(nullptr), "Status=ok\n", -1, nullptr},
      {new uGetAuthenticationIDRequest("e", "p"), "Status=ok\nAuthenticationID=A\n", 0, "A"},
      {new uGetAuthenticationIDRequest("e", "p"), "Status=err\nErrCode=31\n", -1, nullptr},
      {new uGetCurrentVersionRequest("t"), "Status=ok\nVersionSpec=1.0\n", 0, "1.0"},
      {new uGetCurrentVersionRequest("t"), "Status=ok\n", 0, nullptr},
      {new uGetPartnerPathRequest("SignUp", nullptr, nullptr), "Status=ok\nPath=/signup\n", 0,
       "/signup"},
      {new uGetPartnerPathRequest("SignUp", nullptr, nullptr), "Status=ok\n", 0, nullptr},
      {new uGetUploadIDBlockRequest("a", "c"), "Status=ok\nUploadIDBlock=U12\n", 0, "U12"},
      {new uGetUploadIDBlockRequest("a", "c"), "Status=ok\n", -1, nullptr},
      {new uGetServerIDRequest(), "Status=ok\nserverid=h:81\n", 0, "h:81"},
      {new uImageHeaderRequest("a", "c", "u", "l", "n", 10, "Raw", nullptr, 0, 0),
       "Status=ok\nServer=s\n", 0, "s"},
      {new uUploadPartRequest("a", "u", "Raw", 1, 0, "x", 1), "Status=ok\nReceived=1\n", 0,
       nullptr},
      {new uCancelUploadRequest("a", "u"), "Status=ok\nCancelled=1\n", 0, nullptr},
  };
  for (auto& c : cases) {
    std::unique_ptr<uProtocolRequest> owner(c.request);
    // TypeToString returns a C string, so it is wrapped in std::string before concatenating.
    SCOPED_TRACE(Ev::TypeToString(c.request->GetType()) + std::string(" ") + c.body);
    Ev event;
    std::string body = c.body;
    EXPECT_EQ(c.request->ProcessResponse(&event, &body[0]), c.result);
    EXPECT_EQ(event.mType, c.request->GetType());
    EXPECT_STREQ(event.mResult, c.value);
  }
}

// Records are read from keys suffixed with their index, 0 to NumElements-1. Fields a record lacks
// stay null rather than failing the response. The same request object parses every body below.
TEST(uProtocolRequestTest, OutstandingUploadRecords) {
  uGetOutstandingUploadsRequest request("A");
  {
    Ev event;
    std::string body =
        "Status=ok\nNumElements=2\nUploadID0=U0\nUploadID1=U1\nServerID0=S0\n"
        "ClientID0=C0\nHeaderDate0=D0\n";
    EXPECT_EQ(request.ProcessResponse(&event, &body[0]), 0);
    ASSERT_EQ(event.mNumUploads, 2);
    ASSERT_NE(event.mUploads, nullptr);
    EXPECT_STREQ(event.mUploads[0].mUploadID, "U0");
    EXPECT_STREQ(event.mUploads[0].mServerID, "S0");
    EXPECT_STREQ(event.mUploads[0].mClientID, "C0");
    EXPECT_STREQ(event.mUploads[0].mHeaderDate, "D0");
    EXPECT_STREQ(event.mUploads[1].mUploadID, "U1");
    EXPECT_EQ(event.mUploads[1].mServerID, nullptr);
    EXPECT_EQ(event.mUploads[1].mClientID, nullptr);
    EXPECT_EQ(event.mUploads[1].mHeaderDate, nullptr);
  }
  // A zero, missing or negative count all succeed with no records and a null array.
  const char* empty[] = {"Status=ok\nNumElements=0\n", "Status=ok\n",
                         "Status=ok\nNumElements=-4\n"};
  for (const char* text : empty) {
    SCOPED_TRACE(text);
    Ev event;
    std::string body = text;
    EXPECT_EQ(request.ProcessResponse(&event, &body[0]), 0);
    EXPECT_EQ(event.mNumUploads, 0);
    EXPECT_EQ(event.mUploads, nullptr);
  }
  {
    // A count the body cannot back is not turned into a giant allocation.
    Ev event;
    // The huge count is clamped to kMaxRecords instead of being allocated as given.
    std::string body = "Status=ok\nNumElements=2000000000\n";
    EXPECT_EQ(request.ProcessResponse(&event, &body[0]), 0);
    EXPECT_EQ(event.mNumUploads, uGetOutstandingUploadsRequest::kMaxRecords);
  }
}

// Part counts are kept as the strings sent; "0" stays "0". A kind absent from the body leaves its
// field null.
TEST(uProtocolRequestTest, UploadDetails) {
  uGetUploadDetailsRequest request("A", "U");
  Ev event;
  std::string body =
      "Status=ok\nImage.LocationSpec=/p/a.jpg\nImage.Raw.Parts=3\nImage.Screen.Parts=0\n";
  EXPECT_EQ(request.ProcessResponse(&event, &body[0]), 0);
  EXPECT_EQ(event.mType, Ev::GetUploadDetails);
  EXPECT_STREQ(event.mLocationSpec, "/p/a.jpg");
  EXPECT_STREQ(event.mRawParts, "3");
  EXPECT_EQ(event.mThumbnailParts, nullptr);
  EXPECT_STREQ(event.mScreenParts, "0");
}

// Names follow the enum order 0 to 11. Any value outside that range, including negatives, is
// formatted with its number.
TEST(uProtocolRequestTest, TypeNames) {
  const char* names[] = {
      "GetClientID",    "GetAuthenticationID", "GetCurrentVersion", "GetOutstandingUploads",
      "GetPartnerPath", "GetUploadDetails",    "GetUploadIDBlock",  "GetServerID",
      "ImageHeader",    "UploadPart",          "CancelUpload",      "ServerMalfunction"};
  for (int i = 0; i < 12; i++) EXPECT_STREQ(Ev::TypeToString((Ev::EventType)i), names[i]);
  EXPECT_STREQ(Ev::TypeToString((Ev::EventType)12), "(unknown uUploadServiceEvent type: 12)");
  EXPECT_STREQ(Ev::TypeToString((Ev::EventType)-1), "(unknown uUploadServiceEvent type: -1)");
}

// ---- Checksum

unsigned Checksum(const std::string& data) {
  // Each call uses a new checksum object and a single Update over the whole string.
  uAdler32Checksum sum;
  sum.Update(data.data(), (int)data.size());
  return sum.GetChecksum();
}

// The 300-byte value reinterpreted as int is the negative checksum the image header test sends.
// Zero and negative lengths leave the checksum at its starting value of 1.
TEST(uAdler32ChecksumTest, Vectors) {
  EXPECT_EQ(Checksum(""), 1u);
  EXPECT_EQ(Checksum("abc"), 38600999u);
  EXPECT_EQ(Checksum(std::string(256, '\xff')), 0x0080FF01u);
  unsigned value = Checksum(std::string(300, '\xff'));
  EXPECT_EQ(value, 0xAECE2AD5u);
  EXPECT_EQ((int)value, -1362220331);
  uAdler32Checksum sum;
  sum.Update("abc", 0);
  sum.Update("abc", -3);
  EXPECT_EQ(sum.GetChecksum(), 1u);
}

TEST(uAdler32ChecksumTest, BlocksRestartWithEveryUpdate) {
  std::string data(100000, 0);
  unsigned seed = 7;
  // A linear congruential generator fills the buffer. Bits above the low 16 of each state are
  // truncated to a char, so the data is repeatable.
  for (auto& c : data) c = (char)((seed = seed * 1103515245 + 12345) >> 16);
  unsigned whole = Checksum(data);

  // Pieces of 32768 match a single Update over the whole buffer.
  uAdler32Checksum pieces;  // as the whole-file checksum is fed: 32768 at a time
  for (size_t at = 0; at < data.size(); at += 32768)
    pieces.Update(data.data() + at, (int)std::min<size_t>(32768, data.size() - at));
  EXPECT_EQ(pieces.GetChecksum(), whole);

  // Blocks restart with each call: pieces that are not multiples of 256 can give another
  // value once the 16-bit sums overflow inside a block.
  std::string ff(1000, '\xff');
  uAdler32Checksum odd;
  for (size_t at = 0; at < ff.size(); at += 257)
    odd.Update(ff.data() + at, (int)std::min<size_t>(257, ff.size() - at));
  EXPECT_EQ(Checksum(ff), 0x74D4E419u);
  EXPECT_EQ(odd.GetChecksum(), 0x915DE428u);
}

// ---- Image header and upload part

std::vector<std::string> Split(const std::string& body) {
  // Splits at every '&' and keeps empty fields. The last field runs from the final '&' to the end,
  // or is the whole string when there is none.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t amp = body.find('&', start);
    fields.push_back(body.substr(start, amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return fields;
}

// Builds a "Raw" image header with fixed IDs and names. Only the size, checksum, chunk size and
// properties vary, and the body comes back without the partner fields.
std::string Header(const uPhotoProperties* props, int size = 70000, int checksum = 5,
                   int chunk = 32768) {
  uImageHeaderRequest request("A", "C", "U000.UPD", "/home/u/a b.jpg", "a b.jpg", chunk, "Raw",
                              props, checksum, size);
  return Params(&request);
}

TEST(uImageHeaderRequestTest, DefaultPropertiesSendOnlyTheFixedFields) {
  // With no properties exactly 11 fields are sent. NumParts is 70000 / 32768 rounded up: 2.14
  // becomes 3.
  std::vector<std::string> fields = Split(Header(nullptr, 70000, -1362220331));
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(fields[0], "ProtocolVersion=1%2e0");
  EXPECT_EQ(fields[1], "AuthenticationID=A");
  EXPECT_EQ(fields[2], "ClientID=C");
  EXPECT_EQ(fields[3], "Image%2eUploadID=U000%2eUPD");
  EXPECT_EQ(fields[4], "Image%2eLocationSpec=%2fhome%2fu%2fa%20b%2ejpg");
  EXPECT_EQ(fields[5], "Image%2eChunkSize=32768");
  EXPECT_EQ(fields[6], "Image%2eName=a%20b%2ejpg");
  EXPECT_EQ(fields[7].substr(0, 19), "Image%2eUploadTime=");
  EXPECT_EQ(fields[8], "Image%2eRaw%2eNumParts=3");
  // The signed checksum keeps its minus sign, escaped as %2d.
  EXPECT_EQ(fields[9], "Image%2eRaw%2eChecksum=%2d1362220331");
  EXPECT_EQ(fields[10], "Image%2eRaw%2eSize=70000");

  // UTC, taken when rendered: "%04d-%02d-%02d %02d:%02d:%02dZ".
  std::string stamp = fields[7].substr(19);
  // The pattern matches the escaped stamp: "-" as %2d, space as %20 and ":" as %3a.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stamp, m,
                               std::regex("(\\d{4})%2d(\\d\\d)%2d(\\d\\d)%20(\\d\\d)%3a(\\d\\d)"
                                          "%3a(\\d\\d)Z")))
      << stamp;
  // The fields are rebuilt into a struct tm and read back with timegm as UTC. The stamp must lie
  // within 5 seconds of now.
  struct tm sent = {};
  sent.tm_year = std::stoi(m[1]) - 1900;
  sent.tm_mon = std::stoi(m[2]) - 1;
  sent.tm_mday = std::stoi(m[3]);
  sent.tm_hour = std::stoi(m[4]);
  sent.tm_min = std::stoi(m[5]);
  sent.tm_sec = std::stoi(m[6]);
  EXPECT_LE(std::abs((long)(timegm(&sent) - time(nullptr))), 5L);
}

// Parts are size divided by chunk, rounded up: 65537 gives 3 and 65536 gives 2. 2147483647 / 32768
// = 65535.99 gives 65536. The trailing '&' stops "NumParts=0" from matching a longer number.
TEST(uImageHeaderRequestTest, NumberOfParts) {
  EXPECT_NE(Header(nullptr, 65537).find("NumParts=3"), std::string::npos);
  EXPECT_NE(Header(nullptr, 65536).find("NumParts=2"), std::string::npos);
  EXPECT_NE(Header(nullptr, 0).find("NumParts=0&"), std::string::npos);
  EXPECT_NE(Header(nullptr, 2147483647).find("NumParts=65536&"), std::string::npos);
  // A chunk size of 0 cannot be sent.
  uImageHeaderRequest bad("A", "C", "U", "L", "N", 0, "Raw", nullptr, 0, 10);
  char* data = nullptr;
  EXPECT_LT(bad.GetRequestData(&data), 0);
  EXPECT_EQ(data, nullptr);
}

TEST(uImageHeaderRequestTest, ViewProperties) {
  // The crop box is sent as four space-separated numbers: x0, y0, x1, y1.
  std::string crop = "Image%2eViewProperties%2eCrop=0%2e1%200%2e25%200%2e9%200%2e75";
  std::string orient = "Image%2eViewProperties%2ePrintOrient=";
  struct Case {
    uCropShape shape;
    bool sendsOrient;
  } shapes[] = {{uCropShape4x6, true},
                {uCropShape8x10, true},
                {uCropShapeSquare, false},
                {uCropShapeWhole, false},
                {uCropShapeFree, true}};
  for (auto& c : shapes) {
    SCOPED_TRACE(c.shape);
    uPhotoProperties props;
    props.mCropX0 = 0.1f;
    props.mCropY0 = 0.25f;
    props.mCropX1 = 0.9f;
    props.mCropY1 = 0.75f;
    props.mCropAspect = 1.5f;
    props.mCropShape = c.shape;
    props.mPrintOrient = uPrintOrientPortrait;
    std::string body = Header(&props);
    // The crop fields follow Image.Name directly, and CropShape is sent as the enum's integer
    // value.
    EXPECT_NE(body.find("&Image%2eName=a%20b%2ejpg&" + crop +
                        "&Image%2eViewProperties%2eCropShape=" + std::to_string(c.shape) + "&"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find(orient) != std::string::npos, c.sendsOrient);
    if (c.sendsOrient) {
      // Portrait orientation is sent as 1.
      EXPECT_NE(body.find(orient + "1&"), std::string::npos);
    }
  }

  // Edges without an aspect are no crop box.
  uPhotoProperties noBox;
  // Only one edge is set and no aspect, so no crop box is sent. A shape alone then sends no
  // ViewProperties field at all.
  noBox.mCropX1 = 0.5f;
  noBox.mCropShape = uCropShape5x7;
  EXPECT_EQ(Header(&noBox).find("ViewProperties"), std::string::npos);

  // The order checked is rotation, Title, BackPrint, AlbumName, then UploadTime. Left rotation is
  // sent as 3, the '&' in the title as %26, and the two back-print lines are joined by a newline
  // (%0a).
  uPhotoProperties all;
  all.mRotation = uRotationLeft;
  all.SetTitle("T&t");
  all.SetBackPrint("A", "B");
  all.SetAlbumName("Trip 1");
  std::string body = Header(&all);
  EXPECT_NE(body.find("&Image%2eName=a%20b%2ejpg&Image%2eViewProperties%2erotation=3"
                      "&Image%2eViewProperties%2eTitle=T%26t"
                      "&Image%2eViewProperties%2eBackPrint=A%0aB"
                      "&Image%2eAlbumName=Trip%201&Image%2eUploadTime="),
            std::string::npos)
      << body;

  uPhotoProperties second;
  // With a null first line only the second is sent, with no leading newline.
  second.SetBackPrint(nullptr, "Only");
  EXPECT_NE(Header(&second).find("&Image%2eViewProperties%2eBackPrint=Only&"), std::string::npos);
}

// The program runs in the user's locale (the toolkit sets it up); a decimal comma must not
// reach the service, which reads the crop box as numbers with a ".".
TEST(uImageHeaderRequestTest, CropBoxIgnoresTheLocale) {
  // The source defines only LC_NUMERIC, with ',' as the decimal point. It is compiled into the
  // temporary directory so setlocale can load it through LOCPATH.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("comma.src"),
                         "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\n"
                         "END LC_NUMERIC\n");
  // Only the numeric category is defined, hence -c and the warnings it silences.
  testsupport::Run("localedef -c -i " + testsupport::ShellQuote(dir.File("comma.src")) +
                   " -f ANSI_X3.4-1968 " + testsupport::ShellQuote(dir.File("xx_XX")) +
                   " >/dev/null 2>&1");
  // The old name is copied into a std::string because a later setlocale call can overwrite the
  // buffer the returned pointer refers to.
  std::string old = setlocale(LC_NUMERIC, nullptr);
  setenv("LOCPATH", dir.path().c_str(), 1);
  bool set = setlocale(LC_NUMERIC, "xx_XX") != nullptr;
  unsetenv("LOCPATH");
  char probe[16];
  snprintf(probe, sizeof probe, "%g", 0.5);
  // The test skips if localedef is missing, the locale fails to load, or "%g" still prints a '.'.
  if (!set || strcmp(probe, "0,5") != 0) {
    setlocale(LC_NUMERIC, old.c_str());
    GTEST_SKIP() << "no locale with a decimal comma could be made";
  }
  uPhotoProperties props;
  props.mCropX0 = 0.1f;
  props.mCropY0 = 0.25f;
  props.mCropX1 = 0.9f;
  props.mCropY1 = 0.75f;
  props.mCropAspect = 1.5f;
  std::string body = Header(&props);
  // Formatting again before restoring shows that rendering the header left the comma locale in
  // place.
  snprintf(probe, sizeof probe, "%g", 0.5);
  setlocale(LC_NUMERIC, old.c_str());
  EXPECT_STREQ(probe, "0,5");  // the caller's locale is left as it was
  EXPECT_NE(body.find("&Image%2eViewProperties%2eCrop=0%2e1%200%2e25%200%2e9%200%2e75&"),
            std::string::npos)
      << body;
}

// The properties are freed before rendering and the title still appears, so the request holds its
// own copy. A size of 25 in chunks of 10 gives 3 "Thumb" parts.
TEST(uImageHeaderRequestTest, PropertiesAreCopied) {
  uPhotoProperties* props = new uPhotoProperties;
  props->SetTitle("kept");
  uImageHeaderRequest request("A", "C", "U", "L", "N", 10, "Thumb", props, 0, 25);
  delete props;
  std::string body = Params(&request);
  EXPECT_NE(body.find("Title=kept"), std::string::npos);
  EXPECT_NE(body.find("Image%2eThumb%2eNumParts=3"), std::string::npos);
}

TEST(uUploadPartRequestTest, KeepsItsOwnCopyOfTheBytes) {
  // The bytes include a NUL, and the caller's buffer is overwritten and freed before rendering.
  char* data = new char[3]{'a', '\0', 'c'};
  uUploadPartRequest request("A", "U", "Raw", 1, 0, data, 3);
  memset(data, 'x', 3);
  delete[] data;
  // The explicit length of 9 keeps the NUL in the search text. The expected text is a blank line,
  // then the three bytes, then CR LF, found within the rendered body.
  EXPECT_NE(Render(&request).body.find(std::string("\r\n\r\na\0c\r\n", 9)), std::string::npos);
  EXPECT_EQ(request.GetType(), Ev::UploadPart);
}

}  // namespace
