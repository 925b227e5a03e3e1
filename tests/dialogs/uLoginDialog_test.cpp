/*
 * Exercises uLoginDialog through its real GTK widgets; each test skips when no display is
 * available. A test builds a dialog, sets the user and callback, shows it, pumps events, then
 * types, clicks or presses keys. It then checks widget state and the callback record: Outcomes'
 * count and last status, or Keep's copied texts. Passwords are followed through erasewatch to
 * confirm they are wiped and released.
 */
#include "dialogs/uLoginDialog.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"
#include "tests/dialogs/EraseWatch.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test needs a live GTK display, so the whole test is skipped when one cannot be opened.
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
  // SetUser and SetCallback come before Show, because the tests expect the shown e-mail entry to
  // hold the preset user. The 50-event pump lets focus settle before IsFocus is checked.
  uLoginDialog* Open(const char* user, Outcomes* out) {
    uLoginDialog* d = uLoginDialog::NewLoginDialog();
    d->SetUser(user);
    d->SetCallback(Outcomes::CB, out);
    d->Show(nullptr, 0);
    PumpEvents(50);
    return d;
  }
};

TEST_F(LoginDialogTest, LayoutAndPresetUser) {
  Outcomes out;
  uLoginDialog* d = Open("me@example.com", &out);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Login");
  EXPECT_EQ(Text(d->mEmailEntry), "me@example.com");
  EXPECT_EQ(Text(d->mPasswordEntry), "");
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(d->mPasswordEntry)));
  for (const char* label : {"E-mail Address:", "Password:"})
    EXPECT_NE(gtk_test_find_label(d->mWindow, label), nullptr) << label;
  for (const char* label : {"Login", "Sign Up!", "Forgot Password?", "Cancel"})
    EXPECT_NE(gtk_test_find_widget(d->mWindow, label, GTK_TYPE_BUTTON), nullptr) << label;
  // With the user known, the password is what is asked for.
  EXPECT_TRUE(IsFocus(d->mPasswordEntry));
  // Without self-delete the test owns the dialog and must delete it itself.
  delete d;

  uLoginDialog* fresh = Open(nullptr, &out);
  EXPECT_TRUE(IsFocus(fresh->mEmailEntry));
  EXPECT_EQ(Text(fresh->mEmailEntry), "");
  delete fresh;
}

TEST_F(LoginDialogTest, LoginNeedsBothTextsAndEnterWithOneEmptyDoesNothing) {
  Outcomes out;
  uLoginDialog* d = Open("me@example.com", &out);
  // With self-delete on, the ASSERT below shows that ignored clicks and Return presses leave the
  // window up.
  d->SetSelfDelete(1);
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  Click(d->mOKButton);
  EXPECT_EQ(out.count, 0);
  PressKey(d->mEmailEntry, GDK_Return);
  EXPECT_EQ(out.count, 0);
  ASSERT_NE(d->mWindow, nullptr);

  Type(d->mPasswordEntry, "pw");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  // Emptying the e-mail address makes it insensitive again.
  gtk_entry_set_text(GTK_ENTRY(d->mEmailEntry), "");
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  // Return in the password entry is ignored while the e-mail entry is empty, just as the
  // insensitive OK button is.
  PressKey(d->mPasswordEntry, GDK_Return);
  EXPECT_EQ(out.count, 0);

  Type(d->mEmailEntry, "a@b");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  PressKey(d->mEmailEntry, GDK_Return);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.last, uDialog::DialogOK);
}

struct Keep {
  uLoginDialog* dialog = nullptr;
  std::string user, password;
  int count = 0;
  // Copies the texts inside the callback, while the dialog is still alive under self-delete.
  // "(null)" keeps a null getter result apart from an empty string.
  static void CB(uDialog* d, uDialog::DialogStatus status, void* data) {
    Keep* k = (Keep*)data;
    k->count++;
    if (status != uDialog::DialogOK) return;
    uLoginDialog* login = (uLoginDialog*)d;
    k->user = login->GetUser() ? login->GetUser() : "(null)";
    k->password = login->GetPassword() ? login->GetPassword() : "(null)";
  }
};

TEST_F(LoginDialogTest, LoginReportsTheTextsInTheCallbackBeforeSelfDelete) {
  Keep keep;
  uLoginDialog* d = uLoginDialog::NewLoginDialog();
  d->SetCallback(Keep::CB, &keep);
  d->Show(nullptr, 0);
  // Self-delete is set after Show. After the click, d is not touched again; only keep is read.
  d->SetSelfDelete(1);
  PumpEvents(50);
  Type(d->mEmailEntry, "who@where");
  Type(d->mPasswordEntry, "open sesame");
  EXPECT_EQ(Text(d->mPasswordEntry), "open sesame");
  Click(d->mOKButton);
  EXPECT_EQ(keep.count, 1);
  EXPECT_EQ(keep.user, "who@where");
  EXPECT_EQ(keep.password, "open sesame");
}

TEST_F(LoginDialogTest, SignUpAndForgotLeaveTheWindowOpenEvenWhenSelfDeleting) {
  Outcomes out;
  uLoginDialog* d = Open(nullptr, &out);
  d->SetSelfDelete(1);
  Click(d->mSignUpButton);
  EXPECT_EQ(out.last, uDialog::DialogSignUp);
  ASSERT_NE(d->mWindow, nullptr);
  Click(d->mForgotButton);
  EXPECT_EQ(out.last, uDialog::DialogForgotPassword);
  ASSERT_NE(d->mWindow, nullptr);
  // Sign Up and Forgot Password each report once without closing, so Cancel is the third call.
  EXPECT_EQ(out.count, 2);
  Click(d->mCancelButton);
  EXPECT_EQ(out.last, uDialog::DialogCancel);
  EXPECT_EQ(out.count, 3);
}

TEST_F(LoginDialogTest, WindowManagerCloseIsNotALogin) {
  Outcomes out;
  uLoginDialog* d = Open("u", &out);
  Type(d->mPasswordEntry, "typed but not confirmed");
  // A window-manager close reports DialogClosed, drops the widget pointers, and keeps no
  // unconfirmed password.
  CloseFromWindowManager(d->mWindow);
  EXPECT_EQ(out.last, uDialog::DialogClosed);
  EXPECT_EQ(d->GetPassword(), nullptr);
  EXPECT_EQ(d->mEmailEntry, nullptr);
  EXPECT_EQ(d->mSignUpButton, nullptr);
  delete d;
}

TEST_F(LoginDialogTest, PasswordsAreWipedBeforeRelease) {
  Outcomes out;
  uLoginDialog* d = Open("u", &out);
  Type(d->mPasswordEntry, "first-secret");
  Click(d->mOKButton);
  // A confirmed password stays readable after the window closes.
  ASSERT_STREQ(d->GetPassword(), "first-secret");

  // Confirming again replaces the password: the old copy goes wiped.
  erasewatch::Start(d->GetPassword());
  d->Show(nullptr, 0);
  PumpEvents(50);
  Type(d->mPasswordEntry, "second");
  Click(d->mOKButton);
  EXPECT_TRUE(erasewatch::gWatch.mReleased);
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  ASSERT_STREQ(d->GetPassword(), "second");

  // Deleting the dialog must also wipe and release the stored password.
  erasewatch::Start(d->GetPassword());
  delete d;
  EXPECT_TRUE(erasewatch::gWatch.mReleased);
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
}

TEST_F(LoginDialogTest, SetUserAcceptsItsOwnValue) {
  uLoginDialog* d = uLoginDialog::NewLoginDialog();
  d->SetUser("same");
  // Passing GetUser's own buffer back must keep the value "same".
  d->SetUser(d->GetUser());
  EXPECT_STREQ(d->GetUser(), "same");
  // An empty user is stored as null.
  d->SetUser("");
  EXPECT_EQ(d->GetUser(), nullptr);
  delete d;
}

}  // namespace
