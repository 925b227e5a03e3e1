// The connection engine over TLS, against the reference upload service serving throw-away
// certificates.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/uUploadService.h"
#include "tests/protocol/ServiceDriver.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

using protocoltest::ServiceDriver;
typedef uUploadServiceEvent Ev;
typedef uUploadService Svc;

testsupport::TempDir* gDir;
testsupport::TestCertificates* gCerts;

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gDir = new testsupport::TempDir;
    gCerts = new testsupport::TestCertificates;
    if (!gCerts->Make(gDir->path())) {
      delete gCerts;
      gCerts = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gCerts;
    gCerts = nullptr;
    delete gDir;
    gDir = nullptr;
  }

  void SetUp() override {
    if (!testsupport::ReferenceService::Available() || !gCerts)
      GTEST_SKIP() << "python3 or openssl missing";
    // The test authority is trusted the standard way.
    setenv("SSL_CERT_FILE", gCerts->File("ca.pem").c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Starts the service serving the certificate `name`, with more switches.
  void Serve(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--tls-cert", gCerts->Cert(name), "--tls-key", gCerts->Key(name)});
    ASSERT_TRUE(mService.Start(args)) << mService.error();
    mDriver.reset(new ServiceDriver(mService.Address()));
  }

  Svc* svc() { return mDriver->mService; }
  bool WaitEvents(size_t n, int ms = 10000) {
    return mDriver->PumpUntil([&] { return mDriver->mEvents.size() >= n; }, ms);
  }
  // The connection number of every request the service logged.
  std::vector<long> Connections() {
    std::vector<long> out;
    for (const std::string& line : mService.LogLines()) {
      size_t at = line.find("\"conn\": ");
      out.push_back(at == std::string::npos ? -1 : atol(line.c_str() + at + 8));
    }
    return out;
  }

  testsupport::ReferenceService mService;
  std::unique_ptr<ServiceDriver> mDriver;
};

// Requests and answers go encrypted on one kept connection; a server id without a scheme
// stays on it, encrypted.
TEST_F(TLSTest, RequestsOnOneEncryptedConnection) {
  Serve("server");
  char* log = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&log, &size);
  svc()->mDebug = 1;
  svc()->mLogFile = stream;

  ASSERT_GE(svc()->GetServerID(), 0);
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver->mEvents[0].failed, 0);
  std::string serverID = mDriver->mEvents[0].result;
  EXPECT_EQ("https://" + serverID, mService.Address());
  int fd = svc()->mFD;
  EXPECT_GE(svc()->ChangeToServer(serverID.c_str()), 0);
  EXPECT_EQ(svc()->mFD, fd);
  EXPECT_EQ(std::string(svc()->mServerName), mService.Address());
  svc()->GetClientID(nullptr);
  svc()->GetPartnerPath("SignUp", nullptr, nullptr);
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(mDriver->mEvents[2].result, "/signup");
  EXPECT_EQ(Connections(), (std::vector<long>{1, 1, 1}));

  svc()->mLogFile = stdout;
  svc()->mDebug = 0;
  fclose(stream);
  std::string text(log, size);
  free(log);
  EXPECT_NE(text.find("uUploadService: TLS handshake completed (TLSv1."), std::string::npos);
  // The log shows the requests as they are inside the encryption.
  EXPECT_NE(text.find("request='GET /ServerID HTTP/1.1\\r\\n"), std::string::npos);
}

// A certificate that cannot be trusted, or that names another host, ends the attempt with
// a message naming the host and the reason; nothing is sent, now or later, in clear or not.
TEST_F(TLSTest, UntrustedCertificatesAreRefused) {
  struct Case {
    const char* cert;
    const char* host;
    bool trustTestAuthority;
    const char* reason;
  } cases[] = {
      {"self", "127.0.0.1", true, "self-signed certificate"},
      {"other", "127.0.0.1", true, "IP address mismatch"},
      {"other", "localhost", true, "hostname mismatch"},
      {"server", "127.0.0.1", false, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.host);
    if (!c.trustTestAuthority) unsetenv("SSL_CERT_FILE");
    Serve(c.cert);
    mDriver.reset(new ServiceDriver(std::string("https://") + c.host + ":" +
                                    std::to_string(mService.Port())));
    svc()->GetClientID("c");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(mDriver->mEvents[0].type, Ev::ServerMalfunction);
    EXPECT_EQ(mDriver->mEvents[0].failedType, Ev::GetClientID);
    EXPECT_EQ(mDriver->mEvents[0].errMsg, std::string("Could not open a secure connection to ") +
                                              c.host + ": " + c.reason + ".");
    EXPECT_EQ(mDriver->mLastResult, -1);
    EXPECT_EQ(svc()->mFD, -1);
    EXPECT_NE(svc()->mHead, nullptr);
    mDriver->PumpFor(200);
    EXPECT_EQ(mDriver->mEvents.size(), 1u);
    EXPECT_TRUE(mService.LogLines().empty());
    mDriver.reset();
    mService.Stop();
  }
}

// A loopback listener the test scripts by hand.
struct RawListener {
  RawListener() { fd = testsupport::ListenOnLoopback(&port); }
  ~RawListener() { close(fd); }
  int Accept() {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) > 0 ? accept(fd, nullptr, nullptr) : -1;
  }
  int fd;
  int port;
};

// A server that takes the connection but never answers the handshake costs attempts like
// a stalled request; one that answers in clear ends at once with the message.
TEST_F(TLSTest, StalledOrPlainServer) {
  RawListener silent;
  ServiceDriver driver("https://127.0.0.1:" + std::to_string(silent.port));
  driver.mService->mRequestTimeoutMs = 100;
  driver.mService->GetServerID();
  std::vector<int> conns;
  while (driver.mEvents.empty() && conns.size() < 10) {
    ASSERT_TRUE(driver.PumpUntil([&] {
      struct pollfd p = {silent.fd, POLLIN, 0};
      return !driver.mEvents.empty() || poll(&p, 1, 0) > 0;
    }));
    if (driver.mEvents.empty()) conns.push_back(silent.Accept());
  }
  EXPECT_EQ(conns.size(), 6u);
  ASSERT_EQ(driver.mEvents.size(), 1u);
  EXPECT_EQ(driver.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(driver.mEvents[0].errMsg, "(null)");
  for (int c : conns) close(c);

  RawListener plain;
  ServiceDriver clear("https://127.0.0.1:" + std::to_string(plain.port));
  clear.mService->GetServerID();
  int conn = -1;
  ASSERT_TRUE(clear.PumpUntil([&] {
    struct pollfd p = {plain.fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }));
  conn = plain.Accept();
  const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  ASSERT_GT(send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL), 0);
  ASSERT_TRUE(clear.PumpUntil([&] { return !clear.mEvents.empty(); }));
  EXPECT_EQ(clear.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(clear.mEvents[0].errMsg.rfind("Could not open a secure connection to 127.0.0.1: ", 0),
            0u)
      << clear.mEvents[0].errMsg;
  clear.PumpFor(100);
  struct pollfd p = {plain.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // not tried again, in clear or not
  close(conn);
}

// Resends after premature ends, answers ended by the connection, answers one byte per
// record, and a held answer timed out: all as over a plain connection.
TEST_F(TLSTest, TransportFaultsAsInClear) {
  struct Case {
    const char* sw;
    int expectedRequests;
  } cases[] = {
      {"close_next=2", 3}, {"http10=1", 1}, {"split_writes=1", 1},
      {"bad_status=1", 2}, {"stall=1", 2},
  };
  Serve("server");
  svc()->mRequestTimeoutMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    size_t before = mService.LogLines().size();
    ASSERT_NE(mService.Control(std::string("reset=1&") + c.sw).find("Status=ok"),
              std::string::npos);
    mDriver->mEvents.clear();
    svc()->GetPartnerPath("ForgotPassword", nullptr, nullptr);
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(mDriver->mEvents[0].type, Ev::GetPartnerPath);
    EXPECT_EQ(mDriver->mEvents[0].result, "/forgot-password");
    EXPECT_EQ(mService.LogLines().size() - before, (size_t)c.expectedRequests);
    EXPECT_EQ(svc()->mEOFCount, 0);
  }
}

// A relay between the engine and the service that passes the bytes on in small pieces of
// odd sizes, so that every handshake message and record arrives cut up.
class SplittingRelay {
 public:
  explicit SplittingRelay(int targetPort) : mTargetPort(targetPort) {
    mListen = testsupport::ListenOnLoopback(&mPort, 4);
    mThread = std::thread([this] { Run(); });
  }
  ~SplittingRelay() {
    mStop = true;
    mThread.join();
    close(mListen);
  }
  int mPort;
  std::atomic<long> mPieces{0};

 private:
  void Run() {
    struct pollfd p = {mListen, POLLIN, 0};
    while (!mStop && poll(&p, 1, 20) <= 0) {
    }
    if (mStop) return;
    int client = accept(mListen, nullptr, nullptr);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)mTargetPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int sizes[] = {1, 3, 2, 7, 5, 11, 1, 13};
    int turn = 0;
    char buffer[65536];
    while (!mStop) {
      struct pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(both, 2, 20) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2; i++) {
        if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(both[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ended = true;
          break;
        }
        int to = i == 0 ? server : client;
        for (ssize_t at = 0; at < n;) {
          ssize_t piece = std::min<ssize_t>(sizes[turn++ % 8], n - at);
          if (send(to, buffer + at, piece, MSG_NOSIGNAL) != piece) break;
          at += piece;
          mPieces++;
          usleep(200);
        }
      }
      if (ended) break;
    }
    close(client);
    close(server);
  }

  int mTargetPort;
  int mListen;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

TEST_F(TLSTest, HandshakeAndRecordsCutIntoOddPieces) {
  Serve("server");
  SplittingRelay relay(mService.Port());
  ServiceDriver driver("https://127.0.0.1:" + std::to_string(relay.mPort));
  driver.mService->GetServerID();
  driver.mService->GetPartnerPath("SignUp", nullptr, nullptr);
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.mEvents.size() == 2; }, 20000));
  EXPECT_EQ(driver.mEvents[0].type, Ev::GetServerID);
  EXPECT_EQ(driver.mEvents[1].result, "/signup");
  EXPECT_GT(relay.mPieces, 100);
  EXPECT_EQ(mService.LogLines().size(), 2u);
}

}  // namespace
