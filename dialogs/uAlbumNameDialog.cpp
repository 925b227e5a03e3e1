/*
 * Asks for an album name in a uDialog with one text entry and the buttons "Ok" and "Stop Upload".
 * The name is kept in mName, an owned copy: SetName seeds it before or while the window is shown,
 * and a click on Ok replaces it with the entry's text. The entry's changed signal keeps Ok
 * sensitive only while the entry holds text, and activate clicks Ok under the same test. Destroy
 * clears mNameEntry along with the window, and the other methods test that pointer before they use
 * it.
 */
#include "dialogs/uAlbumNameDialog.h"

#include "dialogs/uPlainTextEntry.h"
#include "util/uStringUtil.h"

uAlbumNameDialog* uAlbumNameDialog::NewAlbumNameDialog() {
  return new uAlbumNameDialog();
}

uAlbumNameDialog::uAlbumNameDialog() : mNameEntry(nullptr), mName(nullptr) {}

uAlbumNameDialog::~uAlbumNameDialog() {
  // Tears the window down while the object is still a uAlbumNameDialog, so mNameEntry is cleared
  // with it.
  uAlbumNameDialog::Destroy();
  delete[] mName;
}

void uAlbumNameDialog::SetName(const char* name) {
  char* copy = uCopyString(name);  // before the release: `name` may be GetName()
  delete[] mName;
  mName = copy;
  if (mNameEntry) gtk_entry_set_text(GTK_ENTRY(mNameEntry), mName ? mName : "");
}

void uAlbumNameDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("AlbumName images");

  gtk_box_pack_start(
      GTK_BOX(vbox),
      NewExplanation("Please choose an album name for the pictures you are uploading.", 400), FALSE,
      TRUE, 10);

  GtkWidget* table = gtk_table_new(1, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  mNameEntry = gtk_entry_new();
  uPlainTextEntry::Attach(mNameEntry);
  if (mName) gtk_entry_set_text(GTK_ENTRY(mNameEntry), mName);
  AttachEntryRow(table, 0, "Album name:", mNameEntry);
  ConnectEntry(mNameEntry, 1, 1);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, TRUE, 3);

  mOKButton = NewButton("Ok");
  // Ok starts disabled unless SetName gave a non-empty name; after that, TextChanged keeps it in
  // step with the entry.
  gtk_widget_set_sensitive(mOKButton, mName && *mName ? TRUE : FALSE);
  mCancelButton = NewButton("Stop Upload");
  GtkWidget* buttons[3] = {mOKButton, mCancelButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

void uAlbumNameDialog::Show(GtkWindow* parent, int center) {
  // With the window already up, the base Show only raises it and the focus is left where it is.
  if (mWindow) {
    uDialog::Show(parent, center);
    return;
  }
  uDialog::Show(parent, center);
  // Runs after the base Show because Focus needs mWindow, which MakeWindow sets.
  Focus(mNameEntry);
}

void uAlbumNameDialog::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  mNameEntry = nullptr;
}

int uAlbumNameDialog::Filled() const {
  // Gives 1 only while the entry exists and holds at least one character.
  return mNameEntry && *gtk_entry_get_text(GTK_ENTRY(mNameEntry));
}

void uAlbumNameDialog::TextChanged(GtkWidget*) {
  if (mOKButton) gtk_widget_set_sensitive(mOKButton, Filled());
}

void uAlbumNameDialog::TextActivate(GtkWidget*) {
  // Enter in the entry acts as Ok, but only when a name has been typed.
  if (Filled()) gtk_button_clicked(GTK_BUTTON(mOKButton));
}

int uAlbumNameDialog::ButtonClick(GtkWidget* button) {
  if (button && button == mOKButton) {
    delete[] mName;
    // The text is copied before Destroy, since the entry goes with the window. Reporting after
    // that lets the callback read GetName and delete the dialog.
    mName = uCopyString(gtk_entry_get_text(GTK_ENTRY(mNameEntry)));
    Destroy();
    Report(DialogOK);
    return 1;
  }
  // Everything else goes to the base class, where "Stop Upload", as mCancelButton, reports
  // DialogCancel.
  return uDialog::ButtonClick(button);
}
