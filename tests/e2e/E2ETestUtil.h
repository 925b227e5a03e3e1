#ifndef SENDRIFT_TESTS_E2E_E2ETESTUTIL_H
#define SENDRIFT_TESTS_E2E_E2ETESTUTIL_H

// Runs the real program under the test's X display and drives it the way a person would,
// with xdotool (pointer clicks and key presses through the XTEST extension), against the
// reference upload service, on an X server of its own. There is no window manager: windows
// are found by their titles or as new windows of the program's process, and given the
// focus explicitly.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", (char*)nullptr);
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

}  // namespace e2e

#endif
