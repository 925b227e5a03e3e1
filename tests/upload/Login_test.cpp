#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/uAlbumNameDialog.h"
#include "dialogs/uLoginDialog.h"
#include "dialogs/uPrefsDialog.h"
#include "tests/dialogs/EraseWatch.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

using testsupport::PumpEvents;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

// The application with its window and a private HOME, without any upload service: these
// are the exchanges with the user and the status displays on their own.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    mHome = mDir.File("home");
    mPhotos = mDir.File("photos");
    mkdir(mHome.c_str(), 0700);
    mkdir(mPhotos.c_str(), 0700);
    mHomeGuard.reset(new apptest::EnvGuard("HOME", mHome.c_str()));
    mApp = new uUploaderApp();
    mApp->mCurrentDir = uCopyString(mPhotos.c_str());
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
    PumpEvents();
  }
  void TearDown() override {
    if (!mApp) return;
    apptest::CloseAllDialogs();
    delete mApp;
    PumpEvents();
  }

  std::string StateFile() const { return testsupport::ReadFile(mHome + "/.lmupl"); }
  std::string Status() const { return gtk_label_get_text(GTK_LABEL(mApp->mStatusLabel)); }

  std::string MakeFile(const std::string& name, size_t size) {
    std::string path = mPhotos + "/" + name;
    testsupport::MakeImage(path, "-size 8x8 xc:green");
    std::string bytes = testsupport::ReadFile(path);
    bytes.resize(size, 'x');
    testsupport::WriteFile(path, bytes);
    return path;
  }

  testsupport::TempDir mDir;
  std::string mHome, mPhotos;
  std::unique_ptr<apptest::EnvGuard> mHomeGuard;
  uUploaderApp* mApp = nullptr;
};

// Apply stores the preferences and saves them, leaving the dialog open; Edit Preferences
// then raises that same dialog; OK stores and closes; Cancel changes nothing.
TEST_F(LoginTest, PreferencesApplyOKAndCancel) {
  mApp->mUser = uCopyString("old@example.com");
  mApp->mPassword = uCopyString("oldpass");
  mApp->mJPEGQuality = 1;
  mApp->DoEditPrefs();
  uPrefsDialog* prefs = mApp->mPrefsDialog;
  ASSERT_NE(prefs, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(prefs->mEmailEntry)), "old@example.com");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(prefs->mPasswordEntry)), "oldpass");
  EXPECT_TRUE(GTK_TOGGLE_BUTTON(prefs->mQualityRadio[1])->active);

  gtk_entry_set_text(GTK_ENTRY(prefs->mEmailEntry), "new@example.com");
  gtk_button_clicked(GTK_BUTTON(prefs->mAutoUploadCheck));
  erasewatch::Start(mApp->mPassword);
  gtk_button_clicked(GTK_BUTTON(prefs->mApplyButton));
  EXPECT_TRUE(erasewatch::gWatch.mReleased);
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  EXPECT_STREQ(mApp->mUser, "new@example.com");
  EXPECT_STREQ(mApp->mPassword, "oldpass");
  EXPECT_EQ(mApp->mAutoUpload, 1);
  EXPECT_EQ(mApp->mPrefsDialog, prefs);
  EXPECT_NE(StateFile().find("user=new@example.com\n"), std::string::npos) << StateFile();
  EXPECT_NE(StateFile().find("autoUpload=1\n"), std::string::npos);
  EXPECT_EQ(StateFile().find("oldpass"), std::string::npos);

  mApp->DoEditPrefs();
  EXPECT_EQ(mApp->mPrefsDialog, prefs);
  EXPECT_EQ(apptest::OpenDialogs().size(), 1u);

  gtk_button_clicked(GTK_BUTTON(prefs->mQualityRadio[3]));
  gtk_button_clicked(GTK_BUTTON(prefs->mOKButton));
  EXPECT_EQ(mApp->mPrefsDialog, nullptr);
  EXPECT_EQ(mApp->mJPEGQuality, 3);
  EXPECT_NE(StateFile().find("jpegQuality=3\n"), std::string::npos);

  mApp->DoEditPrefs();
  prefs = mApp->mPrefsDialog;
  gtk_entry_set_text(GTK_ENTRY(prefs->mEmailEntry), "other@example.com");
  gtk_button_clicked(GTK_BUTTON(prefs->mDismissButton));
  EXPECT_EQ(mApp->mPrefsDialog, nullptr);
  EXPECT_STREQ(mApp->mUser, "new@example.com");
}

// The login and the preferences dialogs can be open together and edit the same login; the
// one answered last with OK wins.
TEST_F(LoginTest, LoginAndPreferencesTogetherLastOKWins) {
  mApp->mUser = uCopyString("a@example.com");
  mApp->ShowLoginPrompt();
  mApp->ShowPrefs();
  ASSERT_NE(mApp->mLoginDialog, nullptr);
  ASSERT_NE(mApp->mPrefsDialog, nullptr);
  EXPECT_EQ(apptest::OpenDialogs().size(), 2u);
  // A second prompt raises the first.
  uLoginDialog* login = mApp->mLoginDialog;
  mApp->ShowLoginPrompt();
  EXPECT_EQ(mApp->mLoginDialog, login);

  gtk_entry_set_text(GTK_ENTRY(mApp->mPrefsDialog->mEmailEntry), "p@example.com");
  gtk_entry_set_text(GTK_ENTRY(mApp->mPrefsDialog->mPasswordEntry), "ppp");
  gtk_button_clicked(GTK_BUTTON(mApp->mPrefsDialog->mOKButton));
  EXPECT_STREQ(mApp->mUser, "p@example.com");

  gtk_entry_set_text(GTK_ENTRY(login->mEmailEntry), "l@example.com");
  gtk_entry_set_text(GTK_ENTRY(login->mPasswordEntry), "lll");
  erasewatch::Start(mApp->mPassword);
  gtk_button_clicked(GTK_BUTTON(login->mOKButton));
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  EXPECT_EQ(mApp->mLoginDialog, nullptr);
  EXPECT_STREQ(mApp->mUser, "l@example.com");
  EXPECT_STREQ(mApp->mPassword, "lll");
  // Not uploading: the answer only stores the login.
  EXPECT_EQ(mApp->mUploading, 0);

  // A prompt answered while a batch is past its login (here waiting for a part's answer)
  // stores the login and leaves the machine where it is.
  mApp->ShowLoginPrompt();
  login = mApp->mLoginDialog;
  mApp->mUploading = 1;
  mApp->mUploadState = 38;
  gtk_entry_set_text(GTK_ENTRY(login->mPasswordEntry), "mmm");
  gtk_button_clicked(GTK_BUTTON(login->mOKButton));
  EXPECT_STREQ(mApp->mPassword, "mmm");
  EXPECT_EQ(mApp->mUploadState, 38);
  EXPECT_EQ(mApp->mUploading, 1);
  EXPECT_TRUE(apptest::OpenDialogs().empty());
  mApp->mUploading = 0;
}

// Logging out forgets the password (wiped) and the authentication, closes a login prompt
// and keeps the address; the login command logs out and asks again.
TEST_F(LoginTest, LogoutAndLogin) {
  mApp->mUser = uCopyString("a@example.com");
  mApp->mPassword = uCopyString("pw");
  mApp->mAuthID = uCopyString("AUTH");
  mApp->mUploadState = 10;
  mApp->ShowLoginPrompt();
  erasewatch::Start(mApp->mPassword);
  mApp->DoLogout();
  EXPECT_TRUE(erasewatch::gWatch.mWiped);
  EXPECT_EQ(mApp->mPassword, nullptr);
  EXPECT_EQ(mApp->mAuthID, nullptr);
  EXPECT_EQ(mApp->mLoginDialog, nullptr);
  EXPECT_STREQ(mApp->mUser, "a@example.com");
  EXPECT_EQ(mApp->mUploadState, 10);
  PumpEvents();
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  mApp->mPassword = uCopyString("pw");
  mApp->DoLogin();
  EXPECT_EQ(mApp->mPassword, nullptr);
  ASSERT_NE(mApp->mLoginDialog, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mLoginDialog->mEmailEntry)), "a@example.com");
  // The service's pages leave the prompt of a running batch open and the batch waiting;
  // Cancel on it stops the batch.
  mApp->mUploading = 1;
  mApp->mUploadState = 12;
  uLoginDialog* login = mApp->mLoginDialog;
  for (const char* button : {"Sign Up!", "Forgot Password?"}) {
    ASSERT_TRUE(apptest::ClickButton(login->mWindow, button)) << button;
    PumpEvents();
    EXPECT_EQ(mApp->mLoginDialog, login) << button;
    EXPECT_NE(login->mWindow, nullptr) << button;
    EXPECT_EQ(mApp->mUploading, 1) << button;
  }
  ASSERT_TRUE(apptest::ClickButton(mApp->mLoginDialog->mWindow, "Cancel"));
  EXPECT_EQ(mApp->mLoginDialog, nullptr);
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);
}

// The album name of a batch: the date is proposed first, "Stop Upload" cancels the batch,
// and the chosen name goes to every queued image (with or without properties); keeping the
// date clears it again.
TEST_F(LoginTest, AlbumNameQuestionAndFixAlbumNames) {
  uUploadData* a = mApp->AddUpload(MakeFile("a.jpg", 1000).c_str(), 1);
  uUploadData* b = mApp->AddUpload(MakeFile("b.jpg", 2000).c_str(), 1);
  ASSERT_TRUE(a && b);
  b->mProperties = new uPhotoProperties();
  b->mProperties->SetTitle("title");
  b->mProperties->SetAlbumName("earlier");

  mApp->mUploading = 1;
  mApp->mUploadState = 16;
  mApp->ShowAlbumNamePrompt();
  ASSERT_NE(mApp->mAlbumNameDialog, nullptr);
  std::string date = mApp->mDefaultAlbumName;
  EXPECT_EQ(date.size(), 10u);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(mApp->mAlbumNameDialog->mNameEntry)), date);
  ASSERT_TRUE(apptest::ClickButton(mApp->mAlbumNameDialog->mWindow, "Stop Upload"));
  EXPECT_EQ(mApp->mAlbumNameDialog, nullptr);
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);

  // The answer is taken in state 16; the machine then runs on (and, with no service
  // reachable, stops with the malfunction message: not the point here).
  mApp->mUploading = 1;
  mApp->mUploadState = 16;
  delete[] mApp->mServer;
  mApp->mServer = uCopyString("127.0.0.1:1");
  mApp->ShowAlbumNamePrompt();
  gtk_entry_set_text(GTK_ENTRY(mApp->mAlbumNameDialog->mNameEntry), "Trip");
  gtk_button_clicked(GTK_BUTTON(mApp->mAlbumNameDialog->mOKButton));
  EXPECT_STREQ(mApp->mAlbumName, "Trip");
  ASSERT_NE(a->mProperties, nullptr);
  EXPECT_STREQ(a->mProperties->mAlbumName, "Trip");
  EXPECT_STREQ(b->mProperties->mAlbumName, "Trip");
  EXPECT_STREQ(b->mProperties->mTitle, "title");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !mApp->mUploading; }));
  apptest::CloseAllDialogs();

  mApp->mUploading = 1;
  mApp->mUploadState = 16;
  mApp->ShowAlbumNamePrompt();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mAlbumNameDialog->mNameEntry)), "Trip");
  gtk_entry_set_text(GTK_ENTRY(mApp->mAlbumNameDialog->mNameEntry), date.c_str());
  gtk_button_clicked(GTK_BUTTON(mApp->mAlbumNameDialog->mOKButton));
  EXPECT_EQ(mApp->mAlbumName, nullptr);
  EXPECT_EQ(a->mProperties->mAlbumName, nullptr);
  EXPECT_EQ(b->mProperties->mAlbumName, nullptr);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !mApp->mUploading; }));
  apptest::CloseAllDialogs();

  // Cancelling the batch closes its question.
  mApp->mUploading = 1;
  mApp->mUploadState = 16;
  mApp->ShowAlbumNamePrompt();
  mApp->DoCancelUpload();  // closes the question of the cancelled batch
  EXPECT_EQ(mApp->mAlbumNameDialog, nullptr);
}

// The status line's four cases, and the progress bar's fraction.
TEST_F(LoginTest, StatusLineAndProgressBar) {
  mApp->UpdateStatusArea();
  EXPECT_EQ(Status(), "");

  std::vector<std::string> paths;
  for (int i = 0; i < 5; i++)
    paths.push_back(MakeFile("p" + std::to_string(i) + ".jpg", 1000 * (i + 1)));
  for (const std::string& p : paths) ASSERT_NE(mApp->AddUpload(p.c_str(), 1), nullptr);
  EXPECT_EQ(mApp->mBytesTotal, 15000);
  mApp->UpdateStatusArea();
  EXPECT_EQ(Status(), "5 images totaling 15000 bytes");

  // One photo selected in the upload tray, then two.
  auto select = [&](std::vector<int> which) {
    mApp->mUploadTray->Deactivate();
    for (int i : which) {
      for (GList* l = mApp->mUploadTray->mPhotos; l; l = l->next) {
        uPhoto* p = static_cast<uPhoto*>(l->data);
        if (paths[i] == p->mPath) mApp->mUploadTray->AddSelection(p, 0);
      }
    }
    mApp->PhotoClick(GTK_WIDGET(mApp->mUploadTray));
  };
  select({1});
  EXPECT_EQ(Status(), paths[1] + ": 2000 bytes");
  select({0, 3});
  EXPECT_EQ(Status(), "2/5 images totaling 5000/15000 bytes");

  // During a batch: the second of five images being sent.
  uUploadData* first = static_cast<uUploadData*>(mApp->mUploadList->data);
  mApp->UnlinkUpload(first);
  mApp->mUploadTray->Remove(first->mImagePath);
  delete first;
  mApp->mUploading = 1;
  mApp->mBytesTotal = 400000;
  mApp->mBytesSent = 65536;
  mApp->UpdateStatusArea();
  EXPECT_EQ(Status(), paths[1] + ": image 2/5; 65536/400000 bytes");
  mApp->UpdateProgressBar();
  EXPECT_NEAR(gtk_progress_get_current_percentage(GTK_PROGRESS(mApp->mProgressBar)),
              65536 / 400000.0, 1e-4);
  // A batch past 2 GiB still counts right.
  mApp->mBytesTotal = 5000000000LL;
  mApp->mBytesSent = 2500000000LL;
  mApp->UpdateStatusArea();
  EXPECT_EQ(Status(), paths[1] + ": image 2/5; 2500000000/5000000000 bytes");
  mApp->UpdateProgressBar();
  EXPECT_NEAR(gtk_progress_get_current_percentage(GTK_PROGRESS(mApp->mProgressBar)), 0.5, 1e-4);
  mApp->mUploading = 0;
  mApp->UpdateProgressBar();
  EXPECT_EQ(gtk_progress_get_current_percentage(GTK_PROGRESS(mApp->mProgressBar)), 0);

  // However long the texts, the line holds at most 999 characters.
  mApp->SetStatusText(std::string(3000, 'x').c_str());
  EXPECT_EQ(Status(), std::string(999, 'x'));
}

}  // namespace
