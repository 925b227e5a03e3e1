// The connection as the application uses it: the -l log, time-outs, and the same batches
// over an encrypted connection.

#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestCertificates.h"
#include "tests/upload/MachineTestUtil.h"

using machinetest::LogLine;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

class ConnectionTest : public machinetest::MachineTest {};

// A login and a batch with -l: the log shows every request and answer but neither the
// password nor the authentication id, and only the user may read it.
TEST_F(ConnectionTest, TheLogHoldsNoSecretAndIsPrivate) {
  Start();
  std::string path = mDir.File("upload.log");
  mApp->mLogFile = uUploaderApp::OpenLogFile(path.c_str());
  ASSERT_NE(mApp->mLogFile, nullptr);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Queue(MakePhoto("a.jpg", 40000, 1));
  RunBatch(nullptr, true);

  std::string auth;
  for (const LogLine& line : Log())
    if (line.Command() == "GetAuthenticationID") auth = line.Str("AuthenticationID");
  ASSERT_GE(auth.size(), 8u);
  std::string log = testsupport::ReadFile(path);
  EXPECT_NE(log.find("EmailID=test%40example%2ecom&Password=********&"), std::string::npos);
  EXPECT_NE(log.find("AuthenticationID=********"), std::string::npos);
  EXPECT_NE(log.find("POST /UploadPart "), std::string::npos);
  EXPECT_EQ(log.find(machinetest::kPassword), std::string::npos);
  EXPECT_EQ(log.find(auth), std::string::npos);
  EXPECT_EQ(log.find(auth.substr(0, 8)), std::string::npos);
  EXPECT_EQ(StoredPhotos().size(), 1u);  // what went over the wire was whole
}

// A resolver held up until the test lets it go (at most 5 s); "slow.test" is the loopback.
std::atomic<int> gLookups(0);
std::atomic<bool> gRelease(false);
std::atomic<bool> gTimedOut(false);

int HeldResolver(const char* host, unsigned char address[4]) {
  gLookups++;
  for (int i = 0; i < 5000 && !gRelease; i++) usleep(1000);
  if (!gRelease) gTimedOut = true;  // nobody could let it go: the caller was held
  if (strcmp(host, "slow.test") != 0) return EAI_NONAME;
  const unsigned char loopback[4] = {127, 0, 0, 1};
  memcpy(address, loopback, 4);
  return 0;
}

gboolean CountTick(gpointer ticks) {
  ++*static_cast<int*>(ticks);
  return TRUE;
}

// The window keeps working while the server's name is looked up, however long that takes;
// the batch goes on once the name is known.
TEST_F(ConnectionTest, SlowNameLookupDoesNotFreezeTheWindow) {
  ASSERT_TRUE(mService.Start()) << mService.error();
  StartApp("slow.test:" + std::to_string(mService.Port()));
  uUploadService::ResolveFunction saved = uUploadService::gResolveHost;
  uUploadService::gResolveHost = HeldResolver;
  gLookups = 0;
  gRelease = false;
  gTimedOut = false;
  mApp->mPassword = uCopyString(machinetest::kPassword);
  Queue(MakePhoto("a.jpg", 40000, 1));

  mApp->DoStartUpload();
  EXPECT_TRUE(Pump([] { return gLookups == 1; }));
  int ticks = 0;
  guint timer = g_timeout_add(5, CountTick, &ticks);
  Pump([&] { return ticks >= 10; }, 3000);
  g_source_remove(timer);
  EXPECT_GE(ticks, 10) << "the main loop stood still during the lookup";
  EXPECT_EQ(gLookups, 1);
  EXPECT_TRUE(Log().empty());  // nothing reached the service yet

  gRelease = true;
  EXPECT_FALSE(gTimedOut);
  AnswerAlbum(nullptr);
  EXPECT_TRUE(AnswerDialog(machinetest::kComplete, "Ok"));
  uUploadService::gResolveHost = saved;
  EXPECT_EQ(StoredPhotos().size(), 1u);
}

// A server name that cannot be looked up ends the batch with the malfunction message, as
// a refused connection does; the photo stays queued.
TEST_F(ConnectionTest, UnknownServerNameIsAMalfunction) {
  StartApp("no-such-host.test:1");
  uUploadService::ResolveFunction saved = uUploadService::gResolveHost;
  uUploadService::gResolveHost = HeldResolver;
  gRelease = true;
  mApp->mPassword = uCopyString(machinetest::kPassword);
  Queue(MakePhoto("a.jpg", 40000, 1));
  mApp->DoStartUpload();
  EXPECT_TRUE(AnswerDialog(machinetest::kMalfunction, "Ok"));
  uUploadService::gResolveHost = saved;
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_NE(mApp->mUploadList, nullptr);
}

// ---- Time-outs

int Count(const std::vector<LogLine>& log, const std::string& command, long sequence = -1) {
  int n = 0;
  for (const LogLine& l : log)
    if (l.Command() == command && (sequence < 0 || l.Num("Image.SequenceNum") == sequence)) n++;
  return n;
}

// A held answer times out and the request goes again; the batch completes with the photo
// stored once. The time-out comes from the state file.
TEST_F(ConnectionTest, StalledAnswerTimesOutAndIsResent) {
  testsupport::WriteFile(mHome + "/.lmupl", "requestTimeout=1\n");
  Start({"--stall", "1:UploadPart"});
  mApp->LoadAppState();
  EXPECT_EQ(mApp->mRequestTimeout, 1);
  mApp->mPassword = uCopyString(machinetest::kPassword);
  std::string photo = MakePhoto("a.jpg", 40000, 1);
  Queue(photo);
  RunBatch();
  std::vector<LogLine> log = Log();
  EXPECT_EQ(Count(log, "UploadPart", 1), 2);
  EXPECT_EQ(Count(log, "UploadPart", 2), 1);
  ASSERT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(Stored(StoredPhotos()[0]), testsupport::ReadFile(photo));
  mApp->SaveAppState();
  EXPECT_NE(testsupport::ReadFile(mHome + "/.lmupl").find("requestTimeout=1\n"), std::string::npos);
}

// Out-of-range time-outs in the state file keep the default, which is not written back.
TEST_F(ConnectionTest, RequestTimeoutFromTheStateFile) {
  StartApp("127.0.0.1:1");
  for (const char* bad : {"0", "-5", "3601", "99999999999", "x"}) {
    testsupport::WriteFile(mHome + "/.lmupl", std::string("requestTimeout=") + bad + "\n");
    mApp->mRequestTimeout = uUploaderApp::kDefaultRequestTimeout;
    mApp->LoadAppState();
    EXPECT_EQ(mApp->mRequestTimeout, 60) << bad;
  }
  mApp->SaveAppState();
  EXPECT_EQ(testsupport::ReadFile(mHome + "/.lmupl").find("requestTimeout"), std::string::npos);
}

// A service that never answers ends in the malfunction message after the resends, and the
// photo stays queued.
TEST_F(ConnectionTest, ServiceThatNeverAnswersIsAMalfunction) {
  Start({"--stall", "6:ServerID"});
  mApp->CreateUploadService();
  mApp->mService->mRequestTimeoutMs = 200;
  mApp->mPassword = uCopyString(machinetest::kPassword);
  Queue(MakePhoto("a.jpg", 40000, 1));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  EXPECT_TRUE(AnswerDialog(machinetest::kMalfunction, "Ok"));
  EXPECT_EQ(Count(Log(), "ServerID"), 6);
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mTimeoutTag, 0u);
  EXPECT_NE(mApp->mUploadList, nullptr);
  EXPECT_TRUE(StoredPhotos().empty());
}

// Cancel Upload ends a batch whose request waits for an answer at once, whatever the
// time-out.
TEST_F(ConnectionTest, CancelEndsAWaitingBatchAtOnce) {
  Start({"--stall", "1:UploadPart"});
  mApp->mPassword = uCopyString(machinetest::kPassword);
  Queue(MakePhoto("a.jpg", 40000, 1));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return Count(Log(), "UploadPart") == 1; }));
  EXPECT_NE(mApp->mTimeoutTag, 0u);
  mApp->DoCancelUpload();
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mService->mFD, -1);
  EXPECT_EQ(mApp->mInputTag, -1);
  EXPECT_EQ(mApp->mTimeoutTag, 0u);
  testsupport::PumpEvents(100);
  EXPECT_EQ(Count(Log(), "UploadPart"), 1);
}

// ---- Encrypted connections

// The application against the reference service over TLS, with a throw-away test
// authority trusted through SSL_CERT_FILE.
class TLSConnectionTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    if (IsSkipped()) return;
    if (!mCerts.Make(mDir.path())) GTEST_SKIP() << "openssl missing";
    mTrust.reset(new apptest::EnvGuard("SSL_CERT_FILE", mCerts.File("ca.pem").c_str()));
  }
  void StartTLS(std::vector<std::string> args, const std::string& cert = "server") {
    args.insert(args.end(), {"--tls-cert", mCerts.Cert(cert), "--tls-key", mCerts.Key(cert)});
    Start(args);
    mApp->mPassword = uCopyString(machinetest::kPassword);
  }
  std::set<long> Connections() const {
    std::set<long> out;
    for (const LogLine& l : Log()) out.insert(l.Num("conn"));
    return out;
  }

  testsupport::TestCertificates mCerts;
  std::unique_ptr<apptest::EnvGuard> mTrust;
};

// A first batch with the login and a second one: every request on one encrypted
// connection (the service's id names the same host, without a scheme), photos whole.
TEST_F(TLSConnectionTest, FirstAndSecondBatch) {
  StartTLS({});
  EXPECT_EQ(mService.Address().compare(0, 8, "https://"), 0);
  uEraseAndDeleteString(mApp->mPassword);
  mApp->mPassword = nullptr;
  std::string a = MakePhoto("a.jpg", 70000, 1);
  Queue(a);
  RunBatch("TLS", true);
  std::string b = MakePhoto("b.jpg", 33000, 2);
  Queue(b);
  RunBatch("TLS");
  std::vector<std::string> photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(Stored(photos[0]), testsupport::ReadFile(a));
  EXPECT_EQ(Stored(photos[1]), testsupport::ReadFile(b));
  EXPECT_EQ(Count(Log(), "GetAuthenticationID"), 1);
  EXPECT_EQ(Connections(), std::set<long>{1});
  EXPECT_EQ(std::string(mApp->mService->mServerName), mService.Address());
}

// Connections dropped in the middle of parts are opened again, encrypted, and the photo
// arrives whole; stale uploads are cancelled first.
TEST_F(TLSConnectionTest, DroppedConnectionsAndStaleUploads) {
  // Stale records without a client id are this installation's own.
  StartTLS({"--close-next", "2:UploadPart", "--stale", "2", "--stale-client", ""});
  std::string a = MakePhoto("a.jpg", 70000, 3);
  Queue(a);
  RunBatch();
  std::vector<LogLine> log = Log();
  EXPECT_EQ(Count(log, "CancelUpload"), 2);
  EXPECT_EQ(Count(log, "UploadPart"), 3 + 2);
  ASSERT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(Stored(StoredPhotos()[0]), testsupport::ReadFile(a));
  EXPECT_EQ(Connections().size(), 3u);
}

// A refusal by the service shows the usual malfunction message.
TEST_F(TLSConnectionTest, Malfunction) {
  StartTLS({"--fail", "ServerID"});
  Queue(MakePhoto("a.jpg", 3000));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  EXPECT_TRUE(AnswerDialog(
      std::string(machinetest::kMalfunction) + "\n\nRequest='GetServerID' Status='err'", "Ok"));
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
}

// A certificate that cannot be trusted ends the batch with a message naming the host and
// the reason; nothing reaches the service, and the photo stays queued.
TEST_F(TLSConnectionTest, UntrustedCertificateSendsNothing) {
  StartTLS({}, "self");
  Queue(MakePhoto("a.jpg", 3000));
  mApp->DoStartUpload();
  EXPECT_TRUE(AnswerDialog(
      "Could not open a secure connection to 127.0.0.1: self-signed certificate.", "Ok"));
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
  testsupport::PumpEvents(200);
  EXPECT_TRUE(Log().empty());
}

// An existing log file named with -l loses its contents and any wider permissions.
TEST(ConnectionLogFileTest, ExistingFileIsTruncatedAndMadePrivate) {
  testsupport::TempDir dir;
  std::string path = dir.File("old.log");
  testsupport::WriteFile(path, "old\n");
  chmod(path.c_str(), 0644);
  FILE* log = uUploaderApp::OpenLogFile(path.c_str());
  ASSERT_NE(log, nullptr);
  fclose(log);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(path), "");
  EXPECT_EQ(uUploaderApp::OpenLogFile(dir.File("missing/x.log").c_str()), nullptr);
}

}  // namespace
