/*
 * Tests the photo commands of the main window: numbering renames, rotation, the title and
 * back-print dialog, picture-information dialogs, save-as, and what deleting the application does
 * to dialogs still open. CommandsTest adds helpers that drive each dialog through its widgets.
 * Rename fills in and confirms the rename dialog, OpenTitleDialog returns the dialog
 * DoSetPictureInfo opened, and SaveAs goes through the chooser until mSaveAsStep settles. Images
 * are made with ImageMagick, and results are checked on disk, in the trays, in the upload queue,
 * in the state file and among the open dialogs.
 */
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "dialogs/uPictureInfoDialog.h"
#include "dialogs/uRenameDialog.h"
#include "dialogs/uSetPictureInfoDialog.h"
#include "image/uImage.h"
#include "tests/app/CommandsTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"
#include "viewer/uImageViewer.h"

namespace {

using commandstest::AppWindowTest;

// Item-factory action of the Save As menu entry, passed to Sensitive to learn whether the entry is
// enabled.
enum { kSaveAsAction = 16 };

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Width x height of an image file, as ImageMagick reads it.
std::string Dimensions(const std::string& path) {
  std::string out;
  // "2>&1" puts any identify error into the compared text instead of leaving it empty. A 64 by 48
  // image gives "64x48".
  testsupport::Run("identify -format %wx%h " + testsupport::ShellQuote(path) + " 2>&1", &out);
  return out;
}

// The one dialog whose text holds `needle`, or null.
GtkWidget* Dialog(const std::string& needle) {
  // Null when no dialog matches or when several do, so a duplicated message also fails the check.
  std::vector<GtkWidget*> found = apptest::DialogsWithText(needle);
  return found.size() == 1 ? found[0] : nullptr;
}

// A JPEG with an Exif block that names the camera "TestCam".
void MakeJPEGWithExif(const std::string& path) {
  testsupport::MakeImage(path, "-size 64x48 xc:teal");
  std::string jpeg = testsupport::ReadFile(path);
  ASSERT_GT(jpeg.size(), 4u);
  // Little-endian TIFF header, one IFD entry: Make (0x010f), ASCII, 8 bytes at offset 26.
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\x00", 2);
  tiff += std::string("\x0f\x01\x02\x00\x08\x00\x00\x00\x1a\x00\x00\x00", 12);
  tiff += std::string("\0\0\0\0", 4);
  tiff += std::string("TestCam\0", 8);
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two length bytes but not its marker, hence the extra 2.
  size_t length = payload.size() + 2;
  std::string app1 = std::string("\xff\xe1", 2) + (char)(length >> 8) + (char)(length & 0xff);
  // After the JFIF marker, where cameras put it.
  size_t at = 2;
  // By default the segment goes right after the two-byte start marker. When an APP0 segment comes
  // next, at moves past it: 4 bytes of start and APP0 markers plus its stored length, which
  // already counts its length field. A stored length of 16 gives 20.
  if ((unsigned char)jpeg[2] == 0xff && (unsigned char)jpeg[3] == 0xe0)
    at = 4 + (((unsigned char)jpeg[4] << 8) | (unsigned char)jpeg[5]);
  jpeg.insert(at, app1 + payload);
  testsupport::WriteFile(path, jpeg);
}

class CommandsTest : public AppWindowTest {
 protected:
  // Opens the rename dialog and confirms it with the two texts.
  void Rename(const char* base, const char* offset) {
    // DoRename pushes its dialog onto the front of mCommandDialogs, which is why the head of that
    // list is taken. Pumping afterwards lets the rename and the folder re-read run.
    mApp->DoRename();
    ASSERT_NE(mApp->mCommandDialogs, nullptr);
    uRenameDialog* d = (uRenameDialog*)mApp->mCommandDialogs->data;
    ASSERT_NE(d->mWindow, nullptr);
    gtk_entry_set_text(GTK_ENTRY(d->mBaseEntry), base);
    gtk_entry_set_text(GTK_ENTRY(d->mOffsetEntry), offset);
    gtk_button_clicked(GTK_BUTTON(d->mOKButton));
    testsupport::PumpEvents();
  }

  // Gives the same properties to both the thumbnail and the upload record, replacing the record's
  // old copy, so the two start out agreeing.
  void GiveProperties(uUploadData* d, const uPhotoProperties& p) {
    d->mPhoto->SetProperties(&p);
    delete d->mProperties;
    d->mProperties = new uPhotoProperties(p);
  }

  // The picture-title dialog DoSetPictureInfo opened.
  uSetPictureInfoDialog* OpenTitleDialog() {
    mApp->DoSetPictureInfo();
    if (!mApp->mCommandDialogs) return nullptr;
    return (uSetPictureInfoDialog*)mApp->mCommandDialogs->data;
  }

  // Selects `source` in the browser tray (a finished save reads the directory again),
  // starts a save-as and chooses `name` in the chooser.
  void SaveAs(const std::string& source, const std::string& name) {
    // A finished save re-reads the folder and replaces its photos. Selecting before the re-read is
    // complete could pick photos that are about to go.
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      uPhotoTray* t = mApp->mPhotoTray;
      return Find(t, Path(source)) && t->mLoadedCount == t->mPhotoCount;
    }));
    Select(mApp->mPhotoTray, {source});
    mApp->DoSaveAs();
    ASSERT_NE(mApp->mSaveAsSelector, nullptr);
    ASSERT_EQ(mApp->mSaveAsStep, 1);
    GtkFileSelection* fs = GTK_FILE_SELECTION(mApp->mSaveAsSelector);
    gtk_file_selection_set_filename(fs, name.c_str());
    gtk_button_clicked(GTK_BUTTON(fs->ok_button));
    // Until written (0), or a question or message is open.
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      return mApp->mSaveAsStep == 0 || mApp->mSaveAsStep == 2 || mApp->mSaveAsStep == 3;
    }));
    testsupport::PumpEvents();
  }
};

// ---------------------------------------------------------------------------------------
// Renaming

TEST_F(CommandsTest, RenameNumbersFilesWithExtensionsAndEverythingFollows) {
  testsupport::MakeImage(Path("a.JPG"), "-size 64x48 xc:red");
  testsupport::MakeImage(Path("c.jpeg"), "-size 64x48 xc:green");
  testsupport::MakeImage(Path("x.jpg"), "-size 64x48 xc:blue");
  // A photo without an extension (the tray lists it only when added by hand).
  testsupport::MakeImage(mHome.File("b.jpg"), "-size 64x48 xc:gray");
  // The extensionless copy lives outside the folder listing as a.jpg did; only a hand-added photo
  // named "b" gets into the tray.
  testsupport::WriteFile(Path("b"), testsupport::ReadFile(mHome.File("b.jpg")));
  Build(3);
  ASSERT_NE(mApp->mPhotoTray->Add(Path("b").c_str()), nullptr);
  testsupport::PumpEvents(20);

  // a.JPG is queued and has its information dialog open; c.jpeg has a viewer.
  uUploadData* queued = Queue("a.JPG");
  Select(mApp->mPhotoTray, {"a.JPG"});
  mApp->DoPictureInfo();
  Select(mApp->mPhotoTray, {"c.jpeg"});
  mApp->DoViewImage();
  ASSERT_EQ(g_list_length(mApp->mImageViewers), 1u);

  Select(mApp->mPhotoTray, {"a.JPG", "b", "c.jpeg"});
  // The offset "08" sets two digits and a start of 8. "b" has no extension and keeps its name
  // without using a number, so c.jpeg takes 09 and nothing becomes trip10.
  Rename("trip", "08");

  EXPECT_TRUE(Exists(Path("trip08.JPG")));
  EXPECT_TRUE(Exists(Path("trip09.jpeg")));
  EXPECT_TRUE(Exists(Path("b")));
  EXPECT_FALSE(Exists(Path("a.JPG")));
  EXPECT_FALSE(Exists(Path("c.jpeg")));
  EXPECT_FALSE(Exists(Path("trip10.jpeg")));

  // The queue, its tray and the state file.
  EXPECT_EQ(mApp->FindUpload(Path("a.JPG").c_str()), nullptr);
  EXPECT_EQ(mApp->FindUpload(Path("trip08.JPG").c_str()), queued);
  EXPECT_NE(Find(mApp->mUploadTray, Path("trip08.JPG")), nullptr);
  EXPECT_NE(StateFile().find("trip08.JPG"), std::string::npos);
  // The viewer and its Window-menu item.
  uUploaderApp::ViewerEntry* v = mApp->FindOpenImageViewer(Path("trip09.jpeg").c_str());
  ASSERT_NE(v, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(mApp->mWindowMenu));
  ASSERT_EQ(g_list_length(items), 3u);
  GtkWidget* item = (GtkWidget*)g_list_nth_data(items, 2);
  g_list_free(items);
  EXPECT_EQ(item, v->mMenuItem);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(GTK_BIN(item)->child)), "trip09.jpeg");
  // Its menu item still raises it.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  // The information dialog.
  uUploaderApp::PictureInfoEntry* info = mApp->FindOpenPictureInfo(Path("trip08.JPG").c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(mApp->FindOpenPictureInfo(Path("a.JPG").c_str()), nullptr);
  // The directory was read again.
  WaitLoaded(3);
  EXPECT_NE(Find(mApp->mPhotoTray, Path("trip08.JPG")), nullptr);
  EXPECT_NE(Find(mApp->mPhotoTray, Path("trip09.jpeg")), nullptr);
}

// Selections made by clicking, as the user makes them; each photo has its own width, so
// that a name tells which photo it went to.
TEST_F(CommandsTest, RenameNumbersInTheOrderTheTrayShows) {
  for (int i = 1; i <= 5; i++)
    testsupport::MakeImage(Path("p" + std::to_string(i) + ".jpg"),
                           "-size " + std::to_string(10 + i) + "x10 xc:red");
  Build(5);
  auto width = [&](const std::string& name) { return Dimensions(Path(name)); };

  // p3 is 13 pixels wide and p4 is 14, so the widths of r001 and r002 show which photo got which
  // number.
  ClickPhoto(mApp->mPhotoTray, "p3.jpg");
  ClickPhoto(mApp->mPhotoTray, "p4.jpg", GDK_CONTROL_MASK);
  ASSERT_EQ(g_list_length(mApp->mSelection), 2u);
  Rename("r", "001");
  WaitLoaded(5);
  EXPECT_EQ(width("r001.jpg"), "13x10");
  EXPECT_EQ(width("r002.jpg"), "14x10");

  // A Shift range, clicked from its first photo to its last (tray: p1 p2 p5 r001 r002).
  ClickPhoto(mApp->mPhotoTray, "p1.jpg");
  ClickPhoto(mApp->mPhotoTray, "r001.jpg", GDK_SHIFT_MASK);
  ASSERT_EQ(g_list_length(mApp->mSelection), 4u);
  Rename("s", "1");
  WaitLoaded(5);
  EXPECT_EQ(width("s1.jpg"), "11x10");
  EXPECT_EQ(width("s2.jpg"), "12x10");
  EXPECT_EQ(width("s3.jpg"), "15x10");
  EXPECT_EQ(width("s4.jpg"), "13x10");

  // ... and from its last to its first (tray: r002 s1 s2 s3 s4).
  ClickPhoto(mApp->mPhotoTray, "s3.jpg");
  ClickPhoto(mApp->mPhotoTray, "r002.jpg", GDK_SHIFT_MASK);
  ASSERT_EQ(g_list_length(mApp->mSelection), 4u);
  Rename("t", "1");
  WaitLoaded(5);
  EXPECT_EQ(width("t1.jpg"), "14x10");
  EXPECT_EQ(width("t2.jpg"), "11x10");
  EXPECT_EQ(width("t3.jpg"), "12x10");
  EXPECT_EQ(width("t4.jpg"), "15x10");
}

// RenamedPath returns null when the file name has no extension, even if the directory name has a
// dot. Only the last extension is kept. digits is a minimum width, so 1000 at three digits still
// takes four. A path with no directory stays without one.
TEST(RenamedPathTest, NumberWidthExtensionAndDirectory) {
  struct Case {
    const char* old;
    const char* base;
    int digits;
    long long number;
    const char* expected;  // null: not renamed
  } cases[] = {
      {"/p/a.JPG", "trip", 2, 8, "/p/trip08.JPG"},
      {"/p/c.jpeg", "trip", 2, 9, "/p/trip09.jpeg"},
      {"/p/b", "trip", 2, 9, nullptr},
      {"/p.d/b", "trip", 2, 9, nullptr},
      {"/p/x.tar.TIF", "n", 3, 999, "/p/n999.TIF"},
      {"/p/x.jpg", "n", 3, 1000, "/p/n1000.jpg"},
      {"/p/x.jpg", "n", 1, 7, "/p/n7.jpg"},
      // The root directory is a directory like any other.
      {"/a.jpg", "trip", 1, 1, "/trip1.jpg"},
      {"a.jpg", "trip", 1, 1, "trip1.jpg"},
  };
  for (const Case& c : cases) {
    char* got = uUploaderApp::RenamedPath(c.old, c.base, c.digits, c.number);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.old;
    else
      EXPECT_EQ(got, nullptr) << c.old;
    delete[] got;
  }
}

TEST_F(CommandsTest, RenameWidthComesFromTheOffsetTyped) {
  for (const char* n : {"p.jpg", "q.jpg", "r.jpg"})
    testsupport::MakeImage(Path(n), "-size 16x16 xc:red");
  Build(3);
  Select(mApp->mPhotoTray, {"p.jpg", "q.jpg", "r.jpg"});
  // "9" sets a width of one digit, so the series grows to n10 and n11 instead of wrapping or
  // padding.
  Rename("n", "9");
  EXPECT_TRUE(Exists(Path("n9.jpg")));
  EXPECT_TRUE(Exists(Path("n10.jpg")));
  EXPECT_TRUE(Exists(Path("n11.jpg")));
}

TEST_F(CommandsTest, RenameWithSelectionInUploadTrayOnlyReadsTheDirectoryAgain) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  Queue("a.jpg");
  Select(mApp->mUploadTray, {"a.jpg"});
  // Rename is not offered there; the command still must not touch the files.
  testsupport::MakeImage(Path("new.jpg"), "-size 64x48 xc:red");
  // With the selection in the upload tray, the command renames nothing but still re-reads the
  // folder, which is how new.jpg reaches the browser tray.
  Rename("trip", "1");
  EXPECT_TRUE(Exists(Path("a.jpg")));
  EXPECT_FALSE(Exists(Path("trip1.jpg")));
  WaitLoaded(2);
  EXPECT_NE(Find(mApp->mPhotoTray, Path("new.jpg")), nullptr);
}

TEST_F(CommandsTest, RenameOntoAnExistingNameDestroysNothingAndStops) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  testsupport::MakeImage(Path("trip1.jpg"), "-size 32x32 xc:blue");
  testsupport::MakeImage(Path("c.jpg"), "-size 20x20 xc:green");
  std::string a = testsupport::ReadFile(Path("a.jpg"));
  std::string taken = testsupport::ReadFile(Path("trip1.jpg"));
  Build(3);
  Select(mApp->mPhotoTray, {"a.jpg", "c.jpg"});
  // trip1.jpg exists, so renaming a.jpg onto it is refused with the system's "File exists" text,
  // and the rest of the series is not attempted.
  Rename("trip", "1");

  EXPECT_EQ(testsupport::ReadFile(Path("a.jpg")), a);
  EXPECT_EQ(testsupport::ReadFile(Path("trip1.jpg")), taken);
  // The series stopped at the failure: c.jpg keeps its name.
  EXPECT_TRUE(Exists(Path("c.jpg")));
  EXPECT_FALSE(Exists(Path("trip2.jpg")));
  std::string message = "Unable to rename file from '" + Path("a.jpg") + "' to '" +
                        Path("trip1.jpg") + "': 'File exists'.";
  EXPECT_NE(Dialog(message), nullptr) << "expected: " << message;
  // The tray's photo keeps its old path after the refused rename.
  EXPECT_EQ(Find(mApp->mPhotoTray, Path("a.jpg"))->mPath, Path("a.jpg"));
}

// A base name with "/" would move the photos to another folder, out of the tray; "." and
// ".." are folders. Such a base is refused before any file is touched.
TEST_F(CommandsTest, RenameRefusesBaseNamesThatLeaveTheFolder) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  mkdir(Path("sub").c_str(), 0700);
  Build(1);
  // Each base must be refused by the same message, with the photo and the folder untouched.
  for (const char* base : {"../mv", "sub/x", "/tmp/x", ".", ".."}) {
    SCOPED_TRACE(base);
    Select(mApp->mPhotoTray, {"a.jpg"});
    Rename(base, "1");
    std::string message = std::string("Can't rename to '") + base +
                          "': a base file name can't contain '/' or be '.' or '..'.";
    GtkWidget* shown = Dialog(message);
    ASSERT_NE(shown, nullptr) << "expected: " << message;
    apptest::CloseByWindowManager(shown);
    testsupport::PumpEvents();
    EXPECT_TRUE(Exists(Path("a.jpg")));
    EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 1);
  }
  // The folder still holds only a.jpg and sub.
  EXPECT_EQ(apptest::DirEntries(mDir.path()).size(), 2u);
  EXPECT_TRUE(apptest::DirEntries(Path("sub")).empty());
  EXPECT_FALSE(Exists(mDir.path() + "/../mv1.jpg"));
}

// ---------------------------------------------------------------------------------------
// Turning

TEST_F(CommandsTest, RotationOfPhotosWithAndWithoutProperties) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  struct Case {
    int initial;  // -1: no properties
    std::vector<uRotation> commands;
    int expected;  // -1: still no properties
  };
  // Each command turns the photo further by its own amount: right then right gives 180, and left
  // then right gives none. uRotationNone given to a photo without properties creates none.
  const Case cases[] = {
      {-1, {uRotationLeft}, uRotationLeft},
      {-1, {uRotationNone}, -1},
      {-1, {uRotation180}, uRotation180},
      {uRotationRight, {uRotation180, uRotation180}, uRotationRight},
      {uRotationRight, {uRotationRight}, uRotation180},
      {uRotationLeft, {uRotationRight}, uRotationNone},
      {uRotationLeft, {uRotationNone}, uRotationNone},
      // A state file may hold any number.
      {-7, {uRotationRight}, uRotation180},
  };
  for (const Case& c : cases) {
    // The photo is queued afresh for each case, and the state file is deleted, so the later search
    // finds only what this case wrote.
    mApp->RemoveUpload(Path("a.jpg").c_str());
    uUploadData* d = Queue("a.jpg");
    ASSERT_NE(d, nullptr);
    if (c.initial != -1) {
      uPhotoProperties p;
      p.mRotation = (uRotation)c.initial;
      GiveProperties(d, p);
    }
    Select(mApp->mUploadTray, {"a.jpg"});
    unlink(mHome.File(".lmupl").c_str());
    for (uRotation r : c.commands) mApp->DoRotate(r);

    uPhotoProperties got;
    int has = d->mPhoto->GetProperties(&got);
    std::string what = "initial " + std::to_string(c.initial);
    if (c.expected == -1) {
      EXPECT_EQ(has, 0) << what;
      EXPECT_EQ(d->mProperties, nullptr) << what;
    } else {
      ASSERT_EQ(has, 1) << what;
      EXPECT_EQ((int)got.mRotation, c.expected) << what;
      ASSERT_NE(d->mProperties, nullptr) << what;
      EXPECT_EQ((int)d->mProperties->mRotation, c.expected) << what;
      if (c.expected == uRotationNone) continue;  // the default is not written
      std::string rotation = "rotation=";
      rotation += uPhotoProperties::RotationToString((uRotation)c.expected);
      EXPECT_NE(StateFile().find(rotation), std::string::npos) << what << ": " << StateFile();
    }
  }
}

TEST_F(CommandsTest, RotatingInTheBrowserKeepsWhatTheQueueKnows) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  // The photo is queued with title "Beach" and turned left before it is rotated from the browser
  // tray.
  uUploadData* d = Queue("a.jpg");
  uPhotoProperties p;
  p.SetTitle("Beach");
  p.mRotation = uRotationLeft;
  GiveProperties(d, p);

  Select(mApp->mPhotoTray, {"a.jpg"});
  // The turn is made from the browser tray. The queue's record, the queue thumbnail and the
  // browser thumbnail must then all agree on uRotationNone while the title survives.
  mApp->DoRotate(uRotationRight);

  ASSERT_NE(d->mProperties, nullptr);
  EXPECT_STREQ(d->mProperties->mTitle, "Beach");
  EXPECT_EQ(d->mProperties->mRotation, uRotationNone);
  uPhotoProperties inTray;
  ASSERT_EQ(d->mPhoto->GetProperties(&inTray), 1);
  EXPECT_EQ(inTray.mRotation, uRotationNone);
  uPhotoProperties inBrowser;
  ASSERT_EQ(Find(mApp->mPhotoTray, Path("a.jpg"))->GetProperties(&inBrowser), 1);
  EXPECT_EQ(inBrowser.mRotation, uRotationNone);
}

// ---------------------------------------------------------------------------------------
// Picture title and back-print lines

TEST_F(CommandsTest, TitleDialogShowsOnlyWhatAllPhotosAgreeOn) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
    testsupport::MakeImage(Path(n), "-size 16x16 xc:red");
  Build(3);
  uUploadData* a = Queue("a.jpg");
  uUploadData* b = Queue("b.jpg");

  // Both queued photos agree on everything.
  uPhotoProperties titled;
  titled.SetTitle("A");
  titled.SetBackPrint("one", "two");
  GiveProperties(a, titled);
  GiveProperties(b, titled);
  // mMode 3 here: every queued photo is selected, and both agree on title and both lines.
  Select(mApp->mUploadTray, {"a.jpg", "b.jpg"});
  uSetPictureInfoDialog* d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mMode, 3);
  EXPECT_STREQ(d->GetTitle(), "A");
  EXPECT_STREQ(d->GetLine1(), "one");
  EXPECT_STREQ(d->GetLine2(), "two");
  apptest::CloseAllDialogs();
  // From the browser every upload counts; one without a thumbnail agrees on nothing.
  Select(mApp->mPhotoTray, {"c.jpg"});
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->GetTitle(), "A");
  apptest::CloseAllDialogs();
  uPhoto* bPhoto = b->mPhoto;
  b->mPhoto = nullptr;
  d = OpenTitleDialog();
  b->mPhoto = bPhoto;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetTitle(), nullptr);
  EXPECT_EQ(d->GetLine1(), nullptr);
  apptest::CloseAllDialogs();
  Select(mApp->mUploadTray, {"a.jpg", "b.jpg"});

  uPhotoProperties untitled;
  untitled.SetBackPrint("one", nullptr);
  // Now b has no title and no second line. The dialog then shows no title and no first line,
  // though both photos hold "one" as their first line.
  GiveProperties(b, untitled);
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetTitle(), nullptr);
  EXPECT_EQ(d->GetLine1(), nullptr);
  apptest::CloseAllDialogs();

  // A single photo without properties offers its file name; the mode names one photo.
  Queue("c.jpg");
  Select(mApp->mUploadTray, {"c.jpg"});
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mMode, 1);
  EXPECT_STREQ(d->GetTitle(), "c.jpg");
  EXPECT_STREQ(d->GetLine1(), "c.jpg");
  EXPECT_EQ(d->GetLine2(), nullptr);
  apptest::CloseAllDialogs();

  // A long title is cut to the buffer on a character boundary.
  std::string longTitle;
  // Sixty two-byte characters make 120 bytes. The title is cut to 98 bytes, which is 49 whole
  // characters, never splitting a character.
  for (int i = 0; i < 60; i++) longTitle += "\xc3\xa9";
  uPhotoProperties longTitled;
  longTitled.SetTitle(longTitle.c_str());
  GiveProperties(mApp->FindUpload(Path("c.jpg").c_str()), longTitled);
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->GetTitle(), nullptr);
  EXPECT_EQ(std::string(d->GetTitle()), longTitle.substr(0, 98));
  apptest::CloseAllDialogs();

  // Two of three queued: "Apply To Selected". From the browser: all, "Apply To All".
  Select(mApp->mUploadTray, {"a.jpg", "c.jpg"});
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mMode, 2);
  apptest::CloseAllDialogs();
  Select(mApp->mPhotoTray, {"a.jpg"});
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mMode, 3);
  apptest::CloseAllDialogs();
  // Closing every dialog also empties the application's list of command dialogs.
  EXPECT_EQ(mApp->mCommandDialogs, nullptr);
}

TEST_F(CommandsTest, TitleDialogAppliesToTheSelectionAndSaves) {
  for (const char* n : {"a.jpg", "b.jpg"}) testsupport::MakeImage(Path(n), "-size 16x16 xc:red");
  Build(2);
  uUploadData* a = Queue("a.jpg");
  uUploadData* b = Queue("b.jpg");
  // The album a running upload gave the record is not the thumbnail's to take away.
  a->mProperties = new uPhotoProperties();
  a->mProperties->SetAlbumName("Trip");
  Select(mApp->mUploadTray, {"a.jpg"});
  uSetPictureInfoDialog* d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  gtk_entry_set_text(GTK_ENTRY(d->mTitleEntry), "Sunset");
  gtk_entry_set_text(GTK_ENTRY(d->mLine1Entry), "Mom");
  gtk_entry_set_text(GTK_ENTRY(d->mLine2Entry), "");
  gtk_button_clicked(GTK_BUTTON(d->mOKButton));
  testsupport::PumpEvents();

  ASSERT_NE(a->mProperties, nullptr);
  EXPECT_STREQ(a->mProperties->mTitle, "Sunset");
  EXPECT_STREQ(a->mProperties->mBackPrint1, "Mom");
  // An empty second line is stored as null, not as an empty string.
  EXPECT_EQ(a->mProperties->mBackPrint2, nullptr);
  EXPECT_STREQ(a->mProperties->mAlbumName, "Trip");
  uPhotoProperties p;
  ASSERT_EQ(a->mPhoto->GetProperties(&p), 1);
  EXPECT_STREQ(p.mTitle, "Sunset");
  // b was not selected, so it still has no properties.
  EXPECT_EQ(b->mProperties, nullptr);
  EXPECT_NE(StateFile().find("Sunset"), std::string::npos);

  // Three empty texts leave a photo without properties alone.
  Select(mApp->mUploadTray, {"b.jpg"});
  // Empty title and lines on a photo without properties must not create an empty set of
  // properties.
  d = OpenTitleDialog();
  ASSERT_NE(d, nullptr);
  gtk_entry_set_text(GTK_ENTRY(d->mTitleEntry), "");
  gtk_entry_set_text(GTK_ENTRY(d->mLine1Entry), "");
  gtk_button_clicked(GTK_BUTTON(d->mOKButton));
  testsupport::PumpEvents();
  EXPECT_EQ(b->mProperties, nullptr);
  EXPECT_EQ(b->mPhoto->GetProperties(&p), 0);
}

// ---------------------------------------------------------------------------------------
// Picture information

TEST_F(CommandsTest, OnePictureInfoDialogPerPath) {
  for (const char* n : {"a.jpg", "b.jpg"}) testsupport::MakeImage(Path(n), "-size 16x16 xc:red");
  Build(2);
  Select(mApp->mPhotoTray, {"a.jpg", "b.jpg"});
  // The second call finds both paths already open, so it opens nothing new.
  mApp->DoPictureInfo();
  mApp->DoPictureInfo();
  EXPECT_EQ(g_list_length(mApp->mPictureInfoDialogs), 2u);
  EXPECT_EQ(apptest::OpenDialogs().size(), 2u);

  uUploaderApp::PictureInfoEntry* e = mApp->FindOpenPictureInfo(Path("a.jpg").c_str());
  ASSERT_NE(e, nullptr);
  // OK closes that dialog and takes its entry out of mPictureInfoDialogs.
  gtk_button_clicked(GTK_BUTTON(e->mDialog->mOKButton));
  testsupport::PumpEvents();
  EXPECT_EQ(mApp->FindOpenPictureInfo(Path("a.jpg").c_str()), nullptr);
  EXPECT_EQ(g_list_length(mApp->mPictureInfoDialogs), 1u);
  apptest::CloseAllDialogs();
  EXPECT_EQ(mApp->mPictureInfoDialogs, nullptr);
}

// ---------------------------------------------------------------------------------------
// Save as

TEST_F(CommandsTest, SaveAsOntoItselfIsRefusedAlsoThroughItsDirectory) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  std::string before = testsupport::ReadFile(Path("a.jpg"));
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});
  // The source itself, its folder with a trailing slash, and a path through "." are all refused as
  // the same file.
  for (const std::string& name : {Path("a.jpg"), mDir.path() + "/", mDir.path() + "/./a.jpg"}) {
    EXPECT_TRUE(Sensitive(kSaveAsAction));
    SaveAs("a.jpg", name);
    EXPECT_EQ(mApp->mSaveAsStep, 3) << name;
    // Save As stays disabled while the refusal message is open, and Ok on it returns the flow to
    // step 0.
    EXPECT_FALSE(Sensitive(kSaveAsAction));
    GtkWidget* message = Dialog("You can't save a file onto itself!");
    ASSERT_NE(message, nullptr) << name;
    ASSERT_TRUE(apptest::ClickButton(message, "Ok"));
    testsupport::PumpEvents();
    EXPECT_EQ(mApp->mSaveAsStep, 0);
  }
  EXPECT_EQ(testsupport::ReadFile(Path("a.jpg")), before);
}

TEST_F(CommandsTest, SaveAsChooserCancelAndWindowManagerCloseEndTheFlow) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoSaveAs();
  ASSERT_NE(mApp->mSaveAsSelector, nullptr);
  EXPECT_FALSE(Sensitive(kSaveAsAction));
  GtkFileSelection* fs = GTK_FILE_SELECTION(mApp->mSaveAsSelector);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(fs)), "Save as...");
  // The chooser opens filled with the source's full path, with its help and file-operation buttons
  // hidden, above the main window.
  EXPECT_EQ(std::string(gtk_file_selection_get_filename(fs)), Path("a.jpg"));
  EXPECT_FALSE(fs->help_button && GTK_WIDGET_VISIBLE(fs->help_button));
  EXPECT_FALSE(fs->fileop_c_dir && GTK_WIDGET_VISIBLE(fs->fileop_c_dir));
  EXPECT_FALSE(fs->fileop_del_file && GTK_WIDGET_VISIBLE(fs->fileop_del_file));
  EXPECT_FALSE(fs->fileop_ren_file && GTK_WIDGET_VISIBLE(fs->fileop_ren_file));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(fs)), GTK_WINDOW(mApp->mMainWindow));
  gtk_button_clicked(GTK_BUTTON(GTK_FILE_SELECTION(mApp->mSaveAsSelector)->cancel_button));
  EXPECT_EQ(mApp->mSaveAsSelector, nullptr);
  EXPECT_EQ(mApp->mSaveAsStep, 0);
  EXPECT_TRUE(Sensitive(kSaveAsAction));

  mApp->DoSaveAs();
  ASSERT_NE(mApp->mSaveAsSelector, nullptr);
  // Closing by the window manager ends the flow just as Cancel does, clearing the selector and
  // enabling Save As again.
  apptest::CloseByWindowManager(mApp->mSaveAsSelector);
  testsupport::PumpEvents();
  EXPECT_EQ(mApp->mSaveAsSelector, nullptr);
  EXPECT_EQ(mApp->mSaveAsStep, 0);
  EXPECT_TRUE(Sensitive(kSaveAsAction));
}

TEST_F(CommandsTest, SaveAsAsksBeforeOverwritingAndCancelKeepsTheFile) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  testsupport::MakeImage(Path("b.jpg"), "-size 32x32 xc:blue");
  std::string b = testsupport::ReadFile(Path("b.jpg"));
  Build(2);
  Select(mApp->mPhotoTray, {"a.jpg"});

  SaveAs("a.jpg", Path("b.jpg"));
  EXPECT_EQ(mApp->mSaveAsStep, 2);
  GtkWidget* question = Dialog("The file \"" + Path("b.jpg") + "\" already exists! Overwrite it?");
  ASSERT_NE(question, nullptr);
  // Cancel on the question ends the flow with b.jpg exactly as before.
  ASSERT_TRUE(apptest::ClickButton(question, "Cancel"));
  testsupport::PumpEvents(50);
  EXPECT_EQ(mApp->mSaveAsStep, 0);
  EXPECT_EQ(testsupport::ReadFile(Path("b.jpg")), b);
  EXPECT_TRUE(Sensitive(kSaveAsAction));

  SaveAs("a.jpg", Path("b.jpg"));
  question = Dialog("already exists! Overwrite it?");
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(apptest::ClickButton(question, "Ok"));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mSaveAsStep == 0; }));
  // After Ok, b.jpg holds a's 64x48 image.
  EXPECT_EQ(Dimensions(Path("b.jpg")), "64x48");
  EXPECT_TRUE(apptest::OpenDialogs().empty());
  // The directory was read again.
  WaitLoaded(2);
}

TEST_F(CommandsTest, ASaveThatFailsAfterOverwriteWasAgreedKeepsTheOldFile) {
  // A large noisy image so its JPEG is sure to pass 4096 bytes while being written.
  testsupport::MakeImage(Path("a.jpg"), "-size 1600x1200 plasma:red-blue");
  testsupport::MakeImage(Path("b.jpg"), "-size 32x32 xc:blue");
  std::string b = testsupport::ReadFile(Path("b.jpg"));
  Build(2);
  Select(mApp->mPhotoTray, {"a.jpg"});

  SaveAs("a.jpg", Path("b.jpg"));
  GtkWidget* question = Dialog("already exists! Overwrite it?");
  ASSERT_NE(question, nullptr);
  // The encoder runs out of room part way: files may not grow past 4 KB.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // Per POSIX, passing RLIMIT_FSIZE raises SIGXFSZ, whose default ends the process. With the
  // signal ignored, the write returns an error instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(apptest::ClickButton(question, "Ok"));
  // A failed save waits at step 3 for its message to be read.
  bool done = testsupport::PumpUntil([&] { return mApp->mSaveAsStep == 3; });
  // The limit and handler are restored before the result is asserted, so a timeout does not leave
  // them in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(done);
  testsupport::PumpEvents(50);

  EXPECT_EQ(testsupport::ReadFile(Path("b.jpg")), b);
  EXPECT_NE(Dialog("JPEG compressor failure"), nullptr);
  // Nothing half-written is left beside it.
  std::string listing;
  testsupport::Run("ls -A " + testsupport::ShellQuote(mDir.path()), &listing);
  // No file whose name contains ".part-" may remain in the folder.
  EXPECT_EQ(listing.find(".part-"), std::string::npos) << listing;
}

TEST_F(CommandsTest, SaveAsWritesJPEGWithExifAndQualityAndTIFF) {
  MakeJPEGWithExif(Path("a.jpg"));
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});

  struct Case {
    int level;
    const char* quality;
  } cases[] = {{0, "70"}, {3, "100"}};
  for (const Case& c : cases) {
    // mJPEGQuality level 0 writes quality 70 and level 3 writes 100. The camera's Exif block must
    // be carried into each copy.
    mApp->mJPEGQuality = c.level;
    std::string out = mDir.File("copy" + std::to_string(c.level) + ".jpg");
    SaveAs("a.jpg", out);
    EXPECT_EQ(mApp->mSaveAsStep, 0);
    std::string bytes = testsupport::ReadFile(out);
    EXPECT_NE(bytes.find(std::string("Exif\0\0", 6)), std::string::npos);
    EXPECT_NE(bytes.find("TestCam"), std::string::npos);
    std::string q;
    testsupport::Run("identify -format %Q " + testsupport::ShellQuote(out), &q);
    EXPECT_EQ(q, c.quality);
  }

  SaveAs("a.jpg", mDir.File("copy.tif"));
  EXPECT_EQ(mApp->mSaveAsStep, 0);
  std::string tiff = testsupport::ReadFile(mDir.File("copy.tif"));
  ASSERT_GE(tiff.size(), 4u);
  // A TIFF begins with its byte-order mark in either order, so both headers are accepted.
  EXPECT_TRUE(tiff.compare(0, 4, std::string("II*\0", 4)) == 0 ||
              tiff.compare(0, 4, std::string("MM\0*", 4)) == 0);
  EXPECT_EQ(Dimensions(mDir.File("copy.tif")), "64x48");
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

TEST_F(CommandsTest, SaveAsKeepsTheSelectionWhileTheFolderIsReadAgain) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  testsupport::MakeImage(Path("b.jpg"), "-size 64x48 xc:green");
  Build(2);
  ClickPhoto(mApp->mPhotoTray, "a.jpg");
  mApp->DoSaveAs();
  ASSERT_NE(mApp->mSaveAsSelector, nullptr);
  GtkFileSelection* fs = GTK_FILE_SELECTION(mApp->mSaveAsSelector);
  gtk_file_selection_set_filename(fs, Path("copy.jpg").c_str());
  gtk_button_clicked(GTK_BUTTON(fs->ok_button));
  // The save's re-read runs while a.jpg, selected by a real click, is still selected.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mSaveAsStep == 0; }));
  WaitLoaded(3);
  EXPECT_TRUE(Exists(Path("copy.jpg")));
  ASSERT_EQ(mApp->mSelectionTray, mApp->mPhotoTray);
  // After the re-read, the application's selection is the tray's own list, holding the same photo
  // object as before, still flagged selected.
  ASSERT_EQ(mApp->mSelection, mApp->mPhotoTray->mSelection);
  ASSERT_EQ(g_list_length(mApp->mSelection), 1u);
  uPhoto* kept = (uPhoto*)mApp->mSelection->data;
  EXPECT_EQ(kept, Find(mApp->mPhotoTray, Path("a.jpg")));
  EXPECT_TRUE(kept->mFlags & uPhoto::kSelected);
  // The commands act on it at once: another save of the same photo.
  EXPECT_TRUE(Sensitive(kSaveAsAction));
}

TEST_F(CommandsTest, SaveAsReportsFormatsItCannotWriteAndUnwritableNames) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});

  // gAllowedTypes is saved here and restored after the loop, so allowing PNG here does not reach
  // other tests.
  int allowed = uImage::gAllowedTypes;
  for (int allowPNG : {0, 1}) {
    if (allowPNG) uImage::AllowType(uImage::kTypePNG);
    SaveAs("a.jpg", mDir.File("x.png"));
    EXPECT_EQ(mApp->mSaveAsStep, 3);
    std::string text =
        std::string("Can't save to format of '") + (allowPNG ? "PNG" : "Unknown image type") + "'.";
    GtkWidget* message = Dialog(text);
    EXPECT_NE(message, nullptr) << text;
    EXPECT_FALSE(Exists(mDir.File("x.png")));
    apptest::CloseAllDialogs();
    EXPECT_EQ(mApp->mSaveAsStep, 0);
  }
  uImage::gAllowedTypes = allowed;

  // 300 letters plus ".jpg" is longer than a file name may be, so the system's "File name too
  // long" text is shown.
  std::string bad = mDir.File(std::string(300, 'n') + ".jpg");
  SaveAs("a.jpg", bad);
  EXPECT_EQ(mApp->mSaveAsStep, 3);
  EXPECT_NE(Dialog("The file \"" + bad + "\" cannot be written: 'File name too long'"), nullptr);
}

}  // namespace

namespace {

TEST_F(CommandsTest, TheApplicationTakesItsOpenDialogsAlongWhenItGoes) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  testsupport::MakeImage(Path("b.jpg"), "-size 64x48 xc:red");
  Build(2);
  Queue("a.jpg");
  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoRename();
  mApp->DoSetPictureInfo();
  mApp->DoPictureInfo();
  mApp->DoViewImage();
  // Saving onto b.jpg leaves the overwrite question open at step 2.
  SaveAs("a.jpg", Path("b.jpg"));
  ASSERT_EQ(mApp->mSaveAsStep, 2);
  // Save As refuses to start a second flow while the question waits.
  mApp->DoSaveAs();  // refused while the question is open
  EXPECT_EQ(mApp->mSaveAsSelector, nullptr);
  EXPECT_EQ(apptest::OpenDialogs().size(), 4u);

  // Deleting the application must close every dialog it opened, so none can answer to it later.
  delete mApp;
  mApp = nullptr;
  testsupport::PumpEvents();
  // Nothing is left to report to the application that went.
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

}  // namespace

namespace {

TEST_F(CommandsTest, TheApplicationClosesAnOpenChooserWhenItGoes) {
  testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:red");
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoSaveAs();
  GtkWidget* chooser = mApp->mSaveAsSelector;
  ASSERT_NE(chooser, nullptr);
  // An extra reference keeps the chooser alive after the application goes, so its visibility can
  // still be checked.
  g_object_ref(chooser);
  delete mApp;
  mApp = nullptr;
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(chooser));
  g_object_unref(chooser);
  testsupport::PumpEvents();
}

}  // namespace
