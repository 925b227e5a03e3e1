#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/uUploaderApp.h"
#include "dialogs/uAlbumNameDialog.h"
#include "dialogs/uDialog.h"
#include "dialogs/uLoginDialog.h"
#include "dialogs/uPrefsDialog.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

// The exchanges with the user that the upload machine waits for: the login, the "Login
// failed" message and the album name of each batch; and the preferences, which edit the
// same login.

namespace {

GtkWindow* Parent(GtkWidget* window) {
  return window ? GTK_WINDOW(window) : nullptr;
}

}  // namespace

void uUploaderApp::ShowLoginPrompt() {
  if (mLoginDialog) {
    mLoginDialog->Raise();
    return;
  }
  mLoginDialog = uLoginDialog::NewLoginDialog();
  mLoginDialog->SetUser(mUser);
  mLoginDialog->SetCallback(DoLoginCB, this);
  mLoginDialog->Show(Parent(mMainWindow), 1);
  mLoginDialog->SetSelfDelete(1);
}

void uUploaderApp::DoLoginCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->DoLogin(dialog, status);
}

void uUploaderApp::DoLogin(uDialog* dialog, uDialog::DialogStatus status) {
  uLoginDialog* login = static_cast<uLoginDialog*>(dialog);
  switch (status) {
    case uDialog::DialogOK:
      delete[] mUser;
      mUser = uCopyString(login->GetUser());
      uEraseAndDeleteString(mPassword);
      mPassword = uCopyString(login->GetPassword());
      if (mLoginDialog == login) mLoginDialog = nullptr;
      // With an empty field the batch waits, still running, until it is cancelled. A prompt
      // answered after the batch got past its login (the login came from the preferences)
      // must not run the machine again while it waits for an answer from the service.
      if (mUser && mPassword && mUploadState == 12) ContinueUpload();
      AdjustMenuSensitivities();
      break;
    case uDialog::DialogSignUp:
      DoSignup();
      break;
    case uDialog::DialogForgotPassword:
      DoForgotPassword();
      break;
    default:
      if (mLoginDialog == login) mLoginDialog = nullptr;
      DoCancelUpload();
      break;
  }
}

// Login with no menu entry of its own: a fresh login in place of the current one.
void uUploaderApp::DoLogin() {
  DoLogout();
  ShowLoginPrompt();
}

void uUploaderApp::DoLoginFailedCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->DoLoginFailed(dialog, status);
}

void uUploaderApp::DoLoginFailed(uDialog*, uDialog::DialogStatus status) {
  mLoginFailedDialog = nullptr;
  if (status == uDialog::DialogOK)
    ShowLoginPrompt();
  else
    DoCancelUpload();
}

void uUploaderApp::DoLogout() {
  // Requests of a running batch carry the authentication id that is going away: the batch
  // stops first, so that no answer arrives for a machine that has been moved back.
  if (mUploading && mUploadState > 10) DoCancelUpload();
  uEraseAndDeleteString(mPassword);
  mPassword = nullptr;
  delete[] mAuthID;
  mAuthID = nullptr;
  if (mLoginDialog) {
    uDialog* dialog = mLoginDialog;
    mLoginDialog = nullptr;
    delete dialog;
  }
  // A run that has not fetched its site paths yet still fetches them.
  if (mUploadState >= 10) mUploadState = 10;
  AdjustMenuSensitivities();
}

void uUploaderApp::ShowAlbumNamePrompt() {
  if (!mDefaultAlbumName) {
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char date[32];
    snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    mDefaultAlbumName = uCopyString(date);
  }
  if (mAlbumNameDialog) {
    mAlbumNameDialog->Raise();
    return;
  }
  // With no album chosen in this run, a photo whose upload is half sent (restored from a
  // run that ended mid-batch) goes on into the album its header named: proposing that album
  // rather than the date keeps the proposal from splitting the batch across two albums.
  const char* proposed = mAlbumName;
  for (GList* l = mUploadList; l && !proposed; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    if (data->mUploadID && data->mHeaderSent && data->mProperties &&
        data->mProperties->mAlbumName && data->mProperties->mAlbumName[0])
      proposed = data->mProperties->mAlbumName;
  }
  mAlbumNameDialog = uAlbumNameDialog::NewAlbumNameDialog();
  mAlbumNameDialog->SetName(proposed ? proposed : mDefaultAlbumName);
  mAlbumNameDialog->SetCallback(DoAlbumNameCB, this);
  mAlbumNameDialog->SetSelfDelete(1);
  mAlbumNameDialog->Show(Parent(mMainWindow), 1);
}

void uUploaderApp::DoAlbumNameCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->DoAlbumName(dialog, status);
}

void uUploaderApp::DoAlbumName(uDialog* dialog, uDialog::DialogStatus status) {
  uAlbumNameDialog* album = static_cast<uAlbumNameDialog*>(dialog);
  if (mAlbumNameDialog == album) mAlbumNameDialog = nullptr;
  if (status != uDialog::DialogOK) {
    DoCancelUpload();
    return;
  }
  // An answer that outlived its batch must not move the machine of another one.
  if (!mUploading || mUploadState != 16) return;
  const char* name = album->GetName();
  // Keeping the proposed date means "no album name": the service then picks the album.
  if (name && mDefaultAlbumName && strcmp(name, mDefaultAlbumName) == 0) name = nullptr;
  delete[] mAlbumName;
  mAlbumName = uCopyString(name);
  mUploadState = 20;
  FixAlbumNames();
  ContinueUpload();
}

void uUploaderApp::FixAlbumNames() {
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    if (data->mProperties) {
      data->mProperties->SetAlbumName(mAlbumName);
    } else if (mAlbumName) {
      data->mProperties = new uPhotoProperties();
      data->mProperties->SetAlbumName(mAlbumName);
    }
  }
}

void uUploaderApp::DoEditPrefs() {
  ShowPrefs();
}

void uUploaderApp::ShowPrefs() {
  if (mPrefsDialog) {
    mPrefsDialog->Raise();
    return;
  }
  mPrefsDialog = uPrefsDialog::NewPrefsDialog();
  mPrefsDialog->SetUser(mUser);
  mPrefsDialog->SetPassword(mPassword);
  mPrefsDialog->SetBrowser(mBrowser);
  mPrefsDialog->SetAutoUpload(mAutoUpload);
  mPrefsDialog->SetLogoutAfterUpload(mLogoutAfterUpload);
  mPrefsDialog->SetJPEGQuality(mJPEGQuality);
  mPrefsDialog->SetCallback(DoPrefsCB, this);
  mPrefsDialog->Show(Parent(mMainWindow), 1);
  mPrefsDialog->SetSelfDelete(1);
}

void uUploaderApp::DoPrefsCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->DoPrefs(dialog, status);
}

void uUploaderApp::DoPrefs(uDialog* dialog, uDialog::DialogStatus status) {
  uPrefsDialog* prefs = static_cast<uPrefsDialog*>(dialog);
  if (status == uDialog::DialogOK || status == uDialog::DialogApply) {
    uEraseAndDeleteString(mPassword);
    delete[] mUser;
    delete[] mBrowser;
    mUser = uCopyString(prefs->GetUser());
    mPassword = uCopyString(prefs->GetPassword());
    mBrowser = uCopyString(prefs->GetBrowser());
    mAutoUpload = prefs->GetAutoUpload();
    mLogoutAfterUpload = prefs->GetLogoutAfterUpload();
    mJPEGQuality = prefs->GetJPEGQuality();
    SaveAppState();
  }
  if (status != uDialog::DialogApply && mPrefsDialog == prefs) mPrefsDialog = nullptr;
  AdjustMenuSensitivities();
}
