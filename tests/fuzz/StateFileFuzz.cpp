// libFuzzer target for the state file. The input is read as a state file, each line taken
// the way the program takes it (numbers, the upload id block, queued images with their
// properties text). Then the input, cut at its NUL bytes, serves as values: each is
// written under a key and as a queued image's path and title, and the text written must
// hold no control character but its line ends and read back to the same values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/uStateFile.h"
#include "util/uPhotoProperties.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "state file fuzz: %s\n", what);
  abort();
}

// A queued image's value as the program takes it apart: the path up to the first single
// ";", then the properties text.
void ReadUpload(char* value, std::string* path, uPhotoProperties* properties) {
  char* cursor = value;
  char* p = uPhotoProperties::Unquote(&cursor);
  *path = p;
  delete[] p;
  if (*cursor == ';') properties->FromString(cursor + 1);
}

void ReadLineCB(const char* key, char* value, void*) {
  long long n;
  uStateReadNumber(value, 0, 32767, &n);
  uStateReadNumber(value, INT64_MIN, INT64_MAX, &n);
  if (strcmp(key, "uploadID") == 0) {
    char* base = nullptr;
    int next = 0, limit = 0;
    if (uStateReadUploadID(value, &base, &next, &limit))
      Check(next >= 0 && limit >= 0, "upload id numbers out of range");
    delete[] base;
  } else if (strcmp(key, "upload") == 0) {
    std::string path;
    uPhotoProperties properties;
    ReadUpload(value, &path, &properties);
    char* text = properties.ToString();
    delete[] text;
  }
}

struct Record {
  std::string mKey, mValue;
};

void CollectCB(const char* key, char* value, void* records) {
  ((std::vector<Record>*)records)->push_back({key, value});
}

std::vector<Record> ReadText(std::string text) {
  std::vector<Record> records;
  if (text.empty()) return records;
  FILE* f = fmemopen(&text[0], text.size(), "rb");
  Check(f != nullptr, "fmemopen");
  uStateReadLines(f, CollectCB, &records);
  fclose(f);
  return records;
}

const char* const kKeys[] = {"currentDir", "user", "clientID", "browser", "uploadID"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string input((const char*)data, size);

  // The input as a file.
  {
    std::string copy = input;
    FILE* f = copy.empty() ? nullptr : fmemopen(&copy[0], copy.size(), "rb");
    if (f) {
      uStateReadLines(f, ReadLineCB, nullptr);
      fclose(f);
    }
  }

  // The input as values, written and read back.
  std::vector<std::string> values;
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    values.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  std::string text;
  std::vector<Record> expected;
  for (size_t i = 0; i < values.size(); i++) {
    const char* key = kKeys[i % (sizeof kKeys / sizeof kKeys[0])];
    uStateAppendRecord(&text, key, values[i].c_str());
    expected.push_back({key, values[i]});

    uPhotoProperties properties;
    properties.SetTitle(values[i].c_str());
    char* form = properties.ToString();
    char* path = uPhotoProperties::Quote(values[i].c_str());
    std::string upload = std::string(path) + (form ? std::string(";") + form : "");
    delete[] path;
    delete[] form;
    uStateAppendRecord(&text, "upload", upload.c_str());
    expected.push_back({"upload", upload});
  }
  for (char c : text)
    Check(c == '\n' || ((unsigned char)c >= 32 && c != 127), "a control character was written");
  std::vector<Record> back = ReadText(text);
  Check(back.size() == expected.size(), "a value was split or lost");
  for (size_t i = 0; i < back.size(); i++) {
    Check(back[i].mKey == expected[i].mKey, "a key changed");
    Check(back[i].mValue == expected[i].mValue, "a value changed");
    if (back[i].mKey != "upload") continue;
    std::string path;
    uPhotoProperties properties;
    ReadUpload(&back[i].mValue[0], &path, &properties);
    const std::string& original = values[i / 2];
    Check(path == original, "a path changed");
    // The properties text keeps titles up to its piece size (quoted, and after the key).
    size_t quoted = original.size() + (size_t)std::count(original.begin(), original.end(), ';');
    if (quoted < 480)
      Check(std::string(properties.mTitle ? properties.mTitle : "") == original, "a title changed");
  }
  return 0;
}
