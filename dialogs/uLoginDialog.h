#ifndef SENDRIFT_DIALOGS_ULOGINDIALOG_H
#define SENDRIFT_DIALOGS_ULOGINDIALOG_H

#include "dialogs/uDialog.h"

// Asks for the service account's e-mail address and password. Reports DialogOK (read
// GetUser and GetPassword in the callback), DialogCancel, DialogClosed, and, leaving the
// window open, DialogSignUp and DialogForgotPassword.
class uLoginDialog : public uDialog {
 public:
  static uLoginDialog* NewLoginDialog();

  uLoginDialog();
  ~uLoginDialog() override;

  void Show(GtkWindow* parent, int center) override;
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;
  void TextChanged(GtkWidget* entry) override;
  void TextActivate(GtkWidget* entry) override;

  void SetUser(const char* user);
  const char* GetUser() const { return mUser; }
  const char* GetPassword() const { return mPassword; }

  GtkWidget* mEmailEntry;
  GtkWidget* mPasswordEntry;
  GtkWidget* mSignUpButton;
  GtkWidget* mForgotButton;
  char* mUser;
  char* mPassword;

 private:
  int BothFilled() const;
};

#endif
