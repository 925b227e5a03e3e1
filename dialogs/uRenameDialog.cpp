/*
 * Builds a window with a base-name entry and an offset entry preset to "001", and keeps Ok
 * insensitive until both hold text. On Ok it copies both texts into owned strings, then closes the
 * window and reports DialogOK, so the getters still work once the widgets are gone. A key-press
 * handler drops printable non-digit keys from the offset entry, and GetOffset parses the stored
 * copy.
 */
#include "dialogs/uRenameDialog.h"

#include <climits>
#include <cstring>

#include "dialogs/uPlainTextEntry.h"
#include "util/uStringUtil.h"

uRenameDialog* uRenameDialog::NewRenameDialog() {
  return new uRenameDialog();
}

uRenameDialog::uRenameDialog()
    : mBaseEntry(nullptr), mOffsetEntry(nullptr), mBase(nullptr), mOffset(nullptr) {}

// The copies outlive the window, so they are released only here, after it is gone.
uRenameDialog::~uRenameDialog() {
  uRenameDialog::Destroy();
  delete[] mBase;
  delete[] mOffset;
}

// Before any Ok there is no copy, so it reports 0 with width 1. The width counts the whole text,
// trailing non-digits too: "007" gives 7 with width 3.
int uRenameDialog::GetOffset(int* width) const {
  if (!mOffset) {
    if (width) *width = 1;
    return 0;
  }
  if (width) *width = (int)strlen(mOffset);
  // Pasted text is not filtered, so read only the leading digits, and stop at the largest
  // number rather than overflow on a very long one.
  int value = 0;
  for (const char* p = mOffset; *p >= '0' && *p <= '9'; p++) {
    int digit = *p - '0';
    // Example: at value 214748364, digit 7 passes since (INT_MAX - 7) / 10 is 214748364, giving
    // INT_MAX exactly; digit 8 fails and INT_MAX is returned.
    if (value > (INT_MAX - digit) / 10) return INT_MAX;
    value = value * 10 + digit;
  }
  return value;
}

void uRenameDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("Rename images");

  gtk_box_pack_start(
      GTK_BOX(vbox),
      NewExplanation(
          "Use this dialog to rename one or more images. The images new name will begin with "
          "the \"base file name\" and then be followed with the numeric offset followed by the "
          "images current extension. The offset will be incremented for each image being "
          "renamed. The leading zeros of the offset are significant and are used to zero-pad "
          "the names.",
          400),
      FALSE, TRUE, 10);

  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  mBaseEntry = gtk_entry_new();
  uPlainTextEntry::Attach(mBaseEntry);
  mOffsetEntry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(mOffsetEntry), "001");
  AttachEntryRow(table, 0, "Base file name:", mBaseEntry);
  AttachEntryRow(table, 1, "Starting numeric offset:", mOffsetEntry);
  ConnectEntry(mBaseEntry, 1, 1);
  ConnectEntry(mOffsetEntry, 1, 1);
  gtk_signal_connect(GTK_OBJECT(mOffsetEntry), "key_press_event", GTK_SIGNAL_FUNC(OffsetKeyPressCB),
                     this);
  gtk_box_pack_start(GTK_BOX(vbox), table, FALSE, TRUE, 3);

  mOKButton = NewButton("Ok");
  // The base entry starts empty, so Ok starts off; TextChanged turns it on once both entries hold
  // text.
  gtk_widget_set_sensitive(mOKButton, FALSE);
  mCancelButton = NewButton("Cancel");
  GtkWidget* buttons[3] = {mOKButton, mCancelButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

// Only the first showing, which builds the window, moves focus to the base entry; a repeat Show
// leaves focus where it was.
void uRenameDialog::Show(GtkWindow* parent, int center) {
  if (mWindow) {
    uDialog::Show(parent, center);
    return;
  }
  uDialog::Show(parent, center);
  Focus(mBaseEntry);
}

void uRenameDialog::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  // Nulled because the widgets went with the window; BothFilled checks them before reading.
  mBaseEntry = nullptr;
  mOffsetEntry = nullptr;
}

gint uRenameDialog::OffsetKeyPressCB(GtkWidget* entry, GdkEventKey* event, gpointer) {
  guint key = event->keyval;
  // Shortcuts such as Ctrl+A or Ctrl+V insert no character of their own and pass.
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  // 0x20 to 0x7e are the printable ASCII keys; stopping the signal keeps the entry from inserting
  // the character. Backspace, arrows and Tab fall outside and pass.
  if (key >= 0x20 && key <= 0x7e && !(key >= '0' && key <= '9')) {
    gtk_signal_emit_stop_by_name(GTK_OBJECT(entry), "key_press_event");
    return TRUE;
  }
  return FALSE;
}

int uRenameDialog::BothFilled() const {
  if (!mBaseEntry || !mOffsetEntry) return 0;
  return *gtk_entry_get_text(GTK_ENTRY(mBaseEntry)) && *gtk_entry_get_text(GTK_ENTRY(mOffsetEntry));
}

void uRenameDialog::TextChanged(GtkWidget*) {
  if (mOKButton) gtk_widget_set_sensitive(mOKButton, BothFilled());
}

// Enter in either entry goes through the Ok button, so the same copy-and-report path runs, and
// only when Ok would be sensitive.
void uRenameDialog::TextActivate(GtkWidget*) {
  if (BothFilled()) gtk_button_clicked(GTK_BUTTON(mOKButton));
}

int uRenameDialog::ButtonClick(GtkWidget* button) {
  if (button && button == mOKButton) {
    delete[] mBase;
    // Both texts are copied before Destroy, since the entries are destroyed with the window; any
    // other button is left to the base class.
    mBase = uCopyString(gtk_entry_get_text(GTK_ENTRY(mBaseEntry)));
    delete[] mOffset;
    mOffset = uCopyString(gtk_entry_get_text(GTK_ENTRY(mOffsetEntry)));
    Destroy();
    Report(DialogOK);
    return 1;
  }
  return uDialog::ButtonClick(button);
}
