/*
 * Asks for an e-mail address and password in a uDialog. MakeWindow builds a framed table with the
 * two entries and a Login button, a row with Sign Up and Forgot buttons, and Cancel. The changed
 * signal of either entry keeps Login sensitive only while both hold text, and activate clicks
 * Login under the same test. On Login the entries' texts are copied into mUser and mPassword
 * before the window is destroyed and DialogOK reported. Sign Up and Forgot report without closing.
 * Each old password copy goes through uEraseAndDeleteString when it is replaced or when the dialog
 * is deleted.
 */
#include "dialogs/uLoginDialog.h"

#include "util/uStringUtil.h"

uLoginDialog* uLoginDialog::NewLoginDialog() {
  return new uLoginDialog();
}

uLoginDialog::uLoginDialog()
    : mEmailEntry(nullptr),
      mPasswordEntry(nullptr),
      mSignUpButton(nullptr),
      mForgotButton(nullptr),
      mUser(nullptr),
      mPassword(nullptr) {}

uLoginDialog::~uLoginDialog() {
  // Tears the window down while the object is still a uLoginDialog, so the entry and button
  // pointers are cleared with it.
  uLoginDialog::Destroy();
  delete[] mUser;
  uEraseAndDeleteString(mPassword);
}

void uLoginDialog::SetUser(const char* user) {
  char* copy = uCopyString(user);  // before the release: `user` may be GetUser()
  delete[] mUser;
  mUser = copy;
}

static GtkWidget* RightLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
  // Right alignment inside the table cell lines both labels up against their entries.
  gtk_misc_set_alignment(GTK_MISC(label), 1.0, 0.5);
  return label;
}

void uLoginDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("Login");

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, TRUE, 3);
  GtkWidget* inner = gtk_vbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(frame), inner);

  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_table_attach(GTK_TABLE(table), RightLabel("E-mail Address:"), 0, 1, 0, 1, GTK_FILL, GTK_FILL,
                   5, 0);
  gtk_table_attach(GTK_TABLE(table), RightLabel("Password:"), 0, 1, 1, 2, GTK_FILL, GTK_FILL, 5, 0);
  mEmailEntry = gtk_entry_new();
  if (mUser) gtk_entry_set_text(GTK_ENTRY(mEmailEntry), mUser);
  mPasswordEntry = gtk_entry_new();
  // The password entry hides its characters.
  gtk_entry_set_visibility(GTK_ENTRY(mPasswordEntry), FALSE);
  gtk_table_attach_defaults(GTK_TABLE(table), mEmailEntry, 1, 2, 0, 1);
  gtk_table_attach_defaults(GTK_TABLE(table), mPasswordEntry, 1, 2, 1, 2);
  ConnectEntry(mEmailEntry, 1, 1);
  ConnectEntry(mPasswordEntry, 1, 1);
  gtk_box_pack_start(GTK_BOX(inner), table, FALSE, TRUE, 3);

  GtkWidget* align = gtk_alignment_new(0.5, 0.5, 0, 0);
  gtk_container_set_border_width(GTK_CONTAINER(align), 5);
  mOKButton = NewButton("Login");
  // Login starts disabled even when mUser pre-fills the address, because the password entry is
  // still empty; the first change updates it.
  gtk_widget_set_sensitive(mOKButton, FALSE);
  MinButtonWidth(mOKButton);
  gtk_container_add(GTK_CONTAINER(align), mOKButton);
  gtk_box_pack_start(GTK_BOX(inner), align, FALSE, TRUE, 3);

  GtkWidget* links = gtk_hbox_new(TRUE, 3);
  mSignUpButton = NewButton("Sign Up!");
  mForgotButton = NewButton("Forgot Password?");
  gtk_box_pack_start(GTK_BOX(links), mSignUpButton, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(links), mForgotButton, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(vbox), links, FALSE, TRUE, 3);

  mCancelButton = NewButton("Cancel");
  GtkWidget* cancelRow[2] = {mCancelButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(cancelRow), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

void uLoginDialog::Show(GtkWindow* parent, int center) {
  if (mWindow) {
    uDialog::Show(parent, center);
    return;
  }
  uDialog::Show(parent, center);
  // Nothing is focused when both user and password are already known. Otherwise the password entry
  // is focused if the address is known, and the address entry if not.
  if (!mWindow || (mUser && mPassword)) return;
  Focus(mUser ? mPasswordEntry : mEmailEntry);
}

void uLoginDialog::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  mEmailEntry = nullptr;
  mPasswordEntry = nullptr;
  mSignUpButton = nullptr;
  mForgotButton = nullptr;
}

int uLoginDialog::BothFilled() const {
  if (!mEmailEntry || !mPasswordEntry) return 0;
  // Gives 1 only when both entries exist and both are non-empty.
  return *gtk_entry_get_text(GTK_ENTRY(mEmailEntry)) &&
         *gtk_entry_get_text(GTK_ENTRY(mPasswordEntry));
}

void uLoginDialog::TextChanged(GtkWidget*) {
  if (mOKButton) gtk_widget_set_sensitive(mOKButton, BothFilled());
}

void uLoginDialog::TextActivate(GtkWidget*) {
  if (BothFilled()) gtk_button_clicked(GTK_BUTTON(mOKButton));
}

int uLoginDialog::ButtonClick(GtkWidget* button) {
  if (!button) return 0;
  if (button == mSignUpButton) {
    Report(DialogSignUp);
    // Returns 0, so the window stays open and self-delete does not happen; the callback may hear
    // from one dialog several times before its final outcome.
    return 0;
  }
  if (button == mForgotButton) {
    Report(DialogForgotPassword);
    return 0;
  }
  if (button == mOKButton) {
    delete[] mUser;
    // Both texts are copied before Destroy, since the entries go with the window.
    mUser = uCopyString(gtk_entry_get_text(GTK_ENTRY(mEmailEntry)));
    uEraseAndDeleteString(mPassword);
    mPassword = uCopyString(gtk_entry_get_text(GTK_ENTRY(mPasswordEntry)));
    Destroy();
    Report(DialogOK);
    return 1;
  }
  // Cancel is handled by the base class, which reports DialogCancel.
  return uDialog::ButtonClick(button);
}
