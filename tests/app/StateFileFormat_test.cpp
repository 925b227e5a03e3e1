/*
 * Tests the state file's line helpers. Values are written as "key=value", or as "key*=value" with
 * percent escapes when they hold control characters. Lines are split back apart and starred values
 * decoded, lines of any length are read through a callback, decimal numbers are parsed in 64 bits
 * within bounds, and a path is walked up to its nearest existing directory. Helpers that return
 * strings hand over new[] memory, which Take frees.
 */
#include "app/uStateFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Takes ownership of a new[] string, returns a copy, and shows a null result as "(null)".
std::string Take(char* s) {
  std::string r = s ? s : "(null)";
  delete[] s;
  return r;
}

TEST(StateFileFormat, RecordsEscapeOnlyValuesWithControlCharacters) {
  struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"plain", "k=plain\n"},
      {"", "k=\n"},
      {"100% ;=\\ \xff", "k=100% ;=\\ \xff\n"},  // left as older versions wrote it
      {"a\nb", "k*=a%0Ab\n"},
      {"%\r\t\x1f\x7f", "k*=%25%0D%09%1F%7F\n"},
      {"%0A\n", "k*=%250A%0A\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    uStateAppendRecord(&out, "k", c.value);
    EXPECT_EQ(out, c.line) << c.value;
    // With the one-character key "k", index 1 is the '*' exactly when the value was escaped, so
    // the predicate must agree with the writer.
    EXPECT_EQ(uStateNeedsEscape(c.value), c.line[1] == '*');
  }
}

TEST(StateFileFormat, LinesComeApartAndStarredValuesAreDecoded) {
  struct {
    const char* line;
    const char* key;  // null: no "=" in the line
    const char* value;
  } cases[] = {
      {"user=ann", "user", "ann"},
      {"user=a=b", "user", "a=b"},
      {"user=%0A", "user", "%0A"},
      {"user*=%0A%0d%25", "user", "\n\r%"},
      {"user*=%zz%4%", "user", "%zz%4%"},
      {"user*=%00x", "user", "%00x"},  // a NUL would cut the value short
      {"*=%41", "", "A"},
      {"=x", "", "x"},
      {"nonsense", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string copy = c.line;
    const char* key = nullptr;
    // The line is split in place, and `key` points into the same buffer, so a mutable copy is
    // needed.
    char* value = uStateSplitLine(&copy[0], &key);
    if (!c.key) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(value, c.value);
  }
}

TEST(StateFileFormat, ReadLinesHandsOverEveryLineWhole) {
  // The 5000-character line checks that no fixed buffer splits a line. "no equals" is dropped, and
  // the final line without a newline is still delivered.
  std::string text = "a=1\nno equals\nlong=" + std::string(5000, 'x') + "\nb*=x%0Ay\nlast=z";
  FILE* f = fmemopen(&text[0], text.size(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::pair<std::string, std::string>> got;
  uStateReadLines(
      f,
      [](const char* key, char* value, void* data) {
        ((std::vector<std::pair<std::string, std::string>>*)data)->emplace_back(key, value);
      },
      &got);
  fclose(f);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", "1"}, {"long", std::string(5000, 'x')}, {"b", "x\ny"}, {"last", "z"}}));
}

TEST(StateFileFormat, NumbersAreReadIn64BitsAndRangeChecked) {
  struct {
    const char* text;
    long long min, max;
    int ok;
    long long value;
  } cases[] = {
      {"42", 0, 100, 1, 42},
      {"  -7 ", -10, 10, 1, -7},
      {"+3\r", 0, 3, 1, 3},
      {"4", 0, 3, 0, 0},
      {"-1", 0, 3, 0, 0},
      {"3000000000", INT_MIN, INT_MAX, 0, 0},  // would wrap to -1294967296 in an int
      {"99999999999999999999", LLONG_MIN, LLONG_MAX, 0, 0},
      {"2147483647", 0, INT_MAX, 1, INT_MAX},
      {"", 0, 1, 0, 0},
      {"-", 0, 1, 0, 0},
      {"1x", 0, 9, 0, 0},
      {"0x10", 0, 99, 0, 0},
      {"1 2", 0, 99, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel shows that a refused number leaves the output untouched. "3000000000" exceeds
    // INT_MAX (2147483647), and "0x10" is refused because only decimal is read. Blanks, a sign and
    // a trailing carriage return are accepted.
    long long n = -12345;
    EXPECT_EQ(uStateReadNumber(c.text, c.min, c.max, &n), c.ok);
    EXPECT_EQ(n, c.ok ? c.value : -12345);
  }
}

TEST(StateFileFormat, NearestExistingDirectory) {
  testsupport::TempDir dir;
  mkdir(dir.File("a").c_str(), 0700);
  testsupport::WriteFile(dir.File("a/file"), "x");
  // An existing directory is returned as it is. A deeper missing path or a file gives its nearest
  // existing parent, and an empty path or a missing top-level folder gives "/".
  EXPECT_EQ(Take(uNearestExistingDirectory(dir.File("a").c_str())), dir.File("a"));
  EXPECT_EQ(Take(uNearestExistingDirectory(dir.File("a/b/c/").c_str())), dir.File("a"));
  EXPECT_EQ(Take(uNearestExistingDirectory(dir.File("a/file").c_str())), dir.File("a"));
  EXPECT_EQ(Take(uNearestExistingDirectory("/no-such-folder/x")), "/");
  EXPECT_EQ(Take(uNearestExistingDirectory("/")), "/");
  EXPECT_EQ(Take(uNearestExistingDirectory("")), "/");
}

}  // namespace
