/*
 * Checks how the response parser splits text into name=value lines and how names are looked up.
 * Parse fills mPairs and mCount, GetValue matches names without regard to case and returns the
 * first match, and AddPair grows the pair array as pairs arrive.
 */
#include "protocol/uResponseInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(uResponseInfoTest, SkipsMarkupBadLinesAndTheUnterminatedLast) {
  uResponseInfo info;
  // Traced: "Status=ok" is kept, "<html>" and "Bad line" have no '=' and are skipped, "X=" is kept
  // with a null value, "Y=1" is kept, and "Z=2" has no closing newline and is dropped, leaving
  // three pairs.
  info.Parse("Status=ok\n<html>\nBad line\nX=\nY=1\nZ=2");
  ASSERT_EQ(info.mCount, 3);
  EXPECT_STREQ(info.mPairs[0].mName, "Status");
  EXPECT_STREQ(info.mPairs[0].mValue, "ok");
  EXPECT_STREQ(info.mPairs[1].mName, "X");
  EXPECT_EQ(info.mPairs[1].mValue, nullptr);
  EXPECT_STREQ(info.mPairs[2].mName, "Y");
  EXPECT_STREQ(info.mPairs[2].mValue, "1");
  // "x" finds X, whose value is null; "y" and "STATUS" show that case is ignored.
  EXPECT_EQ(info.GetValue("x"), nullptr);
  EXPECT_STREQ(info.GetValue("y"), "1");
  EXPECT_EQ(info.GetValue("Z"), nullptr);
  EXPECT_STREQ(info.GetValue("STATUS"), "ok");
}

TEST(uResponseInfoTest, KeepsCarriageReturnsAndFirstOfDuplicates) {
  uResponseInfo info;
  // Lines traced: "Status=ok\r" and "A=b=c\r" keep their '\r'; the empty line and the lone "\r"
  // are skipped; "=nameless" is kept with a null name; "A=second" is kept as a fourth pair.
  info.Parse("Status=ok\r\nA=b=c\r\n\n\r\n=nameless\nA=second\n");
  ASSERT_EQ(info.mCount, 4);
  EXPECT_STREQ(info.GetValue("Status"), "ok\r");
  EXPECT_STREQ(info.GetValue("a"), "b=c\r");  // the first "=" splits; duplicates stay
  EXPECT_EQ(info.mPairs[2].mName, nullptr);   // a pair with no name matches nothing
  EXPECT_STREQ(info.mPairs[2].mValue, "nameless");
  EXPECT_EQ(info.GetValue(""), nullptr);
  EXPECT_STREQ(info.mPairs[3].mValue, "second");
}

TEST(uResponseInfoTest, CutsNamesAndValuesAt999Bytes) {
  // Both the 1200-byte name and the 1200-byte value are cut to 999 bytes.
  std::string name(1200, 'n'), value(1200, 'v');
  uResponseInfo info;
  info.Parse((name + "=" + value + "\n").c_str());
  ASSERT_EQ(info.mCount, 1);
  EXPECT_EQ(std::string(info.mPairs[0].mName), std::string(999, 'n'));
  EXPECT_EQ(std::string(info.mPairs[0].mValue), std::string(999, 'v'));
}

TEST(uResponseInfoTest, GrowsItsPairArray) {
  uResponseInfo info;
  // The array starts empty, takes 8 slots at the first pair and 24 at the ninth, keeping the
  // earlier pairs in order.
  EXPECT_EQ(info.mCapacity, 0);
  info.AddPair("k0", "v");
  EXPECT_EQ(info.mCapacity, 8);
  for (int i = 1; i < 9; i++) info.AddPair(("k" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(info.mCapacity, 24);
  EXPECT_EQ(info.mCount, 9);
  EXPECT_STREQ(info.mPairs[0].mName, "k0");
  EXPECT_STREQ(info.mPairs[8].mName, "k8");
}

}  // namespace
