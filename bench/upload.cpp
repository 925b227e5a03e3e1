// Upload throughput of the protocol client: one file sent through uUploadService as an
// image header and 32768-byte parts (as the upload state machine sends it) to the
// reference upload service on loopback. Prints MB/s and the client's CPU seconds per MB.
//
//   upload [--size MB] [--tls] [--server [https://]HOST:PORT]
//
// Without --server the reference service (tools/upload-service/upload_service.py) is
// started on a free port with its store in a temporary folder; with --tls it serves a
// throw-away self-signed certificate (made with the openssl command and trusted through
// SSL_CERT_FILE) and the upload goes encrypted.

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/uUploadService.h"
#include "protocol/uUploadServiceEvent.h"

// Handed to posix_spawnp so the service process inherits this process's environment, including any
// SSL_CERT_FILE set just before the spawn.
extern char** environ;

namespace {

// The size of every read from the file and the part size announced in ImageHeader; 50 MB
// (50,000,000 bytes) goes as 1525 full parts and a last one of 28,800 bytes, 1526 in all.
const int kChunk = 32768;

// State shared by the two callbacks and WaitForEvents: the descriptor and directions the service
// last asked to have watched, the running totals of all events and of failed ones, the last
// event's result text and the last failure's description.
struct Bench {
  uUploadService* service = nullptr;
  int watchFD = -1;
  int watchHow = 0;
  int events = 0;
  int failed = 0;
  std::string result;
  std::string error;
};

// A negative descriptor clears the directions too, which makes WaitForEvents give up instead of
// polling.
void SelectCB(uUploadService*, int fd, uUploadService::SelectHow how, void* data) {
  Bench* b = static_cast<Bench*>(data);
  b->watchFD = fd;
  b->watchHow = fd >= 0 ? (int)how : 0;
}

// Every event overwrites result, so each step of main reads it right after the wait that delivered
// its own event; a null result becomes an empty string. ServerMalfunction counts as a failure even
// without mFailed.
void EventCB(uUploadService*, uUploadServiceEvent* event, void* data) {
  Bench* b = static_cast<Bench*>(data);
  b->events++;
  b->result = event->mResult ? event->mResult : "";
  if (event->mFailed || event->mType == uUploadServiceEvent::ServerMalfunction) {
    b->failed++;
    // Longer messages are cut short by snprintf rather than overflowing the buffer.
    char text[300];
    snprintf(text, sizeof text, "%s failed: status=%s code=%d msg=%s",
             uUploadServiceEvent::TypeToString(event->mType), event->mStatus ? event->mStatus : "-",
             event->mErrCode, event->mErrMsg ? event->mErrMsg : "-");
    b->error = text;
  }
}

// Runs the input watch, as the application's main loop would, until `count` events.
bool WaitForEvents(Bench* b, int count) {
  // count is the total number of events since the service was made, not a number of new ones; main
  // passes ++expected for exactly one more. Returns false when no watch is set or when poll fails
  // or sees nothing for 30 s.
  while (b->events < count) {
    if (b->watchFD < 0 || !b->watchHow) return false;
    struct pollfd p = {b->watchFD, 0, 0};
    if (b->watchHow & uUploadService::SelectRead) p.events |= POLLIN;
    if (b->watchHow & uUploadService::SelectWrite) p.events |= POLLOUT;
    if (poll(&p, 1, 30000) <= 0) return false;
    int how = 0;
    // Hang-up and error are passed on as readiness in the watched direction, so that IOCallback
    // sees the closed or broken connection.
    if ((b->watchHow & uUploadService::SelectRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
      how |= uUploadService::SelectRead;
    if ((b->watchHow & uUploadService::SelectWrite) && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
      how |= uUploadService::SelectWrite;
    // A negative return drops the watch; the loop then returns false on its next pass unless the
    // callback already delivered the awaited event.
    if (how && b->service->IOCallback((uUploadService::SelectHow)how) < 0) {
      b->watchFD = -1;
      b->watchHow = 0;
    }
  }
  return true;
}

double CPUSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// Called by nftw with FTW_DEPTH, so entries are removed before the folder holding them; failures
// are ignored and 0 keeps the walk going.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// SENDRIFT_SOURCE_DIR wins when set and non-empty; otherwise the part of the compiled-in path
// before "/bench/", e.g. "/src/app/bench/upload.cpp" gives "/src/app", and "." when that piece is
// absent.
std::string SourceDir() {
  const char* env = getenv("SENDRIFT_SOURCE_DIR");
  if (env && *env) return env;
  std::string file = __FILE__;  // .../bench/upload.cpp
  size_t at = file.rfind("/bench/");
  return at == std::string::npos ? "." : file.substr(0, at);
}

struct ServiceProcess {
  pid_t pid = -1;
  std::string address;

  // Port 0 lets the service pick a free port and write it to portFile, which is polled every 10 ms
  // up to 1000 times, about 10 s. Returns false if the child exits first.
  bool Start(const std::string& dir, bool tls) {
    std::string portFile = dir + "/port";
    std::vector<std::string> args = {
        "python3",     SourceDir() + "/tools/upload-service/upload_service.py",
        "--host",      "127.0.0.1",
        "--port",      "0",
        "--quiet",     "--port-file",
        portFile,      "--store",
        dir + "/store"};
    if (tls) {
      std::string make =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
          "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
          "-keyout '" +
          dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
      if (system(make.c_str()) != 0) return false;
      // Set in this process so the client trusts the self-signed certificate made above.
      setenv("SSL_CERT_FILE", (dir + "/cert.pem").c_str(), 1);
      args.insert(args.end(), {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The service's standard output goes to /dev/null; its standard error is left as it is.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    for (int i = 0; i < 1000; i++) {
      int status;
      // WNOHANG reaps a child that has already exited without blocking; pid is reset so Stop does
      // nothing afterwards.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::ifstream in(portFile);
      int port = 0;
      // An empty or half-written port file yields no positive number, so the loop simply tries
      // again.
      if (in >> port && port > 0) {
        address = (tls ? "https://127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Does nothing when no child runs; otherwise sends SIGTERM and blocks until the child has
  // exited.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int megabytes = 50;
  std::string server;
  bool tls = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--size") && i + 1 < argc) {
      megabytes = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--tls")) {
      tls = true;
    } else if (!strcmp(argv[i], "--server") && i + 1 < argc) {
      server = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--size MB] [--tls] [--server [https://]HOST:PORT]\n", argv[0]);
      return 2;
    }
  }
  if (megabytes <= 0 || megabytes > 2000) {
    fprintf(stderr, "upload: size must be 1 to 2000 MB\n");
    return 2;
  }

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/upload-bench-XXXXXX";
  // mkdtemp rewrites the X's in place, so the template needs a writable, NUL-terminated buffer.
  std::vector<char> dirName(pattern.begin(), pattern.end());
  dirName.push_back(0);
  if (!mkdtemp(dirName.data())) {
    perror("upload: mkdtemp");
    return 1;
  }
  std::string dir = dirName.data();

  ServiceProcess process;
  if (server.empty()) {
    if (!process.Start(dir, tls)) {
      fprintf(stderr, "upload: cannot start the reference service\n");
      nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
      return 1;
    }
    server = process.address;
  }

  // The file: pseudo-random bytes, so that nothing on the way can shortcut them.
  long long size = (long long)megabytes * 1000 * 1000;
  std::string path = dir + "/bench.jpg";
  {
    FILE* f = fopen(path.c_str(), "wb");
    // The block is 1 MiB while the size is in decimal megabytes, so 50 MB is 47 full blocks and a
    // last write of 716,928 bytes.
    std::vector<char> block(1 << 20);
    // A fixed seed makes every run send the same bytes; each byte comes from the upper bits of a
    // linear congruential step.
    unsigned seed = 99;
    for (long long left = size; left > 0;) {
      for (auto& c : block) c = (char)((seed = seed * 1103515245 + 12345) >> 16);
      size_t n = (size_t)std::min<long long>(left, (long long)block.size());
      fwrite(block.data(), 1, n, f);
      left -= n;
    }
    fclose(f);
  }

  Bench b;
  b.service = uUploadService::NewUploadService(server.c_str(), 0);
  b.service->mSelectCallback = SelectCB;
  b.service->mSelectData = &b;
  b.service->mEventCallback = EventCB;
  b.service->mEventData = &b;
  b.service->SetPartnerID("LMRL");
  b.service->SetPartnerSubID("ABO8");

  int status = 1;
  int expected = 0;
  std::string clientID, authID, uploadID;
  int fd = -1;
  double seconds = 0, cpu = 0;
  int parts = 0;
  // A loop that runs once, so that any break leaves with status still 1; each request is followed
  // by a wait for exactly one more event.
  do {
    b.service->GetClientID(nullptr);
    if (!WaitForEvents(&b, ++expected) || b.failed) break;
    clientID = b.result;
    b.service->GetAuthenticationID("test@example.com", "secret");
    if (!WaitForEvents(&b, ++expected) || b.failed) break;
    authID = b.result;
    b.service->GetUploadIDBlock(authID.c_str(), clientID.c_str());
    if (!WaitForEvents(&b, ++expected) || b.failed) break;
    // The upload ID is the block's result with "000.UPD" appended.
    uploadID = b.result + "000.UPD";

    fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) break;
    std::vector<char> buffer(kChunk);
    // Wall and CPU time start before ImageHeader, so the header's round trip is measured along
    // with the parts; CPU time is that of the whole process.
    auto start = std::chrono::steady_clock::now();
    double cpuStart = CPUSeconds();
    b.service->ImageHeader(authID.c_str(), clientID.c_str(), uploadID.c_str(), fd, path.c_str(),
                           "bench.jpg", kChunk, "Raw", nullptr);
    if (!WaitForEvents(&b, ++expected) || b.failed) break;
    bool ok = true;
    for (;;) {
      ssize_t n = read(fd, buffer.data(), kChunk);
      // A read error marks the upload failed; end of file alone leaves ok set.
      if (n < 0) ok = false;
      if (n <= 0) break;
      // Parts are numbered from 1, one per read.
      b.service->UploadPart(authID.c_str(), uploadID.c_str(), "Raw", ++parts, buffer.data(),
                            (int)n);
      if (!WaitForEvents(&b, ++expected) || b.failed) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CPUSeconds() - cpuStart;
    status = 0;
  } while (false);
  // Reached on success and on every break after the file was opened.
  if (fd >= 0) close(fd);
  delete b.service;

  if (status == 0) {
    double mb = size / 1e6;
    printf("upload: %d MB in %d parts of %d bytes to %s\n", megabytes, parts, kChunk,
           server.c_str());
    printf("upload: %.1f MB/s (%.2f s)\n", mb / seconds, seconds);
    printf("upload: client CPU %.4f s per MB (%.2f s in all)\n", cpu / mb, cpu);
  } else {
    fprintf(stderr, "upload: failed: %s\n", b.error.empty() ? "no answer" : b.error.c_str());
  }
  process.Stop();
  // Removes the whole temporary folder, including the service's store and any certificate files.
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return status;
}
