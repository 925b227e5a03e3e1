#include "dialogs/uProgressDialog.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

// The colour on screen at `fraction` of the bar's width, read back from the server.
guint32 BarPixel(uProgressDialog* d, double fraction) {
  GtkAllocation a = d->mBar->allocation;
  int x = a.x + (int)(a.width * fraction), y = a.y + a.height / 2;
  GdkPixbuf* pb =
      gdk_pixbuf_get_from_drawable(nullptr, d->mWindow->window, nullptr, x, y, 0, 0, 1, 1);
  if (!pb) return 0xffffffff;
  guchar* p = gdk_pixbuf_get_pixels(pb);
  guint32 rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(pb);
  return rgb;
}

TEST_F(ProgressDialogTest, WithoutWindowSetProgressDoesNothing) {
  uProgressDialog* d = uProgressDialog::NewProgressDialog();
  d->SetProgress(0.5);
  EXPECT_EQ(d->mBar, nullptr);
  EXPECT_EQ(d->mWindow, nullptr);
  delete d;
}

// The owner encodes on the main thread right after showing the dialog: the bar must
// reach the screen without the main loop ever running in between.
TEST_F(ProgressDialogTest, PaintsAtOnceWithoutTheMainLoop) {
  // Centred over a parent away from the top-left corner, where the windows of other test
  // programs sharing the display turn up (the bar is read back from the screen).
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_uposition(parent, 850, 800);
  gtk_widget_set_usize(parent, 400, 150);
  gtk_widget_show(parent);
  PumpEvents(50);
  uProgressDialog* d = uProgressDialog::NewProgressDialog();
  d->Show(GTK_WINDOW(parent), 1);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Progress Status");
  d->SetProgress(0.25f);
  guint32 filled = BarPixel(d, 0.1), empty = BarPixel(d, 0.9);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(BarPixel(d, 0.5), empty);
  d->SetProgress(0.75f);
  EXPECT_EQ(BarPixel(d, 0.5), filled);
  EXPECT_EQ(BarPixel(d, 0.9), empty);
  EXPECT_NEAR(gtk_progress_get_current_percentage(GTK_PROGRESS(d->mBar)), 0.75, 1e-6);
  d->Destroy();
  EXPECT_EQ(d->mBar, nullptr);
  d->SetProgress(0.5f);
  delete d;
  gtk_widget_destroy(parent);
}

TEST_F(ProgressDialogTest, OutOfRangeFractionsAreClamped) {
  uProgressDialog* d = uProgressDialog::NewProgressDialog();
  d->Show(nullptr, 0);
  PumpEvents(50);
  struct {
    float in;
    double shown;
  } cases[] = {{1.5f, 1}, {-0.5f, 0}, {NAN, 0}, {INFINITY, 1}, {0.5f, 0.5}};
  for (auto c : cases) {
    d->SetProgress(c.in);
    EXPECT_NEAR(gtk_progress_get_current_percentage(GTK_PROGRESS(d->mBar)), c.shown, 1e-6) << c.in;
  }
  delete d;
}

TEST_F(ProgressDialogTest, OnlyTheWindowManagerCloseIsReported) {
  Outcomes out;
  uProgressDialog* d = uProgressDialog::NewProgressDialog();
  d->SetCallback(Outcomes::CB, &out);
  d->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_EQ(d->mOKButton, nullptr);
  EXPECT_EQ(d->mCancelButton, nullptr);
  EXPECT_EQ(gtk_test_find_widget(d->mWindow, "*", GTK_TYPE_BUTTON), nullptr);
  CloseFromWindowManager(d->mWindow);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.last, uDialog::DialogClosed);
  EXPECT_EQ(d->mBar, nullptr);
  d->SetProgress(0.3f);
  delete d;
}

}  // namespace
