/*
 * Checks the TIFF conversion notice from the application's side: App stores GetShowAgain in every
 * callback, whatever the status, and reopens the notice with the stored flag. The check box is
 * ticked when the notice is not to show again, and ticking it changes only the flag. OK, Enter,
 * Escape and the window manager's close each end the notice with a single callback. Each notice
 * deletes itself after its callback, so the tests that end one do not delete it.
 */
#include "dialogs/uTIFFNotice.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

// Expected verbatim as a label in the window.
const char kMessage[] =
    "Your TIFF image(s) will be converted to JPEG for storage at Lumiroll. Your original images "
    "will remain unaltered.";

class TIFFNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

// What the application does: store GetShowAgain whatever the outcome.
struct App {
  // Starts at 1, the notice shown, and is overwritten by every callback.
  int showTIFFNotice = 1;
  int status = -1, count = 0;
  static void CB(uDialog* d, uDialog::DialogStatus status, void* data) {
    App* app = (App*)data;
    app->showTIFFNotice = ((uTIFFNotice*)d)->GetShowAgain();
    app->status = status;
    app->count++;
  }
  // Presets the flag from the last stored outcome, so a later Open shows what the previous notice
  // recorded.
  uTIFFNotice* Open() {
    uTIFFNotice* n = uTIFFNotice::NewTIFFNotice(nullptr, kMessage);
    n->SetShowAgain(showTIFFNotice);
    n->SetCallback(CB, this);
    n->Show(nullptr, 0);
    n->SetSelfDelete(1);
    PumpEvents(50);
    return n;
  }
};

bool Ticked(uTIFFNotice* n) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(n->mShowAgainCheck));
}

TEST_F(TIFFNoticeTest, TickingTheBoxAndOkTurnsTheNoticeOff) {
  App app;
  uTIFFNotice* n = app.Open();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(n->mWindow)), "TIFF Conversion Notice");
  EXPECT_NE(gtk_test_find_label(n->mWindow, kMessage), nullptr);
  EXPECT_NE(
      gtk_test_find_widget(n->mWindow, "Do not show this notice again", GTK_TYPE_CHECK_BUTTON),
      nullptr);
  EXPECT_FALSE(Ticked(n));
  // Ticking fires no callback and does not close the notice, even with self-deletion on.
  Click(n->mShowAgainCheck);
  // Ticking only changes the flag: the notice stays, even though it deletes itself.
  EXPECT_EQ(app.count, 0);
  ASSERT_NE(n->mWindow, nullptr);
  EXPECT_EQ(n->GetShowAgain(), 0);
  Click(n->mOKButton);
  EXPECT_EQ(app.count, 1);
  EXPECT_EQ(app.status, uDialog::DialogOK);
  EXPECT_EQ(app.showTIFFNotice, 0);
}

TEST_F(TIFFNoticeTest, WindowManagerCloseAfterTickingStillRecordsIt) {
  App app;
  uTIFFNotice* n = app.Open();
  Click(n->mShowAgainCheck);
  CloseFromWindowManager(n->mWindow);
  EXPECT_EQ(app.status, uDialog::DialogClosed);
  EXPECT_EQ(app.showTIFFNotice, 0);

  // Preset off, the box shows ticked; clearing it turns the notice back on.
  n = app.Open();
  EXPECT_TRUE(Ticked(n));
  Click(n->mShowAgainCheck);
  Click(n->mOKButton);
  EXPECT_EQ(app.showTIFFNotice, 1);
}

// Enter dismisses the notice as its Ok does, without turning it off on the way (the check
// box, first in the window, would otherwise take the key); Escape closes it as the window
// manager's close does.
TEST_F(TIFFNoticeTest, EnterPressesOkAndEscapeCloses) {
  App app;
  uTIFFNotice* n = app.Open();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(n->mWindow));
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus, n->mOKButton);
  PressKey(focus, GDK_Return);
  EXPECT_EQ(app.count, 1);
  EXPECT_EQ(app.status, uDialog::DialogOK);
  EXPECT_EQ(app.showTIFFNotice, 1);

  n = app.Open();
  // Escape leaves the flag as it was, reporting Closed rather than Cancel.
  PressKey(gtk_window_get_focus(GTK_WINDOW(n->mWindow)), GDK_Escape);
  EXPECT_EQ(app.count, 2);
  EXPECT_EQ(app.status, uDialog::DialogClosed);
  EXPECT_EQ(app.showTIFFNotice, 1);
}

TEST_F(TIFFNoticeTest, SetShowAgainMovesTheOpenBox) {
  uTIFFNotice* n = uTIFFNotice::NewTIFFNotice(nullptr, kMessage);
  EXPECT_EQ(n->GetShowAgain(), 1);
  n->SetShowAgain(0);
  EXPECT_EQ(n->GetShowAgain(), 0);
  n->Show(nullptr, 0);
  EXPECT_TRUE(Ticked(n));
  // Any nonzero value counts as showing again: 5 clears the box and reads back as 1.
  n->SetShowAgain(5);
  EXPECT_FALSE(Ticked(n));
  EXPECT_EQ(n->GetShowAgain(), 1);
  // After Destroy, the setter still updates the stored flag with no box to move.
  n->Destroy();
  EXPECT_EQ(n->mShowAgainCheck, nullptr);
  n->SetShowAgain(0);
  EXPECT_EQ(n->GetShowAgain(), 0);
  delete n;
}

TEST_F(TIFFNoticeTest, ShowsTheIconWhenGiven) {
  GdkPixmap* icon = gdk_pixmap_new(gdk_get_default_root_window(), 32, 32, -1);
  uTIFFNotice* n = uTIFFNotice::NewTIFFNotice(icon, kMessage);
  n->Show(nullptr, 0);
  EXPECT_NE(gtk_test_find_sibling(gtk_test_find_label(n->mWindow, kMessage), GTK_TYPE_PIXMAP),
            nullptr);
  delete n;
  // Deleting the notice must leave the icon with only the test's own reference.
  EXPECT_EQ(G_OBJECT(icon)->ref_count, 1u);
  g_object_unref(icon);
}

}  // namespace
