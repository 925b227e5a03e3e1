#include "dialogs/uPlainTextEntry.h"

#include <cstring>

void uPlainTextEntry::Attach(GtkWidget* entry) {
  gtk_signal_connect(GTK_OBJECT(entry), "insert_text", GTK_SIGNAL_FUNC(InsertTextCB), nullptr);
}

char* uPlainTextEntry::Clean(const char* text, int length) {
  if (!text) return nullptr;
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  GString* clean = nullptr;
  const char* end = text + n;
  for (const char* p = text; p < end;) {
    // The entry's text is UTF-8; C1 controls take two bytes there. A byte that does not
    // start a valid character is taken alone, as it is.
    gunichar c = (unsigned char)*p;
    int width = 1;
    if (c >= 0x80) {
      c = g_utf8_get_char_validated(p, end - p);
      if (c != (gunichar)-1 && c != (gunichar)-2) width = (int)(g_utf8_next_char(p) - p);
    }
    bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    if (control && !clean) clean = g_string_new_len(text, p - text);
    if (clean) {
      if (control)
        g_string_append_c(clean, ' ');
      else
        g_string_append_len(clean, p, width);
    }
    p += width;
  }
  return clean ? g_string_free(clean, FALSE) : nullptr;
}

void uPlainTextEntry::InsertTextCB(GtkEditable* editable, const gchar* text, gint length,
                                   gint* position, gpointer data) {
  char* clean = Clean(text, length);
  if (!clean) return;
  // The cleaned text goes in instead, past this handler; the original insertion stops.
  gtk_signal_handler_block_by_func(GTK_OBJECT(editable), GTK_SIGNAL_FUNC(InsertTextCB), data);
  gtk_editable_insert_text(editable, clean, (gint)strlen(clean), position);
  gtk_signal_handler_unblock_by_func(GTK_OBJECT(editable), GTK_SIGNAL_FUNC(InsertTextCB), data);
  gtk_signal_emit_stop_by_name(GTK_OBJECT(editable), "insert_text");
  g_free(clean);
}
