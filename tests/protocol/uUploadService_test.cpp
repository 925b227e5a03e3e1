// The connection engine against a server scripted by the test on a loopback socket.

#include "protocol/uUploadService.h"

#include <fcntl.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "protocol/uAdler32Checksum.h"
#include "protocol/uGetServerIDRequest.h"
#include "tests/protocol/ServiceDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using protocoltest::ServiceDriver;
typedef uUploadServiceEvent Ev;
typedef uUploadService Svc;

const std::string kServerIDRequest =
    "GET /ServerID HTTP/1.1\r\nMime-Version: 1.0\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 32\r\n\r\n"
    "PartnerID=LMRL&PartnerSubID=ABO8";

std::string Answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Listener {
 public:
  Listener() { mFD = testsupport::ListenOnLoopback(&mPort); }
  ~Listener() {
    if (mFD >= 0) close(mFD);
  }
  void Close() {
    close(mFD);
    mFD = -1;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }
  bool HasPending(int timeoutMs = 0) const {
    struct pollfd p = {mFD, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }
  // A connection the service opened, or -1.
  int Accept(int timeoutMs = 5000) {
    if (!HasPending(timeoutMs)) return -1;
    int c = accept(mFD, nullptr, nullptr);
    int on = 1;
    if (c >= 0) setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return c;
  }
  int mFD;
  int mPort;
};

// One whole request: the header block and Content-Length bytes of body. Empty when the
// connection ends or nothing comes in time.
std::string ReadRequest(int conn, int timeoutMs = 5000) {
  std::string in;
  char buf[65536];
  size_t want = std::string::npos;
  while (want == std::string::npos || in.size() < want) {
    struct pollfd p = {conn, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    ssize_t n = read(conn, buf, sizeof buf);
    if (n <= 0) return "";
    in.append(buf, n);
    size_t end = in.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      size_t at = in.find("Content-Length: ");
      want = end + 4 + (at < end ? std::stoul(in.substr(at + 16)) : 0);
    }
  }
  EXPECT_EQ(in.size(), want) << "more than one request arrived at once";
  return in;
}

bool NothingArrives(int conn, int ms = 50) {
  struct pollfd p = {conn, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// True once the peer has closed (everything before the end is drained).
bool PeerClosed(int conn, int timeoutMs = 5000) {
  char buf[4096];
  for (;;) {
    struct pollfd p = {conn, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    ssize_t n = read(conn, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

void Send(int conn, const std::string& bytes) {
  ASSERT_EQ(send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
}

class UploadServiceTest : public ::testing::Test {
 protected:
  UploadServiceTest() : mDriver(mListener.Address()) {}

  Svc* svc() { return mDriver.mService; }

  // Pumps until the head request has been written, then accepts and reads it.
  int ConnectAndRead(std::string* request) {
    EXPECT_TRUE(mDriver.PumpUntil([&] { return svc()->mState == Svc::StateAwaitingResponse; }));
    int conn = mListener.Accept();
    EXPECT_GE(conn, 0);
    *request = ReadRequest(conn);
    return conn;
  }

  bool WaitEvents(size_t n, int timeoutMs = 5000) {
    return mDriver.PumpUntil([&] { return mDriver.mEvents.size() >= n; }, timeoutMs);
  }

  // Turns on the log into a memory stream; Log() returns what was written.
  void CaptureLog() {
    mLog = open_memstream(&mLogText, &mLogSize);
    svc()->mDebug = 1;
    svc()->mLogFile = mLog;
  }
  std::string Log() {
    fflush(mLog);
    return std::string(mLogText, mLogSize);
  }
  void TearDown() override {
    svc()->mLogFile = stdout;
    svc()->mDebug = 0;
    if (mLog) fclose(mLog);
    free(mLogText);
  }

  Listener mListener;
  ServiceDriver mDriver;
  FILE* mLog = nullptr;
  char* mLogText = nullptr;
  size_t mLogSize = 0;
};

// ---- The typical exchange

TEST_F(UploadServiceTest, ConnectsWritesReadsAndKeepsTheConnection) {
  int fd = svc()->GetServerID();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(svc()->mFD, fd);
  EXPECT_EQ(svc()->mState, Svc::StateConnecting);
  ASSERT_EQ(mDriver.mSelects.size(), 1u);
  EXPECT_EQ(mDriver.mSelects[0], std::make_pair(fd, (int)Svc::SelectWrite));

  std::string request;
  int conn = ConnectAndRead(&request);
  EXPECT_EQ(request, kServerIDRequest);
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(fd, (int)Svc::SelectRead));
  EXPECT_TRUE(mDriver.mEvents.empty());

  Send(conn, Answer("Status=ok\nServerID=upload2.example:8080\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::GetServerID);
  EXPECT_EQ(mDriver.mEvents[0].failed, 0);
  EXPECT_EQ(mDriver.mEvents[0].result, "upload2.example:8080");
  EXPECT_EQ(svc()->mState, Svc::StateReady);
  EXPECT_EQ(svc()->mHead, nullptr);
  EXPECT_EQ(svc()->mFD, fd);  // kept open, unwatched
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(fd, (int)Svc::SelectNone));

  // The next request goes out at once on the same connection.
  EXPECT_EQ(svc()->GetClientID("77"), 0);
  EXPECT_EQ(svc()->mState, Svc::StateAwaitingResponse);
  EXPECT_NE(ReadRequest(conn).find("\r\n\r\nClientID=77&PartnerID=LMRL"), std::string::npos);
  Send(conn, Answer("Status=ok\nClientID=77\n"));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(mDriver.mEvents[1].type, Ev::GetClientID);
  EXPECT_FALSE(mListener.HasPending());
  close(conn);
}

TEST_F(UploadServiceTest, ASecondRequestWaitsForTheFirstAnswer) {
  svc()->GetServerID();
  svc()->GetClientID(nullptr);
  svc()->GetPartnerPath("SignUp", nullptr, nullptr);
  ASSERT_NE(svc()->mHead, nullptr);
  EXPECT_EQ(svc()->mHead->mNext->mPrev, svc()->mHead);
  EXPECT_EQ(svc()->mTail->mType, Ev::GetPartnerPath);

  std::string request;
  int conn = ConnectAndRead(&request);
  EXPECT_EQ(request, kServerIDRequest);
  mDriver.PumpFor(30);
  EXPECT_TRUE(NothingArrives(conn));

  Send(conn, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_NE(ReadRequest(conn).find("GET /ClientID "), std::string::npos);
  EXPECT_TRUE(NothingArrives(conn));
  Send(conn, Answer("Status=ok\nClientID=9\n"));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_NE(ReadRequest(conn).find("POST /GetPartnerPath "), std::string::npos);
  Send(conn, Answer("Status=ok\nPath=/signup\n"));
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(mDriver.mEvents[1].result, "9");
  EXPECT_EQ(mDriver.mEvents[2].result, "/signup");
  EXPECT_FALSE(mListener.HasPending());  // one connection for all three
  close(conn);
}

// Requests the owner queues from inside its event callback are sent after the callback.
TEST_F(UploadServiceTest, RequestsQueuedFromTheCallbackFollow) {
  mDriver.mOnEvent = [&](uUploadServiceEvent* e) {
    if (e->mType == Ev::GetServerID) {
      EXPECT_EQ(svc()->GetClientID("1"), 0);
      EXPECT_EQ(svc()->mInCallback, 1);
    }
  };
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  Send(conn, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_NE(ReadRequest(conn).find("GET /ClientID "), std::string::npos);
  close(conn);
}

// ---- Framing

TEST_F(UploadServiceTest, HTTP10AnswerEndsWithTheConnection) {
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  // HTTP/1.0 headers are not examined: the Content-Length does not end the body.
  Send(conn, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nStatus=ok\nServerID=old\n");
  mDriver.PumpFor(50);
  EXPECT_TRUE(mDriver.mEvents.empty());
  close(conn);
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].result, "old");
  EXPECT_EQ(svc()->mFD, -1);
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(-1, (int)Svc::SelectNone));
  EXPECT_EQ(svc()->mEOFCount, 0);
}

TEST_F(UploadServiceTest, HTTP11Framing) {
  struct Case {
    const char* answer;
    bool completeBeforeClose;
    const char* status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, "(null)"},
      {"HTTP/1.1 500 Oops\r\ncontent-LENGTH:\t 10\r\n\r\nStatus=err\n", true, "err"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nStatus=ok\n", false, "ok"},  // no length: to the end
      {"http/1.9 200 OK\r\nContent-Length: 10\r\n\r\nStatus=ok\n", true, "ok"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.answer);
    mDriver.mEvents.clear();
    svc()->GetServerID();
    std::string request;
    int conn = ConnectAndRead(&request);
    Send(conn, c.answer);
    if (c.completeBeforeClose) {
      ASSERT_TRUE(WaitEvents(1));
      EXPECT_GE(svc()->mFD, 0);
      close(conn);
      svc()->Disconnect();
    } else {
      mDriver.PumpFor(30);
      EXPECT_TRUE(mDriver.mEvents.empty());
      close(conn);
      ASSERT_TRUE(WaitEvents(1));
    }
    // Without a status the event keeps its initial contents.
    EXPECT_EQ(mDriver.mEvents[0].status, c.status);
    EXPECT_EQ(mDriver.mEvents[0].type,
              std::string(c.status) == "(null)" ? Ev::GetCurrentVersion : Ev::GetServerID);
  }
}

TEST_F(UploadServiceTest, AnswerSplitAtEveryByte) {
  CaptureLog();
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  std::string answer = Answer("Status=ok\nServerID=split\n");
  for (size_t i = 0; i < answer.size(); i++) {
    Send(conn, answer.substr(i, 1));
    ASSERT_TRUE(mDriver.PumpOnce(2000)) << i;
    EXPECT_EQ(mDriver.mEvents.size(), i + 1 == answer.size() ? 1u : 0u) << i;
  }
  EXPECT_EQ(mDriver.mEvents[0].result, "split");
  EXPECT_EQ(svc()->mHTTPStatus, 200);
  EXPECT_NE(Log().find("uUploadService: incomplete header information\n"), std::string::npos);
  close(conn);
}

TEST_F(UploadServiceTest, TooMuchDataIsDeliveredAtOnce) {
  CaptureLog();
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  std::string body = "Status=ok\nServerID=beyond\n";
  Send(conn, head + body);
  ASSERT_TRUE(WaitEvents(1));
  // The body handed over is every byte received after the header block.
  EXPECT_EQ(mDriver.mEvents[0].result, "beyond");
  std::ostringstream line;
  line << "uUploadService: too much data: content-length=10 offset=" << head.size()
       << " total-read=" << head.size() + body.size() << " remainder=" << 10 - (int)body.size()
       << "\n";
  EXPECT_NE(Log().find(line.str()), std::string::npos) << Log();
  close(conn);
}

// ---- Premature ends, malformed answers, resends

TEST_F(UploadServiceTest, FivePrematureEndsAreResentSilently) {
  // Every way an answer can be cut short counts the same.
  const char* cut[] = {"", "HTTP/1.1 200 O", "HTTP/1.1 200 OK\r\nContent-Le",
                       "HTTP/1.1 200 OK\r\n\r",
                       "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nStatus=ok\n"};
  svc()->GetServerID();
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    std::string request;
    int conn = ConnectAndRead(&request);
    EXPECT_EQ(request, kServerIDRequest);
    if (*cut[i]) Send(conn, cut[i]);
    close(conn);
    ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == i + 1; }));
  }
  std::string request;
  int conn = ConnectAndRead(&request);
  EXPECT_EQ(request, kServerIDRequest);
  Send(conn, Answer("Status=ok\nServerID=at-last\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].result, "at-last");
  EXPECT_EQ(svc()->mEOFCount, 0);
  close(conn);
}

TEST_F(UploadServiceTest, TheSixthPrematureEndIsAMalfunction) {
  svc()->GetClientID("c");
  svc()->GetServerID();
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    std::string request;
    int conn = ConnectAndRead(&request);
    EXPECT_NE(request.find("GET /ClientID "), std::string::npos);
    close(conn);
    if (i < 5) {
      ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == i + 1; }));
    }
  }
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(mDriver.mEvents[0].failedType, Ev::GetClientID);
  EXPECT_EQ(mDriver.mLastResult, -1);
  EXPECT_EQ(svc()->mEOFCount, 0);
  EXPECT_EQ(svc()->mFD, -1);
  ASSERT_NE(svc()->mHead, nullptr);  // still queued, nothing resent by itself
  EXPECT_EQ(svc()->mHead->mType, Ev::GetClientID);
  mDriver.PumpFor(30);
  EXPECT_FALSE(mListener.HasPending());
  EXPECT_EQ(mDriver.mEvents.size(), 1u);
}

TEST_F(UploadServiceTest, MalformedAnswerIsResentOnANewConnection) {
  const char* bad[] = {"HTTX/1.1 200 OK\r\nContent-Length: 10\r\n\r\nStatus=ok\n", "\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n"};
  for (const char* answer : bad) {
    SCOPED_TRACE(answer);
    mDriver.mEvents.clear();
    svc()->GetServerID();
    std::string request;
    int conn = ConnectAndRead(&request);
    Send(conn, answer);
    ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == 1; }));
    EXPECT_TRUE(PeerClosed(conn)) << "the service keeps a garbled connection";
    close(conn);
    int again = ConnectAndRead(&request);
    EXPECT_EQ(request, kServerIDRequest);
    Send(again, Answer("Status=ok\nServerID=ok\n"));
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(mDriver.mEvents[0].type, Ev::GetServerID);
    close(again);
    svc()->Disconnect();
  }
}

TEST_F(UploadServiceTest, ServerThatNeverAnswersProperlyEndsInAMalfunction) {
  svc()->GetServerID();
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    std::string request;
    int conn = ConnectAndRead(&request);
    Send(conn, "garbage\r\n\r\n");
    ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == (i + 1) % 6; }));
    EXPECT_TRUE(PeerClosed(conn));
    close(conn);
  }
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(mDriver.mEvents[0].failedType, Ev::GetServerID);
}

// Answers that would grow without end are cut off as malformed.
TEST_F(UploadServiceTest, OversizedAnswersAreMalformed) {
  std::string filler(Svc::kMaxResponseBytes + 20000, 'x');
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nX: " + filler,                     // header block without an end
      "HTTP/1.0 200 OK\r\n\r\nStatus=ok\n" + filler,         // body to the end of the connection
      "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n",  // announced too long
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
  };
  for (const std::string& answer : cases) {
    SCOPED_TRACE(answer.substr(0, 40));
    svc()->GetServerID();
    std::string request;
    int conn = ConnectAndRead(&request);
    fcntl(conn, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (svc()->mEOFCount == 0 && std::chrono::steady_clock::now() < end) {
      if (sent < answer.size()) {
        ssize_t n = send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += n;
      }
      mDriver.PumpOnce(5);
    }
    EXPECT_EQ(svc()->mEOFCount, 1);
    EXPECT_TRUE(mDriver.mEvents.empty());
    EXPECT_LE(svc()->mResponse.mCapacity, 3 * Svc::kMaxResponseBytes);
    close(conn);
    svc()->Disconnect();
    while (mListener.HasPending()) close(mListener.Accept());  // the resend's connection
  }
}

// ---- Sound handling of a dead connection

TEST_F(UploadServiceTest, WriteToAClosedConnectionRaisesNoSignalAndIsResent) {
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  Send(conn, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  int stale = svc()->mFD;
  ASSERT_GE(stale, 0);

  // The server drops the idle connection; a byte from the client side draws its reset, so
  // the next write fails with EPIPE (which would be SIGPIPE without MSG_NOSIGNAL).
  close(conn);
  usleep(20000);
  send(stale, "x", 1, MSG_NOSIGNAL);
  usleep(20000);

  EXPECT_GE(svc()->GetClientID("c"), 0);
  int fresh = ConnectAndRead(&request);
  EXPECT_NE(request.find("GET /ClientID "), std::string::npos);
  Send(fresh, Answer("Status=ok\nClientID=c\n"));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(mDriver.mEvents[1].type, Ev::GetClientID);
  close(fresh);
}

TEST_F(UploadServiceTest, ResetWhileAwaitingTheAnswerIsResent) {
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  struct linger hard = {1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(conn);  // RST
  ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == 1; }));
  int again = ConnectAndRead(&request);
  EXPECT_EQ(request, kServerIDRequest);
  EXPECT_EQ(svc()->mEOFCount, 1);
  Send(again, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::GetServerID);
  close(again);
}

// A large request meets a full socket: the sender waits for it to drain instead of
// spinning (the CPU time spent meanwhile stays small).
TEST_F(UploadServiceTest, FullSocketIsWaitedForNotSpunOn) {
  std::string part(8 << 20, '\x5a');
  std::atomic<bool> received(false);
  std::string got;
  std::thread server([&] {
    int conn = mListener.Accept();
    usleep(800000);  // let the client's buffers fill
    got = ReadRequest(conn, 10000);
    Send(conn, Answer("Status=ok\nReceived=1\n"));
    received = true;
    PeerClosed(conn, 5000);
    close(conn);
  });
  struct rusage before, after;
  getrusage(RUSAGE_THREAD, &before);
  svc()->UploadPart("A", "U", "Raw", 1, part.data(), (int)part.size());
  ASSERT_TRUE(WaitEvents(1, 10000));
  getrusage(RUSAGE_THREAD, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
               (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
               (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  // A client spinning on EAGAIN burns the whole 0.8 s the peer is not reading; one that
  // waits uses a small part of it (encoding 8 MB under the sanitizers included).
  EXPECT_LT(cpu, 0.5) << "CPU seconds while the socket was full";
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::UploadPart);
  svc()->Disconnect();
  server.join();
  EXPECT_TRUE(received);
  EXPECT_NE(got.find(part.substr(0, 1000)), std::string::npos);
}

// A request larger than the socket takes is written as the socket drains, through the
// watch: the caller is never held while the peer is not reading.
TEST_F(UploadServiceTest, SendingWaitsThroughTheWatch) {
  std::string part(8 << 20, '\x33');
  svc()->UploadPart("A", "U", "Raw", 1, part.data(), (int)part.size());
  ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mState == Svc::StateAwaitingResponse; }));
  int conn = mListener.Accept();
  ASSERT_GE(conn, 0);
  mDriver.PumpFor(50);  // the socket fills up; nothing waits for it
  EXPECT_NE(svc()->mSendData, nullptr);
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(svc()->mFD, (int)Svc::SelectWrite));
  std::string got;
  std::thread reader([&] { got = ReadRequest(conn, 10000); });
  ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mSendData == nullptr; }, 10000));
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(svc()->mFD, (int)Svc::SelectRead));
  reader.join();
  EXPECT_EQ(got.size() > part.size(), true);
  Send(conn, Answer("Status=ok\n"));
  ASSERT_TRUE(WaitEvents(1));
  close(conn);
}

// ---- Time-outs

class TimeoutTest : public UploadServiceTest {
 protected:
  void SetUp() override { svc()->mRequestTimeoutMs = 150; }
};

// A server that takes the request but never answers, or stops reading in the middle of
// it, costs one attempt: the request goes again on a fresh connection.
TEST_F(TimeoutTest, StalledAnswerOrSendIsResent) {
  std::string small = "x";
  std::string large(8 << 20, 'y');
  for (const std::string* data : {&small, &large}) {
    SCOPED_TRACE(data->size());
    mDriver.mEvents.clear();
    svc()->UploadPart("A", "U", "Raw", 1, data->data(), (int)data->size());
    ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mState == Svc::StateAwaitingResponse; }));
    int stalled = mListener.Accept();
    ASSERT_GE(stalled, 0);
    EXPECT_EQ(mDriver.mTimers.back(), 150);
    ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == 1; }));
    EXPECT_GE(mDriver.mTimeouts, 1);
    EXPECT_TRUE(PeerClosed(stalled));
    close(stalled);

    int conn = mListener.Accept();
    ASSERT_GE(conn, 0);
    std::string got;
    std::atomic<bool> read(false);
    std::thread reader([&] {
      got = ReadRequest(conn, 10000);
      read = true;
    });
    mDriver.PumpUntil([&] { return read.load(); }, 10000);
    reader.join();
    EXPECT_NE(got.find(data->substr(0, 1000)), std::string::npos);
    Send(conn, Answer("Status=ok\n"));
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(svc()->mEOFCount, 0);
    EXPECT_EQ(mDriver.mTimers.back(), -1);  // idle: no timer
    mDriver.PumpFor(200);
    EXPECT_GE(svc()->mFD, 0);  // an idle connection is kept, however long
    close(conn);
    svc()->Disconnect();
    mDriver.mTimeouts = 0;
  }
}

// An answer that keeps coming, however slowly, is waited for.
TEST_F(TimeoutTest, SlowButSteadyAnswerIsNotCut) {
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  std::string answer = Answer("Status=ok\nServerID=slow\n");
  for (size_t i = 0; i < answer.size(); i += 4) {
    Send(conn, answer.substr(i, 4));
    mDriver.PumpFor(60);
  }
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].result, "slow");
  EXPECT_EQ(svc()->mEOFCount, 0);
  EXPECT_FALSE(mListener.HasPending());
  close(conn);
}

// The sixth attempt without progress is a malfunction; the request stays queued, nothing
// is watched or timed any more.
TEST_F(TimeoutTest, SixStallsAreAMalfunction) {
  svc()->GetClientID("c");
  std::vector<int> conns;
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(mDriver.PumpUntil([&] { return mListener.HasPending(); }));
    conns.push_back(mListener.Accept());
    if (i < 5) {
      ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mEOFCount == i + 1; }));
    }
  }
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(mDriver.mEvents[0].failedType, Ev::GetClientID);
  EXPECT_EQ(mDriver.mLastResult, -1);
  EXPECT_EQ(mDriver.mTimerDue, -1);
  EXPECT_EQ(svc()->mFD, -1);
  ASSERT_NE(svc()->mHead, nullptr);
  mDriver.PumpFor(300);
  EXPECT_FALSE(mListener.HasPending());
  EXPECT_EQ(mDriver.mEvents.size(), 1u);
  for (int c : conns) close(c);
}

TEST_F(UploadServiceTest, RefusedConnectionIsReported) {
  mListener.Close();  // nothing listens on the port any more
  int result = svc()->GetServerID();
  if (result >= 0) {
    // The refusal came through the write watch.
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(mDriver.mLastResult, -1);
    EXPECT_EQ(mDriver.mEvents[0].type, Ev::ServerMalfunction);
    EXPECT_EQ(mDriver.mEvents[0].failedType, Ev::GetServerID);
  } else {
    EXPECT_TRUE(mDriver.mEvents.empty());
  }
  EXPECT_EQ(svc()->mFD, -1);
  EXPECT_NE(svc()->mHead, nullptr);
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(-1, (int)Svc::SelectNone));
}

TEST(UploadServiceNameTest, ServerNamesAndPorts) {
  Listener listener;
  // A plain host name uses the port given at construction.
  {
    ServiceDriver driver("127.0.0.1", listener.mPort);
    EXPECT_EQ(driver.mService->mPort, listener.mPort);
    EXPECT_GE(driver.mService->GetServerID(), 0);
    int conn = listener.Accept();
    ASSERT_GE(conn, 0);
    close(conn);
  }
  {
    // A name is looked up first, then connected to.
    ServiceDriver driver("localhost:" + std::to_string(listener.mPort));
    EXPECT_EQ(driver.mService->mPort, 80);
    EXPECT_GE(driver.mService->GetServerID(), 0);
    ASSERT_TRUE(driver.PumpUntil([&] { return driver.mService->mFD >= 0; }));
    int conn = listener.Accept();
    ASSERT_GE(conn, 0);
    close(conn);
  }
  for (const char* bad : {"", ":80"}) {
    ServiceDriver driver(bad);
    EXPECT_LT(driver.mService->GetServerID(), 0);
    EXPECT_EQ(driver.mService->mFD, -1);
  }
}

// ---- Name lookup off the main thread

// A resolver the test holds up: it waits until released (or 5 s), then answers 127.0.0.1
// for "slow.test" and fails for anything else.
std::atomic<int> gLookupsStarted(0);
std::atomic<bool> gReleaseLookups(false);

int HeldResolver(const char* host, unsigned char address[4]) {
  gLookupsStarted++;
  for (int i = 0; i < 5000 && !gReleaseLookups; i++) usleep(1000);
  if (strcmp(host, "slow.test") != 0) return EAI_NONAME;
  const unsigned char loopback[4] = {127, 0, 0, 1};
  memcpy(address, loopback, 4);
  return 0;
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLookupsStarted = 0;
    gReleaseLookups = false;
    mSaved = Svc::gResolveHost;
    Svc::gResolveHost = HeldResolver;
  }
  void TearDown() override {
    gReleaseLookups = true;
    Svc::gResolveHost = mSaved;
  }
  Svc::ResolveFunction mSaved;
  Listener mListener;
};

// While the name is being looked up the caller goes on at once, and the lookup's answer
// comes through the watch; then the connection is made as usual.
TEST_F(LookupTest, SlowLookupDoesNotHoldTheCaller) {
  ServiceDriver driver("slow.test:" + std::to_string(mListener.mPort));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.mService->GetServerID(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(driver.mService->mFD, -1);
  EXPECT_EQ(driver.mService->mState, Svc::StateConnecting);
  ASSERT_EQ(driver.mSelects.size(), 1u);
  EXPECT_EQ(driver.mSelects[0], std::make_pair(driver.mService->mLookupFD, (int)Svc::SelectRead));
  // Nothing is ready while the resolver is held, and nothing is connected.
  ASSERT_TRUE(driver.PumpUntil([] { return gLookupsStarted == 1; }));
  EXPECT_FALSE(driver.PumpOnce(50));
  EXPECT_FALSE(mListener.HasPending());
  // Queuing more meanwhile starts no second lookup.
  EXPECT_EQ(driver.mService->GetClientID("c"), 0);

  gReleaseLookups = true;
  ASSERT_TRUE(
      driver.PumpUntil([&] { return driver.mService->mState == Svc::StateAwaitingResponse; }));
  EXPECT_EQ(driver.mService->mLookupFD, -1);
  int conn = mListener.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(ReadRequest(conn), kServerIDRequest);
  Send(conn, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.mEvents.size() == 1; }));
  EXPECT_EQ(gLookupsStarted, 1);
  close(conn);
}

// A name that cannot be looked up takes the path of a refused connection.
TEST_F(LookupTest, FailedLookupIsAMalfunction) {
  gReleaseLookups = true;
  ServiceDriver driver("no-such-host.test:1");
  EXPECT_EQ(driver.mService->GetClientID("c"), 0);
  ASSERT_TRUE(driver.PumpUntil([&] { return !driver.mEvents.empty(); }));
  EXPECT_EQ(driver.mEvents[0].type, Ev::ServerMalfunction);
  EXPECT_EQ(driver.mEvents[0].failedType, Ev::GetClientID);
  EXPECT_EQ(driver.mLastResult, -1);
  EXPECT_EQ(driver.mService->mFD, -1);
  EXPECT_EQ(driver.mService->mLookupFD, -1);
  EXPECT_EQ(driver.mSelects.back(), std::make_pair(-1, (int)Svc::SelectNone));
  ASSERT_NE(driver.mService->mHead, nullptr);  // still queued, as after a refusal
  // The next prod looks the name up again.
  EXPECT_EQ(driver.mService->ProdService(), 0);
  ASSERT_TRUE(driver.PumpUntil([&] { return driver.mEvents.size() == 2; }));
  EXPECT_EQ(gLookupsStarted, 2);
}

// Disconnect and ChangeToServer give a running lookup up: its late answer is ignored and
// connects nothing.
TEST_F(LookupTest, GivenUpLookupConnectsNothing) {
  ServiceDriver driver("slow.test:" + std::to_string(mListener.mPort));
  driver.mService->GetServerID();
  ASSERT_TRUE(driver.PumpUntil([] { return gLookupsStarted == 1; }));
  driver.mService->Disconnect();
  EXPECT_EQ(driver.mService->mLookupFD, -1);
  EXPECT_EQ(driver.mSelects.back(), std::make_pair(-1, (int)Svc::SelectNone));

  driver.mService->GetServerID();
  ASSERT_TRUE(driver.PumpUntil([] { return gLookupsStarted == 2; }));
  // Moved to a numeric address: connected at once, without waiting for the lookup.
  EXPECT_GE(driver.mService->ChangeToServer(mListener.Address().c_str()), 0);
  EXPECT_GE(driver.mService->mFD, 0);
  gReleaseLookups = true;
  int conn = mListener.Accept();
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(
      driver.PumpUntil([&] { return driver.mService->mState == Svc::StateAwaitingResponse; }));
  EXPECT_EQ(ReadRequest(conn), kServerIDRequest);
  usleep(20000);
  driver.PumpFor(30);
  EXPECT_FALSE(mListener.HasPending());
  EXPECT_TRUE(driver.mEvents.empty());
  close(conn);
}

// ---- Changing server and disconnecting

TEST_F(UploadServiceTest, ChangeToServer) {
  svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  int fd = svc()->mFD;
  size_t selects = mDriver.mSelects.size();

  // The same name: nothing happens, even with the answer outstanding.
  EXPECT_EQ(svc()->ChangeToServer(mListener.Address().c_str()), 0);
  EXPECT_EQ(svc()->mFD, fd);
  EXPECT_EQ(mDriver.mSelects.size(), selects);
  EXPECT_EQ(svc()->mState, Svc::StateAwaitingResponse);

  // A new name: the connection is closed and the waiting request goes to the new server.
  Listener other;
  EXPECT_GE(svc()->ChangeToServer(other.Address().c_str()), 0);
  EXPECT_STREQ(svc()->mServerName, other.Address().c_str());
  EXPECT_TRUE(PeerClosed(conn));
  close(conn);
  int moved = other.Accept();
  ASSERT_GE(moved, 0);
  ASSERT_TRUE(mDriver.PumpUntil([&] { return svc()->mState == Svc::StateAwaitingResponse; }));
  EXPECT_EQ(ReadRequest(moved), kServerIDRequest);
  Send(moved, Answer("Status=ok\nServerID=x\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_FALSE(mListener.HasPending());

  // A name without a scheme takes the current one's.
  EXPECT_EQ(svc()->ChangeToServer(("http://" + other.Address()).c_str()), 0);
  EXPECT_EQ(svc()->mFD, -1);  // a new name: closed
  EXPECT_EQ(svc()->ChangeToServer(other.Address().c_str()), 0);
  EXPECT_STREQ(svc()->mServerName, ("http://" + other.Address()).c_str());

  // With nothing queued a new name only closes the connection.
  EXPECT_EQ(svc()->ChangeToServer(mListener.Address().c_str()), 0);
  EXPECT_EQ(svc()->mFD, -1);
  EXPECT_TRUE(PeerClosed(moved));
  close(moved);
  mDriver.PumpFor(20);
  EXPECT_FALSE(mListener.HasPending());
}

TEST_F(UploadServiceTest, DisconnectDropsQueuedRequestsWithoutEvents) {
  svc()->GetServerID();
  svc()->GetClientID("1");
  svc()->UploadPart("A", "U", "Raw", 1, "data", 4);
  std::string request;
  int conn = ConnectAndRead(&request);
  svc()->Disconnect();
  EXPECT_EQ(svc()->mHead, nullptr);
  EXPECT_EQ(svc()->mTail, nullptr);
  EXPECT_EQ(svc()->mFD, -1);
  EXPECT_EQ(mDriver.mSelects.back(), std::make_pair(-1, (int)Svc::SelectNone));
  EXPECT_TRUE(PeerClosed(conn));
  Send(conn, Answer("Status=ok\nServerID=late\n"));
  close(conn);
  mDriver.PumpFor(20);
  EXPECT_TRUE(mDriver.mEvents.empty());

  // The service is usable again afterwards.
  svc()->GetServerID();
  int again = ConnectAndRead(&request);
  EXPECT_EQ(request, kServerIDRequest);
  Send(again, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  close(again);
}

// The owner cancels from inside its event callback (a failure answer does that).
TEST_F(UploadServiceTest, DisconnectFromTheEventCallback) {
  mDriver.mOnEvent = [&](uUploadServiceEvent*) { svc()->Disconnect(); };
  svc()->GetServerID();
  svc()->GetClientID("1");
  std::string request;
  int conn = ConnectAndRead(&request);
  Send(conn, Answer("Status=err\nErrCode=99\n"));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(svc()->mHead, nullptr);
  EXPECT_EQ(svc()->mFD, -1);
  mDriver.PumpFor(20);
  EXPECT_EQ(mDriver.mEvents.size(), 1u);
  EXPECT_FALSE(mListener.HasPending());
  close(conn);
}

// ---- Image header from a file

TEST_F(UploadServiceTest, ImageHeaderReadsTheWholeFileAndRewindsIt) {
  testsupport::TempDir dir;
  std::string bytes(70000, 0);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + (i >> 9));
  testsupport::WriteFile(dir.File("a.jpg"), bytes);
  int fd = open(dir.File("a.jpg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 1234, SEEK_SET);
  EXPECT_GE(svc()->ImageHeader("A", "C", "U000.UPD", fd, dir.File("a.jpg").c_str(), "a.jpg", 32768,
                               "Raw", nullptr),
            0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  uAdler32Checksum sum;
  sum.Update(bytes.data(), (int)bytes.size());
  std::string request;
  int conn = ConnectAndRead(&request);
  EXPECT_NE(request.find("&Image%2eRaw%2eNumParts=3&Image%2eRaw%2eChecksum=" +
                         std::to_string((int)sum.GetChecksum()) +
                         "&Image%2eRaw%2eSize=70000&PartnerID=LMRL"),
            std::string::npos)
      << request;
  close(conn);

  EXPECT_LT(svc()->ImageHeader("A", "C", "U", fd, "l", "n", 0, "Raw", nullptr), 0);
  EXPECT_LT(svc()->ImageHeader("A", "C", "U", -1, "l", "n", 32768, "Raw", nullptr), 0);
  close(fd);
  EXPECT_LT(svc()->GetAuthenticationID(nullptr, "p"), 0);
  EXPECT_LT(svc()->GetUploadIDBlock("a", nullptr), 0);
  EXPECT_EQ(svc()->mHead->mNext, nullptr);  // none of the refused ones was queued
}

// ---- Log

TEST_F(UploadServiceTest, LogLinesAndIndentation) {
  CaptureLog();
  int fd = svc()->GetServerID();
  std::string request;
  int conn = ConnectAndRead(&request);
  Send(conn, Answer("Status=ok\nServerID=s\n"));
  ASSERT_TRUE(WaitEvents(1));
  svc()->Disconnect();
  close(conn);
  std::string log = Log();
  std::string f = std::to_string(fd);
  std::string p = "0x[0-9a-f]+";
  std::string expected =
      "uUploadService: Queue; queue now: 7 \n"
      "uUploadService: Enter ProdService: mFD=-1 mHead=" +
      p +
      "\n"
      "(  connect: non-blocking connect is now in progress: Operation now in progress\\(115\\)\n)?"
      "  uUploadService: begin connect to 127\\.0\\.0\\.1 \\(ok=(-1,errno=115|0,errno=0),fd=" +
      f +
      "\\)\n"
      "  uUploadService: oldFD=-1 newFD=" +
      f +
      " oldHow=0 newHow=2 mState=1\n"
      "uUploadService: Exit ProdService: mFD=" +
      f + " mHead=" + p +
      "\n"
      "uUploadService: Enter IOCallback: how=2; state=1\n"
      "  uUploadService: connect completed\n"
      "  uUploadService: Enter ProdService: mFD=" +
      f + " mHead=" + p +
      "\n"
      "    uUploadService: request='GET /ServerID HTTP/1\\.1\\\\r\\\\nMime-Version: 1\\.0\\\\r\\\\n"
      "Content-Type: application/x-www-form-urlencoded\\\\r\\\\nContent-Length: "
      "32\\\\r\\\\n\\\\r\\\\n"
      "PartnerID=LMRL&PartnerSubID=ABO8'\\(" +
      std::to_string(kServerIDRequest.size()) +
      "\\)\n"
      "    uUploadService: oldFD=" +
      f + " newFD=" + f +
      " oldHow=2 newHow=1 mState=3\n"
      "  uUploadService: Exit ProdService: mFD=" +
      f + " mHead=" + p +
      "\n"
      "uUploadService: Exit IOCallback\n"
      "uUploadService: Enter IOCallback: how=1; state=3\n"
      "  uUploadService: Received data=\\(\\d+\\)'HTTP/1\\.1 200 OK\\\\r\\\\nContent-Length: 21"
      "\\\\r\\\\n\\\\r\\\\nStatus=ok\\\\nServerID=s\\\\n'\n"
      "  uUploadService: headers are now complete\n"
      "  uUploadService: ok=1 nb=\\d+, EOF on server socket " +
      f +
      "\n"
      "  uUploadService: Enter ProdService: mFD=" +
      f +
      " mHead=\\(nil\\)\n"
      "    uUploadService: oldFD=" +
      f + " newFD=" + f +
      " oldHow=1 newHow=0 mState=2\n"
      "  uUploadService: Exit ProdService: mFD=" +
      f +
      " mHead=\\(nil\\)\n"
      "uUploadService: Exit IOCallback\n"
      "uUploadService: Disconnect\n"
      "uUploadService: oldFD=" +
      f + " newFD=-1 oldHow=0 newHow=0 mState=2\n";
  EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
}

// The log never shows the password or the authentication id, in a request or an answer,
// however the answer is cut into reads; what goes over the wire is unchanged.
TEST_F(UploadServiceTest, LogMasksSecretsButTheWireCarriesThem) {
  CaptureLog();
  svc()->GetAuthenticationID("me@example.com", "pass word&1");
  std::string request;
  int conn = ConnectAndRead(&request);
  EXPECT_NE(request.find("EmailID=me%40example%2ecom&Password=pass%20word%261&PartnerID="),
            std::string::npos);
  std::string answer = Answer("Status=ok\nAuthenticationID=0123456789abcdef\nX=1\n");
  for (size_t i = 0; i < answer.size(); i++) {
    Send(conn, answer.substr(i, 1));
    ASSERT_TRUE(mDriver.PumpOnce(2000)) << i;
  }
  ASSERT_EQ(mDriver.mEvents.size(), 1u);
  EXPECT_EQ(mDriver.mEvents[0].result, "0123456789abcdef");

  svc()->UploadPart("0123456789abcdef", "U000.UPD", "Raw", 1, "Password=x", 10);
  request = ReadRequest(conn);
  EXPECT_NE(request.find("\"AuthenticationID\"\r\nContent-Type: text/plain; "
                         "charset=\"us-ascii\"\r\n\r\n0123456789abcdef\r\n"),
            std::string::npos);
  close(conn);

  std::string log = Log();
  EXPECT_NE(log.find("&Password=********&PartnerID=LMRL"), std::string::npos) << log;
  EXPECT_NE(log.find("EmailID=me%40example%2ecom&"), std::string::npos);
  EXPECT_EQ(log.find("pass%20word"), std::string::npos) << log;
  EXPECT_EQ(log.find("0123"), std::string::npos) << log;
  EXPECT_EQ(log.find("cdef"), std::string::npos) << log;
  // The answer's other values are logged as they came, byte by byte.
  EXPECT_NE(log.find("Received data=(1)'X'"), std::string::npos);
}

// An answer whose body comes in a read of its own, starting with the secret.
TEST_F(UploadServiceTest, SecretRightAfterTheHeaderBlockIsMasked) {
  CaptureLog();
  svc()->GetAuthenticationID("me", "pw");
  std::string request;
  int conn = ConnectAndRead(&request);
  std::string body = "AuthenticationID=firstline\nStatus=ok\n";
  Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  ASSERT_TRUE(mDriver.PumpOnce(2000));
  Send(conn, body);
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(mDriver.mEvents[0].result, "firstline");
  EXPECT_EQ(Log().find("firstline"), std::string::npos) << Log();
  EXPECT_NE(Log().find("'AuthenticationID=********\\nStatus=ok\\n'"), std::string::npos);
  close(conn);
}

// A block logged in two pieces shows the same as the block logged whole, wherever it is
// cut, for form bodies, answer lines and multipart text parts.
TEST_F(UploadServiceTest, MaskingDoesNotDependOnWhereABlockIsCut) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"EmailID=a&Password=pw&PartnerID=X", "EmailID=a&Password=********&PartnerID=X"},
      {"password=pw", "password=********"},
      {"Status=ok\r\nauthenticationid=q\r\nZ=1", "Status=ok\r\nauthenticationid=********\r\nZ=1"},
      {"MyPassword=seen&Password=&X=1", "MyPassword=seen&Password=&X=1"},
      {"AuthenticationID=a&AuthenticationID=b",
       "AuthenticationID=********&AuthenticationID=********"},
      {"xx\r\nContent-Disposition:form-data; name=\"AuthenticationID\"\r\nContent-Type: t\r\n\r\n"
       "abc\r\nxx",
       "xx\r\nContent-Disposition:form-data; name=\"AuthenticationID\"\r\nContent-Type: t\r\n\r\n"
       "********\r\nxx"},
  };
  CaptureLog();
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    size_t start = Log().size();
    svc()->LogBytes(c.in.data(), (int)c.in.size(), 0);
    std::string whole = Log().substr(start);
    std::string expected;
    {
      char* text = nullptr;
      size_t size = 0;
      FILE* f = open_memstream(&text, &size);
      Svc::CPrint(f, c.out.data(), (int)c.out.size());
      fclose(f);
      expected.assign(text, size);
      free(text);
    }
    EXPECT_EQ(whole, expected);
    for (size_t cut = 0; cut <= c.in.size(); cut++) {
      start = Log().size();
      svc()->LogBytes(c.in.data(), (int)cut, 0);
      svc()->LogBytes(c.in.data(), (int)c.in.size(), (int)cut);
      EXPECT_EQ(Log().substr(start), whole) << cut;
    }
  }
}

TEST(UploadServiceCPrintTest, ReadableBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a \"q\" \\ ~", "a \"q\" \\ ~"},
      {"\r\n\t", "\\r\\n\\t"},
      {std::string("\0\x01\x7f\x80\xff", 5), "\\0\\1\\177\\200\\377"},
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(300, 'a') + std::string(50, 'b'),
       std::string(300, 'a') + "   ...   " + std::string(50, 'b')},
      {std::string(300, 'a') + "x" + std::string(100, 'b'),
       std::string(300, 'a') + "   ...   " + std::string(100, 'b')},
      {std::string(300, 'a') + std::string(500, 'x') + std::string(100, 'b'),
       std::string(300, 'a') + "   ...   " + std::string(100, 'b')},
  };
  for (auto& c : cases) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    Svc::CPrint(f, c.in.data(), (int)c.in.size());
    fclose(f);
    EXPECT_EQ(std::string(text, size), c.out);
    free(text);
  }
}

}  // namespace
