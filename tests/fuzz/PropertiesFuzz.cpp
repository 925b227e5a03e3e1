// libFuzzer target for the photo properties' one-line text form: the input is read as a
// properties text; writing the record and reading that back must give the same text
// again, and Unquote must undo Quote exactly for any text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/uPhotoProperties.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "properties fuzz: %s\n", what);
  abort();
}

std::string Form(uPhotoProperties* p) {
  char* t = p->ToString();
  std::string r = t ? t : "(none)";
  delete[] t;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // Text as the state file hands it over: up to the first NUL.
  std::string text((const char*)data, strnlen((const char*)data, size));

  std::string copy = text;
  uPhotoProperties first;
  first.FromString(&copy[0]);
  float x0, y0, x1, y1;
  first.GetRotatedCropBox(&x0, &y0, &x1, &y1);
  first.SetRotatedCropBox(x0, y0, x1, y1);
  first.GetRotatedCropAspectRatio();

  // Once written, the text form is stable: reading and writing it changes nothing.
  std::string written = Form(&first);
  if (written != "(none)") {
    std::string again = written;
    uPhotoProperties second;
    second.FromString(&again[0]);
    Check(Form(&second) == written, "the written text does not read back to itself");
  }

  // Quote and Unquote are inverse, and Unquote stops at the end of what Quote made.
  char* quoted = uPhotoProperties::Quote(text.c_str());
  char* cursor = quoted;
  char* unquoted = uPhotoProperties::Unquote(&cursor);
  Check(text == unquoted, "Unquote(Quote(x)) != x");
  Check(*cursor == 0, "Unquote stopped early");
  delete[] unquoted;
  delete[] quoted;

  // Unquote over raw text stops at a single ";" or the end, and never reads past it.
  std::string raw = text;
  cursor = &raw[0];
  unquoted = uPhotoProperties::Unquote(&cursor);
  Check(cursor >= &raw[0] && cursor <= &raw[0] + raw.size(), "Unquote ran off the text");
  Check(*cursor == 0 || *cursor == ';', "Unquote stopped elsewhere");
  delete[] unquoted;
  return 0;
}
