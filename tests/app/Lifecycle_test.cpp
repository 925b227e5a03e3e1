#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "util/uStringUtil.h"

namespace {

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private HOME: leaving saves the state file there.
    mHomeGuard.reset(new apptest::EnvGuard("HOME", mHome.path().c_str()));
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
    // A folder that exists: a missing one would open at its nearest existing ancestor.
    mApp.mCurrentDir = uCopyString(mPictures.path().c_str());
  }
  void TearDown() override {
    if (mApp.mMainWindow) gtk_widget_destroy(mApp.mMainWindow);
    testsupport::PumpEvents();
    mHomeGuard.reset();
  }

  std::string StateFile() const { return mHome.File(".lmupl"); }

  // Runs the main loop with `action` as its first work; true when the loop was left by the
  // application rather than by the guard time-out.
  template <typename F>
  bool LoopLeftAfter(F action) {
    struct Ctx {
      F* action;
      bool timedOut;
    } ctx{&action, false};
    g_idle_add(
        [](gpointer p) -> gboolean {
          (*((Ctx*)p)->action)();
          return FALSE;
        },
        &ctx);
    guint guard = g_timeout_add(
        5000,
        [](gpointer p) -> gboolean {
          ((Ctx*)p)->timedOut = true;
          gtk_main_quit();
          return FALSE;
        },
        &ctx);
    gtk_main();
    if (!ctx.timedOut) g_source_remove(guard);
    return !ctx.timedOut;
  }

  testsupport::TempDir mHome;
  testsupport::TempDir mPictures;
  std::unique_ptr<apptest::EnvGuard> mHomeGuard;
  uUploaderApp mApp;
};

TEST_F(LifecycleTest, MainWindowTitleClassAndSize) {
  mApp.mMainWidth = 333;
  mApp.mMainHeight = 222;
  ASSERT_EQ(mApp.CreateMainWindow(), 1);
  GtkWidget* w = mApp.mMainWindow;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(w))),
            "Lumiroll Sendrift software: " + mPictures.path());
  EXPECT_EQ(mApp.mTitleLabel, nullptr);  // stand-alone: the title bar shows it
  gint dw = 0, dh = 0;
  gtk_window_get_default_size(GTK_WINDOW(w), &dw, &dh);
  EXPECT_EQ(dw, 333);
  EXPECT_EQ(dh, 222);
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(w)));
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(w));

  XClassHint hint;
  ASSERT_TRUE(XGetClassHint(GDK_WINDOW_XDISPLAY(w->window), GDK_WINDOW_XID(w->window), &hint));
  EXPECT_STREQ(hint.res_name, "uploader");
  EXPECT_STREQ(hint.res_class, "Uploader");
  XFree(hint.res_name);
  XFree(hint.res_class);
}

TEST_F(LifecycleTest, TitleIsCutAt199Characters) {
  delete[] mApp.mCurrentDir;
  mApp.mCurrentDir = uCopyString(("/" + std::string(400, 'd')).c_str());
  char* title = mApp.GetTitle();
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(strlen(title), 199u);
  EXPECT_EQ(std::string(title, 29), "Lumiroll Sendrift software: /");
  delete[] title;
}

TEST_F(LifecycleTest, WindowManagerCloseOfTheMainWindowLeavesTheLoop) {
  ASSERT_EQ(mApp.CreateMainWindow(), 1);
  testsupport::PumpEvents();

  // A close aimed at another window is not ours.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  EXPECT_FALSE(uUploaderApp::DeleteWindowEventCB(other, nullptr, &mApp));
  EXPECT_FALSE(uUploaderApp::DeleteWindowEventCB(mApp.mMainWindow, nullptr, nullptr));
  gtk_widget_destroy(other);

  bool left = LoopLeftAfter([this] {
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    ev->any.window = GDK_WINDOW(g_object_ref(mApp.mMainWindow->window));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  });
  EXPECT_TRUE(left);
  // The event was not handled, so the toolkit destroyed the window.
  EXPECT_EQ(mApp.mMainWindow, nullptr);
  // The state was saved on the way out.
  EXPECT_NE(testsupport::ReadFile(StateFile()).find("\ncurrentDir=" + mPictures.path() + "\n"),
            std::string::npos);
}

TEST_F(LifecycleTest, QuitLeavesTheLoopAndKeepsTheWindow) {
  ASSERT_EQ(mApp.CreateMainWindow(), 1);
  // The first image of an empty queue is not saved by its add; quitting saves it.
  std::string image = mHome.File("a.jpg");
  testsupport::MakeImage(image, "-size 8x8 xc:red");
  ASSERT_NE(mApp.AddUpload(image.c_str(), 0), nullptr);
  EXPECT_EQ(access(StateFile().c_str(), F_OK), -1);
  EXPECT_TRUE(LoopLeftAfter([this] { mApp.DoQuit(); }));
  EXPECT_NE(mApp.mMainWindow, nullptr);
  EXPECT_NE(testsupport::ReadFile(StateFile()).find("\nupload=" + image + "\n"), std::string::npos);
}

}  // namespace
