/*
 * Holds the preference values (user, password, browser command, the two upload check boxes and a
 * JPEG quality index 0 to 3) and edits them in a window built from those values. MakeWindow fills
 * the widgets from the stored members, and ButtonClick copies them back and reports DialogApply,
 * DialogOK or DialogCancel. The check boxes and radios update their members at once, but the text
 * entries reach the members only on Apply or OK. mUnapplied and a comparison of the entries with
 * the stored strings decide whether "Apply" is sensitive. Destroy nulls every widget pointer, and
 * the handlers test those pointers before touching a widget.
 */
#include "dialogs/uPrefsDialog.h"

#include "util/uStringUtil.h"

// The freedesktop opener starts whatever browser the user chose for the desktop.
const char* const uPrefsDialog::gDefaultBrowser = "xdg-open %u";

// Indexed by mJPEGQuality, so index 2 is "High (80%)", which Reset selects; the percentages are
// only label text here.
static const char* const kQualityLabels[4] = {"Low (60%)", "Medium (70%)", "High (80%)",
                                              "Excellent (90%)"};

uPrefsDialog* uPrefsDialog::NewPrefsDialog() {
  return new uPrefsDialog();
}

// Quality starts at index 0 and the strings start null until the owner calls the setters before
// showing the window.
uPrefsDialog::uPrefsDialog()
    : mEmailEntry(nullptr),
      mPasswordEntry(nullptr),
      mBrowserEntry(nullptr),
      mApplyButton(nullptr),
      mDismissButton(nullptr),
      mResetButton(nullptr),
      mAutoUploadCheck(nullptr),
      mLogoutCheck(nullptr),
      mQualityRadio{nullptr, nullptr, nullptr, nullptr},
      mUser(nullptr),
      mPassword(nullptr),
      mBrowser(nullptr),
      mAutoUpload(0),
      mLogoutAfterUpload(0),
      mJPEGQuality(0),
      mUnapplied(0) {}

// The window goes first; the password is released through uEraseAndDeleteString rather than
// delete[] like the other two strings.
uPrefsDialog::~uPrefsDialog() {
  uPrefsDialog::Destroy();
  delete[] mUser;
  uEraseAndDeleteString(mPassword);
  delete[] mBrowser;
}

// The copy is made before the old value goes, since the text may be that value.
void uPrefsDialog::SetUser(const char* user) {
  char* copy = uCopyString(user);
  delete[] mUser;
  mUser = copy;
}

void uPrefsDialog::SetPassword(const char* password) {
  char* copy = uCopyString(password);
  uEraseAndDeleteString(mPassword);
  mPassword = copy;
}

void uPrefsDialog::SetBrowser(const char* browser) {
  char* copy = uCopyString(browser);
  delete[] mBrowser;
  mBrowser = copy;
}

// Out-of-range input is clamped rather than refused: 7 becomes 3 and -1 becomes 0.
void uPrefsDialog::SetJPEGQuality(int quality) {
  mJPEGQuality = quality < 0 ? 0 : quality > 3 ? 3 : quality;
}

// With visible 0 the entry hides what is typed; with null text it starts empty.
static GtkWidget* PrefsEntry(const char* text, int visible) {
  GtkWidget* entry = gtk_entry_new();
  if (!visible) gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  if (text) gtk_entry_set_text(GTK_ENTRY(entry), text);
  return entry;
}

void uPrefsDialog::MakeWindow() {
  mWindow = NewDialogWindow();
  gtk_window_set_title(GTK_WINDOW(mWindow), "Edit Preferences");
  gtk_container_set_border_width(GTK_CONTAINER(mWindow), 5);
  GtkWidget* outer = gtk_hbox_new(FALSE, 10);
  gtk_container_add(GTK_CONTAINER(mWindow), outer);
  GtkWidget* column = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(outer), column, TRUE, TRUE, 0);

  // Three rows of right-aligned labels in column 0 beside their entries in column 1, in the same
  // order as labels and entries.
  GtkWidget* table = gtk_table_new(3, 2, FALSE);
  gtk_widget_set_usize(table, 500, -1);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  static const char* const labels[3] = {"E-mail Address:", "Password:", "Web Browser:"};
  mEmailEntry = PrefsEntry(mUser, 1);
  mPasswordEntry = PrefsEntry(mPassword, 0);
  mBrowserEntry = PrefsEntry(mBrowser, 1);
  GtkWidget* entries[3] = {mEmailEntry, mPasswordEntry, mBrowserEntry};
  for (int i = 0; i < 3; i++) {
    GtkWidget* label = gtk_label_new(labels[i]);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
    gtk_misc_set_alignment(GTK_MISC(label), 1.0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, i, i + 1, GTK_FILL, GTK_FILL, 5, 0);
    gtk_table_attach_defaults(GTK_TABLE(table), entries[i], 1, 2, i, i + 1);
    ConnectEntry(entries[i], 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(column), table, FALSE, TRUE, 3);

  mAutoUploadCheck = gtk_check_button_new_with_label("Auto upload");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mAutoUploadCheck), mAutoUpload ? TRUE : FALSE);
  gtk_signal_connect(GTK_OBJECT(mAutoUploadCheck), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB), this);
  gtk_box_pack_start(GTK_BOX(column), mAutoUploadCheck, FALSE, TRUE, 0);
  mLogoutCheck = gtk_check_button_new_with_label("Logout after upload");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mLogoutCheck), mLogoutAfterUpload ? TRUE : FALSE);
  gtk_signal_connect(GTK_OBJECT(mLogoutCheck), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB), this);
  gtk_box_pack_start(GTK_BOX(column), mLogoutCheck, FALSE, TRUE, 0);

  GtkWidget* frame = gtk_frame_new("JPEG Quality Setting");
  GtkWidget* radios = gtk_vbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(radios), 5);
  gtk_container_add(GTK_CONTAINER(frame), radios);
  GSList* group = nullptr;
  // The first radio starts a new group (group is null), and each later radio joins the group read
  // back from the one before it.
  for (int i = 0; i < 4; i++) {
    mQualityRadio[i] = gtk_radio_button_new_with_label(group, kQualityLabels[i]);
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(mQualityRadio[i]));
    gtk_signal_connect(GTK_OBJECT(mQualityRadio[i]), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB),
                       this);
    gtk_box_pack_start(GTK_BOX(radios), mQualityRadio[i], FALSE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(column), frame, FALSE, TRUE, 3);

  mResetButton = NewButton("Reset preferences to default");
  // The array ends with a null entry.
  GtkWidget* resetRow[2] = {mResetButton, nullptr};
  gtk_box_pack_start(GTK_BOX(column), NewButtonRow(resetRow), FALSE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(column), gtk_hseparator_new(), FALSE, TRUE, 3);

  mOKButton = NewButton("OK");
  mApplyButton = NewButton("Apply");
  // The Cancel button is stored both as the base class's mCancelButton and as mDismissButton,
  // which ButtonClick compares against.
  mDismissButton = mCancelButton = NewButton("Cancel");
  GtkWidget* row = gtk_hbox_new(TRUE, 3);
  gtk_box_pack_start(GTK_BOX(row), mOKButton, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(row), mApplyButton, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(row), mDismissButton, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(column), row, FALSE, TRUE, 3);

  // Activating the stored quality's radio button goes through ButtonClick, which makes
  // "Apply" sensitive; nothing has been edited yet, so it is switched off again after.
  int quality = mJPEGQuality < 0 ? 0 : mJPEGQuality > 3 ? 3 : mJPEGQuality;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mQualityRadio[quality]), TRUE);
  mJPEGQuality = quality;
  mUnapplied = 0;
  gtk_widget_set_sensitive(mApplyButton, FALSE);
  gtk_widget_show_all(outer);
}

// A window that already exists is only raised again. On the first call the base Show creates it,
// and if that fails nothing more happens.
void uPrefsDialog::Show(GtkWindow* parent, int center) {
  if (mWindow) {
    uDialog::Show(parent, center);
    return;
  }
  uDialog::Show(parent, center);
  if (!mWindow) return;
  // Focus goes to the first entry whose value is still null: with a user but no password, the
  // password entry gets it.
  if (!mUser)
    Focus(mEmailEntry);
  else if (!mPassword)
    Focus(mPasswordEntry);
  else if (!mBrowser)
    Focus(mBrowserEntry);
}

void uPrefsDialog::Destroy() {
  // A second call, such as the destructor's after OK or Cancel, does nothing.
  if (!mWindow) return;
  uDialog::Destroy();
  // Nulled so that signals arriving after the window is gone find no widgets and return early.
  mEmailEntry = mPasswordEntry = mBrowserEntry = nullptr;
  mApplyButton = mDismissButton = mResetButton = nullptr;
  mAutoUploadCheck = mLogoutCheck = nullptr;
  for (GtkWidget*& radio : mQualityRadio) radio = nullptr;
}

void uPrefsDialog::MarkUnapplied() {
  mUnapplied = 1;
  if (mApplyButton) gtk_widget_set_sensitive(mApplyButton, TRUE);
}

// Apply stays on while a check box or radio change is unapplied; otherwise it follows whether any
// entry differs from its stored string, so typing a change and deleting it again turns Apply back
// off.
void uPrefsDialog::TextChanged(GtkWidget*) {
  if (!mEmailEntry || !mPasswordEntry || !mBrowserEntry) return;
  int same = uEqual(gtk_entry_get_text(GTK_ENTRY(mEmailEntry)), mUser) &&
             uEqual(gtk_entry_get_text(GTK_ENTRY(mPasswordEntry)), mPassword) &&
             uEqual(gtk_entry_get_text(GTK_ENTRY(mBrowserEntry)), mBrowser);
  if (mApplyButton) gtk_widget_set_sensitive(mApplyButton, (mUnapplied || !same) ? TRUE : FALSE);
}

// Enter in an entry acts as a click on OK.
void uPrefsDialog::TextActivate(GtkWidget*) {
  if (mOKButton) gtk_button_clicked(GTK_BUTTON(mOKButton));
}

void uPrefsDialog::ReadEntries() {
  SetUser(gtk_entry_get_text(GTK_ENTRY(mEmailEntry)));
  SetPassword(gtk_entry_get_text(GTK_ENTRY(mPasswordEntry)));
  SetBrowser(gtk_entry_get_text(GTK_ENTRY(mBrowserEntry)));
}

// Returns 1 only when the dialog closed itself (OK or Cancel), and 0 for Apply, toggles, Reset and
// unknown widgets.
int uPrefsDialog::ButtonClick(GtkWidget* button) {
  if (!button || !mWindow) return 0;
  if (button == mApplyButton) {
    ReadEntries();
    mUnapplied = 0;
    gtk_widget_set_sensitive(mApplyButton, FALSE);
    Report(DialogApply);
    return 0;
  }
  if (button == mOKButton) {
    // Entries must be read before Destroy, which nulls the entry pointers.
    ReadEntries();
    Destroy();
    Report(DialogOK);
    return 1;
  }
  if (button == mDismissButton) {
    Destroy();
    Report(DialogCancel);
    return 1;
  }
  if (button == mAutoUploadCheck) {
    mAutoUpload = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) ? 1 : 0;
    MarkUnapplied();
    return 0;
  }
  if (button == mLogoutCheck) {
    mLogoutAfterUpload = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) ? 1 : 0;
    MarkUnapplied();
    return 0;
  }
  // Reset changes the stored values at once, not just the widgets, yet leaves them marked
  // unapplied so the owner hears of them only on Apply or OK. Setting the toggles re-enters
  // ButtonClick, and quality is set directly as well, because an already active radio emits
  // nothing.
  if (button == mResetButton) {
    SetUser(nullptr);
    SetPassword(nullptr);
    SetBrowser(gDefaultBrowser);
    mAutoUpload = 0;
    mLogoutAfterUpload = 0;
    gtk_entry_set_text(GTK_ENTRY(mEmailEntry), "");
    gtk_entry_set_text(GTK_ENTRY(mPasswordEntry), "");
    gtk_entry_set_text(GTK_ENTRY(mBrowserEntry), mBrowser);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mAutoUploadCheck), FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mLogoutCheck), FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mQualityRadio[2]), TRUE);
    mJPEGQuality = 2;
    MarkUnapplied();
    return 0;
  }
  // A group change emits "clicked" for more than one radio, so the active radio is looked up
  // instead of trusting the sender.
  for (int i = 0; i < 4; i++) {
    if (button != mQualityRadio[i]) continue;
    for (int j = 0; j < 4; j++) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(mQualityRadio[j]))) {
        mJPEGQuality = j;
        MarkUnapplied();
        break;
      }
    }
    return 0;
  }
  return 0;
}
