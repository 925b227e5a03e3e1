#include "dialogs/uPictureInfoDialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "image/uEXIFValue.h"
#include "image/uImage.h"
#include "tests/dialogs/DialogTestUtil.h"
#include "tests/image/ImageTestUtil.h"

using namespace dialogtest;
using imagetest::ExifBuilder;
using testsupport::MakeImage;
using testsupport::PumpEvents;
using testsupport::PumpUntil;
using testsupport::TempDir;

namespace {

enum { kDimensions = 1, kColors = 2, kDate = 3 };

std::string LabelText(GtkWidget* label) {
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "<no label>";
}

// A JPEG of the given size and colour, with `exif` (a whole APP1 payload) spliced in right
// after SOI when it is not empty.
std::string MakeJPEG(const TempDir& dir, const std::string& name, const std::string& exif,
                     const std::string& args = "-size 64x48 xc:red") {
  std::string path = dir.File(name);
  MakeImage(path, args + " -strip");
  std::string jpeg = imagetest::DropSegments(testsupport::ReadFile(path), 0xE1);
  if (!exif.empty()) jpeg = imagetest::InsertAfterSOI(jpeg, imagetest::Segment(0xE1, exif));
  testsupport::WriteFile(path, jpeg);
  return path;
}

class PictureInfoDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::EnsureGtk()) uImage::Initialize(nullptr);
  }
  static void TearDownTestSuite() { uImage::Shutdown(); }

  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    for (uPictureInfoDialog* d : mOpen) delete d;
    PumpEvents();
  }

  // A shown dialog, owned by the fixture.
  uPictureInfoDialog* Open(const std::string& path) {
    uPictureInfoDialog* d = uPictureInfoDialog::NewPictureInfoDialog(path.c_str());
    d->SetCallback(Outcomes::CB, &mOut);
    d->Show(nullptr, 0);
    mOpen.push_back(d);
    return d;
  }

  // Waits for the image rows to leave "loading...".
  static bool Loaded(uPictureInfoDialog* d) {
    return PumpUntil([d] { return LabelText(d->mImageValues[kDimensions]) != "loading..."; });
  }

  uPictureInfoDialog* OpenLoaded(const std::string& path) {
    uPictureInfoDialog* d = Open(path);
    EXPECT_TRUE(Loaded(d)) << path;
    return d;
  }

  static std::vector<std::string> CameraRows(uPictureInfoDialog* d) {
    std::vector<std::string> rows;
    for (GtkWidget* label : d->mDetailsValues) rows.push_back(LabelText(label));
    return rows;
  }

  TempDir mDir;
  Outcomes mOut;
  std::vector<uPictureInfoDialog*> mOpen;
};

TEST_F(PictureInfoDialogTest, FileRowsAndTheirLayout) {
  struct Case {
    size_t size;
    const char* text;
  } cases[] = {{2500, "3 KB (2500 bytes)"}, {1024, "1 KB (1024 bytes)"}, {0, "0 KB (0 bytes)"}};
  for (const Case& c : cases) {
    std::string path = mDir.File("f" + std::to_string(c.size) + ".jpg");
    testsupport::WriteFile(path, std::string(c.size, 'x'));
    uPictureInfoDialog* d = Open(path);
    EXPECT_EQ(LabelText(d->mFileValues[2]), c.text);
  }

  std::string path = mDir.File("photo.JPG");
  testsupport::WriteFile(path, "not really");
  struct utimbuf times = {1000000000, 1000000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  time_t when = 1000000000;
  std::string expectTime = ctime(&when);
  expectTime.pop_back();  // ctime's newline

  uPictureInfoDialog* d = Open(path);
  ASSERT_NE(d->mWindow, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Image Info");
  EXPECT_EQ(LabelText(d->mFileValues[0]), "photo.JPG");
  EXPECT_EQ(LabelText(d->mFileValues[1]), mDir.path());
  EXPECT_EQ(LabelText(d->mFileValues[3]), expectTime);
  EXPECT_EQ(LabelText(d->mImageValues[0]), "JPG");
  // Not decodable: the image and camera rows keep waiting, nothing is reported.
  PumpEvents(200);
  for (int row = 1; row < 4; row++) EXPECT_EQ(LabelText(d->mImageValues[row]), "loading...");
  for (const std::string& row : CameraRows(d)) EXPECT_EQ(row, "loading...");
  EXPECT_EQ(mOut.count, 0);

  // The row labels, in order, beside their values.
  const char* camera[] = {"Make:",
                          "Model:",
                          "Software:",
                          "Orientation:",
                          "Description:",
                          "Exposure Bias:",
                          "Exposure Program:",
                          "F-Stop:",
                          "Flash:",
                          "Focal Length:",
                          "ISO:",
                          "Light Source:",
                          "Metering Mode:",
                          "Shutter Speed:"};
  GList* children = gtk_container_get_children(GTK_CONTAINER(d->mDetailsTable));
  int matched = 0;
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = (GtkWidget*)l->data;
    guint top = 0, left = 0;
    gtk_container_child_get(GTK_CONTAINER(d->mDetailsTable), w, "top-attach", &top, "left-attach",
                            &left, nullptr);
    if (left == 0 && top < 14) {
      EXPECT_EQ(LabelText(w), camera[top]);
      matched++;
    }
  }
  g_list_free(children);
  EXPECT_EQ(matched, 14);
}

std::string Tooltip(GtkWidget* widget) {
  gchar* tip = gtk_widget_get_tooltip_text(widget);
  std::string text = tip ? tip : "";
  g_free(tip);
  return text;
}

// Long names and folders are shortened in the middle to fit the table, never cut off at
// its edge; the whole text is in the tooltip. What fits is shown as it is, without one.
TEST_F(PictureInfoDialogTest, LongNamesAreShortenedInTheMiddle) {
  std::string folder = mDir.path();
  for (int i = 0; i < 6; i++) folder += "/a folder with a rather long name " + std::to_string(i);
  ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::ShellQuote(folder)), 0);
  std::string name = "Holiday in the mountains, day three, the lake at dawn, second try.jpg";
  std::string odd = "caf\xe9 au lait in the morning light by the old harbour wall, take two.jpg";
  testsupport::WriteFile(folder + "/" + name, "x");
  testsupport::WriteFile(folder + "/" + odd, "x");
  testsupport::WriteFile(mDir.File("short.jpg"), "x");

  for (const std::string& file : {name, odd}) {
    uPictureInfoDialog* d = Open(folder + "/" + file);
    PumpEvents(50);
    GtkWidget* table = d->mFileTable;
    for (int row : {0, 1}) {
      GtkWidget* label = d->mFileValues[row];
      SCOPED_TRACE(row);
      EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))));
      EXPECT_LE(label->allocation.x + label->allocation.width,
                table->allocation.x + table->allocation.width);
      EXPECT_EQ(Tooltip(label), LabelText(label));
      EXPECT_TRUE(g_utf8_validate(Tooltip(label).c_str(), -1, nullptr));
    }
    EXPECT_EQ(Tooltip(d->mFileValues[1]), folder);
    EXPECT_LE(d->mWindow->allocation.width, 600);
  }
  EXPECT_EQ(Tooltip(mOpen[0]->mFileValues[0]), name);

  uPictureInfoDialog* d = Open(mDir.File("short.jpg"));
  PumpEvents(50);
  EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(d->mFileValues[0]))));
  EXPECT_EQ(Tooltip(d->mFileValues[0]), "");
  // Renamed to a long name, the row follows.
  std::string renamed = folder + "/" + name;
  d->Rename(renamed.c_str());
  PumpEvents(50);
  EXPECT_EQ(Tooltip(d->mFileValues[0]), name);
}

TEST_F(PictureInfoDialogTest, FileThatCannotBeExamined) {
  struct Case {
    std::string path, name, location, type;
  } cases[] = {
      {mDir.File("gone.jpg"), "gone.jpg", mDir.path(), "JPG"},
      {"/sendrift-no-such-file.tif", "sendrift-no-such-file.tif", "", "TIFF"},
      {"relative-no-such.tif", "relative-no-such.tif", "relative-no-such.tif", "TIFF"},
      {mDir.File("notes.txt"), "notes.txt", mDir.path(), "Unknown image type"},
  };
  for (const Case& c : cases) {
    uPictureInfoDialog* d = Open(c.path);
    EXPECT_EQ(LabelText(d->mFileValues[0]), c.name);
    EXPECT_EQ(LabelText(d->mFileValues[1]), c.location);
    EXPECT_EQ(LabelText(d->mFileValues[2]), "unknown - No such file or directory");
    EXPECT_EQ(LabelText(d->mFileValues[3]), "unknown");
    EXPECT_EQ(LabelText(d->mImageValues[0]), c.type) << c.path;
  }
}

TEST_F(PictureInfoDialogTest, JPEGWithoutExifHasEmptyCameraRows) {
  uPictureInfoDialog* d = OpenLoaded(MakeJPEG(mDir, "plain.jpg", "", "-size 640x480 xc:red"));
  EXPECT_EQ(LabelText(d->mImageValues[kDimensions]), "640 x 480");
  EXPECT_EQ(LabelText(d->mImageValues[kColors]), "16777216 (24 bits)");
  EXPECT_EQ(LabelText(d->mImageValues[kDate]), "");
  for (const std::string& row : CameraRows(d)) EXPECT_EQ(row, "");
  EXPECT_EQ(mOut.count, 0);
}

TEST_F(PictureInfoDialogTest, ColorsFollowTheDepth) {
  MakeImage(mDir.File("rgba.tif"), "-size 8x8 xc:'rgba(255,0,0,0.5)' -depth 8");
  MakeImage(mDir.File("deep.tiff"), "-size 8x8 xc:red -depth 16");
  struct Case {
    std::string path;
    const char* colors;
  } cases[] = {
      {MakeJPEG(mDir, "gray.jpg", "", "-size 32x16 xc:gray50 -colorspace Gray -type Grayscale"),
       "256 (8 bits)"},
      {MakeJPEG(mDir, "rgb.jpg", ""), "16777216 (24 bits)"},
      {mDir.File("rgba.tif"), "4294967296 (32 bits)"},
      {mDir.File("deep.tiff"), "281474976710656 (48 bits)"},
  };
  for (const Case& c : cases) {
    uPictureInfoDialog* d = OpenLoaded(c.path);
    EXPECT_EQ(LabelText(d->mImageValues[kColors]), c.colors) << c.path;
  }

  // Depths no file here produces: past 64 bits, and past any sensible count.
  uPictureInfoDialog* d = mOpen.back();
  struct Deep {
    int depth;
    const char* colors;
  } deep[] = {{64, "18446744073709551616 (64 bits)"},
              {96, "79228162514264337593543950336 (96 bits)"},
              {1000, "2^1000 (1000 bits)"}};
  for (const Deep& c : deep) {
    d->mImage->mDepth = c.depth;
    d->LoadComplete(d->mImage, 0);
    EXPECT_EQ(LabelText(d->mImageValues[kColors]), c.colors);
  }
}

TEST_F(PictureInfoDialogTest, CameraDetailsFromExif) {
  for (bool big : {false, true}) {
    ExifBuilder b(big);
    b.Ascii(0x010F, "Canon");
    b.Ascii(0x0110, "Canon PowerShot S40");
    b.Ascii(0x010E, "Lake at dawn");
    b.Shorts(0x0112, {1});
    b.Ascii(0x0131, "Firmware 1.10");
    b.Ascii(0x0132, "2004:05:06 07:08:09");
    b.Shorts(0x9999, {7});  // not shown anywhere
    b.WithSubDirectory();
    b.Longs(0x829D, 5, {28, 10}, true);             // FNumber
    b.Longs(0x9204, 10, {(uint32_t)-3, 10}, true);  // ExposureBiasValue
    b.Shorts(0x8822, {2}, true);                    // ExposureProgram
    b.Shorts(0x9209, {0}, true);                    // Flash
    b.Longs(0x920A, 5, {214, 10}, true);            // FocalLength
    b.Shorts(0x8827, {100, 200}, true);             // ISO: first element only
    b.Shorts(0x9208, {0}, true);                    // LightSource
    b.Shorts(0x9207, {5}, true);                    // MeteringMode
    b.Longs(0x9201, 10, {690689, 100000}, true);    // ShutterSpeedValue
    b.Ascii(0x9003, "2004:05:06 07:00:00", true);   // DateTimeOriginal
    uPictureInfoDialog* d = OpenLoaded(MakeJPEG(mDir, big ? "mm.jpg" : "ii.jpg", b.Build()));
    EXPECT_EQ(LabelText(d->mImageValues[kDimensions]), "64 x 48");
    // The moment of the shot, not the last edit.
    EXPECT_EQ(LabelText(d->mImageValues[kDate]), "2004:05:06 07:00:00");
    std::vector<std::string> expect = {"Canon",         "Canon PowerShot S40",
                                       "Firmware 1.10", "Normal",
                                       "Lake at dawn",  "-0.3 EV",
                                       "Program",       "2.8",
                                       "Did not fire",  "21.4 mm",
                                       "100",           "Unknown",
                                       "Pattern",       "1/125 s"};
    EXPECT_EQ(CameraRows(d), expect) << (big ? "big-endian" : "little-endian");
  }
}

TEST_F(PictureInfoDialogTest, DateRules) {
  const char* kZero = "0000:00:00 00:00:00";
  const char* kShot = "2003:01:02 03:04:05";
  const char* kStored = "2004:01:02 03:04:05";
  const char* kSaved = "2005:06:07 08:09:10";
  // The shot first, then when it was stored (digitized), then the file's last change.
  struct Case {
    const char* dateTime;  // null: tag absent
    const char* original;
    const char* digitized;
    const char* shown;
  } cases[] = {
      {kSaved, kShot, kStored, kShot},     {kSaved, kShot, nullptr, kShot},
      {kSaved, nullptr, kStored, kStored}, {kSaved, kZero, kStored, kStored},
      {kSaved, nullptr, nullptr, kSaved},  {kZero, kShot, nullptr, kShot},
      {kSaved, kZero, kZero, kSaved},      {kZero, kZero, nullptr, "None"},
      {kZero, nullptr, nullptr, "None"},   {nullptr, nullptr, nullptr, ""},
      {"", kShot, nullptr, kShot},  // an empty text is no date
      {kSaved, "", nullptr, kSaved},
  };
  int n = 0;
  for (const Case& c : cases) {
    ExifBuilder b(false);
    b.Ascii(0x010F, "Maker");  // so that the block is never empty
    if (c.dateTime) b.Ascii(0x0132, c.dateTime);
    b.WithSubDirectory();
    if (c.original) b.Ascii(0x9003, c.original, true);
    if (c.digitized) b.Ascii(0x9004, c.digitized, true);
    uPictureInfoDialog* d =
        OpenLoaded(MakeJPEG(mDir, "date" + std::to_string(n++) + ".jpg", b.Build()));
    EXPECT_EQ(LabelText(d->mImageValues[kDate]), c.shown)
        << (c.dateTime ? c.dateTime : "-") << " / " << (c.original ? c.original : "-") << " / "
        << (c.digitized ? c.digitized : "-");
  }
}

// Every field type, odd values, and blocks a careless reader would trip over.
TEST_F(PictureInfoDialogTest, ValueTextsByTypeAndAwkwardValues) {
  ExifBuilder b(false);
  b.Bytes(0x010F, 1, "\xC8");            // Make as BYTE 200
  b.Bytes(0x0110, 6, "\xFD");            // Model as SBYTE -3
  b.Longs(0x0131, 4, {3000000000u});     // Software as LONG past INT_MAX
  b.Shorts(0x0112, {0xFFFE}, false, 8);  // Orientation as SSHORT -2
  b.Longs(0x010E, 9, {(uint32_t)-5});    // ImageDescription as SLONG
  b.WithSubDirectory();
  b.Longs(0x829D, 5, {28, 0}, true);                      // FNumber with a zero denominator
  b.Longs(0x9204, 10, {0, 0}, true);                      // ExposureBias 0/0
  b.Bytes(0x9209, 7, "\x01\x00", true);                   // Flash as UNDEFINED
  b.Raw(0x8822, 3, 0, 0, true);                           // ExposureProgram with no elements
  b.Longs(0x920A, 10, {0x80000000u, 0xFFFFFFFFu}, true);  // INT_MIN / -1
  b.Shorts(0x8827, {100}, true);
  b.Shorts(0x8827, {400}, true);                       // a repeated tag replaces the first
  b.Ascii(0x9208, std::string("Ca\xE9non", 6), true);  // LightSource: not UTF-8
  b.Longs(0x9207, 5, {7, 4294967295u}, true);          // tiny but valid
  uPictureInfoDialog* d = OpenLoaded(MakeJPEG(mDir, "types.jpg", b.Build()));
  std::vector<std::string> rows = CameraRows(d);
  EXPECT_EQ(rows[0], "200");
  EXPECT_EQ(rows[1], "-3");
  EXPECT_EQ(rows[2], "3000000000");
  EXPECT_EQ(rows[3], "-2");
  EXPECT_EQ(rows[4], "-5");
  EXPECT_EQ(rows[5], "");  // 0/0
  EXPECT_EQ(rows[6], "");  // no elements
  EXPECT_EQ(rows[7], "");  // 28/0
  EXPECT_EQ(rows[8], "");  // UNDEFINED
  EXPECT_EQ(rows[9], "");  // no lens is two thousand kilometres long
  EXPECT_EQ(rows[10], "400");
  EXPECT_EQ(rows[11].substr(0, 2), "Ca");  // shown, with the stray byte made printable
  EXPECT_TRUE(g_utf8_validate(rows[11].c_str(), -1, nullptr));
  EXPECT_EQ(rows[12], "1.62981e-09");
  EXPECT_EQ(rows[13], "");  // absent
}

// One decoded value as the reader hands it over: `elements` in host order, numerator and
// denominator one after the other for the fractions.
std::string Shown(int tag, uint32_t type, std::vector<int64_t> elements) {
  std::vector<unsigned char> bytes;
  int size = uEXIFValue::gTypeSizes[type];
  if (type == uEXIFValue::kRational || type == uEXIFValue::kSRational) size = 4;
  for (int64_t e : elements) {
    uint32_t u = (uint32_t)e;
    uint16_t h = (uint16_t)e;
    unsigned char b = (unsigned char)e;
    const void* from = size == 4 ? (const void*)&u : size == 2 ? (const void*)&h : &b;
    const unsigned char* p = (const unsigned char*)from;
    bytes.insert(bytes.end(), p, p + size);
  }
  uEXIFValue v;
  v.mType = type;
  v.mCount = (uint32_t)elements.size();
  if (type == uEXIFValue::kRational || type == uEXIFValue::kSRational) v.mCount /= 2;
  v.mData = bytes.data();
  char* text = uPictureInfoDialog::ExifText(tag, &v);
  std::string shown = text ? text : "(none)";
  delete[] text;
  return shown;
}

std::string ShownText(int tag, const std::string& text) {
  std::string bytes = text + std::string(1, '\0');
  uEXIFValue v;
  v.mType = uEXIFValue::kAscii;
  v.mCount = (uint32_t)text.size();
  v.mData = (unsigned char*)&bytes[0];
  char* shown = uPictureInfoDialog::ExifText(tag, &v);
  std::string result = shown ? shown : "(none)";
  delete[] shown;
  return result;
}

// The camera details in the words and units a photographer reads.
TEST(ExifTextTest, CodesAndNumbersInWords) {
  const uint32_t S = uEXIFValue::kShort, R = uEXIFValue::kRational, SR = uEXIFValue::kSRational,
                 L = uEXIFValue::kLong, B = uEXIFValue::kByte;
  const int kExposureTime = 0x829A, kShutter = 0x9201, kFlash = 0x9209, kOrientation = 0x0112,
            kMetering = 0x9207, kProgram = 0x8822, kLight = 0x9208, kFocal = 0x920A, kBias = 0x9204;
  struct Case {
    int tag;
    uint32_t type;
    std::vector<int64_t> elements;
    const char* shown;
  } cases[] = {
      // Shutter speed from the exposure time, short ones as fractions of a second.
      {kExposureTime, R, {1, 1500}, "1/1500 s"},
      {kExposureTime, R, {10, 15000}, "1/1500 s"},
      {kExposureTime, R, {1, 4}, "1/4 s"},
      {kExposureTime, R, {3, 10}, "0.3 s"},
      {kExposureTime, R, {1, 1}, "1 s"},
      {kExposureTime, R, {25, 10}, "2.5 s"},
      {kExposureTime, R, {30, 1}, "30 s"},
      {kExposureTime, R, {0, 1}, "(none)"},
      {kExposureTime, R, {1, 0}, "(none)"},
      // ... or from the APEX value, which the camera rounded: back to the dial's speed.
      {kShutter, SR, {105625, 10000}, "1/1500 s"},
      {kShutter, SR, {690689, 100000}, "1/125 s"},
      {kShutter, SR, {6, 1}, "1/60 s"},
      {kShutter, SR, {0, 1}, "1 s"},
      {kShutter, SR, {-1, 1}, "2 s"},
      {kShutter, SR, {-5, 1}, "32 s"},
      {kShutter, SR, {1000, 1}, "(none)"},
      {kShutter, SR, {-1000, 1}, "(none)"},
      // Flash: mode, whether it fired, red-eye, strobe return.
      {kFlash, S, {0}, "Did not fire"},
      {kFlash, S, {1}, "Fired"},
      {kFlash, S, {24}, "Auto, did not fire"},
      {kFlash, S, {25}, "Auto, fired"},
      {kFlash, S, {65}, "Fired, red-eye reduction"},
      {kFlash, S, {16}, "Off, did not fire"},
      {kFlash, S, {9}, "On, fired"},
      {kFlash, S, {89}, "Auto, fired, red-eye reduction"},
      {kFlash, S, {7}, "Fired, return detected"},
      {kFlash, S, {5}, "Fired, return not detected"},
      {kFlash, S, {32}, "No flash function"},
      {kFlash, L, {24}, "Auto, did not fire"},
      // The coded rows; a code the table does not know shows as a number.
      {kOrientation, S, {1}, "Normal"},
      {kOrientation, S, {3}, "Rotate 180\xC2\xB0"},
      {kOrientation, S, {6}, "Rotate 90\xC2\xB0 clockwise"},
      {kOrientation, S, {8}, "Rotate 90\xC2\xB0 anticlockwise"},
      {kOrientation, S, {2}, "Mirror horizontally"},
      {kOrientation, S, {9}, "9"},
      {kMetering, S, {2}, "Center-weighted average"},
      {kMetering, S, {5}, "Pattern"},
      {kMetering, S, {255}, "Other"},
      {kProgram, S, {2}, "Program"},
      {kProgram, S, {3}, "Aperture priority"},
      {kProgram, B, {1}, "Manual"},
      {kLight, S, {0}, "Unknown"},
      {kLight, S, {1}, "Daylight"},
      {kLight, S, {3}, "Tungsten"},
      {kLight, S, {21}, "D65"},
      {kLight, S, {7}, "7"},
      // Focal length to a tenth of a millimetre.
      {kFocal, R, {745455, 100000}, "7.5 mm"},
      {kFocal, R, {50, 1}, "50 mm"},
      {kFocal, R, {214, 10}, "21.4 mm"},
      {kFocal, S, {35}, "35 mm"},
      {kFocal, R, {0, 1}, "(none)"},
      // Exposure bias in the thirds and halves cameras step in.
      {kBias, SR, {1, 3}, "+1/3 EV"},
      {kBias, SR, {333333, 1000000}, "+1/3 EV"},
      {kBias, SR, {-2, 3}, "-2/3 EV"},
      {kBias, SR, {4, 3}, "+1 1/3 EV"},
      {kBias, SR, {1, 2}, "+1/2 EV"},
      {kBias, SR, {-3, 2}, "-1 1/2 EV"},
      {kBias, SR, {2, 1}, "+2 EV"},
      {kBias, SR, {0, 1}, "0 EV"},
      {kBias, SR, {-3, 10}, "-0.3 EV"},
      {kBias, SR, {7, 10}, "+0.7 EV"},
      {kBias, SR, {1, 0}, "(none)"},
      // Rows that were right already stay as they were.
      {0x829D, R, {28, 10}, "2.8"},
      {0x8827, S, {400}, "400"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(c.tag, c.type, c.elements), c.shown)
        << std::hex << "tag 0x" << c.tag << std::dec << " type " << c.type;

  // Texts lose the spaces cameras pad them with; nothing but spaces is nothing.
  EXPECT_EQ(ShownText(0x010F, "OLYMPUS IMAGING CORP.  "), "OLYMPUS IMAGING CORP.");
  EXPECT_EQ(ShownText(0x0110, "E-510           "), "E-510");
  EXPECT_EQ(ShownText(0x010E, "                "), "(none)");
  EXPECT_EQ(ShownText(0x9003, "2004:05:06 07:08:09"), "2004:05:06 07:08:09");
  // A text where a number belongs is shown as it is.
  EXPECT_EQ(ShownText(0x9209, "auto"), "auto");
}

TEST(ExifTextTest, FillerDescriptions) {
  struct Case {
    const char *description, *make, *model;
    int filler;
  } cases[] = {
      {"OLYMPUS DIGITAL CAMERA", "OLYMPUS IMAGING CORP.", "E-510", 1},
      {"SAMSUNG DIGITAL CAMERA", "SAMSUNG", "Galaxy", 1},
      {"KODAK DX6490 ZOOM DIGITAL CAMERA", "EASTMAN KODAK COMPANY",
       "KODAK DX6490 ZOOM DIGITAL CAMERA", 1},
      {"Digital Camera", nullptr, nullptr, 1},
      {"  ", "Canon", "Canon EOS 5D", 1},
      {nullptr, "Canon", "Canon EOS 5D", 1},
      {"Lake at dawn", "Canon", "Canon EOS 5D", 0},
      {"OLYMPUS DIGITAL CAMERA", nullptr, nullptr, 0},  // no make to repeat
      {"Olympus camera on the beach", "OLYMPUS", "E-510", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uPictureInfoDialog::IsFillerDescription(c.description, c.make, c.model), c.filler)
        << (c.description ? c.description : "(null)");
}

// How the rows come together: the exposure time wins over the APEX value, padding and
// filler go, and an empty repeat of a tag leaves the first value.
TEST_F(PictureInfoDialogTest, CameraRowsAPhotographerReads) {
  struct Case {
    bool exposureTime, apex;
    const char* shutter;
  } cases[] = {{true, true, "1/1500 s"},
               {false, true, "1/1500 s"},
               {true, false, "1/1500 s"},
               {false, false, ""}};
  int n = 0;
  for (const Case& c : cases) {
    ExifBuilder b(n % 2 == 1);
    b.Ascii(0x010F, "OLYMPUS IMAGING CORP.  ");
    b.Ascii(0x0110, "E-510           ");
    b.Ascii(0x010E, "OLYMPUS DIGITAL CAMERA         ");
    b.Ascii(0x0110, "");  // an empty repeat
    b.WithSubDirectory();
    if (c.apex) b.Longs(0x9201, 10, {105625, 10000}, true);
    if (c.exposureTime) b.Longs(0x829A, 5, {1, 1500}, true);
    b.Shorts(0x9209, {24}, true);
    b.Shorts(0x9209, {}, true);  // an empty repeat of a number
    uPictureInfoDialog* d =
        OpenLoaded(MakeJPEG(mDir, "olympus" + std::to_string(n++) + ".jpg", b.Build()));
    std::vector<std::string> rows = CameraRows(d);
    EXPECT_EQ(rows[0], "OLYMPUS IMAGING CORP.");
    EXPECT_EQ(rows[1], "E-510");
    EXPECT_EQ(rows[4], "");
    EXPECT_EQ(rows[8], "Auto, did not fire");
    EXPECT_EQ(rows[13], c.shutter) << c.exposureTime << c.apex;
  }

  // A description of its own stays.
  ExifBuilder b(false);
  b.Ascii(0x010F, "OLYMPUS IMAGING CORP.");
  b.Ascii(0x010E, "Harbour at dusk");
  uPictureInfoDialog* d = OpenLoaded(MakeJPEG(mDir, "own.jpg", b.Build()));
  EXPECT_EQ(CameraRows(d)[4], "Harbour at dusk");
}

TEST_F(PictureInfoDialogTest, MalformedExifGivesEmptierRows) {
  ExifBuilder b(false);
  b.Ascii(0x010F, "Canon");
  b.Ascii(0x0110, "Model");
  b.Shorts(0x0112, {6});
  std::string good = b.Build();
  std::string truncated = good.substr(0, 6 + 8 + 2 + 12 + 5);  // cut in Model's entry
  std::string badOrder = good;
  badOrder[6] = 'X';
  std::string pastEnd = good.substr(0, good.size() - 1);  // Model's text no longer fits

  uPictureInfoDialog* d = OpenLoaded(MakeJPEG(mDir, "trunc.jpg", truncated));
  EXPECT_EQ(CameraRows(d)[1], "");
  d = OpenLoaded(MakeJPEG(mDir, "order.jpg", badOrder));
  for (const std::string& row : CameraRows(d)) EXPECT_EQ(row, "");
  d = OpenLoaded(MakeJPEG(mDir, "past.jpg", pastEnd));
  EXPECT_EQ(CameraRows(d)[0], "Canon");
  EXPECT_EQ(CameraRows(d)[1], "");
  EXPECT_EQ(CameraRows(d)[3], "Rotate 90\xC2\xB0 clockwise");
  // A block that is only the header still leaves the image rows filled.
  d = OpenLoaded(MakeJPEG(mDir, "header.jpg", std::string("Exif\0\0", 6)));
  EXPECT_EQ(LabelText(d->mImageValues[kColors]), "16777216 (24 bits)");
  EXPECT_EQ(LabelText(d->mImageValues[kDate]), "");
}

// Closing before the decode is delivered cancels it: a self-deleting dialog is gone at
// once, and a completion reaching it would be a use after free. Ok, the window manager's
// close and Escape all close it.
TEST_F(PictureInfoDialogTest, ClosingEarlyCancelsTheLoad) {
  std::string path = MakeJPEG(mDir, "big.jpg", "", "-size 1600x1200 xc:red");
  for (int how = 0; how < 3; how++) {
    Outcomes out;
    uPictureInfoDialog* d = uPictureInfoDialog::NewPictureInfoDialog(path.c_str());
    d->SetCallback(Outcomes::CB, &out);
    d->Show(nullptr, 0);
    d->SetSelfDelete(1);
    uImage* image = d->mImage;
    ASSERT_NE(image, nullptr);
    image->AddRef();
    // No main-loop turn has run, so the completion cannot have been delivered yet.
    ASSERT_TRUE(image->mFlags & uImage::kLoadPending);
    if (how == 0) {
      gtk_button_clicked(GTK_BUTTON(d->mOKButton));
    } else if (how == 2) {
      PressKey(d->mOKButton, GDK_Escape);
    } else {
      GdkEvent* ev = gdk_event_new(GDK_DELETE);
      ev->any.window = (GdkWindow*)g_object_ref(d->mWindow->window);
      gtk_main_do_event(ev);
      gdk_event_free(ev);
    }
    EXPECT_EQ(out.count, 1) << how;
    EXPECT_EQ(out.last, how == 0 ? uDialog::DialogOK : uDialog::DialogClosed);
    EXPECT_EQ(image->mLoadCB, nullptr);
    EXPECT_EQ(image->mPath, nullptr);
    PumpEvents(300);
    EXPECT_EQ(out.count, 1);
    image->Release();
  }
}

// A dialog that outlives its window starts a fresh load when shown again.
TEST_F(PictureInfoDialogTest, ShownAgainAfterAnEarlyClose) {
  std::string path = MakeJPEG(mDir, "again.jpg", "");
  uPictureInfoDialog* d = Open(path);
  GtkWidget* first = d->mWindow;
  d->Show(nullptr, 0);  // already up: raised, nothing rebuilt
  EXPECT_EQ(d->mWindow, first);
  gtk_button_clicked(GTK_BUTTON(d->mOKButton));
  EXPECT_EQ(d->mWindow, nullptr);
  EXPECT_EQ(d->mImage, nullptr);
  EXPECT_EQ(mOut.count, 1);
  d->Show(nullptr, 0);
  ASSERT_TRUE(Loaded(d));
  EXPECT_EQ(LabelText(d->mImageValues[kDimensions]), "64 x 48");

  // Closed once loaded, the dialog keeps its image and fills a new window at once.
  uImage* image = d->mImage;
  d->Destroy();
  d->Show(nullptr, 0);
  EXPECT_EQ(d->mImage, image);
  EXPECT_EQ(LabelText(d->mImageValues[kDimensions]), "64 x 48");
  EXPECT_EQ(LabelText(d->mImageValues[kDate]), "");
}

TEST_F(PictureInfoDialogTest, RenameUpdatesTheName) {
  ExifBuilder b(false);
  b.Ascii(0x010F, "Canon");
  std::string path = MakeJPEG(mDir, "before.jpg", b.Build());
  uPictureInfoDialog* d = OpenLoaded(path);
  std::string size = LabelText(d->mFileValues[2]);
  std::string renamed = mDir.File("after.jpg");
  ASSERT_EQ(rename(path.c_str(), renamed.c_str()), 0);
  d->Rename(renamed.c_str());
  EXPECT_STREQ(d->GetPath(), renamed.c_str());
  EXPECT_EQ(LabelText(d->mFileValues[0]), "after.jpg");
  EXPECT_EQ(LabelText(d->mFileValues[1]), mDir.path());
  EXPECT_EQ(LabelText(d->mFileValues[2]), size);
  EXPECT_EQ(CameraRows(d)[0], "Canon");
  EXPECT_STREQ(d->mImage->mPath, renamed.c_str());
  d->Rename(nullptr);
  EXPECT_STREQ(d->GetPath(), renamed.c_str());

  // Renamed before it was ever shown: the window is built from the new name.
  uPictureInfoDialog* hidden = uPictureInfoDialog::NewPictureInfoDialog(path.c_str());
  mOpen.push_back(hidden);
  hidden->Rename(renamed.c_str());
  hidden->Show(nullptr, 0);
  EXPECT_EQ(LabelText(hidden->mFileValues[0]), "after.jpg");
  ASSERT_TRUE(Loaded(hidden));
  EXPECT_EQ(CameraRows(hidden)[0], "Canon");
}

}  // namespace
