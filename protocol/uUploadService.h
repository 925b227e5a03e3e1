#ifndef SENDRIFT_PROTOCOL_UUPLOADSERVICE_H
#define SENDRIFT_PROTOCOL_UUPLOADSERVICE_H

#include <cstdio>

#include "protocol/uUploadServiceEvent.h"
#include "util/uGrowBuf.h"

class uProtocolRequest;
class uPhotoProperties;

// Client side of the upload protocol: one TCP connection to the upload server, a FIFO of
// requests sent one at a time on that connection, and a small HTTP/1.1 response reader.
// It never blocks: not while looking the server up, connecting, sending or waiting for an
// answer. Instead it asks its owner, through mSelectCallback, to watch its socket, and the
// owner calls IOCallback when the socket is ready; through mTimerCallback it asks for a
// timer that bounds how long a request may go without progress. Each answer becomes a
// uUploadServiceEvent handed to mEventCallback.
//
// The server name may carry a port ("host:port"); without one, mPort is used. With the
// scheme "https://" the connection is encrypted (TLS, port 443 unless given) and the
// server's certificate must be trusted and name the host.
class uUploadService {
 public:
  // What the owner is asked to watch; reported back to IOCallback as bits (3 = both).
  enum SelectHow { SelectNone = 0, SelectRead = 1, SelectWrite = 2 };

  typedef void (*EventCallback)(uUploadService* service, uUploadServiceEvent* event, void* data);
  typedef void (*SelectCallback)(uUploadService* service, int fd, SelectHow how, void* data);
  // Asks the owner to call TimeoutCallback once after `milliseconds`, replacing any earlier
  // request; a negative value cancels it.
  typedef void (*TimerCallback)(uUploadService* service, int milliseconds, void* data);

  // Connection states (mState).
  enum { StateInitial = 0, StateConnecting = 1, StateReady = 2, StateAwaitingResponse = 3 };

  // Consecutive failed attempts at one request (premature ends of connection, malformed
  // answers, failed writes) that are retried silently before ServerMalfunction is reported.
  static constexpr int kMaxSilentRetries = 5;
  // Upper bound on a response's header block and on its body.
  static constexpr int kMaxResponseBytes = 1 << 20;

  // Looks a host name up: 0 with its IPv4 address, or a getaddrinfo error. Runs on a
  // thread of its own.
  typedef int (*ResolveFunction)(const char* host, unsigned char address[4]);
  static int ResolveHost(const char* host, unsigned char address[4]);
  // What new services look names up with; tests put a slow or failing one here.
  static ResolveFunction gResolveHost;

  static uUploadService* NewUploadService(const char* server, int port);
  uUploadService(const char* server, int port);
  ~uUploadService();
  uUploadService(const uUploadService&) = delete;
  uUploadService& operator=(const uUploadService&) = delete;

  void SetPartnerID(const char* id);
  void SetPartnerSubID(const char* id);

  // Commands: each queues one request and returns Queue's result (negative when the
  // connection could not be started; the request then stays queued).
  int GetClientID(const char* clientID);
  int GetAuthenticationID(const char* email, const char* password);
  int GetUploadIDBlock(const char* authID, const char* clientID);
  int GetServerID();
  int CancelUpload(const char* authID, const char* uploadID);
  int GetOutstandingUploads(const char* authID);
  int GetPartnerPath(const char* page, const char* authID, const char* albumName);
  int GetUploadDetails(const char* authID, const char* uploadID);
  int GetCurrentVersion(const char* clientType);
  // Reads the whole open file for its size and checksum and leaves it positioned at its
  // start. Returns -1 without queuing when the file cannot be read or is 2 GiB or more, or
  // when chunkSize is not above 0.
  int ImageHeader(const char* authID, const char* clientID, const char* uploadID, int fd,
                  const char* locationSpec, const char* name, int chunkSize, const char* resolution,
                  const uPhotoProperties* props);
  int UploadPart(const char* authID, const char* uploadID, const char* resolution, int sequenceNum,
                 const char* data, int length);

  // Takes ownership of the request and appends it to the queue.
  int Queue(uProtocolRequest* request);
  // Moves the engine forward; negative on failure.
  int ProdService();
  // Switches to another server; nothing happens when it is the current one. A name without
  // a scheme takes the current one's ("https://" stays encrypted).
  int ChangeToServer(const char* server);
  // Closes the connection and deletes every queued request without events.
  void Disconnect();
  // Called by the owner when the watched socket is ready, with the ready bits. A negative
  // result means the engine has failed; the owner then removes its watch.
  int IOCallback(SelectHow how);
  // Called by the owner when the timer it was asked for runs out. A request that made no
  // progress (connecting, sending or receiving) for mRequestTimeoutMs counts as a premature
  // end: it is sent again on a fresh connection, up to five times in a row; the sixth time
  // the owner gets ServerMalfunction and a negative result.
  int TimeoutCallback();
  // If a socket is open: reports (-1, SelectNone) so that the owner drops its watch and
  // learns that no connection is open, closes the socket and sets mFD to -1.
  void CloseConnection();

  // Writes bytes readably for the log; long blocks are shortened in the middle.
  static void CPrint(FILE* file, const char* data, int length);

  // Internal steps; public like the rest of the state so that tests can look in.
  // Starts connecting: at once for a numeric address, else after a lookup off the main
  // thread, whose socket pair is watched (for reading) in place of the connection's.
  int BeginOpenConnection();
  int BeginLookup(const char* host);
  int FinishLookup();
  int OpenSocket(const unsigned char address[4]);
  void ChangeSelectState(int fd, SelectHow how);
  int DoIOCallback(SelectHow how);
  // Renders the head request and writes what the socket takes; the rest is written as
  // the socket has room (SelectWrite), then the answer is watched for (SelectRead).
  int SendRequest();
  int ContinueSending();
  void FreeSendData();
  // Writes until done or the socket is full; the bytes written, or -1 on an error.
  int SendBuffer(int fd, const char* data, int length);
  void SaveResponseData(const char* data, int count);
  void ResetHTTPState();
  // Deletes every queued request, without events.
  void DeleteQueue();
  int ProcessData(const char* data, int count);
  int ProcessHeaders();
  int ProcessStatusLine(char* line);
  void ProcessResponse();
  // The ServerMalfunction event; `message`, when given, is what the owner should show.
  void SendMalfunctionEvent(const char* message = nullptr);
  // Reads what is there: a count, 0 at the end of the stream, -1 on an error, or -2 when
  // it must wait for the socket to be ready as *want says.
  int ReadSome(char* buffer, int size, SelectHow* want);
  // TLS: the handshake starts once connected and is part of connecting.
  bool BeginHandshake();
  int ContinueHandshake();  // 1 done, 0 waiting (watch set), -1 failed
  // A failed handshake or certificate: reported at once (ServerMalfunction with a message
  // naming the host and the reason), never retried; -1.
  int FailHandshake();
  static const char* TLSErrorText();
  // Counts a failed attempt at the head request: true while it may be retried silently,
  // false (count reset) once the owner must be told.
  bool CountFailedAttempt();

  static long long NowMs();
  void NoteProgress();
  // A request is on its way: being connected for, sent or answered.
  bool InFlight() const;
  void SetTimer(int milliseconds);
  // Asks for the timer while a request is in flight and cancels it otherwise.
  void UpdateTimer();

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // CPrint of data[from, length) with the password and authentication id masked; the bytes
  // before `from` were logged already and only help to recognise a value cut between reads.
  void LogBytes(const char* data, int length, int from);

  char* mServerName;
  int mPort;
  EventCallback mEventCallback;
  void* mEventData;
  SelectCallback mSelectCallback;
  void* mSelectData;
  int mFD;
  int mLookupFD;  // our end of a running lookup's socket pair, or -1
  int mConnectPort;
  TimerCallback mTimerCallback;  // public: set by the owner; none means no time-outs
  void* mTimerData;
  int mRequestTimeoutMs;  // public: time a request may make no progress; 0 = for ever
  int mTimerMs;           // what the owner's timer was last set to; -1 when none
  long long mLastProgress;
  char* mSendData;  // the rendered request while it is being written
  int mSendLength;
  int mSendOffset;
  SelectHow mSendWant;  // what the unwritten rest of the request waits for
  int mTLS;             // the current connection is encrypted ("https://" server names)
  char* mConnectHost;   // the host the current connection goes to
  struct ssl_ctx_st* mSSLContext;
  struct ssl_st* mSSL;
  int mState;
  int mInCallback;
  int mSelectFD;
  SelectHow mSelectHow;
  int mEOFCount;
  int mDebug;
  int mLogDepth;
  FILE* mLogFile;
  uProtocolRequest* mHead;
  uProtocolRequest* mTail;
  uGrowBuf mResponse;
  int mHTTPFlags;  // HTTPFlag... bits below
  int mHTTPStatus;
  int mContentLength;
  int mBodyOffset;
  int mHeaderScan;  // where the search for the end of the header block resumes
  char* mPartnerID;
  char* mPartnerSubID;

  enum { HTTPFlagVersion11 = 1, HTTPFlagHeadersDone = 2, HTTPFlagContentLength = 4 };
};

#endif
