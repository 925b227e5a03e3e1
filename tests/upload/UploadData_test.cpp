#include "upload/uUploadData.h"

#include <gtest/gtest.h>

#include <string>

#include "app/uUploaderApp.h"
#include "tests/support/TestSupport.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

namespace {

// The upload under way is kept in a queued image's "upload=" value as extra items of the
// properties text: written once the header is accepted, read back whole or not at all, and
// skipped by every reader of the properties.
TEST(UploadDataStateText, TheAttemptRoundTripsThroughThePropertiesText) {
  testsupport::TempDir dir;
  std::string path = dir.File("a.jpg");
  testsupport::WriteFile(path, std::string(70000, 'x'));

  uUploadData image(path.c_str());
  EXPECT_EQ(image.AttemptText(), nullptr);  // no header accepted yet
  image.mUploadID = uCopyString("Ub;x=\n%1000.UPD");
  image.mPart = 2;
  image.mAnnouncedSize = 70000;
  image.mAnnouncedSum = 4000000000u;
  EXPECT_EQ(image.AttemptText(), nullptr);
  image.mHeaderSent = 1;
  char* attempt = image.AttemptText();
  ASSERT_NE(attempt, nullptr);
  EXPECT_STREQ(attempt, "uploadID=Ub%3Bx%3D%0A%251000.UPD;parts=2;size=70000;sum=4000000000");

  // After a title that holds the same words, as the state file writes the line.
  std::string value = path + ";title=a;;uploadID=fake;" + attempt;
  delete[] attempt;
  uUploadData back(value.c_str(), (int)value.size() + 1);
  ASSERT_GE(back.mFD, 0);
  EXPECT_STREQ(back.mUploadID, "Ub;x=\n%1000.UPD");
  EXPECT_EQ(back.mPart, 2);
  EXPECT_EQ(back.mOffset, 65536);
  EXPECT_EQ(back.mHeaderSent, 1);
  EXPECT_EQ(back.mAnnouncedSize, 70000);
  EXPECT_EQ(back.mAnnouncedSum, 4000000000u);
  EXPECT_EQ(back.mCheckID, 1);
  ASSERT_NE(back.mProperties, nullptr);
  EXPECT_STREQ(back.mProperties->mTitle, "a;uploadID=fake");

  // The properties reader skips the items, so the properties are what they were.
  uPhotoProperties props;
  std::string text = std::string("title=t;uploadID=U1000.UPD;parts=1;size=9;sum=3");
  props.FromString(&text[0]);
  EXPECT_STREQ(props.mTitle, "t");
  char* again = props.ToString();
  EXPECT_STREQ(again, "title=t");
  delete[] again;
}

// A line written before the attempt was remembered reads as it always did; a set that is
// incomplete or out of range is not believed, and the image is sent afresh.
TEST(UploadDataStateText, OldOrDamagedItemsLeaveAFreshImage) {
  testsupport::TempDir dir;
  std::string path = dir.File("a.jpg");
  testsupport::WriteFile(path, std::string(70000, 'x'));
  const char* rests[] = {
      "",
      ";title=x",
      ";uploadID=U1000.UPD;parts=2;size=70000",         // no checksum
      ";uploadID=U1000.UPD;parts=4;size=70000;sum=1",   // more parts than the size has
      ";uploadID=U1000.UPD;parts=-1;size=70000;sum=1",  // negative
      ";uploadID=U1000.UPD;parts=1;size=99999999999;sum=1",
      ";uploadID=U1%0000.UPD;parts=1;size=70000;sum=1",  // a NUL in the id
      ";uploadID=;parts=1;size=70000;sum=1",
  };
  for (const char* rest : rests) {
    SCOPED_TRACE(rest);
    std::string value = path + rest;
    uUploadData image(value.c_str(), (int)value.size() + 1);
    EXPECT_STREQ(image.mImagePath, path.c_str());
    EXPECT_GE(image.mFD, 0);
    EXPECT_EQ(image.mUploadID, nullptr);
    EXPECT_EQ(image.mPart, 0);
    EXPECT_EQ(image.mOffset, 0);
    EXPECT_EQ(image.mHeaderSent, 0);
    EXPECT_EQ(image.mCheckID, 0);
  }
}

TEST(UploadStatus, TransferRateAndTimeLeft) {
  struct Case {
    double rate;
    long long left;
    const char* text;
  } cases[] = {
      {0, 1000, ""},
      {-5, 1000, ""},
      {2048, 2048 * 42, "; 2 KB/s, 0:42 left"},
      {1.25 * 1024 * 1024, 0, "; 1.2 MB/s, 0:00 left"},
      {1024, 1024LL * 3725, "; 1 KB/s, 1:02:05 left"},
      {1, 1LL << 40, "; 0 KB/s, 99:59:59 left"},
  };
  for (const Case& c : cases) {
    char out[80] = "junk";
    uUploaderApp::FormatTransferRate(c.rate, c.left, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.rate << " " << c.left;
  }
}

}  // namespace
