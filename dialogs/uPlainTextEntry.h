#ifndef SENDRIFT_DIALOGS_UPLAINTEXTENTRY_H
#define SENDRIFT_DIALOGS_UPLAINTEXTENTRY_H

#include <gtk/gtk.h>

// Keeps control characters out of a one-line text entry. Titles, back-print lines and
// album names are sent to the service and kept in the state file; a line break or a tab
// pasted into one would be invisible in the entry yet stored and printed. Every control
// character typed, pasted or set into the entry becomes a space as it goes in, so what
// the user sees is what is stored and sent.
class uPlainTextEntry {
 public:
  // Filters everything inserted into `entry` from now on; attach before setting its text.
  static void Attach(GtkWidget* entry);

  // A new array (g_free) holding the first `length` bytes of `text` (all of it when
  // `length` is negative) with each control character replaced by a space; null when
  // there is none to replace.
  static char* Clean(const char* text, int length);

 private:
  static void InsertTextCB(GtkEditable* editable, const gchar* text, gint length, gint* position,
                           gpointer data);
};

#endif
