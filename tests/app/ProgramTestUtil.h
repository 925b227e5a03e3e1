#ifndef SENDRIFT_TESTS_APP_PROGRAMTESTUTIL_H
#define SENDRIFT_TESTS_APP_PROGRAMTESTUTIL_H

// The program run as its own process on the test display, for the tests that need the real
// executable: its window found through Xlib, closed the way a window manager closes it, and
// its exit status collected. A process still running at the end of a test is killed.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <glib.h>

#include "tests/support/TestSupport.h"

namespace programtest {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = getenv("DISPLAY");
    mDisplay = name && *name ? XOpenDisplay(name) : nullptr;
    if (!mDisplay) GTEST_SKIP() << "no X display";
  }

  void TearDown() override {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    if (mDisplay) XCloseDisplay(mDisplay);
  }

  // Starts the program with `args` and HOME set to `home`.
  void Launch(const std::string& home, const std::vector<std::string>& args) {
    std::string program = testsupport::ProgramPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    mPid = fork();
    if (mPid == 0) {
      setenv("HOME", home.c_str(), 1);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    ASSERT_GT(mPid, 0);
  }

  // The program's main window: the top-level of class "Uploader" carrying its process id
  // (the toolkit's hidden leader window carries the pid as well).
  Window FindProgramWindow() {
    Atom pidAtom = XInternAtom(mDisplay, "_NET_WM_PID", False);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(mDisplay, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &count, &after, &data) == Success &&
          data && count == 1 && format == 32 && (pid_t) * (unsigned long*)data == mPid) {
        XClassHint hint;
        if (XGetClassHint(mDisplay, kids[i], &hint)) {
          if (strcmp(hint.res_class, "Uploader") == 0) found = kids[i];
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (data) XFree(data);
    }
    if (kids) XFree(kids);
    return found;
  }

  // Polls for the program's main window for up to `seconds`; 0 when it never appeared.
  Window WaitForProgramWindow(int seconds) {
    Window w = 0;
    gint64 end = g_get_monotonic_time() + (gint64)seconds * G_USEC_PER_SEC;
    while (!(w = FindProgramWindow()) && g_get_monotonic_time() < end) g_usleep(20000);
    return w;
  }

  // What a window manager sends when the user closes `w`.
  void SendDeleteWindow(Window w) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(mDisplay, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(mDisplay, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(mDisplay, w, False, NoEventMask, &ev);
    XSync(mDisplay, False);
  }

  // Waits for the program to end; returns its wait status, or -1 on time-out (mPid then
  // stays set, so TearDown kills it).
  int Wait(int timeoutMs) {
    gint64 end = g_get_monotonic_time() + (gint64)timeoutMs * 1000;
    int status = 0;
    while (g_get_monotonic_time() < end) {
      pid_t r = waitpid(mPid, &status, WNOHANG);
      if (r == mPid) {
        mPid = -1;
        return status;
      }
      g_usleep(10000);
    }
    return -1;
  }

  Display* mDisplay = nullptr;
  pid_t mPid = -1;
};

}  // namespace programtest

#endif  // SENDRIFT_TESTS_APP_PROGRAMTESTUTIL_H
