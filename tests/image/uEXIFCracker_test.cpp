#include "image/uEXIFCracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/image/ImageTestUtil.h"

using imagetest::ExifBuilder;

namespace {

// What a callback saw of one entry, copied out while it was valid.
struct Seen {
  int tag;
  uint32_t type;
  uint32_t count;
  std::string bytes;  // mData as delivered
};

struct Collector {
  std::vector<Seen> seen;
  int stopAfter = -1;  // return 0 from this call on (0-based); -1 never
};

size_t DataSize(const uEXIFValue* v) {
  size_t n = (size_t)v->mCount * uEXIFValue::gTypeSizes[v->mType];
  return v->mType == uEXIFValue::kAscii ? n + 1 : n;
}

int Collect(int tag, uEXIFValue* v, void* data) {
  Collector* c = static_cast<Collector*>(data);
  c->seen.push_back({tag, v->mType, v->mCount,
                     std::string(reinterpret_cast<const char*>(v->mData), DataSize(v))});
  return c->stopAfter >= 0 && (int)c->seen.size() > c->stopAfter ? 0 : 1;
}

// The block is copied into an exact-size heap buffer so that AddressSanitizer sees any
// read past its end.
std::vector<Seen> Walk(const std::string& block, int stopAfter = -1) {
  Collector c;
  c.stopAfter = stopAfter;
  char* copy = new char[block.size() ? block.size() : 1];
  memcpy(copy, block.data(), block.size());
  uEXIFCracker* r = uEXIFCracker::NewEXIFCracker();
  r->ProcessEXIF(copy, (int)block.size(), Collect, &c);
  delete r;
  delete[] copy;
  return c.seen;
}

template <typename T>
std::vector<T> Elements(const Seen& s) {
  std::vector<T> v(s.bytes.size() / sizeof(T));
  memcpy(v.data(), s.bytes.data(), v.size() * sizeof(T));
  return v;
}

ExifBuilder MakeAndOrientation(bool big) {
  ExifBuilder b(big);
  b.Ascii(271, "Canon");  // 6 bytes with the NUL: out of line
  b.Shorts(274, {1});
  return b;
}

class ByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ByteOrder, DeliversAsciiAndShortInHostOrder) {
  std::vector<Seen> s = Walk(MakeAndOrientation(GetParam()).Build());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].tag, 271);
  EXPECT_EQ(s[0].type, 2u);
  EXPECT_EQ(s[0].count, 6u);
  EXPECT_EQ(s[0].bytes, std::string("Canon\0\0", 7));  // the text's NUL, then the added one
  EXPECT_EQ(s[1].tag, 274);
  EXPECT_EQ(s[1].type, 3u);
  EXPECT_EQ(Elements<uint16_t>(s[1]), std::vector<uint16_t>{1});
}

TEST_P(ByteOrder, ValueFieldCases) {
  ExifBuilder b(GetParam());
  b.Ascii(305, "abc");                   // count 4: fits in the value field
  b.Shorts(530, {2, 1});                 // two SHORTs in the value field
  b.Longs(256, 4, {0x01020304});         // one LONG in the value field
  b.Bytes(0x9000, 7, "0230");            // UNDEFINED: never delivered
  b.Shorts(0x8822, {0xFFFE}, false, 8);  // SSHORT -2
  b.Bytes(1, 1, "\x05\x06\x07");         // BYTE, 3 in line
  std::vector<Seen> s = Walk(b.Build());
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].tag, 305);
  EXPECT_EQ(s[0].bytes, std::string("abc\0\0", 5));
  EXPECT_EQ(Elements<uint16_t>(s[1]), (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(Elements<uint32_t>(s[2]), std::vector<uint32_t>{0x01020304});
  EXPECT_EQ(s[3].tag, 0x8822);
  EXPECT_EQ(Elements<int16_t>(s[3]), std::vector<int16_t>{-2});
  EXPECT_EQ(s[4].bytes, "\x05\x06\x07");
}

TEST_P(ByteOrder, RationalsAndTheSubDirectory) {
  ExifBuilder b(GetParam());
  b.Ascii(271, "Maker");
  b.WithSubDirectory();
  b.Longs(33434, 5, {1, 125}, true);                  // ExposureTime 1/125
  b.Longs(37380, 10, {(uint32_t)-1, 3, 2, 3}, true);  // SRATIONAL pairs
  b.Longs(0xA005, 4, {0x1234}, true);                 // interoperability pointer
  b.Shorts(0x8827, {100, 200, 400}, true);            // out-of-line SHORTs
  std::vector<Seen> s = Walk(b.Build());
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].tag, 271);
  EXPECT_EQ(s[1].tag, 33434);
  EXPECT_EQ(s[1].count, 1u);
  EXPECT_EQ(Elements<uint32_t>(s[1]), (std::vector<uint32_t>{1, 125}));
  EXPECT_EQ(s[2].count, 2u);
  EXPECT_EQ(Elements<int32_t>(s[2]), (std::vector<int32_t>{-1, 3, 2, 3}));
  EXPECT_EQ(s[3].tag, 0xA005);  // handed on as a plain LONG, not followed
  EXPECT_EQ(Elements<uint32_t>(s[3]), std::vector<uint32_t>{0x1234});
  EXPECT_EQ(Elements<uint16_t>(s[4]), (std::vector<uint16_t>{100, 200, 400}));
}

INSTANTIATE_TEST_SUITE_P(Exif, ByteOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("BigEndian") : std::string("LittleEndian");
                         });

TEST(EXIFCracker, CallbackReturningZeroStopsIFD0) {
  ExifBuilder b(false);
  b.Ascii(271, "Canon");
  b.Shorts(274, {1});
  b.Shorts(296, {2});
  EXPECT_EQ(Walk(b.Build(), 0).size(), 1u);
  EXPECT_EQ(Walk(b.Build(), 1).size(), 2u);
}

TEST(EXIFCracker, StopInTheSubDirectoryDoesNotStopIFD0) {
  ExifBuilder b(false);
  b.Shorts(274, {1});
  b.WithSubDirectory();
  b.Shorts(296, {2});
  b.Shorts(1, {1}, true);
  b.Shorts(2, {2}, true);
  // The callback stops at the sub-directory's first entry: its second is not delivered,
  // and IFD0 goes on after the pointer.
  std::vector<Seen> s = Walk(b.Build(), 1);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].tag, 274);
  EXPECT_EQ(s[1].tag, 1);
  EXPECT_EQ(s[2].tag, 296);
}

TEST(EXIFCracker, BlocksThatYieldNothing) {
  std::string good = MakeAndOrientation(false).Build();
  std::string notExif = good;
  notExif[0] = 'e';
  std::string badOrder = good;
  badOrder[6] = 'I', badOrder[7] = 'M';
  std::string badMagic = good;
  badMagic[8] = 43;
  std::string farIfd = good;
  farIfd[10] = (char)0xFF, farIfd[11] = (char)0xFF;  // IFD0 offset 0xFFFF
  std::string emptyIfd = std::string("Exif\0\0II*\0\x08\0\0\0\0\0", 16);
  const std::string blocks[] = {notExif,
                                badOrder,
                                badMagic,
                                farIfd,
                                emptyIfd,
                                std::string(),
                                std::string("Exif\0", 5),
                                std::string("Exif\0\0", 6),
                                std::string("Exif\0\0II", 8),
                                std::string("Exif\0\0II*\0\x08\0", 12)};
  for (const std::string& b : blocks) EXPECT_TRUE(Walk(b).empty()) << testing::PrintToString(b);

  Collector c;
  uEXIFCracker r;
  r.ProcessEXIF(nullptr, 100, Collect, &c);
  r.ProcessEXIF(&good[0], (int)good.size(), nullptr, &c);
  EXPECT_TRUE(c.seen.empty());
}

TEST(EXIFCracker, EntriesPointingOutsideTheBlockAreSkipped) {
  ExifBuilder b(false);
  b.Raw(271, 2, 200, 8);           // 200 ASCII bytes from offset 8: past the end
  b.Raw(272, 2, 10, 0xFFFFFFF0u);  // offset near 4 GiB: offset + size wraps
  b.Raw(273, 4, 0x40000001u, 8);   // count x 4 overflows 32 bits to 4
  b.Raw(274, 5, 0x20000000u, 0);   // count x 8 is exactly 2^32
  b.Raw(275, 12, 0x20000000u, 0);  // DOUBLE: the same, and never decoded anyway
  b.Raw(276, 0, 1, 0);             // type 0
  b.Raw(277, 13, 1, 0);            // type past the table
  b.Raw(278, 0xFFFF, 1, 0);
  b.Raw(279, 11, 1, 0);  // FLOAT in the value field: skipped silently
  b.Shorts(280, {7});    // the one good entry, after all of them
  std::vector<Seen> s = Walk(b.Build());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].tag, 280);
}

TEST(EXIFCracker, OutOfLineValueEndingExactlyAtTheBlockEnd) {
  ExifBuilder b(true);
  b.Ascii(271, "Exact");  // its data is the last thing in the block
  std::string block = b.Build();
  std::vector<Seen> s = Walk(block);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bytes, std::string("Exact\0\0", 7));
  // One byte shorter and the value no longer fits.
  EXPECT_TRUE(Walk(block.substr(0, block.size() - 1)).empty());
}

TEST(EXIFCracker, TruncatedDirectoryKeepsWhatCameBefore) {
  ExifBuilder b(false);
  b.Shorts(274, {1});
  b.Shorts(296, {2});
  b.Shorts(531, {1});
  std::string block = b.Build();
  // 6 + 8 header, 2 count, then entries of 12 bytes: cut in the middle of the third.
  std::vector<Seen> s = Walk(block.substr(0, 6 + 8 + 2 + 12 * 2 + 5));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].tag, 296);
}

TEST(EXIFCracker, DirectoryLoopsAndBadSubDirectoryPointers) {
  // The sub-directory pointer aims back at IFD0: its entries come once more as
  // sub-directory entries (the pointer among them as a plain LONG), and nothing recurses.
  ExifBuilder loop(false);
  loop.Shorts(274, {1});
  loop.Raw(0x8769, 4, 1, 8);
  std::vector<Seen> s = Walk(loop.Build());
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].tag, 274);
  EXPECT_EQ(s[1].tag, 274);
  EXPECT_EQ(s[2].tag, 0x8769);

  // Many pointers to the same sub-directory walk it once.
  ExifBuilder many(false);
  for (int i = 0; i < 50; i++) many.Raw(0x8769, 4, 1, 8);
  EXPECT_EQ(Walk(many.Build()).size(), 50u);

  // A pointer outside the block, or at its very end, delivers nothing from it.
  ExifBuilder far(false);
  far.Shorts(274, {1});
  far.Raw(0x8769, 4, 1, 0xFFFFFFFFu);
  far.Shorts(296, {2});
  std::string block = far.Build();
  EXPECT_EQ(Walk(block).size(), 2u);
  ExifBuilder atEnd(false);
  atEnd.Raw(0x8769, 4, 1, (uint32_t)(8 + 2 + 12 + 4));
  EXPECT_TRUE(Walk(atEnd.Build()).empty());
}

TEST(EXIFCracker, GetShortAndGetLongStopAtTheEnd) {
  unsigned char bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  uEXIFCracker r;
  r.mBase = bytes;
  r.mSize = 6;
  r.mBigEndian = 1;
  r.mCursor = 3;
  unsigned int l = 0;
  unsigned short s = 0;
  EXPECT_EQ(r.GetLong(&l), 0);
  EXPECT_EQ(r.mCursor, 3u);
  EXPECT_EQ(r.GetShort(&s), 1);
  EXPECT_EQ(s, 0x0405);
  EXPECT_EQ(r.GetShort(&s), 0);
  EXPECT_EQ(r.mCursor, 5u);
  r.mCursor = 0xFFFFFFFFu;  // far outside: no wrap-around
  EXPECT_EQ(r.GetShort(&s), 0);
  r.mCursor = 0;
  r.mBigEndian = 0;
  EXPECT_EQ(r.GetLong(&l), 1);
  EXPECT_EQ(l, 0x04030201u);
  char* str = nullptr;
  EXPECT_EQ(r.GetString(&str), 0);
}

TEST(EXIFCracker, FloatOutOfLineIsReportedAndSkipped) {
  struct Case {
    uint16_t type;
    uint32_t count, valueField;
    const char* printed;
  } cases[] = {
      {12, 1, 8, "type 12 not yet implemented\n"},  // DOUBLE at offset 8: inside the block
      {11, 2, 8, "type 11 not yet implemented\n"},  // two FLOATs: out of line
      {11, 1, 8, ""},                               // one FLOAT: in the value field
      {12, 1, 0xFFFFFF00u, ""},                     // outside the block: skipped first
  };
  for (const Case& c : cases) {
    ExifBuilder b(false);
    b.Raw(1, c.type, c.count, c.valueField);
    b.Shorts(2, {3});
    testing::internal::CaptureStdout();
    std::vector<Seen> s = Walk(b.Build());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.printed) << c.type << " " << c.count << " " << c.valueField;
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].tag, 2);
  }
}

}  // namespace
