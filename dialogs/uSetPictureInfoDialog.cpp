/*
 * Keeps a title and two description lines as owned copies, fills three length-limited entries from
 * them when the window is built, and copies the entry texts back only when the confirm button is
 * pressed. The setters also write into the entries while the window exists, so the owner may set
 * values before or after Show. On showing, focus goes to the first field with no stored value.
 */
#include "dialogs/uSetPictureInfoDialog.h"

#include "dialogs/uPlainTextEntry.h"
#include "util/uStringUtil.h"

uSetPictureInfoDialog* uSetPictureInfoDialog::NewSetPictureInfoDialog(int mode) {
  return new uSetPictureInfoDialog(mode);
}

uSetPictureInfoDialog::uSetPictureInfoDialog(int mode)
    : mMode(mode),
      mTitleEntry(nullptr),
      mLine1Entry(nullptr),
      mLine2Entry(nullptr),
      mTitle(nullptr),
      mLine1(nullptr),
      mLine2(nullptr) {}

uSetPictureInfoDialog::~uSetPictureInfoDialog() {
  uSetPictureInfoDialog::Destroy();
  delete[] mTitle;
  delete[] mLine1;
  delete[] mLine2;
}

// With an entry given, the widget shows the new value, or empty text when the copy is null;
// ButtonClick passes none, since the text came from the entry itself.
static void Replace(char** field, const char* text, GtkWidget* entry) {
  char* copy = uCopyString(text);  // before the release: `text` may be the old value
  delete[] * field;
  *field = copy;
  if (entry) gtk_entry_set_text(GTK_ENTRY(entry), copy ? copy : "");
}

void uSetPictureInfoDialog::SetTitle(const char* title) {
  Replace(&mTitle, title, mTitleEntry);
}

void uSetPictureInfoDialog::SetDescrption(const char* line1, const char* line2) {
  Replace(&mLine1, line1, mLine1Entry);
  Replace(&mLine2, line2, mLine2Entry);
}

static GtkWidget* InfoEntry(const char* text) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry), uSetPictureInfoDialog::gMaxLength);
  uPlainTextEntry::Attach(entry);
  // A null stored value leaves the entry empty.
  if (text) gtk_entry_set_text(GTK_ENTRY(entry), text);
  return entry;
}

void uSetPictureInfoDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("Set Picture Info");

  gtk_box_pack_start(
      GTK_BOX(vbox),
      NewExplanation(
          "Use this dialog to set the Picture Title and Description for one or more images in "
          "the upload tray (only images in the upload tray can have this "
          "meta-information).\n\nThe Picture Title is used to identify your images in your "
          "Lumiroll account.\n\nThe Description will be printed on the back of your 4x6 and "
          "5x7 prints from Lumiroll.\n\nWhen your photos are uploaded to the web site this "
          "information will be included.",
          460),
      FALSE, TRUE, 10);

  GtkWidget* table = gtk_table_new(3, 2, FALSE);
  gtk_widget_set_usize(table, 500, -1);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  // Built from the stored values, so reopening shows what was last applied or set.
  mTitleEntry = InfoEntry(mTitle);
  mLine1Entry = InfoEntry(mLine1);
  mLine2Entry = InfoEntry(mLine2);
  AttachEntryRow(table, 0, "Picture Title:", mTitleEntry);
  AttachEntryRow(table, 1, "Picture Description (line 1):", mLine1Entry);
  AttachEntryRow(table, 2, "Picture Description (line 2):", mLine2Entry);
  ConnectEntry(mTitleEntry, 0, 1);
  ConnectEntry(mLine1Entry, 0, 1);
  ConnectEntry(mLine2Entry, 0, 1);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, TRUE, 3);

  const char* confirm = mMode == 2 ? "Apply To Selected" : mMode == 3 ? "Apply To All" : "Apply";
  // There is no TextChanged override here, so the confirm button stays sensitive and empty fields
  // can be applied.
  mOKButton = NewButton(confirm);
  mCancelButton = NewButton("Cancel");
  GtkWidget* buttons[3] = {mOKButton, mCancelButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

void uSetPictureInfoDialog::Show(GtkWindow* parent, int center) {
  if (mWindow) {
    uDialog::Show(parent, center);
    return;
  }
  uDialog::Show(parent, center);
  // If the base Show made no window there are no entries to focus.
  if (!mWindow) return;
  // Focus goes to the first field whose stored value is null, and to the second line when all
  // three are set.
  Focus(!mTitle ? mTitleEntry : !mLine1 ? mLine1Entry : mLine2Entry);
}

void uSetPictureInfoDialog::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  // Cleared with the window so TextActivate's checks see no widgets.
  mTitleEntry = mLine1Entry = mLine2Entry = nullptr;
}

void uSetPictureInfoDialog::TextActivate(GtkWidget*) {
  if (!mTitleEntry || !mLine1Entry || !mLine2Entry) return;
  // Enter confirms only when all three fields hold text; otherwise it does nothing and the button
  // remains the way to apply.
  if (*gtk_entry_get_text(GTK_ENTRY(mTitleEntry)) && *gtk_entry_get_text(GTK_ENTRY(mLine1Entry)) &&
      *gtk_entry_get_text(GTK_ENTRY(mLine2Entry)))
    gtk_button_clicked(GTK_BUTTON(mOKButton));
}

int uSetPictureInfoDialog::ButtonClick(GtkWidget* button) {
  if (button && button == mOKButton) {
    // Read before Destroy, which takes the entries with it.
    Replace(&mTitle, gtk_entry_get_text(GTK_ENTRY(mTitleEntry)), nullptr);
    Replace(&mLine1, gtk_entry_get_text(GTK_ENTRY(mLine1Entry)), nullptr);
    Replace(&mLine2, gtk_entry_get_text(GTK_ENTRY(mLine2Entry)), nullptr);
    Destroy();
    Report(DialogOK);
    return 1;
  }
  return uDialog::ButtonClick(button);
}
