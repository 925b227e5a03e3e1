#include "protocol/uUploadService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
#include "protocol/uProtocolRequest.h"
#include "protocol/uUploadPartRequest.h"
#include "util/uStringUtil.h"

namespace {

const int kReadSize = 10000;
const int kWouldBlock = -2;
const int kFileChunk = 32768;

// Splits "[http://|https://]host[:port][/]". A name without a usable port suffix is all
// host; *tls tells whether the scheme asks for an encrypted connection, and an encrypted
// connection without a port goes to 443.
bool SplitServerName(const char* name, char* host, size_t hostSize, int* port, int* tls) {
  if (!name || !*name) return false;
  *tls = 0;
  if (strncasecmp(name, "https://", 8) == 0) {
    *tls = 1;
    *port = 443;
    name += 8;
  } else if (strncasecmp(name, "http://", 7) == 0) {
    name += 7;
  }
  size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '/') length--;
  const char* colon = (const char*)memrchr(name, ':', length);
  if (colon && colon > name && colon + 1 < name + length && !memchr(name, ':', colon - name)) {
    const char* digits = colon + 1;
    size_t count = strspn(digits, "0123456789");
    if (digits + count == name + length && count <= 5) {
      int value = atoi(digits);
      if (value > 0 && value <= 65535) {
        length = colon - name;
        *port = value;
      }
    }
  }
  if (length == 0 || length >= hostSize) return false;
  memcpy(host, name, length);
  host[length] = 0;
  // What is left must look like a host: no lookup can find a name holding these.
  return strpbrk(host, ":/") == nullptr;
}

// Whether the name carries a scheme of its own ("http://" or "https://").
bool HasScheme(const char* name) {
  return name && (strncasecmp(name, "https://", 8) == 0 || strncasecmp(name, "http://", 7) == 0);
}

void PrintBytes(FILE* file, const unsigned char* data, int length) {
  for (int i = 0; i < length; i++) {
    unsigned char c = data[i];
    if (c == '\r')
      fputs("\\r", file);
    else if (c == '\n')
      fputs("\\n", file);
    else if (c == '\t')
      fputs("\\t", file);
    else if (c >= 32 && c <= 126)
      fputc(c, file);
    else
      fprintf(file, "\\%o", c);
  }
}

// Fields whose values never reach the log: the log is meant to be handed to support.
const char* const kSecretNames[] = {"Password", "AuthenticationID"};

// Length of the secret name `data[at...]` starts with, followed by `end`; 0 for none.
int SecretNameAt(const char* data, int at, int length, char end) {
  for (const char* name : kSecretNames) {
    int n = (int)strlen(name);
    if (at + n < length && strncasecmp(data + at, name, n) == 0 && data[at + n] == end) return n;
  }
  return 0;
}

// Appends to `out` the bytes data[from, length) with every secret value replaced by
// "********". The bytes before `from` are context only: they were shown earlier (a value
// that began there was masked then, so its rest is left out here). Values are recognised
// as form fields ("&Password=...", also one per line as in answers) and as multipart text
// parts (name="AuthenticationID", the value after the part's empty line).
void MaskSecrets(const char* data, int length, int from, uGrowBuf* out) {
  int copied = from;
  auto secret = [&](int begin, int end) {
    if (end <= begin || end <= copied) return;
    if (begin >= copied) {
      if (begin > copied) out->Append(data + copied, begin - copied);
      out->Append("********", 8);
    }
    copied = end;
  };
  for (int i = 0; i < length; i++) {
    // A NUL ends a line too: the reader overwrites the end of the header block with them.
    bool fieldStart = i == 0 || data[i - 1] == '&' || data[i - 1] == '\n' || data[i - 1] == 0;
    int n = fieldStart ? SecretNameAt(data, i, length, '=') : 0;
    if (n > 0) {
      int begin = i + n + 1;
      int end = begin;
      while (end < length && data[end] != '&' && data[end] != '\r' && data[end] != '\n') end++;
      secret(begin, end);
      i = end - 1;
      continue;
    }
    if (data[i] == 'n' && i + 6 < length && memcmp(data + i, "name=\"", 6) == 0 &&
        (n = SecretNameAt(data, i + 6, length, '"')) > 0) {
      const char* found =
          (const char*)memmem(data + i + 6 + n, length - (i + 6 + n), "\r\n\r\n", 4);
      if (!found) break;  // the value is not in this block
      int blank = (int)(found - data);
      int begin = blank + 4;
      int end = begin;
      while (end < length && data[end] != '\r' && data[end] != '\n') end++;
      secret(begin, end);
      i = end - 1;
    }
  }
  if (copied < length) out->Append(data + copied, length - copied);
}

}  // namespace

uUploadService* uUploadService::NewUploadService(const char* server, int port) {
  return new uUploadService(server, port);
}

uUploadService::uUploadService(const char* server, int port)
    : mServerName(uCopyString(server)),
      mPort(port > 0 ? port : 80),
      mEventCallback(nullptr),
      mEventData(nullptr),
      mSelectCallback(nullptr),
      mSelectData(nullptr),
      mFD(-1),
      mLookupFD(-1),
      mConnectPort(0),
      mTimerCallback(nullptr),
      mTimerData(nullptr),
      mRequestTimeoutMs(0),
      mTimerMs(-1),
      mLastProgress(0),
      mSendData(nullptr),
      mSendLength(0),
      mSendOffset(0),
      mSendWant(SelectWrite),
      mTLS(0),
      mConnectHost(nullptr),
      mSSLContext(nullptr),
      mSSL(nullptr),
      mState(StateInitial),
      mInCallback(0),
      mSelectFD(-1),
      mSelectHow(SelectNone),
      mEOFCount(0),
      mDebug(0),
      mLogDepth(0),
      mLogFile(stdout),
      mHead(nullptr),
      mTail(nullptr),
      mHTTPFlags(0),
      mHTTPStatus(0),
      mContentLength(0),
      mBodyOffset(0),
      mHeaderScan(0),
      mPartnerID(nullptr),
      mPartnerSubID(nullptr) {}

uUploadService::~uUploadService() {
  CloseConnection();
  DeleteQueue();
  delete[] mServerName;
  delete[] mConnectHost;
  delete[] mPartnerID;
  delete[] mPartnerSubID;
  if (mSSLContext) SSL_CTX_free(mSSLContext);
}

void uUploadService::SetPartnerID(const char* id) {
  delete[] mPartnerID;
  mPartnerID = uCopyString(id);
}

void uUploadService::SetPartnerSubID(const char* id) {
  delete[] mPartnerSubID;
  mPartnerSubID = uCopyString(id);
}

void uUploadService::Log(const char* format, ...) {
  if (!mDebug || !mLogFile) return;
  for (int i = 0; i < mLogDepth; i++) fputs("  ", mLogFile);
  va_list args;
  va_start(args, format);
  vfprintf(mLogFile, format, args);
  va_end(args);
  fflush(mLogFile);
}

// ---- Commands

int uUploadService::GetClientID(const char* clientID) {
  return Queue(uGetClientIDRequest::NewInstance(clientID));
}

int uUploadService::GetAuthenticationID(const char* email, const char* password) {
  if (!email || !password) return -1;
  return Queue(uGetAuthenticationIDRequest::NewInstance(email, password));
}

int uUploadService::GetUploadIDBlock(const char* authID, const char* clientID) {
  if (!authID || !clientID) return -1;
  return Queue(uGetUploadIDBlockRequest::NewInstance(authID, clientID));
}

int uUploadService::GetServerID() {
  return Queue(uGetServerIDRequest::NewInstance());
}

int uUploadService::CancelUpload(const char* authID, const char* uploadID) {
  return Queue(uCancelUploadRequest::NewInstance(authID, uploadID));
}

int uUploadService::GetOutstandingUploads(const char* authID) {
  return Queue(uGetOutstandingUploadsRequest::NewInstance(authID));
}

int uUploadService::GetPartnerPath(const char* page, const char* authID, const char* albumName) {
  return Queue(uGetPartnerPathRequest::NewInstance(page, authID, albumName));
}

int uUploadService::GetUploadDetails(const char* authID, const char* uploadID) {
  return Queue(uGetUploadDetailsRequest::NewInstance(authID, uploadID));
}

int uUploadService::GetCurrentVersion(const char* clientType) {
  return Queue(uGetCurrentVersionRequest::NewInstance(clientType));
}

int uUploadService::ImageHeader(const char* authID, const char* clientID, const char* uploadID,
                                int fd, const char* locationSpec, const char* name, int chunkSize,
                                const char* resolution, const uPhotoProperties* props) {
  if (chunkSize <= 0 || fd < 0) return -1;
  if (lseek(fd, 0, SEEK_SET) < 0) return -1;

  // Whole pieces of 32768 bytes (a multiple of the checksum's block) so that the checksum
  // equals the one-call value even if a read comes back short.
  char* buffer = new char[kFileChunk];
  uAdler32Checksum checksum;
  long long size = 0;
  bool failed = false;
  for (;;) {
    int filled = 0;
    while (filled < kFileChunk) {
      ssize_t n = read(fd, buffer + filled, kFileChunk - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      filled += (int)n;
    }
    if (failed) break;
    checksum.Update(buffer, filled);
    size += filled;
    if (size > INT_MAX) {
      failed = true;  // sizes travel as int
      break;
    }
    if (filled < kFileChunk) break;
  }
  delete[] buffer;
  if (lseek(fd, 0, SEEK_SET) < 0 || failed) return -1;

  return Queue(uImageHeaderRequest::NewInstance(authID, clientID, uploadID, locationSpec, name,
                                                chunkSize, resolution, props,
                                                (int)checksum.GetChecksum(), (int)size));
}

int uUploadService::UploadPart(const char* authID, const char* uploadID, const char* resolution,
                               int sequenceNum, const char* data, int length) {
  uAdler32Checksum checksum;
  if (data) checksum.Update(data, length);
  return Queue(uUploadPartRequest::NewInstance(authID, uploadID, resolution, sequenceNum,
                                               (int)checksum.GetChecksum(), data, length));
}

// ---- Queue and connection control

int uUploadService::Queue(uProtocolRequest* request) {
  if (!request) return -1;
  request->SetPartnerID(mPartnerID);
  request->SetPartnerSubID(mPartnerSubID);
  request->mNext = nullptr;
  request->mPrev = mTail;
  if (mTail)
    mTail->mNext = request;
  else
    mHead = request;
  mTail = request;

  if (mDebug && mLogFile) {
    Log("uUploadService: Queue; queue now: ");
    for (uProtocolRequest* r = mHead; r; r = r->mNext) fprintf(mLogFile, "%d ", (int)r->mType);
    fputs("\n", mLogFile);
    fflush(mLogFile);
  }
  return ProdService();
}

bool uUploadService::CountFailedAttempt() {
  mEOFCount++;
  if (mEOFCount <= kMaxSilentRetries) return true;
  mEOFCount = 0;
  return false;
}

int uUploadService::ProdService() {
  if (mInCallback) return 0;
  Log("uUploadService: Enter ProdService: mFD=%d mHead=%p\n", mFD, (void*)mHead);
  mLogDepth++;

  int result = 0;
  if (!mHead) {
    ChangeSelectState(mLookupFD >= 0 ? mLookupFD : mFD, SelectNone);
  } else if (mLookupFD >= 0) {
    // The connection is opened when the name is known.
    ChangeSelectState(mLookupFD, SelectRead);
  } else if (mFD < 0) {
    result = BeginOpenConnection();
  } else if (mState == StateReady) {
    result = SendRequest();
    if (result >= 0) {
      if (!mHead) ChangeSelectState(mFD, SelectNone);
    } else {
      // Most often a kept-alive connection that the server dropped while it was idle: the
      // request never arrived, so it goes again on a fresh connection.
      CloseConnection();
      if (CountFailedAttempt()) result = BeginOpenConnection();
    }
  }

  UpdateTimer();
  mLogDepth--;
  Log("uUploadService: Exit ProdService: mFD=%d mHead=%p\n", mFD, (void*)mHead);
  return result;
}

namespace {

// What a lookup thread owns; it frees it when it has reported.
struct LookupJob {
  char* host;
  int fd;  // the thread's end of the socket pair
  uUploadService::ResolveFunction resolve;
};

void* LookupThread(void* data) {
  LookupJob* job = static_cast<LookupJob*>(data);
  unsigned char message[5] = {0, 0, 0, 0, 0};
  if (job->resolve(job->host, message + 1) == 0) message[0] = 1;
  // The service may have given the lookup up and closed its end: no signal for that.
  send(job->fd, message, sizeof message, MSG_NOSIGNAL);
  close(job->fd);
  delete[] job->host;
  delete job;
  return nullptr;
}

}  // namespace

int uUploadService::ResolveHost(const char* host, unsigned char address[4]) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) return rc;
  rc = EAI_NONAME;
  for (struct addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    memcpy(address, &reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    rc = 0;
    break;
  }
  freeaddrinfo(found);
  return rc;
}

uUploadService::ResolveFunction uUploadService::gResolveHost = uUploadService::ResolveHost;

int uUploadService::BeginOpenConnection() {
  char host[256];
  int port = mPort;
  int tls = 0;
  if (!SplitServerName(mServerName, host, sizeof host, &port, &tls)) {
    Log("uUploadService: no usable server name '%s'\n", mServerName ? mServerName : "");
    errno = EINVAL;
    return -1;
  }
  mConnectPort = port;
  mTLS = tls;
  delete[] mConnectHost;
  mConnectHost = uCopyString(host);
  unsigned char address[4];
  if (inet_pton(AF_INET, host, address) == 1) return OpenSocket(address);
  return BeginLookup(host);
}

int uUploadService::BeginLookup(const char* host) {
  // A resolver may take many seconds (an unreachable name server), so the name is looked up
  // on a thread of its own, which reports through a socket pair watched like the connection.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) < 0) return -1;
  LookupJob* job =
      new LookupJob{uCopyString(host), pair[1], gResolveHost ? gResolveHost : ResolveHost};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, LookupThread, job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    close(pair[0]);
    close(pair[1]);
    delete[] job->host;
    delete job;
    errno = rc;
    return -1;
  }
  mLookupFD = pair[0];
  mState = StateConnecting;
  Log("uUploadService: looking up '%s'\n", host);
  ChangeSelectState(mLookupFD, SelectRead);
  return 0;
}

int uUploadService::FinishLookup() {
  unsigned char message[5];
  ssize_t n = recv(mLookupFD, message, sizeof message, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  close(mLookupFD);
  mLookupFD = -1;
  NoteProgress();
  if (n == (ssize_t)sizeof message && message[0] == 1 && OpenSocket(message + 1) >= 0) return 0;
  if (n == (ssize_t)sizeof message && message[0] != 1)
    Log("uUploadService: cannot look up '%s'\n", mConnectHost ? mConnectHost : "");
  // Like a refused connection: the head request cannot go out, and the owner is told.
  ChangeSelectState(-1, SelectNone);
  mEOFCount = 0;
  SendMalfunctionEvent();
  return -1;
}

int uUploadService::OpenSocket(const unsigned char address[4]) {
  int port = mConnectPort;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  mFD = fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Closed at once: a blocking socket left in mFD would never be watched again.
    int saved = errno;
    CloseConnection();
    errno = saved;
    return -1;
  }
  // Not inherited by the shells the browser commands start.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A request goes out in several writes when encrypted (one per record): the last, short
  // one must not wait for the server's delayed acknowledgement of the others.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  struct sockaddr_in peer;
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  peer.sin_port = htons((unsigned short)port);
  memcpy(&peer.sin_addr, address, 4);

  mState = StateConnecting;
  int ok = connect(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer);
  int error = ok < 0 ? errno : 0;
  if (ok < 0 && error != EINPROGRESS && error != EINTR) {
    Log("connect: errno=%s(%d)\n", strerror(error), error);
    CloseConnection();
    errno = error;
    return -1;
  }
  if (ok < 0)
    Log("connect: non-blocking connect is now in progress: %s(%d)\n", strerror(error), error);
  Log("uUploadService: begin connect to %d.%d.%d.%d (ok=%d,errno=%d,fd=%d)\n", address[0],
      address[1], address[2], address[3], ok, error, fd);

  // Completion is always taken from the write watch, even for a connect that is done.
  ChangeSelectState(mFD, SelectWrite);
  return mFD;
}

void uUploadService::ChangeSelectState(int fd, SelectHow how) {
  if (fd == mSelectFD && how == mSelectHow) return;
  Log("uUploadService: oldFD=%d newFD=%d oldHow=%d newHow=%d mState=%d\n", mSelectFD, fd,
      (int)mSelectHow, (int)how, mState);
  mSelectFD = fd;
  mSelectHow = how;
  if (mSelectCallback) mSelectCallback(this, fd, how, mSelectData);
}

void uUploadService::CloseConnection() {
  if (mLookupFD >= 0) {
    // The lookup thread finishes on its own; its answer goes nowhere.
    ChangeSelectState(-1, SelectNone);
    close(mLookupFD);
    mLookupFD = -1;
  }
  FreeSendData();
  if (mSSL) {
    // No close_notify: the connection is dropped, not ended politely, and the server
    // must not wait for it.
    SSL_free(mSSL);
    mSSL = nullptr;
  }
  if (mFD >= 0) {
    // The owner drops its watch before the descriptor goes (and may be reused), and learns
    // from the -1 that no connection is open any more.
    ChangeSelectState(-1, SelectNone);
    close(mFD);
    mFD = -1;
  }
  UpdateTimer();
}

int uUploadService::ChangeToServer(const char* server) {
  Log("uUploadService: Enter ChangeToServer: old=%s new=%s\n", mServerName ? mServerName : "",
      server ? server : "");
  int result = 0;
  // A name without a scheme keeps the current one: an encrypted service naming another of
  // its hosts does not send the rest in clear.
  char* name = nullptr;
  if (server && *server && !HasScheme(server) && HasScheme(mServerName)) {
    size_t scheme = strstr(mServerName, "://") + 3 - mServerName;
    name = new char[scheme + strlen(server) + 1];
    memcpy(name, mServerName, scheme);
    strcpy(name + scheme, server);
  } else {
    name = uCopyString(server);
  }
  if (mServerName && *mServerName && uEqual(mServerName, name)) {
    delete[] name;
  } else {
    delete[] mServerName;
    mServerName = name;
    CloseConnection();
    result = ProdService();
  }
  Log("uUploadService: Exit ChangeToServer\n");
  return result;
}

void uUploadService::DeleteQueue() {
  while (mHead) {
    uProtocolRequest* request = mHead;
    mHead = request->mNext;
    delete request;
  }
  mTail = nullptr;
}

void uUploadService::Disconnect() {
  Log("uUploadService: Disconnect\n");
  CloseConnection();
  DeleteQueue();
  mEOFCount = 0;
  ResetHTTPState();
}

// ---- Socket events

int uUploadService::IOCallback(SelectHow how) {
  Log("uUploadService: Enter IOCallback: how=%d; state=%d\n", (int)how, mState);
  mLogDepth++;
  mInCallback = 1;
  int result = DoIOCallback(how);
  mInCallback = 0;
  if (result >= 0) {
    result = ProdService();
    if (result < 0 && mHead && mFD < 0) {
      // The head request cannot go out again (no connection, or too many tries): the owner
      // would otherwise wait for an answer that cannot come.
      mEOFCount = 0;
      SendMalfunctionEvent();
    }
  }
  UpdateTimer();
  mLogDepth--;
  Log("uUploadService: Exit IOCallback\n");
  return result;
}

int uUploadService::DoIOCallback(SelectHow how) {
  if (mLookupFD >= 0) return FinishLookup();
  if (mFD < 0) return 0;  // a watch that outlived its socket

  if ((how & SelectWrite) && mState == StateConnecting && !mSSL) {
    int error = 0;
    socklen_t length = sizeof error;
    int ok = getsockopt(mFD, SOL_SOCKET, SO_ERROR, &error, &length);
    if (ok < 0 || error != 0) {
      Log("ok=%d err=%d errlen=%d\n", ok, error, (int)length);
      // Closed so that the next prod starts afresh, and reported, since no answer will come.
      CloseConnection();
      mEOFCount = 0;
      SendMalfunctionEvent();
      return -1;
    }
    Log("uUploadService: connect completed\n");
    NoteProgress();
    if (!mTLS) {
      mState = StateReady;
    } else if (!BeginHandshake()) {
      return FailHandshake();
    }
  }

  if (mState == StateConnecting && mSSL) {
    // The handshake is part of connecting: it moves on whatever the socket was ready for.
    int done = ContinueHandshake();
    if (done < 0) return FailHandshake();
    if (done == 0) return 0;
    mState = StateReady;
    return 0;
  }

  if (mState == StateAwaitingResponse && mSendData) {
    if (ContinueSending() < 0) {
      // The request did not get through whole: sent again on a fresh connection.
      CloseConnection();
      if (CountFailedAttempt()) return 0;
      SendMalfunctionEvent();
      return -1;
    }
    return 0;
  }

  // An encrypted connection may need to write to go on reading.
  if (!(how & SelectRead) && !(mSSL && mState == StateAwaitingResponse)) return 0;
  if (mState != StateAwaitingResponse) {
    ChangeSelectState(mFD, SelectNone);
    return 0;
  }

  char buffer[kReadSize];
  int result = 0;
  int count = 0;
  for (;;) {
    SelectHow want = SelectRead;
    count = ReadSome(buffer, sizeof buffer, &want);
    if (count == kWouldBlock) {
      ChangeSelectState(mFD, want);
      return 0;
    }
    if (count < 0) {
      // A reset connection is a failed attempt like a premature end: the answer, if any,
      // cannot be trusted to be whole.
      CloseConnection();
      if (CountFailedAttempt()) return 0;
      SendMalfunctionEvent();
      return -1;
    }
    if (count > 0) NoteProgress();
    result = ProcessData(buffer, count);
    if (result != 0 || count == 0) break;
  }

  Log("uUploadService: ok=%d nb=%d, %s on server socket %d\n", result, count,
      result < 0 ? "error" : "EOF", mFD);
  if (count == 0 || result < 0) CloseConnection();
  if (result > 0) {
    mEOFCount = 0;
    return 0;
  }
  if (result < 0)
    Log("uUploadService: malformed response.\n");
  else
    Log("uUploadService: premature EOF.\n");
  // A malformed answer counts like a premature end, so that a server that never answers
  // properly ends in a malfunction report instead of an endless round of resends.
  if (CountFailedAttempt()) return 0;
  SendMalfunctionEvent();
  return -1;
}

int uUploadService::ReadSome(char* buffer, int size, SelectHow* want) {
  if (mSSL) {
    ERR_clear_error();
    int n = SSL_read(mSSL, buffer, size);
    if (n > 0) return n;
    int error = SSL_get_error(mSSL, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      *want = error == SSL_ERROR_WANT_READ ? SelectRead : SelectWrite;
      return kWouldBlock;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    Log("uUploadService: TLS read error: %s\n", TLSErrorText());
    return -1;
  }
  for (;;) {
    ssize_t n = read(mFD, buffer, size);
    if (n >= 0) return (int)n;
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      *want = SelectRead;
      return kWouldBlock;
    }
    Log("uUploadService: read error %s(%d) on server socket %d\n", strerror(error), error, mFD);
    return -1;
  }
}

// ---- Encrypted connections

const char* uUploadService::TLSErrorText() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason && *reason ? reason : "the connection ended";
}

bool uUploadService::BeginHandshake() {
  if (!mSSLContext) {
    mSSLContext = SSL_CTX_new(TLS_client_method());
    if (!mSSLContext) return false;
    SSL_CTX_set_min_proto_version(mSSLContext, TLS1_2_VERSION);
    // The system's certificates, or those SSL_CERT_FILE / SSL_CERT_DIR name.
    SSL_CTX_set_default_verify_paths(mSSLContext);
    SSL_CTX_set_verify(mSSLContext, SSL_VERIFY_PEER, nullptr);
    // Many servers end a connection without a close_notify: that is an end of stream (an
    // answer without a length ends there) and is not taken as an attack.
    SSL_CTX_set_options(mSSLContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(mSSLContext,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  ERR_clear_error();
  mSSL = SSL_new(mSSLContext);
  if (!mSSL) return false;
  const char* host = mConnectHost ? mConnectHost : "";
  unsigned char numeric[4];
  // The certificate must name the host we asked for (an address literal is checked against
  // the certificate's addresses); a name also goes out for the server to pick its
  // certificate by.
  if (!SSL_set_fd(mSSL, mFD) || !SSL_set1_host(mSSL, host)) return false;
  if (inet_pton(AF_INET, host, numeric) != 1) SSL_set_tlsext_host_name(mSSL, host);
  Log("uUploadService: TLS handshake with %s\n", host);
  return true;
}

int uUploadService::ContinueHandshake() {
  ERR_clear_error();
  int rc = SSL_connect(mSSL);
  if (rc == 1) {
    NoteProgress();
    Log("uUploadService: TLS handshake completed (%s, %s)\n", SSL_get_version(mSSL),
        SSL_get_cipher_name(mSSL));
    return 1;
  }
  int error = SSL_get_error(mSSL, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    NoteProgress();
    ChangeSelectState(mFD, error == SSL_ERROR_WANT_READ ? SelectRead : SelectWrite);
    return 0;
  }
  return -1;
}

int uUploadService::FailHandshake() {
  long verify = mSSL ? SSL_get_verify_result(mSSL) : X509_V_OK;
  const char* reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : TLSErrorText();
  char text[600];
  snprintf(text, sizeof text, "Could not open a secure connection to %s: %s.",
           mConnectHost ? mConnectHost : "", reason);
  Log("uUploadService: %s\n", text);
  // Never tried again, and above all not in clear: the owner hears of it at once.
  CloseConnection();
  mEOFCount = 0;
  SendMalfunctionEvent(text);
  return -1;
}

int uUploadService::SendRequest() {
  while (mHead) {
    char* data = nullptr;
    int length = mHead->GetRequestData(&data);
    if (length < 0) {
      // Nothing can be sent for it, now or later.
      Log("uUploadService: request of type %d cannot be rendered; dropped\n", (int)mHead->mType);
      uProtocolRequest* request = mHead;
      mHead = request->mNext;
      if (mHead)
        mHead->mPrev = nullptr;
      else
        mTail = nullptr;
      delete request;
      continue;
    }
    mState = StateAwaitingResponse;
    ResetHTTPState();
    if (mDebug && mLogFile && data) {
      Log("uUploadService: request='");
      LogBytes(data, length, 0);
      fprintf(mLogFile, "'(%d)\n", length);
      fflush(mLogFile);
    }
    FreeSendData();
    mSendData = data;
    mSendLength = data ? length : 0;
    mSendOffset = 0;
    return ContinueSending();
  }
  return 0;
}

int uUploadService::ContinueSending() {
  if (mSendOffset < mSendLength) {
    int written = SendBuffer(mFD, mSendData + mSendOffset, mSendLength - mSendOffset);
    if (written < 0) {
      FreeSendData();
      return -1;
    }
    if (written > 0) NoteProgress();
    mSendOffset += written;
  }
  if (mSendOffset < mSendLength) {
    // The rest goes when the socket has room again (or, encrypted, has something to read
    // first); the main loop runs meanwhile.
    ChangeSelectState(mFD, mSendWant);
    return 0;
  }
  FreeSendData();
  ChangeSelectState(mFD, SelectRead);
  return 0;
}

void uUploadService::FreeSendData() {
  delete[] mSendData;
  mSendData = nullptr;
  mSendLength = 0;
  mSendOffset = 0;
}

int uUploadService::SendBuffer(int fd, const char* data, int length) {
  int written = 0;
  mSendWant = SelectWrite;
  while (written < length) {
    if (mSSL) {
      ERR_clear_error();
      int n = SSL_write(mSSL, data + written, length - written);
      if (n > 0) {
        written += n;
        continue;
      }
      int error = SSL_get_error(mSSL, n);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        mSendWant = error == SSL_ERROR_WANT_READ ? SelectRead : SelectWrite;
        break;
      }
      Log("uUploadService: TLS write failed: %s\n", TLSErrorText());
      return -1;
    }
    // MSG_NOSIGNAL: a server that has gone away must not end the program with SIGPIPE.
    ssize_t n = send(fd, data + written, length - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += (int)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;  // full: wait for room
    int error = errno;
    Log("uUploadService: write failed: %s(%d)\n", strerror(error), error);
    return -1;
  }
  return written;
}

void uUploadService::SaveResponseData(const char* data, int count) {
  if (data && count > 0) mResponse.Append(data, count);
}

void uUploadService::ResetHTTPState() {
  mHTTPFlags &= ~(HTTPFlagVersion11 | HTTPFlagHeadersDone | HTTPFlagContentLength);
  mBodyOffset = 0;
  mHeaderScan = 0;
  mContentLength = 0;
  mResponse.mLength = 0;
}

int uUploadService::ProcessData(const char* data, int count) {
  int before = mResponse.mLength;
  SaveResponseData(data, count);
  if (mDebug && mLogFile) {
    Log("uUploadService: Received data=(%d)'", count);
    // With the rest of its line as context, so that a secret split between reads is
    // still recognised.
    int line = before;
    while (line > 0 && mResponse.mData[line - 1] != '\n') line--;
    if (count > 0) LogBytes(mResponse.mData + line, mResponse.mLength - line, before - line);
    fputs("'\n", mLogFile);
    fflush(mLogFile);
  }

  if (!(mHTTPFlags & HTTPFlagHeadersDone)) {
    const char* bytes = mResponse.mData;
    int length = mResponse.mLength;
    int end = -1;
    int i = mHeaderScan;
    for (; i < length; i++) {
      if (bytes[i] != '\r') continue;
      if (length - i < 4) {
        Log("uUploadService: incomplete header information\n");
        break;
      }
      if (bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n') {
        end = i;
        break;
      }
    }
    if (end < 0) {
      // Everything before `i` has been ruled out as the start of the empty line.
      mHeaderScan = i < length ? i : (length > 3 ? length - 3 : 0);
      if (length > kMaxResponseBytes) {
        Log("uUploadService: header block too long (%d bytes)\n", length);
        return -1;
      }
      return 0;
    }
    mHTTPFlags |= HTTPFlagHeadersDone;
    mBodyOffset = end + 4;
    mResponse.mData[end + 2] = 0;
    mResponse.mData[end + 3] = 0;
    Log("uUploadService: headers are now complete\n");
    int result = ProcessHeaders();
    if (result < 0) return result;
  }

  int received = mResponse.mLength - mBodyOffset;
  if (!(mHTTPFlags & HTTPFlagContentLength)) {
    // The body runs to the end of the connection.
    if (count > 0) {
      if (received > kMaxResponseBytes) {
        Log("uUploadService: response body too long (%d bytes)\n", received);
        return -1;
      }
      return 0;
    }
    ProcessResponse();
    return 1;
  }

  int remainder = mContentLength - received;
  if (remainder < 0) {
    Log("uUploadService: too much data: content-length=%d offset=%d total-read=%d "
        "remainder=%d\n",
        mContentLength, mBodyOffset, mResponse.mLength, remainder);
    if (mDebug && mLogFile) fflush(mLogFile);
    remainder = 0;
  }
  if (remainder > 0) return 0;
  ProcessResponse();
  return 1;
}

int uUploadService::ProcessHeaders() {
  char* cursor = mResponse.mData;
  char* line = cursor ? uGetHeader(&cursor) : nullptr;
  if (!line) return -1;
  if (ProcessStatusLine(line) < 0) return -1;
  if (!(mHTTPFlags & HTTPFlagVersion11)) return 0;

  while ((line = uGetHeader(&cursor)) != nullptr) {
    if (strncasecmp(line, "Content-Length:", 15) != 0) continue;
    const char* digits = uSkipWS(line + 15);
    if (*digits < '0' || *digits > '9') {
      Log("uUploadService: bad content length '%s'\n", line + 15);
      return -1;
    }
    long long value = 0;
    while (*digits >= '0' && *digits <= '9') {
      value = value * 10 + (*digits++ - '0');
      if (value > kMaxResponseBytes) {
        Log("uUploadService: content length too large\n");
        return -1;
      }
    }
    mContentLength = (int)value;
    mHTTPFlags |= HTTPFlagContentLength;
  }
  return 0;
}

int uUploadService::ProcessStatusLine(char* line) {
  mHTTPFlags &= ~HTTPFlagVersion11;
  if (strncasecmp(line, "HTTP/1.", 7) != 0) return -1;
  char* p = line + 7;
  if (*p > '0') mHTTPFlags |= HTTPFlagVersion11;
  if (*p) p++;
  p = uSkipWS(p);
  mHTTPStatus = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (mHTTPStatus < 100000) mHTTPStatus = mHTTPStatus * 10 + (*p - '0');
  }
  return 0;
}

void uUploadService::ProcessResponse() {
  // Taken off the queue before the owner hears of it: the owner may disconnect (which
  // deletes what is queued) from inside its callback.
  uProtocolRequest* request = mHead;
  if (request) {
    mHead = request->mNext;
    if (mHead)
      mHead->mPrev = nullptr;
    else
      mTail = nullptr;
    request->mNext = nullptr;
  }

  uUploadServiceEvent event;
  if (request && mResponse.mData) request->ProcessResponse(&event, mResponse.mData + mBodyOffset);
  if (mEventCallback) mEventCallback(this, &event, mEventData);

  delete request;
  mState = StateReady;
  mResponse.mLength = 0;
}

void uUploadService::SendMalfunctionEvent(const char* message) {
  if (!mHead) return;
  uUploadServiceEvent event;
  event.mType = uUploadServiceEvent::ServerMalfunction;
  event.mFailedType = mHead->GetType();
  event.mErrMsg = uCopyString(message);
  // Requests the owner queues from its callback wait for the next prod.
  int saved = mInCallback;
  mInCallback = 1;
  if (mEventCallback) mEventCallback(this, &event, mEventData);
  mInCallback = saved;
}

// ---- Time-outs

long long uUploadService::NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void uUploadService::NoteProgress() {
  mLastProgress = NowMs();
}

bool uUploadService::InFlight() const {
  if (!mHead) return false;
  if (mLookupFD >= 0) return true;
  return mFD >= 0 && (mState == StateConnecting || mState == StateAwaitingResponse);
}

void uUploadService::SetTimer(int milliseconds) {
  mTimerMs = milliseconds;
  if (mTimerCallback) mTimerCallback(this, milliseconds, mTimerData);
}

void uUploadService::UpdateTimer() {
  bool wanted = mRequestTimeoutMs > 0 && InFlight();
  if (wanted && mTimerMs < 0) {
    // A request that starts now has made no progress yet, but has not been waiting either.
    NoteProgress();
    SetTimer(mRequestTimeoutMs);
  } else if (!wanted && mTimerMs >= 0) {
    SetTimer(-1);
  }
}

int uUploadService::TimeoutCallback() {
  mTimerMs = -1;  // the owner's timer has fired and is gone
  if (mRequestTimeoutMs <= 0 || !InFlight()) {
    UpdateTimer();
    return 0;
  }
  long long idle = NowMs() - mLastProgress;
  if (idle < mRequestTimeoutMs) {
    SetTimer((int)(mRequestTimeoutMs - idle));
    return 0;
  }
  Log("uUploadService: Enter TimeoutCallback: no progress for %lld ms; state=%d\n", idle, mState);
  mLogDepth++;
  // Counted like a premature end: a stalled server gets the same few fresh attempts, then
  // the owner hears of it.
  CloseConnection();
  int result;
  if (CountFailedAttempt()) {
    result = ProdService();
    if (result < 0 && mHead && mFD < 0 && mLookupFD < 0) {
      mEOFCount = 0;
      SendMalfunctionEvent();
    }
  } else {
    SendMalfunctionEvent();
    result = -1;
  }
  UpdateTimer();
  mLogDepth--;
  Log("uUploadService: Exit TimeoutCallback\n");
  return result;
}

void uUploadService::LogBytes(const char* data, int length, int from) {
  if (!mLogFile || !data || length <= from) return;
  uGrowBuf masked;
  MaskSecrets(data, length, from, &masked);
  CPrint(mLogFile, masked.mData, masked.mLength);
}

void uUploadService::CPrint(FILE* file, const char* data, int length) {
  if (!file || !data || length <= 0) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  if (length <= 300) {
    PrintBytes(file, bytes, length);
    return;
  }
  PrintBytes(file, bytes, 300);
  fputs("   ...   ", file);
  int rest = length - 300;
  if (rest > 100)
    PrintBytes(file, bytes + length - 100, 100);
  else
    PrintBytes(file, bytes + 300, rest);
}
