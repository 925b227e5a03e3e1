/*
 * Drives uAlbumNameDialog with the simulated clicks, typing and key presses from DialogTestUtil.
 * It checks that OK is sensitive exactly while the entry holds text, that Cancel reads Stop
 * Upload, and what name and outcome the callback reports.
 */
#include "dialogs/uAlbumNameDialog.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class AlbumNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

struct Result {
  int status = -1, count = 0;
  std::string name;
  // Copies the name at callback time, storing "(null)" when there is none, so it can be checked
  // after the dialog is gone.
  static void CB(uDialog* dialog, uDialog::DialogStatus status, void* data) {
    Result* r = (Result*)data;
    const char* name = ((uAlbumNameDialog*)dialog)->GetName();
    r->count++;
    r->status = status;
    r->name = name ? name : "(null)";
  }
};

TEST_F(AlbumNameTest, PresetNameEnablesOkAndClearingItDisables) {
  Result r;
  uAlbumNameDialog* d = uAlbumNameDialog::NewAlbumNameDialog();
  d->SetName("2024-05-01");
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "AlbumName images");
  EXPECT_EQ(Text(d->mNameEntry), "2024-05-01");
  EXPECT_TRUE(IsFocus(d->mNameEntry));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(d->mCancelButton)), "Stop Upload");
  // Clearing the entry turns OK off at once.
  gtk_entry_set_text(GTK_ENTRY(d->mNameEntry), "");
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  PressKey(d->mNameEntry, GDK_Return);
  // Return with OK insensitive reports nothing.
  EXPECT_EQ(r.count, 0);
  Type(d->mNameEntry, "Trip / 2 & more");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  PressKey(d->mNameEntry, GDK_Return);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.status, uDialog::DialogOK);
  // The slash and ampersand come back verbatim.
  EXPECT_EQ(r.name, "Trip / 2 & more");
}

TEST_F(AlbumNameTest, WithoutNameOkIsOffAndStopUploadCancels) {
  Result r;
  uAlbumNameDialog* d = uAlbumNameDialog::NewAlbumNameDialog();
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  d->SetName("set later");
  EXPECT_EQ(Text(d->mNameEntry), "set later");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  Click(d->mCancelButton);
  EXPECT_EQ(r.status, uDialog::DialogCancel);
  // Cancel destroys the window's widgets, yet the name set earlier survives them.
  EXPECT_EQ(d->mNameEntry, nullptr);
  // Passing the dialog its own string must leave it intact.
  d->SetName(d->GetName());
  EXPECT_STREQ(d->GetName(), "set later");
  delete d;
}

}  // namespace
