/*
 * Exercises uPhotoProperties, the per-image record of crop box, crop shape, print orientation,
 * rotation, album, title and two back-print lines, together with its text form of "key=value"
 * items joined by ';' in which a ';' inside a value is doubled. ToString writes that text, or null
 * when nothing is worth recording, and FromString reads it back into an existing object, changing
 * only the fields its items name. Unquote and Quote are the halves of the ';' escaping that both
 * directions share. Rotated getters and setters map the stored box, kept in the unturned frame, to
 * and from the frame of the turned picture.
 */
#include "util/uPhotoProperties.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes ownership of a string allocated with new[], frees it, and returns a std::string so
// EXPECT_EQ can compare text; null becomes "<null>", so a null result still fails with a readable
// message.
std::string Take(char* s) {
  std::string r = s ? s : "<null>";
  delete[] s;
  return r;
}

std::string Str(const char* s) {
  return s ? s : "<null>";
}

// Returns the text form, or "<null>" when ToString has nothing to record.
std::string ToText(uPhotoProperties& p) {
  return Take(p.ToString());
}

// FromString works on a writable copy, as the state-file reader hands it one.
void Read(uPhotoProperties& p, const std::string& text) {
  // The copy keeps the caller's text unchanged and gives FromString a mutable, NUL-terminated
  // buffer of exactly the text's length.
  std::string copy = text;
  p.FromString(copy.data());
}

TEST(PhotoProperties, DefaultsAndNoTextForm) {
  uPhotoProperties p;
  EXPECT_EQ(p.mCropX0, 0);
  EXPECT_EQ(p.mCropY1, 0);
  EXPECT_EQ(p.mCropAspect, 0);
  EXPECT_EQ(p.mCropShape, uCropShape4x6);
  EXPECT_EQ(p.mPrintOrient, uPrintOrientLandscape);
  EXPECT_EQ(p.mRotation, uRotationNone);
  EXPECT_EQ(p.mAlbumName, nullptr);
  EXPECT_EQ(p.mTitle, nullptr);
  EXPECT_EQ(p.mBackPrint1, nullptr);
  EXPECT_EQ(p.mBackPrint2, nullptr);
  // A fresh object has no crop box and no texts, so there is nothing to write and ToString returns
  // null instead of an empty string.
  EXPECT_EQ(p.ToString(), nullptr);

  // Shape and orientation alone are not recorded, nor are empty texts.
  p.mCropShape = uCropShapeFree;
  p.mPrintOrient = uPrintOrientPortrait;
  p.SetTitle("");
  // Reading an empty value stores an empty string, not null, unlike SetTitle(""); ToString must
  // still treat it as absent.
  Read(p, "album=");
  ASSERT_NE(p.mAlbumName, nullptr);
  EXPECT_STREQ(p.mAlbumName, "");
  EXPECT_EQ(p.ToString(), nullptr);
}

// Each setter keeps its own copy of the text, and both null and "" clear the field to null.
TEST(PhotoProperties, Setters) {
  uPhotoProperties p;
  p.SetTitle("t");
  p.SetAlbumName("a");
  p.SetBackPrint("1", "2");
  EXPECT_STREQ(p.mTitle, "t");
  EXPECT_STREQ(p.mAlbumName, "a");
  EXPECT_STREQ(p.mBackPrint1, "1");
  EXPECT_STREQ(p.mBackPrint2, "2");
  p.SetTitle("");
  p.SetAlbumName(nullptr);
  p.SetBackPrint(nullptr, "");
  EXPECT_EQ(p.mTitle, nullptr);
  EXPECT_EQ(p.mAlbumName, nullptr);
  EXPECT_EQ(p.mBackPrint1, nullptr);
  EXPECT_EQ(p.mBackPrint2, nullptr);
}

TEST(PhotoProperties, CopyAndAssignOwnTheirStrings) {
  uPhotoProperties a;
  a.mCropX0 = 0.1f;
  a.mCropY0 = 0.2f;
  a.mCropX1 = 0.3f;
  a.mCropY1 = 0.4f;
  a.mCropAspect = 1.5f;
  a.mCropShape = uCropShape8x10;
  a.mPrintOrient = uPrintOrientPortrait;
  a.mRotation = uRotationLeft;
  a.SetAlbumName("album");
  a.SetTitle("title");
  a.SetBackPrint("one", nullptr);
  Read(a, "line2=");  // an empty string is copied as null

  // The copy must own separate buffers, checked by comparing pointers, so destroying either object
  // cannot free the other's strings.
  uPhotoProperties b(a);
  EXPECT_EQ(b.mCropX0, 0.1f);
  EXPECT_EQ(b.mCropY0, 0.2f);
  EXPECT_EQ(b.mCropX1, 0.3f);
  EXPECT_EQ(b.mCropY1, 0.4f);
  EXPECT_EQ(b.mCropAspect, 1.5f);
  EXPECT_EQ(b.mCropShape, uCropShape8x10);
  EXPECT_EQ(b.mPrintOrient, uPrintOrientPortrait);
  EXPECT_EQ(b.mRotation, uRotationLeft);
  EXPECT_STREQ(b.mAlbumName, "album");
  EXPECT_NE(b.mAlbumName, a.mAlbumName);
  EXPECT_STREQ(b.mTitle, "title");
  EXPECT_NE(b.mTitle, a.mTitle);
  EXPECT_STREQ(b.mBackPrint1, "one");
  EXPECT_EQ(b.mBackPrint2, nullptr);

  uPhotoProperties c;
  c.SetTitle("old");
  c.SetBackPrint("x", "y");
  // Assignment over an object that already holds strings must release them and copy the source's,
  // including turning a set mBackPrint2 back to null.
  c = a;
  EXPECT_EQ(c.mCropAspect, 1.5f);
  EXPECT_EQ(c.mRotation, uRotationLeft);
  EXPECT_STREQ(c.mTitle, "title");
  EXPECT_NE(c.mTitle, a.mTitle);
  EXPECT_STREQ(c.mBackPrint1, "one");
  EXPECT_EQ(c.mBackPrint2, nullptr);

  uPhotoProperties& self = c;
  // Assigning an object to itself must leave its strings and numbers intact, which rules out
  // freeing the old strings before copying.
  c = self;
  EXPECT_STREQ(c.mTitle, "title");
  EXPECT_STREQ(c.mAlbumName, "album");
  EXPECT_EQ(c.mCropX1, 0.3f);
}

TEST(PhotoProperties, EnumerationNames) {
  const char* shapes[] = {"4x6", "5x7", "8x10", "square", "whole", "art", "free", "locked"};
  // The names map to the enum values in declaration order, 0 to 7 for shapes and 0 to 3 for
  // rotations, so each index doubles as the expected value.
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(uPhotoProperties::CropShapeToString((uCropShape)i), shapes[i]);
    EXPECT_EQ(uPhotoProperties::StringToCropShape(shapes[i]), i);
  }
  const char* rotations[] = {"none", "right", "180", "left"};
  for (int i = 0; i < 4; i++) {
    EXPECT_STREQ(uPhotoProperties::RotationToString((uRotation)i), rotations[i]);
    EXPECT_EQ(uPhotoProperties::StringToRotation(rotations[i]), i);
  }
  EXPECT_STREQ(uPhotoProperties::PrintOrientToString(uPrintOrientLandscape), "landscape");
  EXPECT_STREQ(uPhotoProperties::PrintOrientToString(uPrintOrientPortrait), "portrait");

  // Out of range gives the name of value 0; unknown names give value 0.
  EXPECT_STREQ(uPhotoProperties::CropShapeToString((uCropShape)9), "4x6");
  EXPECT_STREQ(uPhotoProperties::CropShapeToString((uCropShape)-1), "4x6");
  EXPECT_STREQ(uPhotoProperties::RotationToString((uRotation)-1), "none");
  EXPECT_STREQ(uPhotoProperties::RotationToString((uRotation)4), "none");
  EXPECT_STREQ(uPhotoProperties::PrintOrientToString((uPrintOrient)2), "landscape");
  // Name lookup ignores case but needs the whole word: "Portrait" matches, while "portraits" and
  // "90" fall back to value 0.
  EXPECT_EQ(uPhotoProperties::StringToCropShape("SQUARE"), uCropShapeSquare);
  EXPECT_EQ(uPhotoProperties::StringToCropShape("oval"), uCropShape4x6);
  EXPECT_EQ(uPhotoProperties::StringToCropShape(""), uCropShape4x6);
  EXPECT_EQ(uPhotoProperties::StringToCropShape(nullptr), uCropShape4x6);
  EXPECT_EQ(uPhotoProperties::StringToPrintOrient("Portrait"), uPrintOrientPortrait);
  EXPECT_EQ(uPhotoProperties::StringToPrintOrient("portraits"), uPrintOrientLandscape);
  EXPECT_EQ(uPhotoProperties::StringToRotation("LEFT"), uRotationLeft);
  EXPECT_EQ(uPhotoProperties::StringToRotation("90"), uRotationNone);
}

TEST(PhotoProperties, RotatedAspectRatio) {
  uPhotoProperties p;
  p.mCropAspect = 1.5f;
  const float expected[] = {1.5f, 1 / 1.5f, 1.5f, 1 / 1.5f};
  // Quarter turns swap width and height, so 1.5 becomes 1/1.5, about 0.667, for right and left,
  // while none and 180 keep 1.5.
  for (int r = 0; r < 4; r++) {
    p.mRotation = (uRotation)r;
    EXPECT_FLOAT_EQ(p.GetRotatedCropAspectRatio(), expected[r]) << "rotation " << r;
  }
  // Without a crop box there is nothing to invert.
  p.mCropAspect = 0;
  p.mRotation = uRotationRight;
  // An aspect of 0 means there is no crop box, and 0 is returned rather than inverted.
  EXPECT_EQ(p.GetRotatedCropAspectRatio(), 0);
}

TEST(PhotoProperties, RotatedCropBoxTable) {
  // Stored box (X0,Y0,X1,Y1) = (0.1,0.2,0.6,0.9).
  struct {
    uRotation rotation;
    float x0, y0, x1, y1;
  } cases[] = {
      {uRotationNone, 0.1f, 0.2f, 0.6f, 0.9f},
      {uRotationRight, 0.2f, 1 - 0.6f, 0.9f, 1 - 0.1f},
      {uRotation180, 1 - 0.6f, 1 - 0.9f, 1 - 0.1f, 1 - 0.2f},
      {uRotationLeft, 1 - 0.9f, 0.1f, 1 - 0.2f, 0.6f},
  };
  // For a right turn the box (0.1,0.2,0.6,0.9) maps to (y0, 1-x1, y1, 1-x0) = (0.2, 0.4, 0.9,
  // 0.9); the other rows follow the same pattern of swapping axes and mirroring.
  for (const auto& c : cases) {
    uPhotoProperties p;
    p.mCropX0 = 0.1f;
    p.mCropY0 = 0.2f;
    p.mCropX1 = 0.6f;
    p.mCropY1 = 0.9f;
    p.mCropAspect = 1.25f;
    p.mCropShape = uCropShape5x7;
    p.mPrintOrient = uPrintOrientPortrait;
    p.mRotation = c.rotation;
    float x0, y0, x1, y1;
    p.GetRotatedCropBox(&x0, &y0, &x1, &y1);
    EXPECT_FLOAT_EQ(x0, c.x0) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(y0, c.y0) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(x1, c.x1) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(y1, c.y1) << "rotation " << c.rotation;

    // The inverse gives the stored box back and leaves the rest alone.
    uPhotoProperties q;
    q.mRotation = c.rotation;
    q.mCropAspect = 2;
    // SetRotatedCropBox writes only the four edges; aspect, shape and orientation keep the values
    // q started with.
    q.SetRotatedCropBox(c.x0, c.y0, c.x1, c.y1);
    EXPECT_FLOAT_EQ(q.mCropX0, 0.1f) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(q.mCropY0, 0.2f) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(q.mCropX1, 0.6f) << "rotation " << c.rotation;
    EXPECT_FLOAT_EQ(q.mCropY1, 0.9f) << "rotation " << c.rotation;
    EXPECT_EQ(q.mCropAspect, 2);
    EXPECT_EQ(q.mCropShape, uCropShape4x6);
    EXPECT_EQ(q.mPrintOrient, uPrintOrientLandscape);

    // Set then Get with the same rotation returns the box given.
    q.SetRotatedCropBox(0.05f, 0.15f, 0.55f, 0.75f);
    q.GetRotatedCropBox(&x0, &y0, &x1, &y1);
    EXPECT_FLOAT_EQ(x0, 0.05f);
    EXPECT_FLOAT_EQ(y0, 0.15f);
    EXPECT_FLOAT_EQ(x1, 0.55f);
    EXPECT_FLOAT_EQ(y1, 0.75f);
  }
}

TEST(PhotoProperties, RotatedCropBoxWithoutBoxOrWithBadRotation) {
  uPhotoProperties p;
  p.mCropX0 = 0.3f;
  p.mCropY0 = 0.3f;
  p.mCropX1 = 0.7f;
  p.mCropY1 = 0.7f;
  // mCropAspect stays 0 here, so there is no box and all four outputs are set to 0, whatever the
  // stored edges hold.
  p.mRotation = uRotationRight;
  float x0 = 9, y0 = 9, x1 = 9, y1 = 9;
  p.GetRotatedCropBox(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 0);

  p.mCropAspect = 1;
  // With a rotation outside 0 to 3, Get leaves the outputs as they were (still 9) and Set stores
  // the edges unturned.
  p.mRotation = (uRotation)7;
  x0 = y0 = x1 = y1 = 9;
  p.GetRotatedCropBox(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, 9);
  EXPECT_EQ(y1, 9);
  p.SetRotatedCropBox(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(p.mCropX0, 0.1f);
  EXPECT_EQ(p.mCropY1, 0.4f);
}

TEST(PhotoProperties, ToStringForms) {
  uPhotoProperties full;
  full.mCropX0 = 0.1f;
  full.mCropY0 = 0.2f;
  full.mCropX1 = 0.9f;
  full.mCropY1 = 0.8f;
  full.mCropAspect = 1.5f;
  full.mRotation = uRotationRight;
  full.SetAlbumName("Trip");
  full.SetTitle("A;B");
  // Items appear in a fixed order: box, shape, orient, rotation, album, title; the ';' inside the
  // title is written doubled.
  EXPECT_EQ(ToText(full),
            "box=0.1,0.2,0.9,0.8,1.5;shape=4x6;orient=landscape;rotation=right;album=Trip;"
            "title=A;;B");

  uPhotoProperties rot;
  rot.mRotation = uRotation180;
  // Without a crop box only the non-default rotation is written; shape and orientation are left
  // out.
  EXPECT_EQ(ToText(rot), "rotation=180");

  uPhotoProperties title;
  title.SetTitle("x;y");
  EXPECT_EQ(ToText(title), "title=x;;y");

  uPhotoProperties lines;
  // ";" becomes ";;" and "b;;" becomes "b;;;;", so each value is followed directly by its single
  // separating ';'.
  lines.SetBackPrint(";", "b;;");
  EXPECT_EQ(ToText(lines), "line1=;;;line2=b;;;;");

  uPhotoProperties freeBox;
  freeBox.mCropX1 = 1;
  freeBox.mCropY1 = 1;
  freeBox.mCropAspect = 1.5f;
  freeBox.mCropShape = uCropShapeFree;
  std::string t = ToText(freeBox);
  // The prefix and fragment checks come before the exact match so a failure shows which part of
  // the text went wrong.
  EXPECT_EQ(t.rfind("box=", 0), 0u) << t;
  EXPECT_NE(t.find("shape=free;orient=landscape"), std::string::npos) << t;
  EXPECT_EQ(t, "box=0,0,1,1,1.5;shape=free;orient=landscape");
}

TEST(PhotoProperties, FromStringItems) {
  struct {
    const char* text;
    uCropShape shape;
    uPrintOrient orient;
    uRotation rotation;
    const char* title;
    const char* album;
  } cases[] = {
      {"shape=SQUARE", uCropShapeSquare, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {"shape=oval", uCropShape4x6, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {"orient=landscape;rotation=180", uCropShape8x10, uPrintOrientLandscape, uRotation180, "T",
       nullptr},
      {"rotation=sideways", uCropShape8x10, uPrintOrientPortrait, uRotationNone, "T", nullptr},
      {"title=a;;b;album=c", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "a;b", "c"},
      {"album=c;title=a;;b", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "a;b", "c"},
      {"title=;", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "", nullptr},
      {"title=", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "", nullptr},
      {"title=x;;", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "x;", nullptr},
      {"title=x;", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "x", nullptr},
      {"title=1;title=2", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "2", nullptr},
      // Keys are case sensitive; unknown and empty items are skipped.
      {"Title=x;SHAPE=art;;;foo=bar;album=z", uCropShape8x10, uPrintOrientPortrait, uRotationLeft,
       "T", "z"},
      {";;;", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {";shape=art", uCropShapeArt, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {"shape=", uCropShape4x6, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {"shape", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
      {"=", uCropShape8x10, uPrintOrientPortrait, uRotationLeft, "T", nullptr},
  };
  // Every case starts from shape 8x10, portrait, left and title "T", so a field that keeps one of
  // these shows that its item was skipped or absent.
  for (const auto& c : cases) {
    uPhotoProperties p;
    p.mCropShape = uCropShape8x10;
    p.mPrintOrient = uPrintOrientPortrait;
    p.mRotation = uRotationLeft;
    p.SetTitle("T");
    Read(p, c.text);
    EXPECT_EQ(p.mCropShape, c.shape) << c.text;
    EXPECT_EQ(p.mPrintOrient, c.orient) << c.text;
    EXPECT_EQ(p.mRotation, c.rotation) << c.text;
    EXPECT_EQ(Str(p.mTitle), Str(c.title)) << c.text;
    EXPECT_EQ(Str(p.mAlbumName), Str(c.album)) << c.text;
  }
}

TEST(PhotoProperties, FromStringBox) {
  struct {
    const char* text;
    bool set;
  } cases[] = {
      {"box=0.1,0.2,0.3,0.4,1.25", true},
      {"box=0.1,0.2,0.3,0.4,1.25;shape=art", true},
      {"Box=1,2,3,4,5", false},
      {"box=1,2,3", false},
      {"box=1,2,3;4,5", false},
      {"box=", false},
      {"box=a,b,c,d,e", false},
      // A damaged file: numbers that are no numbers, and a negative aspect, change nothing.
      {"box=nan,0.2,0.3,0.4,1.25", false},
      {"box=0.1,0.2,inf,0.4,1.25", false},
      {"box=0.1,0.2,0.3,0.4,-1", false},
      {"box=0.1,0.2,0.3,0.4,infinity", false},
  };
  // X0 starts at 0.5 and aspect at 7, so a rejected box is visible as these values surviving; the
  // box items are taken whole or not at all.
  for (const auto& c : cases) {
    uPhotoProperties p;
    p.mCropX0 = 0.5f;
    p.mCropAspect = 7;
    Read(p, c.text);
    if (c.set) {
      EXPECT_FLOAT_EQ(p.mCropX0, 0.1f) << c.text;
      EXPECT_FLOAT_EQ(p.mCropY0, 0.2f) << c.text;
      EXPECT_FLOAT_EQ(p.mCropX1, 0.3f) << c.text;
      EXPECT_FLOAT_EQ(p.mCropY1, 0.4f) << c.text;
      EXPECT_FLOAT_EQ(p.mCropAspect, 1.25f) << c.text;
    } else {
      EXPECT_EQ(p.mCropX0, 0.5f) << c.text;
      EXPECT_EQ(p.mCropY0, 0) << c.text;
      EXPECT_EQ(p.mCropAspect, 7) << c.text;
    }
  }
  // Edges lie within the picture: wild ones are brought to its border.
  uPhotoProperties p;
  // Edges are clamped to the range 0 to 1: -0.5 and -1e-8 become 0, while 1e30 and 2 become 1; the
  // aspect is kept as given.
  Read(p, "box=-0.5,1e30,2,-1e-8,1.5");
  EXPECT_EQ(p.mCropX0, 0);
  EXPECT_EQ(p.mCropY0, 1);
  EXPECT_EQ(p.mCropX1, 1);
  EXPECT_EQ(p.mCropY1, 0);
  EXPECT_FLOAT_EQ(p.mCropAspect, 1.5f);
}

TEST(PhotoProperties, FromStringNullOrEmptyChangesNothing) {
  uPhotoProperties p;
  p.SetTitle("keep");
  // A null pointer and an empty string are both valid input and leave every field unchanged.
  p.FromString(nullptr);
  char empty[] = "";
  p.FromString(empty);
  EXPECT_STREQ(p.mTitle, "keep");
}

TEST(PhotoProperties, FromStringLeavesTextIntact) {
  char text[] = "shape=art;orient=portrait;title=a;;b";
  uPhotoProperties p;
  p.FromString(text);
  // FromString may only read its buffer; the text must read the same afterwards.
  EXPECT_STREQ(text, "shape=art;orient=portrait;title=a;;b");
}

TEST(PhotoProperties, RoundTrip) {
  uPhotoProperties a;
  a.mCropX0 = 0.123456789f;
  a.mCropY0 = 0.25f;
  a.mCropX1 = 0.987654321f;
  a.mCropY1 = 0.75f;
  a.mCropAspect = 1.41421356f;
  a.mCropShape = uCropShapeLocked;
  a.mPrintOrient = uPrintOrientPortrait;
  a.mRotation = uRotationLeft;
  a.SetAlbumName("Holiday; 2024");
  // Leading and trailing ';', an '=' and multi-byte UTF-8 bytes in values must all survive writing
  // and reading back.
  a.SetTitle(";;lead");
  a.SetBackPrint("trail;", "caf\xc3\xa9 = ok");
  char* text = a.ToString();
  ASSERT_NE(text, nullptr);
  uPhotoProperties b;
  b.FromString(text);
  delete[] text;
  // X edges get a tolerance because ToString's number form may round them; Y edges of 0.25 and
  // 0.75 must come back exactly.
  EXPECT_NEAR(b.mCropX0, a.mCropX0, 1e-6);
  EXPECT_NEAR(b.mCropX1, a.mCropX1, 1e-6);
  EXPECT_EQ(b.mCropY0, a.mCropY0);
  EXPECT_EQ(b.mCropY1, a.mCropY1);
  EXPECT_NEAR(b.mCropAspect, a.mCropAspect, 1e-5);
  EXPECT_EQ(b.mCropShape, a.mCropShape);
  EXPECT_EQ(b.mPrintOrient, a.mPrintOrient);
  EXPECT_EQ(b.mRotation, a.mRotation);
  EXPECT_STREQ(b.mAlbumName, a.mAlbumName);
  EXPECT_STREQ(b.mTitle, a.mTitle);
  EXPECT_STREQ(b.mBackPrint1, a.mBackPrint1);
  EXPECT_STREQ(b.mBackPrint2, a.mBackPrint2);

  // Without a crop box, shape and orientation are not carried.
  uPhotoProperties c;
  c.mCropShape = uCropShapeArt;
  c.mPrintOrient = uPrintOrientPortrait;
  c.mRotation = uRotationRight;
  uPhotoProperties d;
  text = c.ToString();
  d.FromString(text);
  delete[] text;
  EXPECT_EQ(d.mRotation, uRotationRight);
  // Shape and orientation were not written, so d keeps its defaults of 4x6 and landscape, while
  // the rotation comes through.
  EXPECT_EQ(d.mCropShape, uCropShape4x6);
  EXPECT_EQ(d.mPrintOrient, uPrintOrientLandscape);
}

TEST(PhotoProperties, LongTextIsCutWithoutSwallowingTheNextItem) {
  // "title=" plus the value: 493 value bytes fit; the cut falls in the middle of a ";;" pair.
  std::string title(492, 'x');
  // Quoted, the title is 492 'x' followed by ";;tail"; the 493-byte limit keeps the first ';' of
  // the pair, and the reader must not treat it as escaping the ';' that starts "line1=".
  title += ";tail";
  uPhotoProperties a;
  a.SetTitle(title.c_str());
  a.SetBackPrint("after", nullptr);
  std::string text = ToText(a);
  uPhotoProperties b;
  Read(b, text);
  EXPECT_EQ(Str(b.mTitle), std::string(492, 'x'));
  EXPECT_STREQ(b.mBackPrint1, "after");

  // Plain long texts are cut at 499 bytes per piece.
  uPhotoProperties c;
  c.SetAlbumName(std::string(1000, 'a').c_str());
  c.SetTitle("t");
  // "album=" is 6 bytes, and 6 + 493 makes the 499-byte limit for the whole item; the next item
  // follows unharmed.
  text = ToText(c);
  EXPECT_EQ(text, "album=" + std::string(493, 'a') + ";title=t");
}

TEST(PhotoProperties, Quote) {
  EXPECT_EQ(Take(uPhotoProperties::Quote("")), "");
  EXPECT_EQ(Take(uPhotoProperties::Quote("abc")), "abc");
  EXPECT_EQ(Take(uPhotoProperties::Quote(";")), ";;");
  // Each ';' is doubled: "a;;b;" becomes "a;;;;b;;".
  EXPECT_EQ(Take(uPhotoProperties::Quote("a;;b;")), "a;;;;b;;");
}

TEST(PhotoProperties, Unquote) {
  struct {
    const char* text;
    const char* value;
    const char* rest;
  } cases[] = {
      {"", "", ""},   {"abc", "abc", ""}, {"a;;b;c", "a;b", ";c"}, {";;", ";", ""},
      {";", "", ";"}, {";;;", ";", ";"},  {";;;;x", ";;x", ""},    {"x;;;y", "x;", ";y"},
  };
  // Unquote reads up to a single ';' or the end, turning each ";;" into ';', and leaves the cursor
  // on the unpaired ';'; for example "x;;;y" gives "x;" and leaves ";y".
  for (const auto& c : cases) {
    // An exact-size heap copy lets the address sanitizer catch a read past the end.
    size_t n = strlen(c.text);
    char* text = new char[n + 1];
    memcpy(text, c.text, n + 1);
    char* cursor = text;
    char* value = uPhotoProperties::Unquote(&cursor);
    ASSERT_NE(value, nullptr) << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
    delete[] value;
    delete[] text;
  }
}

TEST(PhotoProperties, MalformedTextsStayInBounds) {
  const char* texts[] = {"title", "title=", "title=;",  "box=1,",    "box=1,2,3,4,",   "shape=;",
                         "a;",    ";",      "line2=;;", "album=;;;", "rotation=right;"};
  // There are no assertions in this loop: each text is read from an exact-size heap buffer, so
  // only a read past its end, caught by the sanitizer, would fail the test.
  for (const char* t : texts) {
    size_t n = strlen(t);
    char* text = new char[n + 1];
    memcpy(text, t, n + 1);
    uPhotoProperties p;
    p.FromString(text);
    delete[] text;
  }
  uPhotoProperties p;
  Read(p, "line2=;;");
  // "line2=;;" holds one escaped ';' and nothing after it.
  EXPECT_STREQ(p.mBackPrint2, ";");
  Read(p, "rotation=right;");
  EXPECT_EQ(p.mRotation, uRotationRight);
}

TEST(PhotoProperties, NumbersIgnoreTheLocale) {
  // setlocale's returned string may be overwritten by later calls, so it is copied into a
  // std::string before the locale changes.
  const char* saved = setlocale(LC_NUMERIC, nullptr);
  std::string old = saved ? saved : "C";
  const char* comma[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"};
  bool set = false;
  for (const char* l : comma)
    if (setlocale(LC_NUMERIC, l)) {
      set = true;
      break;
    }
  // Most build machines carry only the C locale: compile a German one privately.
  testsupport::TempDir dir;
  // localedef builds the German definition in the temporary directory, and LOCPATH points
  // setlocale there only for the duration of this one call.
  if (!set && testsupport::Run("localedef -i de_DE -f UTF-8 " +
                               testsupport::ShellQuote(dir.File("de_DE.UTF-8")) +
                               " >/dev/null 2>&1") == 0) {
    setenv("LOCPATH", dir.path().c_str(), 1);
    set = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
  }
  // When no locale with a decimal comma can be set, the test is skipped rather than passed, since
  // it would then prove nothing.
  if (!set) GTEST_SKIP() << "no locale with a decimal comma available";
  char probe[16];
  snprintf(probe, sizeof probe, "%g", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale is really in force
  uPhotoProperties a;
  a.mCropX0 = 0.5f;
  a.mCropX1 = 0.75f;
  a.mCropY1 = 1;
  a.mCropAspect = 1.5f;
  std::string text = ToText(a);
  uPhotoProperties b;
  Read(b, text);
  // The saved locale is restored before the checks so that later tests in the same process run in
  // it.
  setlocale(LC_NUMERIC, old.c_str());
  // Even with the comma locale active, the text must use '.' and FromString must parse it, or a
  // file written under one locale would misread under another.
  EXPECT_EQ(text, "box=0.5,0,0.75,1,1.5;shape=4x6;orient=landscape");
  EXPECT_EQ(b.mCropX1, 0.75f);
  EXPECT_EQ(b.mCropAspect, 1.5f);
}

}  // namespace
