#ifndef SENDRIFT_TESTS_SUPPORT_REFERENCESERVICE_H
#define SENDRIFT_TESTS_SUPPORT_REFERENCESERVICE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The reference upload service (tools/upload-service/upload_service.py) run as a child
// process on a free loopback port, with its store in a private folder. Stopped (SIGTERM)
// when the object goes.
//
//   testsupport::ReferenceService service;
//   ASSERT_TRUE(service.Start({"--close-next", "2"})) << service.error();
//   app->mServer = service.Address();   // "127.0.0.1:PORT"
class ReferenceService {
 public:
  ReferenceService();
  ~ReferenceService();
  ReferenceService(const ReferenceService&) = delete;
  ReferenceService& operator=(const ReferenceService&) = delete;

  // True when python3 and the script are there.
  static bool Available();

  // Starts the service with extra arguments (fault switches, accounts) and waits until it
  // listens. False (and error() says why) when it does not come up within a few seconds.
  bool Start(const std::vector<std::string>& extraArgs = {});
  // SIGTERM, then SIGKILL if it has not gone after a few seconds. Safe to call twice.
  void Stop();
  bool Running() const { return mPid > 0; }

  int Port() const { return mPort; }
  // "127.0.0.1:PORT", the form the client takes as a server; "https://127.0.0.1:PORT" when
  // started with --tls-cert.
  std::string Address() const;
  const std::string& StoreDir() const { return mStore; }
  const std::string& error() const { return mError; }

  // GET /_control?<query> over a connection of its own; returns the answer body, or an
  // empty string when the service could not be reached.
  std::string Control(const std::string& query);

  // The lines of the store's log.jsonl (one per protocol request).
  std::vector<std::string> LogLines() const;
  // Every regular file under the store, as paths relative to it, sorted; log.jsonl left out.
  std::vector<std::string> StoredFiles() const;

 private:
  std::string mDir;  // private folder holding the store and the port file
  std::string mStore;
  std::string mError;
  pid_t mPid;
  int mPort;
  bool mTLS;
};

}  // namespace testsupport

#endif
