#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "tests/support/TestSupport.h"

namespace {

// A window standing in for the browser plug-in's, and the program started under it.
class EmbedTest : public ::testing::Test {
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

  Window MakeWindow(int width, int height) {
    Window w = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 10, 10, width, height, 0,
                                   0, WhitePixel(mDisplay, DefaultScreen(mDisplay)));
    XMapWindow(mDisplay, w);
    XSync(mDisplay, False);
    return w;
  }

  // Starts the program embedded under `under`, or stand-alone when it is 0.
  void Start(Window under) {
    char id[32];
    snprintf(id, sizeof id, "0x%lx", (unsigned long)under);
    std::string program = testsupport::ProgramPath();
    std::string home = mHome.path();
    mPid = fork();
    if (mPid == 0) {
      setenv("HOME", home.c_str(), 1);
      if (under)
        execl(program.c_str(), program.c_str(), "-p", id, "-d", "/", (char*)nullptr);
      else
        execl(program.c_str(), program.c_str(), "-d", "/", (char*)nullptr);
      _exit(127);
    }
    ASSERT_GT(mPid, 0);
  }

  // The program's main window, found by the process id the toolkit records on it.
  Window FindProgramWindow() {
    Atom pidAtom = XInternAtom(mDisplay, "_NET_WM_PID", False);
    Window root, par, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &root, &par, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(mDisplay, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &count, &after, &data) == Success &&
          data && count == 1 && format == 32 && (pid_t) * (unsigned long*)data == mPid) {
        // The toolkit's hidden leader window carries the pid as well.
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

  // The program's windows inside `parent`.
  unsigned Children(Window parent, Window* first) {
    Window root, par, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(mDisplay, parent, &root, &par, &kids, &n)) return 0;
    if (n && first) *first = kids[0];
    if (kids) XFree(kids);
    return n;
  }

  // Waits for the program to end; returns its wait status, or -1 on time-out.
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
  testsupport::TempDir mHome;
};

TEST_F(EmbedTest, RunsInsideTheForeignWindowAndEndsOnSIGTERM) {
  Window foreign = MakeWindow(420, 310);
  Start(foreign);
  Window child = 0;
  gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (Children(foreign, &child) == 0 && g_get_monotonic_time() < end) g_usleep(20000);
  ASSERT_NE(child, 0u) << "the program's window never appeared inside the foreign window";

  // It fills the foreign window from its corner, and carries the usual title.
  XWindowAttributes a;
  end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  do {
    ASSERT_TRUE(XGetWindowAttributes(mDisplay, child, &a));
    if (a.map_state == IsViewable && a.width == 420 && a.height == 310) break;
    g_usleep(20000);
  } while (g_get_monotonic_time() < end);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 420);
  EXPECT_EQ(a.height, 310);
  EXPECT_EQ(a.map_state, IsViewable);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(mDisplay, child, &name));
  EXPECT_STREQ(name, "Lumiroll Sendrift software: /");
  XFree(name);

  ASSERT_EQ(kill(mPid, SIGTERM), 0);
  int status = Wait(20000);
  ASSERT_NE(status, -1) << "the program did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The signal saves the state file before the process goes.
  EXPECT_EQ(testsupport::ReadFile(mHome.File(".lmupl")).rfind("version=1.1.0\n", 0), 0u);
}

TEST_F(EmbedTest, UnknownWindowIdFailsCleanly) {
  Window gone = MakeWindow(50, 50);
  XDestroyWindow(mDisplay, gone);
  XSync(mDisplay, False);
  Start(gone);
  int status = Wait(30000);
  ASSERT_NE(status, -1) << "the program kept running under a window that does not exist";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(EmbedTest, StandAloneWindowClosedByTheWindowManagerEndsWithZero) {
  Start(0);
  Window w = 0;
  gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!(w = FindProgramWindow()) && g_get_monotonic_time() < end) g_usleep(20000);
  ASSERT_NE(w, 0u) << "the program's window never appeared";

  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(mDisplay, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(mDisplay, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(mDisplay, w, False, NoEventMask, &ev);
  XSync(mDisplay, False);

  int status = Wait(20000);
  ASSERT_NE(status, -1) << "the program did not end when its window was closed";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::ReadFile(mHome.File(".lmupl")).rfind("version=1.1.0\n", 0), 0u);
}

}  // namespace
