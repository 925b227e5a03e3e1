// The connection engine and the protocol commands against the reference upload service.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "protocol/uUploadService.h"
#include "tests/protocol/ServiceDriver.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestSupport.h"
#include "util/uPhotoProperties.h"

namespace {

using protocoltest::EventCopy;
using protocoltest::ServiceDriver;
typedef uUploadServiceEvent Ev;

// One reference service serves every test in the suite; each test resets its state and gets a
// fresh driver and engine.
class ReferenceServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the service gService stays null, and SetUp skips every test.
    if (!testsupport::ReferenceService::Available()) return;
    gService = new testsupport::ReferenceService;
    // A failed start is reported once and the pointer cleared, so the tests skip rather than use a
    // service that never came up.
    if (!gService->Start()) {
      ADD_FAILURE() << "reference service: " << gService->error();
      delete gService;
      gService = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gService;
    gService = nullptr;
  }

  void SetUp() override {
    if (!gService) GTEST_SKIP() << "the reference service is not available";
    // Resetting clears ids, stored files and injected faults left by an earlier test.
    ASSERT_NE(gService->Control("reset=1").find("Status=ok"), std::string::npos);
    mDriver.reset(new ServiceDriver(gService->Address()));
  }

  uUploadService* svc() { return mDriver->mService; }

  // Queues one request through `queue` and pumps until its event arrives.
  template <typename F>
  EventCopy Call(F queue) {
    // Counting events before queueing means only a new event ends the pump; if none comes within
    // 10000 ms an empty EventCopy is returned, so callers' checks fail instead of reading a stale
    // event.
    size_t before = mDriver->mEvents.size();
    EXPECT_GE(queue(), 0);
    EXPECT_TRUE(mDriver->PumpUntil([&] { return mDriver->mEvents.size() > before; }, 10000));
    if (mDriver->mEvents.size() <= before) return EventCopy();
    return mDriver->mEvents.back();
  }

  // Client id, authentication id and a fresh block of upload ids.
  void LogIn() {
    // The order matters: the upload id block needs both the client id and the authentication id.
    EventCopy e = Call([&] { return svc()->GetClientID(nullptr); });
    ASSERT_EQ(e.failed, 0) << e.status;
    mClientID = e.result;
    e = Call([&] { return svc()->GetAuthenticationID("test@example.com", "secret"); });
    ASSERT_EQ(e.failed, 0) << e.errMsg;
    mAuthID = e.result;
    e = Call([&] { return svc()->GetUploadIDBlock(mAuthID.c_str(), mClientID.c_str()); });
    ASSERT_EQ(e.failed, 0) << e.errMsg;
    // mBase is a prefix; tests form upload ids by appending three digits and ".UPD".
    mBase = e.result;
  }

  static testsupport::ReferenceService* gService;
  std::unique_ptr<ServiceDriver> mDriver;
  std::string mClientID, mAuthID, mBase;
};

testsupport::ReferenceService* ReferenceServiceTest::gService = nullptr;

TEST_F(ReferenceServiceTest, LoginAndPathsOverOneConnection) {
  EventCopy e = Call([&] { return svc()->GetClientID(nullptr); });
  EXPECT_EQ(e.type, Ev::GetClientID);
  ASSERT_EQ(e.failed, 0);
  std::string id = e.result;
  e = Call([&] { return svc()->GetClientID(id.c_str()); });
  EXPECT_EQ(e.result, id);

  e = Call([&] { return svc()->GetAuthenticationID("TEST@example.com", "wrong"); });
  EXPECT_EQ(e.type, Ev::GetAuthenticationID);
  EXPECT_EQ(e.failed, 1);
  // A wrong password, with the address in other case, gives error 31 and a real message rather
  // than "(null)".
  EXPECT_EQ(e.errCode, 31);
  EXPECT_NE(e.errMsg, "(null)");
  e = Call([&] { return svc()->GetAuthenticationID("test@example.com", "secret"); });
  ASSERT_EQ(e.failed, 0);
  std::string auth = e.result;

  e = Call([&] { return svc()->GetPartnerPath("SignUp", nullptr, nullptr); });
  EXPECT_EQ(e.result, "/signup");
  e = Call([&] { return svc()->GetPartnerPath("UploadedPhotos", auth.c_str(), "My Trip"); });
  EXPECT_EQ(e.failed, 0);
  EXPECT_EQ(e.result.rfind("/albums/", 0), 0u) << e.result;
  e = Call([&] { return svc()->GetCurrentVersion("linux"); });
  EXPECT_EQ(e.result, "1.0.0");
  e = Call([&] { return svc()->GetOutstandingUploads(auth.c_str()); });
  EXPECT_EQ(e.type, Ev::GetOutstandingUploads);
  EXPECT_EQ(e.failed, 0);

  // Recording the socket lets the test check that changing to the same server keeps the
  // connection.
  int fd = svc()->mFD;
  e = Call([&] { return svc()->GetServerID(); });
  EXPECT_EQ(e.result, gService->Address());
  EXPECT_EQ(svc()->ChangeToServer(e.result.c_str()), 0);  // the same server: kept
  EXPECT_EQ(svc()->mFD, fd);
  e = Call([&] { return svc()->CancelUpload(auth.c_str(), "none.UPD"); });
  EXPECT_EQ(e.type, Ev::CancelUpload);
  EXPECT_EQ(e.failed, 0);

  // This test sent ten requests, so the last ten log lines are its own; each must carry the same
  // 12-character "conn" field, proving one kept connection.
  std::vector<std::string> log = gService->LogLines();
  ASSERT_GE(log.size(), 10u);
  std::string conn = log[log.size() - 10].substr(log[log.size() - 10].find("\"conn\""), 12);
  for (size_t i = log.size() - 10; i < log.size(); i++)
    EXPECT_NE(log[i].find(conn), std::string::npos) << "a second connection: " << log[i];
}

// A 70000-byte image through header and three parts, stored byte for byte.
TEST_F(ReferenceServiceTest, UploadsAFileByteForByte) {
  LogIn();
  testsupport::TempDir dir;
  std::string bytes(70000, 0);
  unsigned seed = 12345;
  // A fixed-seed linear congruential sequence fills the image with repeatable bytes, NUL and high
  // bytes included.
  for (auto& c : bytes) c = (char)((seed = seed * 1103515245 + 12345) >> 16);
  std::string path = dir.File("holiday.jpg");
  testsupport::WriteFile(path, bytes);

  uPhotoProperties props;
  props.SetAlbumName("Byte Check");
  props.SetTitle("Beach & sun");
  props.SetBackPrint("A", "B");
  props.mCropX0 = 0.1f;
  props.mCropY0 = 0.2f;
  props.mCropX1 = 0.9f;
  props.mCropY1 = 0.8f;
  props.mCropAspect = 1.5f;
  props.mCropShape = uCropShapeWhole;
  props.mRotation = uRotationRight;

  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string uploadID = mBase + "000.UPD";
  EventCopy e = Call([&] {
    return svc()->ImageHeader(mAuthID.c_str(), mClientID.c_str(), uploadID.c_str(), fd,
                              path.c_str(), "holiday.jpg", 32768, "Raw", &props);
  });
  ASSERT_EQ(e.failed, 0) << e.errCode << " " << e.errMsg;
  EXPECT_EQ(e.type, Ev::ImageHeader);

  // The buffer matches the 32768 chunk size passed to ImageHeader, so 70000 bytes split as 32768,
  // 32768 and 4464.
  char buffer[32768];
  int part = 0;
  std::vector<int> sizes;
  for (;;) {
    int n = (int)read(fd, buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    sizes.push_back(n);
    e = Call([&] {
      // The prefix increment numbers parts from 1.
      return svc()->UploadPart(mAuthID.c_str(), uploadID.c_str(), "Raw", ++part, buffer, n);
    });
    ASSERT_EQ(e.failed, 0) << "part " << part << ": " << e.errCode << " " << e.errMsg;
    EXPECT_EQ(e.type, Ev::UploadPart);
  }
  close(fd);
  EXPECT_EQ(sizes, (std::vector<int>{32768, 32768, 4464}));

  std::string stored, sidecar;
  // The album "Byte Check" is stored under "Byte_Check"; a ".json" file there is the properties
  // sidecar, any other is the image.
  for (const std::string& f : gService->StoredFiles()) {
    if (f.find("/Byte_Check/") == std::string::npos) continue;
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".json") == 0)
      sidecar = f;
    else
      stored = f;
  }
  ASSERT_FALSE(stored.empty()) << "nothing stored for the album";
  EXPECT_TRUE(testsupport::ReadFile(gService->StoreDir() + "/" + stored) == bytes)
      << "stored file differs";
  ASSERT_FALSE(sidecar.empty());
  std::string json = testsupport::ReadFile(gService->StoreDir() + "/" + sidecar);
  EXPECT_NE(json.find("\"title\": \"Beach & sun\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"backprint\": \"A\\nB\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"crop_shape_name\": \"whole\""), std::string::npos) << json;
  // No print orientation was set, so the sidecar carries null for it.
  EXPECT_NE(json.find("\"print_orient\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"rotation_name\": \"right\""), std::string::npos) << json;
}

TEST_F(ReferenceServiceTest, RejectedHeaderAndInjectedFailure) {
  LogIn();
  // The service is told to reject image headers and to fail ServerID requests with code 42.
  gService->Control("reject_header=1&fail=ServerID:42");
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("x.jpg"), "tiny");
  int fd = open(dir.File("x.jpg").c_str(), O_RDONLY);
  std::string uploadID = mBase + "001.UPD";
  EventCopy e = Call([&] {
    return svc()->ImageHeader(mAuthID.c_str(), mClientID.c_str(), uploadID.c_str(), fd, "x",
                              "x.jpg", 32768, "Raw", nullptr);
  });
  close(fd);
  EXPECT_EQ(e.type, Ev::ImageHeader);
  EXPECT_EQ(e.failed, 1);
  EXPECT_EQ(e.errCode, 19);
  e = Call([&] { return svc()->GetServerID(); });
  EXPECT_EQ(e.failed, 1);
  EXPECT_EQ(e.errCode, 42);
  EXPECT_EQ(e.errMsg, "Injected failure");
}

// The service's transport faults: what the engine makes of each.
TEST_F(ReferenceServiceTest, TransportFaults) {
  // The service may close the connection early five times and the resends still deliver the
  // answer; six times ends in ServerMalfunction for the ServerID request.
  struct Case {
    const char* control;
    bool delivered;  // the answer arrives (after silent resends where needed)
  } cases[] = {
      {"close_next=5:ServerID", true}, {"close_next=6:ServerID", false}, {"http10=1", true},
      {"split_writes=1", true},        {"extra_body=1", true},           {"bad_status=2", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_NE(gService->Control(std::string("reset=1&") + c.control).find("Status=ok"),
              std::string::npos);
    mDriver->mEvents.clear();
    EventCopy e = Call([&] { return svc()->GetServerID(); });
    if (c.delivered) {
      EXPECT_EQ(e.type, Ev::GetServerID);
      EXPECT_EQ(e.result, gService->Address());
    } else {
      EXPECT_EQ(e.type, Ev::ServerMalfunction);
      EXPECT_EQ(e.failedType, Ev::GetServerID);
      // After the failure the result is -1 and the test disconnects before the recovery check.
      EXPECT_EQ(mDriver->mLastResult, -1);
      svc()->Disconnect();
    }
    // The engine is in order for the next request either way.
    gService->Control("reset=1");
    e = Call([&] { return svc()->GetCurrentVersion("linux"); });
    EXPECT_EQ(e.result, "1.0.0");
  }
}

}  // namespace
