#include "util/uShownText.h"

#include <cstring>

#include <glib.h>

namespace {

// Unlike uCopyString, an empty text gives an array too: callers print the result.
char* Copy(const char* text) {
  size_t length = strlen(text);
  char* copy = new char[length + 1];
  memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

char* uShownText(const char* bytes) {
  if (!bytes) return Copy("");
  if (g_utf8_validate(bytes, -1, nullptr)) return Copy(bytes);
  gchar* converted = g_convert(bytes, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
  char* shown = Copy(converted ? converted : "");
  g_free(converted);
  return shown;
}
