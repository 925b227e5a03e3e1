/*
 * Shared test helpers: a private Xvfb display and one-time GTK start-up, pumping of GTK events,
 * self-deleting temporary folders, running shell commands, whole-file reads and writes, paths
 * taken from environment variables, and a loopback listening socket.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cctype>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Forks Xvfb with -displayfd, which writes the display number into the pipe. For example "99\n"
// leads to DISPLAY=":99". The marker variable makes later calls return true without another
// server.
bool StartPrivateDisplay() {
  if (getenv("SENDRIFT_PRIVATE_DISPLAY")) return true;  // already done in this process
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    char fd[16];
    snprintf(fd, sizeof fd, "%d", fds[1]);
    // -terminate: the server ends with its last client, so it never outlives the test.
    execlp("Xvfb", "Xvfb", "-displayfd", fd, "-terminate", "-screen", "0", "1280x1024x24",
           "-nolisten", "tcp", (char*)nullptr);
    // If exec fails the child exits and the pipe closes, so the parent reads nothing and returns
    // false.
    _exit(127);
  }
  close(fds[1]);
  char buf[32];
  size_t got = 0;
  // Reads up to 31 bytes until a newline, waiting at most 10 s for each chunk.
  while (got < sizeof buf - 1) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += (size_t)n;
    if (memchr(buf, '\n', got)) break;
  }
  close(fds[0]);
  buf[got] = 0;
  // Nothing read, or no leading digit, means no usable display, so the child is terminated and
  // reaped.
  if (!got || !isdigit((unsigned char)buf[0])) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
  }
  buf[strcspn(buf, "\n")] = 0;
  setenv("DISPLAY", (std::string(":") + buf).c_str(), 1);
  setenv("SENDRIFT_PRIVATE_DISPLAY", buf, 1);
  return true;
}

// The first call decides, and the result is cached, so a failed start-up is never retried.
// SENDRIFT_SHARED_DISPLAY starting with '1' keeps the existing DISPLAY. A failed private display
// is ignored, and GTK then tries whatever DISPLAY holds.
bool EnsureGtk() {
  static int state = 0;  // 0 untried, 1 ready, -1 failed
  if (state == 0) {
    const char* shared = getenv("SENDRIFT_SHARED_DISPLAY");
    if (!(shared && *shared == '1')) StartPrivateDisplay();
    int argc = 1;
    static char name[] = "sendrift-test";
    static char* argvv[] = {name, nullptr};
    char** argv = argvv;
    state = gtk_init_check(&argc, &argv) ? 1 : -1;
  }
  return state == 1;
}

// First drains pending events, then keeps dispatching for ms milliseconds, sleeping 2 ms when
// idle. A value of zero or less only drains.
void PumpEvents(int ms) {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (ms > 0) {
    gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
    while (g_get_monotonic_time() < end) {
      if (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
      else
        g_usleep(2000);
    }
  }
}

// If mkdtemp fails mPath stays empty, and the destructor removes nothing.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sendrift-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) mPath = buf.data();
}

TempDir::~TempDir() {
  if (!mPath.empty()) Run("rm -rf " + ShellQuote(mPath));
}

// The command goes through the shell. Stdout is read to the end even when it is not kept. The
// result is the exit code, or -1 if popen fails or the command ended by signal.
int Run(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  int status = pclose(p);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// args are inserted unquoted, as shell syntax. ASSERT_EQ returns from this helper only, after
// recording the failure.
void MakeImage(const std::string& path, const std::string& args) {
  std::string out;
  int rc = Run("convert " + args + " " + ShellQuote(path) + " 2>&1", &out);
  ASSERT_EQ(rc, 0) << "convert failed for " << path << ": " << out;
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// An empty value counts as unset.
static std::string Env(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

std::string SourceDir() {
  return Env("SENDRIFT_SOURCE_DIR", ".");
}
std::string BinaryDir() {
  return Env("SENDRIFT_BINARY_DIR", ".");
}
std::string ProgramPath() {
  return Env("SENDRIFT_LMRLSD", "lmrlsd");
}

// Single-quotes the string and turns each ' into '\'' so the shell rejoins it. For example, it's
// becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

// The port stays 0 from memset, so the kernel picks one, and getsockname reads it back. Returns a
// listening fd the caller closes, or -1 with *port left unchanged.
int ListenOnLoopback(int* port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace testsupport
