#ifndef SENDRIFT_TESTS_E2E_E2ETESTUTIL_H
#define SENDRIFT_TESTS_E2E_E2ETESTUTIL_H

// Runs the real program under the test's X display and drives it the way a person would,
// with xdotool (pointer clicks and key presses through the XTEST extension), against the
// reference upload service, on an X server of its own. There is no window manager: windows
// are found by their titles or as new windows of the program's process, and given the
// focus explicitly.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ReferenceService.h"
#include "tests/support/TestSupport.h"

namespace e2e {

using testsupport::Run;
using testsupport::ShellQuote;

inline bool Have(const char* tool) {
  return Run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

// The display the program and the tools use: a private X server, so that windows of other
// tests running at the same time can neither take the focus nor the clicks.
inline std::string gDisplay;

inline std::vector<std::string> Xdo(const std::string& args) {
  std::string out;
  Run("DISPLAY=" + gDisplay + " xdotool " + args + " 2>/dev/null", &out);
  return Lines(out);
}

class PrivateDisplay {
 public:
  ~PrivateDisplay() { Stop(); }
  // Starts Xvfb on a free display number (it reports the number itself); false when
  // Xvfb is missing or did not come up.
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    mPid = fork();
    if (mPid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      // -noreset: the server would otherwise reset when the last program leaves (a killed
      // run), and the next run, started at once, could find it gone for a moment.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    struct pollfd in = {fds[0], POLLIN, 0};
    while (poll(&in, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    gDisplay = ":" + number;
    return true;
  }
  void Stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
};

inline bool WaitFor(std::function<bool()> done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// One run of the program: started with HOME set to `home`, ended by the test.
class Program {
 public:
  ~Program() { Kill(); }

  bool Start(const std::string& home, const std::vector<std::string>& args) {
    mPid = fork();
    if (mPid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("DISPLAY", gDisplay.c_str(), 1);
      std::vector<char*> argv;
      std::string program = testsupport::ProgramPath();
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return mPid > 0;
  }

  // The visible windows of the process.
  std::vector<std::string> Windows() const {
    return Xdo("search --onlyvisible --pid " + std::to_string(mPid));
  }
  // Waits for a visible window of the process titled exactly `title`; "" when none came.
  std::string WaitTitled(const std::string& title, int ms = 20000) const {
    std::string found;
    WaitFor(
        [&] {
          std::vector<std::string> w =
              Xdo("search --all --onlyvisible --pid " + std::to_string(mPid) + " --name " +
                  ShellQuote("^" + title + "$"));
          if (!w.empty()) found = w.front();
          return !found.empty();
        },
        ms);
    return found;
  }
  // Waits for a visible window of the process that is not in `known`.
  std::string WaitNew(const std::set<std::string>& known, int ms = 20000) const {
    std::string found;
    WaitFor(
        [&] {
          for (const std::string& w : Windows())
            if (!known.count(w)) found = w;
          return !found.empty();
        },
        ms);
    return found;
  }
  std::set<std::string> Known() const {
    std::vector<std::string> w = Windows();
    return std::set<std::string>(w.begin(), w.end());
  }

  bool Running() {
    if (mPid <= 0) return false;
    int status;
    pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
      mStatus = status;
      mPid = -1;
      return false;
    }
    return true;
  }
  // Waits for the process to end; its wait status, or -1 when it did not end in time.
  int Wait(int ms = 20000) {
    WaitFor([&] { return !Running(); }, ms);
    return mPid > 0 ? -1 : mStatus;
  }
  void Kill() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, &mStatus, 0);
    mPid = -1;
  }
  pid_t Pid() const { return mPid; }

 private:
  pid_t mPid = -1;
  int mStatus = 0;
};

// Focus, then keys and text through XTEST, so that the toolkit takes them as typed.
inline void Focus(const std::string& window) {
  Xdo("windowfocus --sync " + window);
}
inline void Keys(const std::string& window, const std::string& keys) {
  Focus(window);
  Xdo("key --delay 30 " + keys);
}
inline void Type(const std::string& window, const std::string& text) {
  Focus(window);
  Xdo("type --delay 20 " + ShellQuote(text));
}
// A click at a point of the window, optionally with Shift held.
inline void Click(const std::string& window, int x, int y, bool shift = false) {
  Focus(window);
  if (shift) Xdo("keydown shift");
  Xdo("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " click 1");
  if (shift) Xdo("keyup shift");
}

inline void Screenshot(const std::string& name) {
  std::string dir = testsupport::BinaryDir() + "/e2e-screens";
  mkdir(dir.c_str(), 0755);
  Run("DISPLAY=" + gDisplay + " import -window root " + ShellQuote(dir + "/" + name) +
      " >/dev/null 2>&1");
}

// One HTTP/1.0 GET of `path` from a service on the loopback address: the status code, or 0
// when nothing usable came back (within a few seconds). The body goes to `body`.
inline int HttpGet(int port, const std::string& path, std::string* body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  struct timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, (struct sockaddr*)&to, sizeof to) == 0) {
    std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    char buf[4096];
    ssize_t n;
    while (sent == request.size() && (n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
  }
  close(fd);
  size_t end = answer.find("\r\n\r\n");
  int status = 0;
  if (end == std::string::npos || sscanf(answer.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return 0;
  if (body) *body = answer.substr(end + 4);
  return status;
}

// An image file decoded (by ImageMagick) to 8-bit RGB, three bytes a pixel, rows top down.
struct RgbImage {
  int mWidth = 0;
  int mHeight = 0;
  std::string mPixels;
  const unsigned char* At(int x, int y) const {
    return (const unsigned char*)mPixels.data() + 3 * ((size_t)y * mWidth + x);
  }
};

inline bool ReadRgb(const std::string& file, RgbImage* image) {
  std::string ppm;
  if (Run("convert " + ShellQuote(file) + " -depth 8 ppm:- 2>/dev/null", &ppm) != 0) return false;
  int width = 0, height = 0, maxval = 0, headerLength = 0;
  if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &headerLength) != 3 ||
      maxval != 255 || width <= 0 || height <= 0)
    return false;
  size_t size = (size_t)width * height * 3;
  size_t start = (size_t)headerLength + 1;  // one white-space byte ends the header
  if (ppm.size() < start + size) return false;
  image->mWidth = width;
  image->mHeight = height;
  image->mPixels = ppm.substr(start, size);
  return true;
}

// A PNG that has been written to its end (the IEND chunk closes it), so a reader that
// polls for a file another process writes never takes half of it.
inline bool CompletePng(const std::string& path) {
  std::string bytes = testsupport::ReadFile(path);
  return bytes.size() > 20 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
}

// Whether any process is a child of `parent` (such as the shell a browser command runs in).
inline bool HasChildren(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string stat = testsupport::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ")".
    size_t close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 &&
        ppid == parent) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace e2e

#endif
