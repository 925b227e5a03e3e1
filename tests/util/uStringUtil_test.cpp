/*
 * Unit tests for the string helpers (copy, compare, concatenate, header splitting, URL encoding,
 * MIME boundaries, path tails, joining and normalising) and for the growable buffer. Each test
 * calls a helper and compares its result with literal expectations. Heap results are freed with
 * delete[], mostly through Take, so the tests assume the helpers allocate with new[]. The buffer
 * tests read its fields directly to check the growth arithmetic and the NUL terminator.
 */
#include "util/uGrowBuf.h"
#include "util/uStringUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Frees the result and maps null to "<null>", so a null return shows up as a string mismatch
// instead of a crash.
std::string Take(char* s) {
  std::string r = s ? s : "<null>";
  delete[] s;
  return r;
}

TEST(StringUtil, CopyString) {
  EXPECT_EQ(uCopyString(nullptr), nullptr);
  // An empty source without a length gives null, but an explicit length of 0 gives an allocated
  // empty string.
  EXPECT_EQ(uCopyString(""), nullptr);
  EXPECT_EQ(Take(uCopyString("", 0)), "");
  EXPECT_EQ(Take(uCopyString("abcdef", 3)), "abc");
  EXPECT_EQ(uCopyString(nullptr, 3), nullptr);
  EXPECT_EQ(Take(uCopyString("xyz")), "xyz");
}

TEST(StringUtil, EqualTreatsNullAsEmpty) {
  EXPECT_EQ(uEqual(nullptr, ""), 1);
  EXPECT_EQ(uEqual(nullptr, nullptr), 1);
  EXPECT_EQ(uEqual("a", nullptr), 0);
  EXPECT_EQ(uEqual("a", "a"), 1);
  EXPECT_EQ(uEqual("a", "A"), 0);
}

TEST(StringUtil, ConcatString) {
  char* p = uCopyString("ab");
  // A null suffix leaves the string unchanged. A null target is treated as empty and gets a new
  // allocation.
  uConcatString(&p, nullptr);
  EXPECT_STREQ(p, "ab");
  uConcatString(&p, "cd");
  EXPECT_STREQ(p, "abcd");
  delete[] p;
  char* q = nullptr;
  uConcatString(&q, "x");
  EXPECT_EQ(Take(q), "x");
}

TEST(StringUtil, EraseAndDelete) {
  uEraseAndDeleteString(nullptr);
  // Only checks that erasing null or a heap copy does not crash.
  uEraseAndDeleteString(uCopyString("secret"));
}

TEST(StringUtil, GetHeader) {
  char text[] = "abc\r\ndef";
  char* cursor = text;
  char* line = uGetHeader(&cursor);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_STREQ(cursor, "def");

  // A lone CR before the CRLF makes the line invalid: the result is null and the cursor does not
  // move.
  char bad[] = "abc\rdef\r\n";
  cursor = bad;
  EXPECT_EQ(uGetHeader(&cursor), nullptr);
  EXPECT_EQ(cursor, bad);

  char empty[] = "\r\nbody";
  cursor = empty;
  line = uGetHeader(&cursor);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_STREQ(cursor, "body");

  char none[] = "no line end";
  cursor = none;
  EXPECT_EQ(uGetHeader(&cursor), nullptr);
}

TEST(StringUtil, SkipWS) {
  char s[] = " \t x ";
  EXPECT_STREQ(uSkipWS(s), "x ");
}

TEST(StringUtil, URLEncode) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b/C.9", "a%20b%2fC%2e9"},
      {"", ""},
      {"-_~", "%2d%5f%7e"},
      {"\xff\x80", "%ff%80"},
      {"Image.ChunkSize", "Image%2eChunkSize"},
  };
  // Letters and digits pass through. Every other byte, including '-', '_', '~' and high bytes,
  // becomes '%' plus two lowercase hex digits.
  for (auto& c : cases) EXPECT_EQ(Take(uURLEncode(c.in)), c.out) << c.in;
}

TEST(StringUtil, MimeBoundary) {
  char* b = uGenerateMimeBoundary();
  ASSERT_EQ(strlen(b), 40u);
  EXPECT_EQ(std::string(b, 15), "---------------");
  for (int i = 15; i < 40; i++) EXPECT_TRUE(isalnum((unsigned char)b[i]));
  delete[] b;
}

// Boundaries made one after another (all within the same second) differ, and making them leaves the
// process's own rand() sequence alone.
TEST(StringUtil, MimeBoundariesAreFreshAndLeaveRandAlone) {
  // Reseeding with the same seed means rand() after the 1000 boundaries matches the first value
  // only if generating them never touched the global rand() state.
  srand(1234);
  int first = rand();
  srand(1234);
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) seen.insert(Take(uGenerateMimeBoundary()));
  EXPECT_EQ(rand(), first);
  EXPECT_EQ(seen.size(), 1000u);
  // Every character of the alphabet turns up: the choice is not stuck on a few.
  std::set<char> used;
  for (const std::string& b : seen) used.insert(b.begin() + 15, b.end());
  // 62 is 26 upper-case letters, 26 lower-case letters and 10 digits.
  EXPECT_EQ(used.size(), 62u);
}

TEST(StringUtil, Tail) {
  EXPECT_STREQ(uTail("/a/b/c.jpg"), "c.jpg");
  EXPECT_STREQ(uTail("plain"), "plain");
  // A trailing slash gives an empty tail.
  EXPECT_STREQ(uTail("/a/b/"), "");
}

TEST(StringUtil, ConcatNames) {
  EXPECT_EQ(Take(uConcatNames("/a/b", "c")), "/a/b/c");
  EXPECT_EQ(Take(uConcatNames("/a/b/", "c")), "/a/b/c");
  EXPECT_EQ(Take(uConcatNames("", "x")), "x");
  EXPECT_EQ(Take(uConcatNames(nullptr, "x")), "x");
  EXPECT_EQ(Take(uConcatNames("/", "..")), "/");
}

TEST(StringUtil, SanitizePath) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"a/..", "."},
      {"../x/../y", "../y"},
      {"./", "."},
      {"/", "/"},
      {"a/.", "a"},
      {"//", "/"},
      {".", "."},
      {"../../x", "../../x"},
      {"/a/...", "/a/..."},
      {"/a/.x/..x", "/a/.x/..x"},
      {"/home/u/../../..", "/"},
      {"a/b/../../..", ".."},
      // Leading ".." runs of any length are kept; a later ".." cancels a real component.
      {"../../..", "../../.."},
      {"../../../x", "../../../x"},
      {"../../x/..", "../.."},
      {"../../x/../..", "../../.."},
  };
  for (auto& c : cases) {
    char* copy = uCopyString(c.in);
    // The sanitiser works on a writable copy, and the result is checked before the copy is freed.
    EXPECT_STREQ(uSanitizePath(copy), c.out) << c.in;
    delete[] copy;
  }
  EXPECT_EQ(uSanitizePath((const char*)""), nullptr);
  EXPECT_EQ(uSanitizePath((const char*)nullptr), nullptr);
}

TEST(GrowBuf, GrowthRule) {
  uGrowBuf b;
  EXPECT_EQ(b.mData, nullptr);
  b.Append("x", 1);
  EXPECT_EQ(b.mCapacity, 512);
  EXPECT_EQ(b.mLength, 1);
  EXPECT_EQ(b.mData[1], 0);
  // Filling the buffer exactly (length + count + 1 == capacity) still regrows it.
  std::string fill(510, 'y');
  b.Append(fill.data(), (int)fill.size());
  // The first append set capacity 512. Adding 510 to length 1 needs 1+510+1 = 512, which equals
  // the capacity, so it grows to 2*512+512 = 1536.
  EXPECT_EQ(b.mCapacity, 2 * 512 + 512);
  EXPECT_EQ(b.mLength, 511);
  // One append larger than double plus 512 gets exactly what it needs plus 512.
  std::string big(5000, 'z');
  b.Append(big.data(), (int)big.size());
  // The need, 511+5000+1 = 5512, exceeds 2*1536+512 = 3584, so the capacity becomes the need plus
  // 512: 6024.
  EXPECT_EQ(b.mCapacity, 511 + 5000 + 513);
  EXPECT_EQ(b.mData[b.mLength], 0);
  // A count of 0 appends the string up to its NUL.
  b.mLength = 0;
  b.Append("hello", 0);
  EXPECT_EQ(b.mLength, 5);
  EXPECT_STREQ(b.mData, "hello");
}

TEST(GrowBuf, HoldsNulBytes) {
  uGrowBuf b;
  // An explicit count copies past embedded NULs, while a count of 0 stops at the first NUL.
  b.Append("a\0b", 3);
  EXPECT_EQ(b.mLength, 3);
  EXPECT_EQ(std::string(b.mData, 3), std::string("a\0b", 3));
}

}  // namespace
