/*
 * Runs the program either embedded under a plain X window, whose id is passed with -p, or
 * stand-alone, and checks how it ends. Each test makes or destroys a window on the fixture's
 * display, launches the program with its home in a temporary folder, then polls the window tree or
 * waits on the process. The exit status and the state file saved in that home are what the tests
 * judge by.
 */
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

#include "tests/app/ProgramTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// A window standing in for the browser plug-in's, and the program started under it.
class EmbedTest : public programtest::ProgramTest {
 protected:
  Window MakeWindow(int width, int height) {
    Window w = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 10, 10, width, height, 0,
                                   0, WhitePixel(mDisplay, DefaultScreen(mDisplay)));
    XMapWindow(mDisplay, w);
    // The sync makes the window exist on the server before its id goes to the program, which could
    // otherwise look it up too early.
    XSync(mDisplay, False);
    return w;
  }

  // Starts the program embedded under `under`, or stand-alone when it is 0.
  void Start(Window under) {
    char id[32];
    // The id is written in hex, so window 0x2a00001 is passed as "0x2a00001".
    snprintf(id, sizeof id, "0x%lx", (unsigned long)under);
    if (under)
      Launch(mHome.path(), {"-p", id, "-d", "/"});
    else
      Launch(mHome.path(), {"-d", "/"});
  }

  // The program's windows inside `parent`.
  unsigned Children(Window parent, Window* first) {
    Window root, par, *kids = nullptr;
    unsigned n = 0;
    // A failed query counts as no children, so the caller simply polls again.
    if (!XQueryTree(mDisplay, parent, &root, &par, &kids, &n)) return 0;
    if (n && first) *first = kids[0];
    // The child list comes from Xlib and must be freed with XFree.
    if (kids) XFree(kids);
    return n;
  }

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
  // The child may appear before it is mapped or resized, so this waits up to 5 seconds; the checks
  // below then report whatever the last attributes were.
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
  // Syncing first means the id names no window at all by the time the program starts.
  XSync(mDisplay, False);
  Start(gone);
  int status = Wait(30000);
  ASSERT_NE(status, -1) << "the program kept running under a window that does not exist";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(EmbedTest, StandAloneWindowClosedByTheWindowManagerEndsWithZero) {
  Start(0);
  Window w = WaitForProgramWindow(30);
  ASSERT_NE(w, 0u) << "the program's window never appeared";

  // Asks the program to close its window, as a window manager would.
  SendDeleteWindow(w);

  int status = Wait(20000);
  ASSERT_NE(status, -1) << "the program did not end when its window was closed";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::ReadFile(mHome.File(".lmupl")).rfind("version=1.1.0\n", 0), 0u);
}

}  // namespace
