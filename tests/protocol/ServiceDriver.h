#ifndef SENDRIFT_TESTS_PROTOCOL_SERVICEDRIVER_H
#define SENDRIFT_TESTS_PROTOCOL_SERVICEDRIVER_H

// Drives a uUploadService the way the application's input watch does, with a poll() loop
// instead of the toolkit, and records what the service reports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/uUploadService.h"
#include "protocol/uUploadServiceEvent.h"

namespace protocoltest {

// What the tests keep of an event (the service destroys it after the callback).
struct EventCopy {
  uUploadServiceEvent::EventType type;
  int failed;
  std::string status;  // "(null)" for none
  int errCode;
  std::string errMsg;
  std::string result;
  uUploadServiceEvent::EventType failedType;
};

inline std::string Str(const char* s) {
  return s ? s : "(null)";
}

class ServiceDriver {
 public:
  explicit ServiceDriver(const std::string& server, int port = 0)
      : mService(uUploadService::NewUploadService(server.c_str(), port)) {
    mService->mSelectCallback = SelectCB;
    mService->mSelectData = this;
    mService->mEventCallback = EventCB;
    mService->mEventData = this;
    mService->mTimerCallback = TimerCB;
    mService->mTimerData = this;
    mService->SetPartnerID("LMRL");
    mService->SetPartnerSubID("ABO8");
  }
  ~ServiceDriver() { delete mService; }

  // Waits (up to timeoutMs) for the watched socket and calls IOCallback with the ready
  // bits, or calls TimeoutCallback when the timer the service asked for runs out. False when
  // nothing happened.
  bool PumpOnce(int timeoutMs) {
    int fd = mWatchFD;
    int how = mWatchHow;
    long long left = TimerLeft();
    if (left >= 0 && left < timeoutMs) timeoutMs = (int)left;
    struct pollfd p = {fd, 0, 0};
    if (fd >= 0 && (how & uUploadService::SelectRead)) p.events |= POLLIN;
    if (fd >= 0 && (how & uUploadService::SelectWrite)) p.events |= POLLOUT;
    int ready = 0;
    if (p.events) {
      if (poll(&p, 1, timeoutMs) > 0) {
        if ((how & uUploadService::SelectRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
          ready |= uUploadService::SelectRead;
        if ((how & uUploadService::SelectWrite) && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
          ready |= uUploadService::SelectWrite;
      }
    } else if (left >= 0) {
      usleep(timeoutMs * 1000);
    } else {
      return false;
    }
    if (!ready) {
      if (mTimerDue < 0 || TimerLeft() > 0) return false;
      mTimerDue = -1;
      mTimeouts++;
      Record(mService->TimeoutCallback());
      return true;
    }
    Record(mService->IOCallback((uUploadService::SelectHow)ready));
    return true;
  }

  void Record(int result) {
    mLastResult = result;
    mResults.push_back(mLastResult);
    if (mLastResult < 0) {  // the owner drops its watch
      mWatchFD = -1;
      mWatchHow = 0;
    }
  }

  // Milliseconds until the service's timer runs out (0 when due), or -1 when none is set.
  long long TimerLeft() const {
    if (mTimerDue < 0) return -1;
    long long left = mTimerDue - uUploadService::NowMs();
    return left > 0 ? left : 0;
  }

  // Pumps until done() holds; false after timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return done();
      if (!PumpOnce((int)std::min<long long>(left, 50))) {
        if ((mWatchFD < 0 || mWatchHow == 0) && mTimerDue < 0) usleep(1000);
      }
    }
    return true;
  }

  // Pumps for a while and reports whether anything was delivered meanwhile.
  void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!PumpOnce(10)) usleep(1000);
    }
  }

  uUploadService* mService;
  int mWatchFD = -1;
  int mWatchHow = 0;
  int mLastResult = 0;
  std::vector<int> mResults;
  std::vector<std::pair<int, int>> mSelects;  // every (fd, how) the service asked for
  std::vector<EventCopy> mEvents;
  std::function<void(uUploadServiceEvent*)> mOnEvent;  // runs inside the event callback
  long long mTimerDue = -1;  // NowMs() when the timer runs out; -1 when none is set
  std::vector<int> mTimers;  // every time the service set (or, with -1, cancelled)
  int mTimeouts = 0;         // TimeoutCallback calls made

 private:
  static void SelectCB(uUploadService*, int fd, uUploadService::SelectHow how, void* data) {
    ServiceDriver* self = static_cast<ServiceDriver*>(data);
    self->mSelects.push_back({fd, (int)how});
    self->mWatchFD = fd;
    self->mWatchHow = fd >= 0 ? (int)how : 0;
  }
  static void TimerCB(uUploadService*, int ms, void* data) {
    ServiceDriver* self = static_cast<ServiceDriver*>(data);
    self->mTimers.push_back(ms);
    self->mTimerDue = ms < 0 ? -1 : uUploadService::NowMs() + ms;
  }
  static void EventCB(uUploadService*, uUploadServiceEvent* event, void* data) {
    ServiceDriver* self = static_cast<ServiceDriver*>(data);
    self->mEvents.push_back({event->mType, event->mFailed, Str(event->mStatus), event->mErrCode,
                             Str(event->mErrMsg), Str(event->mResult), event->mFailedType});
    if (self->mOnEvent) self->mOnEvent(event);
  }
};

}  // namespace protocoltest

#endif
