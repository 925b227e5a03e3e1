/*
 * Exercises the preferences dialog through its GTK widgets: it must open showing the values set
 * beforehand, keep Apply sensitive only while something differs from what was last applied, and
 * report the right status and values for Apply, OK, reset, Cancel and the window manager's close.
 * Each test creates the dialog, presets it with the setters, shows it and pumps events before
 * reading any widget. Outcomes counts callbacks and keeps the last status, while Captured copies
 * every getter inside the callback, so the values are kept even when the dialog deletes itself
 * right after. The erasewatch helper checks that password buffers are both wiped and released.
 */
#include "dialogs/uPrefsDialog.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"
#include "tests/dialogs/EraseWatch.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class PrefsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
  // Presets every stored value, registers the callback, then shows the dialog with no parent and
  // pumps 50 events so the widgets settle before a test reads them; quality defaults to 1, so
  // mQualityRadio[1] starts active.
  uPrefsDialog* Open(Outcomes* out, int quality = 1) {
    uPrefsDialog* d = uPrefsDialog::NewPrefsDialog();
    d->SetUser("me@example.com");
    d->SetPassword("pw");
    d->SetBrowser("firefox %u");
    d->SetAutoUpload(1);
    d->SetLogoutAfterUpload(0);
    d->SetJPEGQuality(quality);
    d->SetCallback(Outcomes::CB, out);
    d->Show(nullptr, 0);
    PumpEvents(50);
    return d;
  }
  static bool Sensitive(GtkWidget* w) { return GTK_WIDGET_SENSITIVE(w); }
  static bool Active(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
};

TEST_F(PrefsDialogTest, OpensWithTheStoredValuesAndApplyOff) {
  Outcomes out;
  // Each of the four qualities must select just its own radio and still open with Apply greyed,
  // since nothing differs yet from the stored values.
  for (int quality = 0; quality < 4; quality++) {
    uPrefsDialog* d = Open(&out, quality);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Edit Preferences");
    EXPECT_EQ(Text(d->mEmailEntry), "me@example.com");
    EXPECT_EQ(Text(d->mPasswordEntry), "pw");
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(d->mPasswordEntry)));
    EXPECT_EQ(Text(d->mBrowserEntry), "firefox %u");
    EXPECT_TRUE(Active(d->mAutoUploadCheck));
    EXPECT_FALSE(Active(d->mLogoutCheck));
    for (int i = 0; i < 4; i++) EXPECT_EQ(Active(d->mQualityRadio[i]), i == quality) << i;
    EXPECT_EQ(d->GetJPEGQuality(), quality);
    EXPECT_FALSE(Sensitive(d->mApplyButton)) << quality;
    delete d;
  }
  uPrefsDialog* d = Open(&out);
  for (const char* label :
       {"Low (60%)", "Medium (70%)", "High (80%)", "Excellent (90%)", "Auto upload",
        "Logout after upload", "Reset preferences to default", "OK", "Apply", "Cancel"})
    EXPECT_NE(gtk_test_find_widget(d->mWindow, label, GTK_TYPE_BUTTON), nullptr) << label;
  EXPECT_NE(gtk_test_find_label(d->mWindow, "JPEG Quality Setting"), nullptr);
  EXPECT_NE(gtk_test_find_label(d->mWindow, "Web Browser:"), nullptr);
  // Building and showing the dialog fires no callback.
  EXPECT_EQ(out.count, 0);
  delete d;
}

TEST_F(PrefsDialogTest, ApplyFollowsTheTextsAndAnyToggle) {
  Outcomes out;
  uPrefsDialog* d = Open(&out);
  Type(d->mEmailEntry, "x");
  EXPECT_TRUE(Sensitive(d->mApplyButton));
  // Undoing the typed character brings the text back to the stored one, so Apply goes grey again:
  // it follows a comparison with the stored values, not a flag set on any edit.
  PressKey(d->mEmailEntry, GDK_BackSpace);
  EXPECT_EQ(Text(d->mEmailEntry), "me@example.com");
  EXPECT_FALSE(Sensitive(d->mApplyButton));

  // An emptied text equals an absent stored one.
  d->SetBrowser(nullptr);
  gtk_entry_set_text(GTK_ENTRY(d->mBrowserEntry), "");
  EXPECT_FALSE(Sensitive(d->mApplyButton));

  // The getters read the toggles live, before any Apply.
  Click(d->mLogoutCheck);
  EXPECT_EQ(d->GetLogoutAfterUpload(), 1);
  EXPECT_TRUE(Sensitive(d->mApplyButton));
  Click(d->mApplyButton);
  EXPECT_FALSE(Sensitive(d->mApplyButton));
  Click(d->mAutoUploadCheck);
  EXPECT_EQ(d->GetAutoUpload(), 0);
  EXPECT_TRUE(Sensitive(d->mApplyButton));
  Click(d->mApplyButton);
  Click(d->mQualityRadio[3]);
  EXPECT_EQ(d->GetJPEGQuality(), 3);
  EXPECT_TRUE(Sensitive(d->mApplyButton));
  delete d;
}

// A tick, a quality or a reset not yet applied keeps Apply available, whatever the texts
// do afterwards; Apply takes it all and greys out until the next change.
TEST_F(PrefsDialogTest, ApplyStaysWhileAnyChangeIsUnapplied) {
  Outcomes out;
  uPrefsDialog* d = Open(&out);
  GtkWidget* toggles[] = {d->mAutoUploadCheck, d->mLogoutCheck, d->mQualityRadio[3],
                          d->mResetButton};
  for (GtkWidget* toggle : toggles) {
    Click(toggle);
    ASSERT_TRUE(Sensitive(d->mApplyButton));
    Type(d->mEmailEntry, "x");
    PressKey(d->mEmailEntry, GDK_BackSpace);
    EXPECT_TRUE(Sensitive(d->mApplyButton)) << gtk_widget_get_name(toggle);
    // One Apply must report exactly one callback and take the pending toggle with it, after which
    // the Type and BackSpace pair below counts as no change.
    int before = out.count;
    Click(d->mApplyButton);
    EXPECT_EQ(out.count, before + 1);
    EXPECT_FALSE(Sensitive(d->mApplyButton));
    // Applied: typing and undoing it is no change any more.
    Type(d->mEmailEntry, "y");
    PressKey(d->mEmailEntry, GDK_BackSpace);
    EXPECT_FALSE(Sensitive(d->mApplyButton));
  }
  delete d;

  // A window built again starts with nothing unapplied.
  d = Open(&out);
  // The logout tick made before Destroy must not survive into the rebuilt window.
  Click(d->mLogoutCheck);
  d->Destroy();
  d->Show(nullptr, 0);
  PumpEvents(50);
  Type(d->mEmailEntry, "x");
  PressKey(d->mEmailEntry, GDK_BackSpace);
  EXPECT_FALSE(Sensitive(d->mApplyButton));
  delete d;
}

TEST_F(PrefsDialogTest, ApplyStoresTheTextsAndStaysOpenOkCloses) {
  Outcomes out;
  uPrefsDialog* d = Open(&out);
  // Self-deletion is on, yet Apply must leave the window open; only OK, reached below through
  // Enter, ends it, so the test does not delete d.
  d->SetSelfDelete(1);
  gtk_entry_set_text(GTK_ENTRY(d->mEmailEntry), "new@example.com");
  gtk_entry_set_text(GTK_ENTRY(d->mPasswordEntry), "");
  // The texts change only on Apply or OK.
  EXPECT_STREQ(d->GetUser(), "me@example.com");
  Click(d->mApplyButton);
  EXPECT_EQ(out.last, uDialog::DialogApply);
  ASSERT_NE(d->mWindow, nullptr);
  EXPECT_STREQ(d->GetUser(), "new@example.com");
  // An emptied password entry is stored as null rather than as an empty string.
  EXPECT_EQ(d->GetPassword(), nullptr);
  EXPECT_STREQ(d->GetBrowser(), "firefox %u");
  EXPECT_FALSE(Sensitive(d->mApplyButton));

  // Enter in an entry is OK.
  Type(d->mBrowserEntry, "x");
  PressKey(d->mBrowserEntry, GDK_Return);
  // Two callbacks in all: the earlier Apply and this OK.
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(out.last, uDialog::DialogOK);
}

// Snapshot of the dialog taken inside the callback; the -1 and "?" defaults show whether the
// callback ever ran, and S turns null getters into "(null)" so they compare as strings.
struct Captured {
  int status = -1;
  std::string user = "?", password = "?", browser = "?";
  int autoUpload = -1, logout = -1, quality = -1;
  static std::string S(const char* s) { return s ? s : "(null)"; }
  static void CB(uDialog* d, uDialog::DialogStatus status, void* data) {
    Captured* c = (Captured*)data;
    uPrefsDialog* p = (uPrefsDialog*)d;
    c->status = status;
    c->user = S(p->GetUser());
    c->password = S(p->GetPassword());
    c->browser = S(p->GetBrowser());
    c->autoUpload = p->GetAutoUpload();
    c->logout = p->GetLogoutAfterUpload();
    c->quality = p->GetJPEGQuality();
  }
};

TEST_F(PrefsDialogTest, ResetThenOkReportsTheDefaultsAndWipesThePassword) {
  Captured got;
  uPrefsDialog* d = uPrefsDialog::NewPrefsDialog();
  d->SetUser("me");
  d->SetPassword("hunter2");
  d->SetBrowser("b");
  d->SetAutoUpload(1);
  d->SetLogoutAfterUpload(1);
  d->SetJPEGQuality(0);
  d->SetCallback(Captured::CB, &got);
  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);

  // Arms the watch on the current password buffer so the reset can be checked for both wiping and
  // releasing it.
  erasewatch::Start(d->GetPassword());
  Click(d->mResetButton);
  EXPECT_TRUE(erasewatch::gWatch.mReleased);
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  EXPECT_EQ(Text(d->mEmailEntry), "");
  EXPECT_EQ(Text(d->mPasswordEntry), "");
  EXPECT_EQ(Text(d->mBrowserEntry), uPrefsDialog::gDefaultBrowser);
  EXPECT_FALSE(Active(d->mAutoUploadCheck));
  EXPECT_FALSE(Active(d->mLogoutCheck));
  EXPECT_TRUE(Active(d->mQualityRadio[2]));
  EXPECT_TRUE(Sensitive(d->mApplyButton));

  // After the reset, OK reports the emptied user and password as null, the default browser
  // command, both ticks off and quality 2.
  Click(d->mOKButton);
  EXPECT_EQ(got.status, uDialog::DialogOK);
  EXPECT_EQ(got.user, "(null)");
  EXPECT_EQ(got.password, "(null)");
  EXPECT_EQ(got.browser, "xdg-open %u");
  EXPECT_EQ(got.autoUpload, 0);
  EXPECT_EQ(got.logout, 0);
  EXPECT_EQ(got.quality, 2);
}

TEST_F(PrefsDialogTest, CancelAndCloseLeaveTheTexts) {
  for (int viaClose = 0; viaClose < 2; viaClose++) {
    Captured got;
    uPrefsDialog* d = uPrefsDialog::NewPrefsDialog();
    d->SetUser("kept");
    d->SetCallback(Captured::CB, &got);
    d->Show(nullptr, 0);
    d->SetSelfDelete(1);
    PumpEvents(50);
    gtk_entry_set_text(GTK_ENTRY(d->mEmailEntry), "typed");
    if (viaClose)
      CloseFromWindowManager(d->mWindow);
    else
      Click(d->mDismissButton);
    // Neither way of closing stores the typed text; only the status tells them apart.
    EXPECT_EQ(got.status, viaClose ? uDialog::DialogClosed : uDialog::DialogCancel);
    EXPECT_EQ(got.user, "kept");
  }
}

TEST_F(PrefsDialogTest, QualityIsClampedAndPasswordsWiped) {
  uPrefsDialog* d = uPrefsDialog::NewPrefsDialog();
  struct {
    int in, stored;
  } cases[] = {{7, 3}, {-1, 0}, {3, 3}, {0, 0}, {2, 2}, {1000000, 3}, {-1000000, 0}};
  // Qualities outside 0 to 3 clamp to the nearer end, including the extreme values.
  for (auto c : cases) {
    d->SetJPEGQuality(c.in);
    EXPECT_EQ(d->GetJPEGQuality(), c.stored) << c.in;
  }
  d->SetPassword("old");
  erasewatch::Start(d->GetPassword());
  // Setting the password from its own getter wipes the old buffer yet keeps the text, so the
  // setter has to take its copy before wiping.
  d->SetPassword(d->GetPassword());
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  EXPECT_STREQ(d->GetPassword(), "old");
  erasewatch::Start(d->GetPassword());
  // Deleting the dialog must release and wipe the password it holds.
  delete d;
  EXPECT_TRUE(erasewatch::gWatch.mReleased);
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
}

// Focus goes to the first entry left without a preset, in the order e-mail, password, browser.
TEST_F(PrefsDialogTest, FocusGoesToTheFirstMissingText) {
  struct {
    const char *user, *password, *browser;
    int focus;  // 0 e-mail, 1 password, 2 browser, -1 none
  } cases[] = {{nullptr, "p", "b", 0}, {"u", nullptr, nullptr, 1}, {"u", "p", nullptr, 2}};
  for (auto c : cases) {
    uPrefsDialog* d = uPrefsDialog::NewPrefsDialog();
    d->SetUser(c.user);
    d->SetPassword(c.password);
    d->SetBrowser(c.browser);
    d->Show(nullptr, 0);
    PumpEvents(20);
    GtkWidget* entries[3] = {d->mEmailEntry, d->mPasswordEntry, d->mBrowserEntry};
    EXPECT_TRUE(IsFocus(entries[c.focus])) << c.focus;
    delete d;
  }
}

}  // namespace
