#ifndef SENDRIFT_DIALOGS_UPREFSDIALOG_H
#define SENDRIFT_DIALOGS_UPREFSDIALOG_H

#include "dialogs/uDialog.h"

// Edits the stored preferences. Reports DialogApply (the window stays open), DialogOK,
// DialogCancel or DialogClosed; the owner reads the getters in its callback.
class uPrefsDialog : public uDialog {
 public:
  static uPrefsDialog* NewPrefsDialog();
  // The browser command that "Reset preferences to default" restores.
  static const char* const gDefaultBrowser;

  uPrefsDialog();
  ~uPrefsDialog() override;

  void Show(GtkWindow* parent, int center) override;
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;
  void TextChanged(GtkWidget* entry) override;
  void TextActivate(GtkWidget* entry) override;

  void SetUser(const char* user);
  void SetPassword(const char* password);
  void SetBrowser(const char* browser);
  void SetAutoUpload(int autoUpload) { mAutoUpload = autoUpload; }
  void SetLogoutAfterUpload(int logout) { mLogoutAfterUpload = logout; }
  void SetJPEGQuality(int quality);

  const char* GetUser() const { return mUser; }
  const char* GetPassword() const { return mPassword; }
  const char* GetBrowser() const { return mBrowser; }
  int GetAutoUpload() const { return mAutoUpload; }
  int GetLogoutAfterUpload() const { return mLogoutAfterUpload; }
  int GetJPEGQuality() const { return mJPEGQuality; }

  GtkWidget* mEmailEntry;
  GtkWidget* mPasswordEntry;
  GtkWidget* mBrowserEntry;
  GtkWidget* mApplyButton;
  GtkWidget* mDismissButton;
  GtkWidget* mResetButton;
  GtkWidget* mAutoUploadCheck;
  GtkWidget* mLogoutCheck;
  GtkWidget* mQualityRadio[4];
  char* mUser;
  char* mPassword;
  char* mBrowser;
  int mAutoUpload;
  int mLogoutAfterUpload;
  int mJPEGQuality;
  // A tick, quality or reset made in this window and not yet applied: the texts alone
  // cannot tell, since those take effect at once.
  int mUnapplied;

 private:
  void ReadEntries();
  // A tick, quality or reset: Apply becomes available until it is pressed.
  void MarkUnapplied();
};

#endif
