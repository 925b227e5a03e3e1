/*
 * Runs the upload script as a python3 child process on a port the system picks, and learns that
 * port from a file the script writes into a private temporary folder, which also holds the store.
 * Start has to succeed before Control can reach the service. Control sends one HTTP/1.0 request,
 * over TLS when --tls-cert was among the arguments, and keeps only the answer's body. LogLines and
 * StoredFiles read the store folder directly. StoredFiles passes its state to the nftw callback
 * through two file-scope variables. The destructor stops the child and then deletes the whole
 * private folder.
 */
#include "tests/support/ReferenceService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace testsupport {

namespace {

std::string ScriptPath() {
  return SourceDir() + "/tools/upload-service/upload_service.py";
}

// mkdtemp fills in the XXXXXX in place, so it needs a writable, NUL-terminated copy. An empty
// TMPDIR counts as unset. An empty result means failure, which Start reports.
std::string MakePrivateDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/refsvc-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

// Because the walk uses FTW_DEPTH, a directory is visited after its contents, so remove finds it
// already emptied. Errors are ignored, and returning 0 keeps the walk going.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// nftw callbacks take no user argument, so StoredFiles sets these for the length of one walk.
std::vector<std::string>* gCollect;
size_t gPrefix;

// Keeps regular files only and strips the store prefix. For example, with store
// "/tmp/refsvc-abc/store" (21 chars) gPrefix is 22, so ".../store/a/b.bin" becomes "a/b.bin". Only
// a top-level log.jsonl is dropped; "x/log.jsonl" is kept.
int CollectEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) {
    std::string relative = std::string(path).substr(gPrefix);
    if (relative != "log.jsonl") gCollect->push_back(relative);
  }
  return 0;
}

}  // namespace

// mPid of -1 means no child; Stop and Running test mPid > 0.
ReferenceService::ReferenceService() : mPid(-1), mPort(0), mTLS(false) {}

// Stopping first means the child no longer writes into the folder while it is removed. FTW_PHYS
// keeps the walk from following symlinks out of it.
ReferenceService::~ReferenceService() {
  Stop();
  if (!mDir.empty()) nftw(mDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool ReferenceService::Available() {
  return access(ScriptPath().c_str(), R_OK) == 0 && Run("command -v python3 >/dev/null") == 0;
}

std::string ReferenceService::Address() const {
  return (mTLS ? "https://127.0.0.1:" : "127.0.0.1:") + std::to_string(mPort);
}

// Stop first so a second Start does not leave the earlier child running. mDir is kept across
// restarts, so the store carries over between runs.
bool ReferenceService::Start(const std::vector<std::string>& extraArgs) {
  Stop();
  if (mDir.empty()) mDir = MakePrivateDir();
  if (mDir.empty()) {
    mError = "cannot create a private folder";
    return false;
  }
  mStore = mDir + "/store";
  std::string portFile = mDir + "/port";
  // Removing the old port file keeps the wait loop below from reading the previous run's port.
  unlink(portFile.c_str());

  // With port 0 the system chooses a free port, and the script reports it through the port file.
  std::vector<std::string> args = {"python3", ScriptPath(),  "--host", "127.0.0.1", "--port", "0",
                                   "--quiet", "--port-file", portFile, "--store",   mStore};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // TLS is chosen only by an element that is exactly "--tls-cert".
  mTLS = std::find(extraArgs.begin(), extraArgs.end(), "--tls-cert") != extraArgs.end();
  std::vector<char*> argv;
  // argv points into args, so args must outlive the posix_spawnp call.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is silenced; stderr stays the test's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number rather than setting errno.
  int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    mError = std::string("cannot start python3: ") + strerror(rc);
    return false;
  }
  mPid = pid;

  // Every 20 ms, checks whether the child has exited (reaping it) or the port file holds a
  // positive number. A missing or empty file just means waiting longer.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      mError = "the service exited before it listened";
      return false;
    }
    std::ifstream in(portFile);
    int port = 0;
    if (in >> port && port > 0) {
      mPort = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mError = "the service did not write its port file in time";
  // Kills the child that never reported its port.
  Stop();
  return false;
}

// Escalates to SIGKILL and a blocking wait after 5 s. The loop also ends if waitpid fails, for
// example when the child was already reaped.
void ReferenceService::Stop() {
  if (mPid <= 0) return;
  kill(mPid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(mPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(mPid, SIGKILL);
      waitpid(mPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mPid = -1;
}

std::string ReferenceService::Control(const std::string& query) {
  if (mPort <= 0) return "";
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  struct sockaddr_in peer;
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  // Always connects to loopback at mPort, with or without TLS.
  peer.sin_port = htons((unsigned short)mPort);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer) == 0) {
    // HTTP/1.0 without keep-alive: the service closes after answering.
    std::string request = "GET /_control?" + query + " HTTP/1.0\r\n\r\n";
    if (mTLS) {
      // Blocking, and trusting whatever certificate it shows: this is the test's own
      // service.
      SSL_CTX* context = SSL_CTX_new(TLS_client_method());
      SSL* ssl = context ? SSL_new(context) : nullptr;
      // The TLS path has no poll, so this 5 s receive timeout is what bounds SSL_read.
      struct timeval limit = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (ssl && SSL_set_fd(ssl, fd) && SSL_connect(ssl) == 1 &&
          SSL_write(ssl, request.data(), (int)request.size()) == (int)request.size()) {
        char buffer[4096];
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
      }
      if (ssl) SSL_free(ssl);
      if (context) SSL_CTX_free(context);
    } else if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
      char buffer[4096];
      for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Each wait lasts at most 5 s; a timeout keeps whatever has arrived.
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, n);
      }
    }
  }
  close(fd);
  // Everything after the first blank line is the body. The status line is not checked, so an error
  // page's body is returned too.
  size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// A missing log yields an empty list; blank lines are skipped.
std::vector<std::string> ReferenceService::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(mStore + "/log.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ReferenceService::StoredFiles() const {
  std::vector<std::string> files;
  gCollect = &files;
  gPrefix = mStore.size() + 1;
  nftw(mStore.c_str(), CollectEntry, 16, FTW_PHYS);
  gCollect = nullptr;
  // Sorted by byte order, so tests can compare against a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testsupport
