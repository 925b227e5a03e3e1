#ifndef SENDRIFT_PROTOCOL_UPROTOCOLREQUEST_H
#define SENDRIFT_PROTOCOL_UPROTOCOLREQUEST_H

#include "protocol/uUploadServiceEvent.h"

class uRequestInfo;
class uResponseInfo;

// Base of every protocol command. A command describes itself as an HTTP request and reads
// its own values out of the service's answer; the upload service owns queued requests and
// links them through mNext and mPrev.
class uProtocolRequest {
 public:
  explicit uProtocolRequest(uUploadServiceEvent::EventType type);
  virtual ~uProtocolRequest();
  uProtocolRequest(const uProtocolRequest&) = delete;
  uProtocolRequest& operator=(const uProtocolRequest&) = delete;

  // Fills method, command name and parameters; 0, or a negative value to refuse.
  virtual int GetRequestInfo(uRequestInfo* info) = 0;
  // Reads the command's own values into the event; 0, or -1 when a required one is missing.
  virtual int ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) = 0;

  uUploadServiceEvent::EventType GetType() const { return mType; }
  void SetPartnerID(const char* id);
  void SetPartnerSubID(const char* id);

  // Renders the whole request into a new array (owned by the caller, handled by length) and
  // returns its length, or the negative result of GetRequestInfo with *data untouched.
  int GetRequestData(char** data);
  // Fills the event from a response body: status convention, error fields, then the
  // command's own values. Returns -1 when there is no "Status" (the event is untouched).
  int ProcessResponse(uUploadServiceEvent* event, char* body);

  uProtocolRequest* mNext;
  uProtocolRequest* mPrev;
  uUploadServiceEvent::EventType mType;
  char* mPartnerID;
  char* mPartnerSubID;
};

#endif
