#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/app/ProgramTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

using apptest::DirEntries;
using apptest::EnvGuard;
using apptest::StateUploadLines;
using testsupport::PumpEvents;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

const char kRestoreQuestion[] =
    "There were items in the upload tray that were not uploaded since this program was last "
    "run. Restore these items to the upload tray?";

std::vector<std::string> Paths(GList* list) {
  std::vector<std::string> paths;
  for (GList* l = list; l; l = l->next) paths.push_back(((uUploadData*)l->data)->mImagePath);
  return paths;
}

std::string PropertiesText(uPhotoProperties* p) {
  if (!p) return "";
  char* s = p->ToString();
  std::string r = s ? s : "";
  delete[] s;
  return r;
}

// A private HOME holding the state file, and a directory for images.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mHome = mDir.File("home");
    mImages = mDir.File("images");
    mkdir(mHome.c_str(), 0700);
    mkdir(mImages.c_str(), 0700);
    mHomeGuard.reset(new EnvGuard("HOME", mHome.c_str()));
    mApp.reset(new uUploaderApp());
  }
  void TearDown() override {
    bool gui = testsupport::EnsureGtk();
    if (gui) apptest::CloseAllDialogs();
    mApp.reset();
    if (gui) PumpEvents();
  }

  std::string StateFile() const { return mHome + "/.lmupl"; }
  std::string Image(const std::string& name) const { return mImages + "/" + name; }

  // A fresh application that has read `text` as its state file.
  std::unique_ptr<uUploaderApp> Load(const std::string& text) {
    WriteFile(StateFile(), text);
    std::unique_ptr<uUploaderApp> app(new uUploaderApp());
    app->LoadAppState();
    return app;
  }

  testsupport::TempDir mDir;
  std::string mHome, mImages;
  std::unique_ptr<EnvGuard> mHomeGuard;
  std::unique_ptr<uUploaderApp> mApp;
};

TEST_F(StateFileTest, NameComesFromHomeAndThePluginMode) {
  char* name = mApp->GetStateFileName();
  EXPECT_EQ(std::string(name), mHome + "/.lmupl");
  delete[] name;
  mApp->mPluginMode = 1;
  name = mApp->GetStateFileName();
  EXPECT_EQ(std::string(name), mHome + "/.lmuplplug");
  delete[] name;

  EnvGuard longHome("HOME", ("/" + std::string(1200, 'h')).c_str());
  name = mApp->GetStateFileName();
  EXPECT_EQ(strlen(name), 999u);
  delete[] name;
}

TEST_F(StateFileTest, WithoutHomeNothingIsReadOrWritten) {
  EnvGuard noHome("HOME", nullptr);
  EXPECT_EQ(mApp->GetStateFileName(), nullptr);
  testing::internal::CaptureStderr();
  mApp->LoadAppState();
  mApp->SaveAppState();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(DirEntries(mHome).empty());
}

TEST_F(StateFileTest, MissingFileIsReportedAndTheDefaultsStay) {
  testing::internal::CaptureStderr();
  mApp->LoadAppState();
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      std::string(gApplicationName) + ": unable to load app state from '" + StateFile() + "'\n");
  EXPECT_EQ(mApp->mMainWidth, 500);
  EXPECT_EQ(mApp->mJPEGQuality, 2);
  EXPECT_STREQ(mApp->mSavedDir, "/");
}

TEST_F(StateFileTest, ReadingRules) {
  // A value whose first 999 characters end just before what would look like a key.
  std::string longValue = std::string(991, 'x') + "clientID=evil";
  struct Case {
    const char* name;
    std::string text;
    std::function<void(uUploaderApp&)> check;
  } cases[] = {
      {"no version line: window and panes keep their defaults, the rest applies",
       "mainWidth=900\nmainHeight=700\nhpanePos=200\nvpanePos=300\nuser=ann\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mMainWidth, 500);
         EXPECT_EQ(a.mMainHeight, 380);
         EXPECT_EQ(a.mHPanePos, 0);
         EXPECT_EQ(a.mVPanePos, 0);
         EXPECT_STREQ(a.mUser, "ann");
       }},
      {"another version", "version=1.0.9\nmainWidth=900\njpegQuality=3\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mMainWidth, 500);
         EXPECT_EQ(a.mJPEGQuality, 3);
       }},
      {"matching version",
       "version=1.1.0\nmainWidth=900\nmainHeight=700\nhpanePos=200\nvpanePos=300\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mMainWidth, 900);
         EXPECT_EQ(a.mMainHeight, 700);
         EXPECT_EQ(a.mHPanePos, 200);
         EXPECT_EQ(a.mVPanePos, 300);
       }},
      {"version after the width", "mainWidth=900\nversion=1.1.0\nmainHeight=700\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mMainWidth, 500);
         EXPECT_EQ(a.mMainHeight, 700);
       }},
      {"a later version line clears the flag", "version=1.1.0\nversion=1.1.0x\nmainWidth=900\n",
       [](uUploaderApp& a) { EXPECT_EQ(a.mMainWidth, 500); }},
      {"currentDir of a dot", "currentDir=.\n",
       [](uUploaderApp& a) { EXPECT_STREQ(a.mSavedDir, "/"); }},
      {"currentDir is sanitised", "currentDir=/a/b/../c/\n",
       [](uUploaderApp& a) { EXPECT_STREQ(a.mSavedDir, "/a/c"); }},
      {"empty currentDir", "currentDir=\n",
       [](uUploaderApp& a) { EXPECT_STREQ(a.mSavedDir, "/"); }},
      {"uploadID with two numbers", "uploadID=ABC;7;1000\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUploadIDBase, "ABC");
         EXPECT_EQ(a.mUploadIDNext, 7);
         EXPECT_EQ(a.mUploadIDLimit, 1000);
       }},
      {"uploadID without ';' is ignored", "uploadID=XYZ;1;2\nuploadID=ABC\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUploadIDBase, "XYZ");
         EXPECT_EQ(a.mUploadIDNext, 1);
         EXPECT_EQ(a.mUploadIDLimit, 2);
       }},
      {"an uploadID line whose numbers are missing, malformed or out of range is ignored",
       "uploadID=XYZ;1;2\nuploadID=DEF;x;9\nuploadID=GHI;5\nuploadID=ABC;-5;99999999999\n"
       "uploadID=JKL;7;4294967303\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUploadIDBase, "XYZ");
         EXPECT_EQ(a.mUploadIDNext, 1);
         EXPECT_EQ(a.mUploadIDLimit, 2);
       }},
      {"an uploadID base holding ';' is kept whole", "uploadID=A;B;7;1000\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUploadIDBase, "A;B");
         EXPECT_EQ(a.mUploadIDNext, 7);
         EXPECT_EQ(a.mUploadIDLimit, 1000);
       }},
      {"thumbWidth is read, iconWidth is not", "thumbWidth=120\nthumbHeight=90\niconWidth=50\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mThumbWidth, 120);
         EXPECT_EQ(a.mThumbHeight, 90);
       }},
      {"iconWidth alone has no effect", "iconWidth=50\niconHeight=40\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mThumbWidth, 80);
         EXPECT_EQ(a.mThumbHeight, 80);
       }},
      {"numbers: blanks and a sign are taken, anything else keeps the default",
       "jpegQuality=  3 \r\nautoUpload=abc\nlogoutAfterUpload=+1\nshowTIFFNotice=0x\n"
       "thumbWidth=120px\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mJPEGQuality, 3);
         EXPECT_EQ(a.mAutoUpload, 0);
         EXPECT_EQ(a.mLogoutAfterUpload, 1);
         EXPECT_EQ(a.mShowTIFFNotice, 1);
         EXPECT_EQ(a.mThumbWidth, 80);
       }},
      {"later lines win; an empty value is no value",
       "user=ann\nuser=bob\nclientID=C1\nclientID=\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUser, "bob");
         EXPECT_EQ(a.mClientID, nullptr);
       }},
      {"unknown keys and stray lines are ignored", "password=secret\nauthID=A\n\n=x\nnonsense\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mUser, nullptr);
         EXPECT_EQ(a.mBrowser, nullptr);
       }},
      {"the last line without a newline keeps its last character", "user=ann\nbrowser=mybrowser %u",
       [](uUploaderApp& a) { EXPECT_STREQ(a.mBrowser, "mybrowser %u"); }},
      {"a long line is one line", "user=" + longValue + "\n",
       [longValue](uUploaderApp& a) {
         EXPECT_EQ(std::string(a.mUser ? a.mUser : ""), longValue);
         EXPECT_EQ(a.mClientID, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::unique_ptr<uUploaderApp> app = Load(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    c.check(*app);
  }
}

TEST_F(StateFileTest, UploadLinesBecomeSavedUploads) {
  WriteFile(Image("a.jpg"), "aaaa");
  WriteFile(Image("semi;colon.jpg"), "bb");
  // A path of 2000 characters: nested directories of 199-character names.
  std::string longPath = mImages;
  while (longPath.size() < 1800) {
    longPath += "/" + std::string(199, 'd');
    mkdir(longPath.c_str(), 0700);
  }
  longPath += "/" + std::string(2000 - longPath.size() - 5, 'f') + ".jpg";
  ASSERT_EQ(longPath.size(), 2000u);
  WriteFile(longPath, "ccc");

  // A named pipe would block the start if it were opened for reading like a file.
  ASSERT_EQ(mkfifo(Image("pipe.jpg").c_str(), 0600), 0);

  testing::internal::CaptureStderr();
  std::unique_ptr<uUploaderApp> app =
      Load("upload=" + Image("a.jpg") + ";title=Hello;rotation=right\n" +  //
           "upload=" + Image("gone.jpg") + "\n" +                          // dropped silently
           "upload=" + Image("pipe.jpg") + "\n" +                          // no file either
           "upload=" + Image("semi;;colon.jpg") + ";title=x;;y\n" +        // doubled ";"
           "upload=" + longPath + "\n" +                                   //
           "upload=\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Paths(app->mSavedUploadList),
            (std::vector<std::string>{Image("a.jpg"), Image("semi;colon.jpg"), longPath}));
  EXPECT_EQ(app->mUploadList, nullptr);

  uUploadData* a = (uUploadData*)g_list_nth_data(app->mSavedUploadList, 0);
  ASSERT_NE(a->mProperties, nullptr);
  EXPECT_STREQ(a->mProperties->mTitle, "Hello");
  EXPECT_EQ(a->mProperties->mRotation, uRotationRight);
  EXPECT_EQ(a->mSize, 4);
  EXPECT_EQ(a->mPart, 0);
  uUploadData* semi = (uUploadData*)g_list_nth_data(app->mSavedUploadList, 1);
  ASSERT_NE(semi->mProperties, nullptr);
  EXPECT_STREQ(semi->mProperties->mTitle, "x;y");
  uUploadData* lng = (uUploadData*)g_list_nth_data(app->mSavedUploadList, 2);
  EXPECT_EQ(lng->mSize, 3);
  EXPECT_EQ(lng->mProperties, nullptr);

  // A file written without doubling still reads as it always did: the path ends at the
  // first ";".
  WriteFile(Image("plain"), "p");
  app = Load("upload=" + Image("plain") + ";x.jpg\n");
  EXPECT_EQ(Paths(app->mSavedUploadList), std::vector<std::string>{Image("plain")});
}

// Values that could split a line of the file, or that look like its escapes. The bytes
// hold everything but NUL and "/" (which a file name cannot hold).
std::vector<std::pair<const char*, std::string>> HostileValues() {
  std::string bytes;
  for (int c = 1; c < 256; c++)
    if (c != '/') bytes += (char)c;
  return {
      {"line feed", "x\nbrowser=touch PWN3 %u\n.jpg"},
      {"carriage return", "cr\rhere"},
      {"tab", "tab\there"},
      {"every byte", bytes},
      {"semicolons", "semi;colon;;x;"},
      {"equals signs", "=equals=sign="},
      {"percent escapes", "per%cent%0A%25%"},
      {"percent escapes and a control", "per%cent%0A%25%\x01"},
      {"backslashes", "back\\slash\\n\\"},
      {"not UTF-8", "\xff\xfe not UTF-8 \xc3"},
      {"ends in a line feed", "trailing\n"},
      {"10000 bytes", std::string(10000, 'v')},
      {"10000 bytes with line feeds", std::string(4000, 'w') + "\n" + std::string(5999, 'w')},
  };
}

// Every text the file keeps, for every hostile value: the file then holds no control
// character but its line ends, and reads back to the same values. Titles and the like
// come back as the properties text itself keeps them (it cuts very long ones).
TEST_F(StateFileTest, EveryValueRoundTripsAndNoLineIsSplit) {
  for (const auto& v : HostileValues()) {
    SCOPED_TRACE(v.first);
    const std::string& value = v.second;
    // The image: a file of that name, or nested folders when it is too long for one (and
    // no longer than the system takes a path).
    std::string name = value.substr(0, 3800);
    std::string path = mImages;
    for (size_t at = 0; at < name.size(); at += 200) {
      path += "/" + name.substr(at, 200);
      if (at + 200 < name.size()) {
        ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
      }
    }
    WriteFile(path, "img");

    uUploaderApp app;
    app.mUser = uCopyString(value.c_str());
    app.mClientID = uCopyString(value.c_str());
    app.mBrowser = uCopyString(value.c_str());
    app.mUploadIDBase = uCopyString(value.c_str());
    app.mUploadIDNext = 7;
    app.mUploadIDLimit = 1000;
    app.mCurrentDir = uCopyString(("/" + value).c_str());
    uUploadData* u = new uUploadData(path.c_str());
    ASSERT_NE(u->mFD, -1);
    u->mProperties = new uPhotoProperties();
    u->mProperties->SetTitle(value.c_str());
    u->mProperties->SetBackPrint(value.c_str(), value.c_str());
    u->mProperties->SetAlbumName(value.c_str());
    u->mProperties->mRotation = uRotationLeft;
    app.mUploadList = g_list_append(nullptr, u);
    app.SaveAppState();

    std::string text = ReadFile(StateFile());
    for (char c : text)
      ASSERT_TRUE(c == '\n' || ((unsigned char)c >= 32 && c != 127)) << "byte " << (int)c;
    EXPECT_EQ(text.find("\nbrowser=touch"), std::string::npos);
    EXPECT_EQ(text.find("PWN3") == std::string::npos, value.find("PWN3") == std::string::npos);

    testing::internal::CaptureStderr();
    std::unique_ptr<uUploaderApp> again(new uUploaderApp());
    again->LoadAppState();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(again->mUser, value.c_str());
    EXPECT_STREQ(again->mClientID, value.c_str());
    EXPECT_STREQ(again->mBrowser, value.c_str());
    EXPECT_STREQ(again->mUploadIDBase, value.c_str());
    EXPECT_EQ(again->mUploadIDNext, 7);
    EXPECT_EQ(again->mUploadIDLimit, 1000);
    char* dir = uSanitizePath(("/" + value).c_str());
    EXPECT_STREQ(again->mSavedDir, dir);
    delete[] dir;
    ASSERT_EQ(Paths(again->mSavedUploadList), std::vector<std::string>{path});
    uUploadData* back = (uUploadData*)again->mSavedUploadList->data;
    uPhotoProperties expected;
    char* form = u->mProperties->ToString();
    expected.FromString(form);
    delete[] form;
    EXPECT_EQ(PropertiesText(back->mProperties), PropertiesText(&expected));
    ASSERT_NE(back->mProperties, nullptr);
    if (value.size() < 400) {
      EXPECT_STREQ(back->mProperties->mTitle, value.c_str());
    }
  }
}

// Files written before values were escaped read exactly as they did: "%" sequences and
// backslashes in plain keys are the value's own bytes, and a control character that an
// old file does hold stays in its value.
TEST_F(StateFileTest, PlainValuesAreNeverDecoded) {
  WriteFile(Image("a%0A.jpg"), "a");
  std::unique_ptr<uUploaderApp> app = Load(
      "browser=netscape -remote \"openURL(%u,new-window)\" %0A\\n\n"
      "user=tab\there%25\n"
      "upload=" +
      Image("a%0A.jpg") + ";title=%41\n");
  EXPECT_STREQ(app->mBrowser, "netscape -remote \"openURL(%u,new-window)\" %0A\\n");
  EXPECT_STREQ(app->mUser, "tab\there%25");
  ASSERT_EQ(Paths(app->mSavedUploadList), std::vector<std::string>{Image("a%0A.jpg")});
  EXPECT_STREQ(((uUploadData*)app->mSavedUploadList->data)->mProperties->mTitle, "%41");

  // Written back, values without control characters are byte for byte what they were.
  app->SaveAppState();
  std::string text = ReadFile(StateFile());
  EXPECT_NE(text.find("\nbrowser=netscape -remote \"openURL(%u,new-window)\" %0A\\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nuser*=tab%09here%2525\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nupload=" + Image("a%0A.jpg") + ";title=%41\n"), std::string::npos);
}

// Out-of-range and malformed numbers keep the defaults of their keys; every other key of
// the file still applies.
TEST_F(StateFileTest, NumbersOutOfRangeKeepTheirDefaults) {
  const char* lines[] = {
      "mainWidth=40000",
      "mainWidth=-5",
      "mainHeight=0",
      "mainHeight=4294967676",
      "hpanePos=-1",
      "vpanePos=99999999999999999999",
      "jpegQuality=3000000000",
      "jpegQuality=-1",
      "jpegQuality=4",
      "jpegQuality=1e3",
      "autoUpload=2",
      "logoutAfterUpload=-1",
      "showTIFFNotice=4294967297",
      "thumbWidth=1",
      "thumbHeight=2000",
      "thumbWidth=",
      "uploadID=ABC;-5;99999999999",
  };
  uUploaderApp defaults;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::unique_ptr<uUploaderApp> app =
        Load(std::string("version=1.1.0\nuser=kept\n") + line + "\nclientID=C\n");
    uUploaderApp& a = *app;
    EXPECT_EQ(a.mMainWidth, defaults.mMainWidth);
    EXPECT_EQ(a.mMainHeight, defaults.mMainHeight);
    EXPECT_EQ(a.mHPanePos, defaults.mHPanePos);
    EXPECT_EQ(a.mVPanePos, defaults.mVPanePos);
    EXPECT_EQ(a.mJPEGQuality, defaults.mJPEGQuality);
    EXPECT_EQ(a.mAutoUpload, defaults.mAutoUpload);
    EXPECT_EQ(a.mLogoutAfterUpload, defaults.mLogoutAfterUpload);
    EXPECT_EQ(a.mShowTIFFNotice, defaults.mShowTIFFNotice);
    EXPECT_EQ(a.mThumbWidth, defaults.mThumbWidth);
    EXPECT_EQ(a.mThumbHeight, defaults.mThumbHeight);
    EXPECT_EQ(a.mUploadIDBase, nullptr);
    EXPECT_EQ(a.mUploadIDNext, defaults.mUploadIDNext);
    EXPECT_EQ(a.mUploadIDLimit, defaults.mUploadIDLimit);
    EXPECT_STREQ(a.mUser, "kept");
    EXPECT_STREQ(a.mClientID, "C");
  }
  // The edges of each range are taken.
  std::unique_ptr<uUploaderApp> app = Load(
      "version=1.1.0\nmainWidth=32767\nmainHeight=1\nhpanePos=0\njpegQuality=0\n"
      "thumbWidth=2\nthumbHeight=1999\nuploadID=B;0;2147483647\n");
  EXPECT_EQ(app->mMainWidth, 32767);
  EXPECT_EQ(app->mMainHeight, 1);
  EXPECT_EQ(app->mJPEGQuality, 0);
  EXPECT_EQ(app->mThumbWidth, 2);
  EXPECT_EQ(app->mThumbHeight, 1999);
  EXPECT_EQ(app->mUploadIDLimit, 2147483647);
}

// A save killed half way leaves "<name>.XXXXXX" beside the file, holding the user and the
// client id: the next start removes it, and nothing else.
TEST_F(StateFileTest, LeftoverTemporariesAreRemovedAtLoad) {
  WriteFile(StateFile(), "user=ann\n");
  WriteFile(StateFile() + ".aZ09xQ", "user=ann\nclientID=secret\n");
  WriteFile(StateFile() + ".Q1w2E3", "");
  WriteFile(StateFile() + ".keep", "x");         // not six characters
  WriteFile(StateFile() + ".abcdefg", "x");      // seven
  WriteFile(StateFile() + ".ab-def", "x");       // not letters and digits
  WriteFile(mHome + "/.lmuplplug.abcdef", "x");  // the other mode's, not this one's
  WriteFile(mHome + "/other.abcdef", "x");
  mkdir((StateFile() + ".dirdir").c_str(), 0700);
  std::unique_ptr<uUploaderApp> app = Load(ReadFile(StateFile()));
  EXPECT_STREQ(app->mUser, "ann");
  std::vector<std::string> left = DirEntries(mHome);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".lmupl", ".lmupl.ab-def", ".lmupl.abcdefg", ".lmupl.dirdir",
                                      ".lmupl.keep", ".lmuplplug.abcdef", "other.abcdef"}));

  // Also when there is no state file (yet) to read.
  unlink(StateFile().c_str());
  WriteFile(StateFile() + ".zzzzzz", "x");
  testing::internal::CaptureStderr();
  app.reset(new uUploaderApp());
  app->LoadAppState();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(access((StateFile() + ".zzzzzz").c_str(), F_OK), -1);

  // And beside the file a link points to.
  std::string elsewhere = mDir.File("dotfiles");
  mkdir(elsewhere.c_str(), 0700);
  WriteFile(elsewhere + "/lmupl", "user=bob\n");
  WriteFile(elsewhere + "/lmupl.XXXXXY", "x");
  unlink(StateFile().c_str());
  ASSERT_EQ(symlink((elsewhere + "/lmupl").c_str(), StateFile().c_str()), 0);
  app.reset(new uUploaderApp());
  app->LoadAppState();
  EXPECT_STREQ(app->mUser, "bob");
  EXPECT_EQ(DirEntries(elsewhere), std::vector<std::string>{"lmupl"});
}

TEST_F(StateFileTest, WriterKeysInOrderWithTheirConditions) {
  mApp->mCurrentDir = uCopyString("/pics");
  mApp->SaveAppState();
  EXPECT_EQ(ReadFile(StateFile()),
            "version=1.1.0\nmainWidth=500\nmainHeight=380\ncurrentDir=/pics\nvpanePos=0\n"
            "iconWidth=80\niconHeight=80\nautoUpload=0\nlogoutAfterUpload=0\njpegQuality=2\n"
            "showTIFFNotice=1\n");

  // Real pictures: the queue takes nothing else.
  for (const char* name : {"a.jpg", "b;c.jpg", "d.jpg"})
    testsupport::MakeImage(Image(name), "-size 8x8 xc:red");
  mApp->mShowTIFFNotice = 0;
  mApp->mThumbWidth = 96;
  mApp->mJPEGQuality = 3;
  mApp->mAutoUpload = 1;
  mApp->mLogoutAfterUpload = 1;
  mApp->mUser = uCopyString("ann@example.com");
  mApp->mClientID = uCopyString("CID");
  mApp->mUploadIDBase = uCopyString("BASE");
  mApp->mUploadIDNext = 7;
  mApp->mUploadIDLimit = 1000;
  mApp->mBrowser = uCopyString("firefox %u");
  uUploadData* a = mApp->AddUpload(Image("a.jpg").c_str(), 0);
  uUploadData* b = mApp->AddUpload(Image("b;c.jpg").c_str(), 0);
  uUploadData* d = mApp->AddUpload(Image("d.jpg").c_str(), 0);
  ASSERT_TRUE(a && b && d);
  a->mProperties = new uPhotoProperties();  // nothing in it: the short form
  b->mProperties = new uPhotoProperties();
  b->mProperties->SetTitle("t;t");
  // Not written: the password. The uploads still waiting for the restore question follow
  // the queue, except one that has been queued meanwhile.
  mApp->mPassword = uCopyString("secret");
  WriteFile(Image("saved.jpg"), "s");
  mApp->mSavedUploadList = g_list_append(nullptr, new uUploadData(Image("saved.jpg").c_str()));
  mApp->mSavedUploadList =
      g_list_append(mApp->mSavedUploadList, new uUploadData(Image("d.jpg").c_str()));

  mApp->SaveAppState();
  EXPECT_EQ(ReadFile(StateFile()),
            "version=1.1.0\nmainWidth=500\nmainHeight=380\ncurrentDir=/pics\nvpanePos=0\n"
            "iconWidth=96\niconHeight=80\nuser=ann@example.com\nclientID=CID\n"
            "uploadID=BASE;7;1000\nbrowser=firefox %u\nautoUpload=1\nlogoutAfterUpload=1\n"
            "jpegQuality=3\nshowTIFFNotice=0\n"
            "upload=" +
                Image("a.jpg") +
                "\n"
                "upload=" +
                Image("b;;c.jpg") +
                ";title=t;;t\n"
                "upload=" +
                Image("d.jpg") +
                "\n"
                "upload=" +
                Image("saved.jpg") + "\n");

  // And it reads back whole.
  std::unique_ptr<uUploaderApp> again(new uUploaderApp());
  again->LoadAppState();
  EXPECT_EQ(Paths(again->mSavedUploadList),
            (std::vector<std::string>{Image("a.jpg"), Image("b;c.jpg"), Image("d.jpg"),
                                      Image("saved.jpg")}));
  EXPECT_STREQ(again->mUploadIDBase, "BASE");
  EXPECT_EQ(again->mUploadIDNext, 7);
  EXPECT_STREQ(again->mClientID, "CID");
}

TEST_F(StateFileTest, TheFileIsPrivateAndReplacedWhole) {
  WriteFile(StateFile(), "user=old\n");
  chmod(StateFile().c_str(), 0644);
  struct stat before;
  ASSERT_EQ(stat(StateFile().c_str(), &before), 0);
  mApp->SaveAppState();
  struct stat after;
  ASSERT_EQ(stat(StateFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(DirEntries(mHome), std::vector<std::string>{".lmupl"});  // no temporary left

  // A state file kept elsewhere through a link stays a link.
  std::string elsewhere = mDir.File("dotfiles-lmupl");
  WriteFile(elsewhere, "user=old\n");
  unlink(StateFile().c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), StateFile().c_str()), 0);
  mApp->SaveAppState();
  struct stat link;
  ASSERT_EQ(lstat(StateFile().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(ReadFile(elsewhere).compare(0, 14, "version=1.1.0\n"), 0);
}

// The saves after every part of an upload repeat the same text: the file is not written
// again (the same inode stays), while any change replaces it.
TEST_F(StateFileTest, AnUnchangedStateIsNotWrittenAgain) {
  mApp->SaveAppState();
  struct stat first, second, third;
  ASSERT_EQ(stat(StateFile().c_str(), &first), 0);
  mApp->SaveAppState();
  ASSERT_EQ(stat(StateFile().c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);

  mApp->mJPEGQuality = 3;
  mApp->SaveAppState();
  ASSERT_EQ(stat(StateFile().c_str(), &third), 0);
  EXPECT_NE(third.st_ino, second.st_ino);
  EXPECT_NE(ReadFile(StateFile()).find("jpegQuality=3\n"), std::string::npos);

  // Changed by someone else, or readable by others: written again.
  WriteFile(StateFile(), ReadFile(StateFile()) + "x");
  mApp->SaveAppState();
  EXPECT_EQ(ReadFile(StateFile()).back(), '\n');
  chmod(StateFile().c_str(), 0644);
  mApp->SaveAppState();
  ASSERT_EQ(stat(StateFile().c_str(), &third), 0);
  EXPECT_EQ(third.st_mode & 0777, 0600u);
}

TEST_F(StateFileTest, AFileThatCannotBeWrittenIsReported) {
  EnvGuard badHome("HOME", mDir.File("no-such-home").c_str());
  testing::internal::CaptureStderr();
  mApp->SaveAppState();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(gApplicationName) +
                                                        ": can't save app state into '" +
                                                        mDir.File("no-such-home") + "/.lmupl'\n");
  EXPECT_EQ(access(mDir.File("no-such-home").c_str(), F_OK), -1);
}

// A save that cannot finish (the disk fills, or the process dies half way) leaves the
// previous file as it was.
TEST_F(StateFileTest, ASaveCutShortLeavesTheOldFileIntact) {
  const std::string old = "version=1.1.0\nuser=kept\n";
  WriteFile(StateFile(), old);
  delete[] mApp->mBrowser;
  mApp->mBrowser = uCopyString(std::string(4000, 'b').c_str());
  std::string errFile = mDir.File("stderr");

  for (bool dies : {false, true}) {
    SCOPED_TRACE(dies ? "killed while writing" : "disk full");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      // Files may not grow past 100 bytes: writing fails (EFBIG), or with the signal's
      // default action the process is killed right there.
      signal(SIGXFSZ, dies ? SIG_DFL : SIG_IGN);
      struct rlimit limit = {100, 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      mApp->SaveAppState();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (dies) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_NE(ReadFile(errFile).find("can't save app state into '" + StateFile() + "'"),
                std::string::npos);
      EXPECT_EQ(DirEntries(mHome), std::vector<std::string>{".lmupl"});
    }
    EXPECT_EQ(ReadFile(StateFile()), old);
  }
}

TEST_F(StateFileTest, CancelForgetsTheSavedUploads) {
  REQUIRE_DISPLAY();
  WriteFile(Image("a.jpg"), "a");
  WriteFile(Image("b.jpg"), "b");
  std::unique_ptr<uUploaderApp> app =
      Load("upload=" + Image("a.jpg") + "\nupload=" + Image("b.jpg") + "\n");
  ASSERT_EQ(g_list_length(app->mSavedUploadList), 2u);

  app->ShowSavedUploadListDialog();
  // Saved before the answer (an exit while the question is open): the images stay listed.
  app->SaveAppState();
  EXPECT_EQ(StateUploadLines(ReadFile(StateFile())),
            (std::vector<std::string>{Image("a.jpg"), Image("b.jpg")}));
  std::vector<GtkWidget*> dialogs = apptest::OpenDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(apptest::WindowText(dialogs[0]).find(kRestoreQuestion), std::string::npos);
  ASSERT_NE(apptest::FindButton(dialogs[0], "Ok"), nullptr);
  ASSERT_TRUE(apptest::ClickButton(dialogs[0], "Cancel"));
  PumpEvents();
  EXPECT_TRUE(apptest::OpenDialogs().empty());
  EXPECT_EQ(app->mSavedUploadList, nullptr);
  EXPECT_EQ(app->mUploadList, nullptr);

  app->SaveAppState();
  EXPECT_TRUE(StateUploadLines(ReadFile(StateFile())).empty());

  // No saved uploads: no question.
  app->ShowSavedUploadListDialog();
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

// The application with its main window, over a directory of real photos.
class StateFileWindowTest : public StateFileTest {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    StateFileTest::SetUp();
    testsupport::MakeImage(Image("a.jpg"), "-size 64x48 xc:red");
    testsupport::MakeImage(Image("b.tif"), "-size 40x30 xc:blue");
    testsupport::MakeImage(Image("c.jpg"), "-size 48x64 xc:green");
  }

  // Queues the three photos with properties in a first application and saves them.
  void SaveThreeQueued() {
    uUploaderApp first;
    first.mShowTIFFNotice = 0;
    uUploadData* a = first.AddUpload(Image("a.jpg").c_str(), 0);
    uUploadData* b = first.AddUpload(Image("b.tif").c_str(), 0);
    uUploadData* c = first.AddUpload(Image("c.jpg").c_str(), 0);
    ASSERT_TRUE(a && b && c);
    a->mProperties = new uPhotoProperties();
    a->mProperties->SetTitle("Hello; world");
    a->mProperties->mRotation = uRotationRight;
    c->mProperties = new uPhotoProperties();
    c->mProperties->SetAlbumName("Trip");
    c->mProperties->SetBackPrint("line one", "line two");
    c->mProperties->mCropAspect = 1.5f;
    c->mProperties->mCropX1 = 0.75f;
    c->mProperties->mCropY1 = 0.5f;
    for (uUploadData* u : {a, b, c}) mProperties.push_back(PropertiesText(u->mProperties));
    mSizes = a->mSize + b->mSize + c->mSize;
    first.SaveAppState();
  }

  // A second application reads the file and builds its window, which asks the question.
  GtkWidget* StartSecond() {
    mApp.reset(new uUploaderApp());
    mApp->LoadAppState();
    mApp->mCurrentDir = uCopyString(mImages.c_str());
    EXPECT_EQ(mApp->CreateMainWindow(), 1);
    PumpEvents();
    std::vector<GtkWidget*> dialogs = apptest::DialogsWithText(kRestoreQuestion);
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
  }

  std::vector<std::string> mProperties;
  int mSizes = 0;
};

TEST_F(StateFileWindowTest, RoundTripRestoresTheSameQueueWithItsProperties) {
  SaveThreeQueued();
  std::string saved = ReadFile(StateFile());
  GtkWidget* question = StartSecond();
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(mApp->mDropHintShown);

  ASSERT_TRUE(apptest::ClickButton(question, "Ok"));
  PumpEvents();
  EXPECT_EQ(Paths(mApp->mUploadList),
            (std::vector<std::string>{Image("a.jpg"), Image("b.tif"), Image("c.jpg")}));
  EXPECT_EQ(mApp->mSavedUploadList, nullptr);
  int position = 1;
  for (GList* l = mApp->mUploadList; l; l = l->next, position++) {
    uUploadData* u = (uUploadData*)l->data;
    SCOPED_TRACE(u->mImagePath);
    EXPECT_EQ(PropertiesText(u->mProperties), mProperties[position - 1]);
    EXPECT_EQ(u->mPosition, position);
    ASSERT_TRUE(u->mInTray);
    ASSERT_NE(u->mPhoto, nullptr);
    uPhotoProperties shown;
    EXPECT_EQ(u->mPhoto->GetProperties(&shown) != 0, u->mProperties != nullptr);
    if (u->mProperties) {
      EXPECT_EQ(PropertiesText(&shown), mProperties[position - 1]);
    }
  }
  EXPECT_EQ(mApp->mBatchCount, 3);
  EXPECT_EQ(mApp->mBytesTotal, mSizes);
  EXPECT_EQ(mApp->mUploadTray->mPhotoCount, 3);
  EXPECT_FALSE(mApp->mDropHintShown);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mDropHint));
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray)));
  // Restoring neither starts an upload nor saves.
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(ReadFile(StateFile()), saved);
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // With the window there, the tree's width is written too.
  mApp->SaveAppState();
  EXPECT_NE(ReadFile(StateFile()).find("\nhpanePos="), std::string::npos);
}

TEST_F(StateFileWindowTest, ClosingTheQuestionRestoresAndSkipsImagesQueuedMeanwhile) {
  SaveThreeQueued();
  GtkWidget* question = StartSecond();
  ASSERT_NE(question, nullptr);
  // The question does not block the window: the user queues one of them first.
  ASSERT_NE(mApp->AddUpload(Image("c.jpg").c_str(), 1), nullptr);

  apptest::CloseByWindowManager(question);
  PumpEvents();
  EXPECT_EQ(Paths(mApp->mUploadList),
            (std::vector<std::string>{Image("c.jpg"), Image("a.jpg"), Image("b.tif")}));
  EXPECT_EQ(mApp->mUploadTray->mPhotoCount, 3);
  EXPECT_EQ(mApp->mBatchCount, 3);
  EXPECT_EQ(mApp->mBytesTotal, mSizes);
}

// A first run opens pages with the desktop's own browser, and writes that down. The
// default of earlier versions, exactly as they wrote it, gives way to it when read, since
// no current system has that browser; any other command is the user's and stays.
TEST_F(StateFileTest, BrowserCommandDefaultAndTheOldOneReplaced) {
  REQUIRE_DISPLAY();
  static char prog[] = "lmrlsd";
  char* argv[] = {prog, nullptr};
  {
    uUploaderApp app;
    ASSERT_EQ(app.Init(1, argv), 1);
    EXPECT_STREQ(app.mBrowser, "xdg-open %u");
    app.SaveAppState();
    EXPECT_NE(ReadFile(StateFile()).find("\nbrowser=xdg-open %u\n"), std::string::npos);
  }

  const std::string kOld = "netscape -remote \"openURL(%u,new-window)\"";
  struct Case {
    std::string stored, read;
  } cases[] = {
      {kOld, "xdg-open %u"},
      {kOld + " ", kOld + " "},
      {"netscape -remote \"openURL(%u)\"", "netscape -remote \"openURL(%u)\""},
      {"netscape %u", "netscape %u"},
      {"firefox --new-window %u", "firefox --new-window %u"},
      {"xdg-open %u", "xdg-open %u"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uUploaderApp> app = Load("browser=" + c.stored + "\n");
    EXPECT_STREQ(app->mBrowser, c.read.c_str()) << c.stored;
  }
  // Replaced for good once the file is written again.
  {
    WriteFile(StateFile(), "browser=" + kOld + "\n");
    uUploaderApp app;
    ASSERT_EQ(app.Init(1, argv), 1);
    app.SaveAppState();
    std::string text = ReadFile(StateFile());
    EXPECT_NE(text.find("\nbrowser=xdg-open %u\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("netscape"), std::string::npos) << text;
  }
}

// Sizes too large for the screen would make X refuse the window at every start: they are
// cut to the screen when the window is built.
TEST_F(StateFileWindowTest, SizesLargerThanTheScreenAreCutToIt) {
  mApp = Load(
      "version=1.1.0\nmainWidth=30000\nmainHeight=30000\nhpanePos=30000\n"
      "vpanePos=30000\n");
  ASSERT_EQ(mApp->mMainWidth, 30000);
  mApp->mCurrentDir = uCopyString(mImages.c_str());
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  PumpEvents();
  int width = gdk_screen_width(), height = gdk_screen_height();
  EXPECT_EQ(mApp->mMainWidth, width);
  EXPECT_EQ(mApp->mMainHeight, height);
  EXPECT_LE(mApp->mHPanePos, width);
  EXPECT_LE(mApp->mVPanePos, height);
  EXPECT_LE(mApp->mMainWindow->allocation.width, width);
  EXPECT_LE(mApp->mMainWindow->allocation.height, height);
}

// A saved start folder that has gone opens at its nearest existing ancestor: the title,
// the folder label, the tray and the next save all name that one.
TEST_F(StateFileWindowTest, AMissingStartFolderFallsBackToItsNearestAncestor) {
  mApp = Load("currentDir=" + mImages + "/gone/deeper\n");
  mApp->mCurrentDir = uCopyString(mApp->mSavedDir);
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  EXPECT_STREQ(mApp->mCurrentDir, mImages.c_str());
  char* title = mApp->GetTitle();
  EXPECT_EQ(std::string(title), std::string(gApplicationTitle) + ": " + mImages);
  delete[] title;
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(mApp->mDirLabel))), mImages);
  EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 3);
  mApp->SaveAppState();
  EXPECT_NE(ReadFile(StateFile()).find("\ncurrentDir=" + mImages + "\n"), std::string::npos);

  // The same for a folder given with -d, and up to the root.
  mApp.reset(new uUploaderApp());
  mApp->mCurrentDir = uCopyString("/no-such-folder-anywhere/x");
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  EXPECT_STREQ(mApp->mCurrentDir, "/");
}

TEST_F(StateFileTest, OptionsWinOverTheStateFile) {
  REQUIRE_DISPLAY();
  WriteFile(StateFile(), "currentDir=/var\nthumbWidth=120\n");
  static char prog[] = "lmrlsd", d[] = "-d", dir[] = "/usr/share/../lib", w[] = "-W",
              width[] = "0x60";
  {
    char* argv[] = {prog, d, dir, w, width, nullptr};
    uUploaderApp app;
    ASSERT_EQ(app.Init(5, argv), 1);
    EXPECT_STREQ(app.mCurrentDir, "/usr/lib");
    EXPECT_STREQ(app.mSavedDir, "/var");
    EXPECT_EQ(app.mThumbWidth, 96);
  }
  {
    char* argv[] = {prog, nullptr};
    uUploaderApp app;
    ASSERT_EQ(app.Init(1, argv), 1);
    EXPECT_STREQ(app.mCurrentDir, "/var");
    EXPECT_EQ(app.mThumbWidth, 120);
  }
}

// The real program over a state file whose numbers are out of range (a width that X
// cannot make, negative sizes, a quality and upload ids beyond an int): it starts with the
// defaults for those keys, keeps the others, and writes back only numbers in range.
class StateFileProgram : public programtest::ProgramTest {};

TEST_F(StateFileProgram, StartsOverNumbersOutOfRangeAndKeepsTheOtherKeys) {
  testsupport::TempDir home, photos;
  WriteFile(home.File(".lmupl"),
            "version=1.1.0\nmainWidth=40000\nmainHeight=-5\nhpanePos=99999\nvpanePos=-3\n"
            "jpegQuality=3000000000\nuploadID=ABC;-5;99999999999\nuser=kept@example.com\n"
            "browser=true %u\n");
  Launch(home.path(), {"-d", photos.path()});
  Window w = WaitForProgramWindow(30);
  ASSERT_NE(w, 0u) << "the program's window never appeared";
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(mDisplay, w, &a));
  EXPECT_LE(a.width, DisplayWidth(mDisplay, DefaultScreen(mDisplay)));
  EXPECT_LE(a.height, DisplayHeight(mDisplay, DefaultScreen(mDisplay)));
  SendDeleteWindow(w);
  int status = Wait(20000);
  ASSERT_EQ(mPid, -1) << "the program did not end when its window was closed";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string state = ReadFile(home.File(".lmupl"));
  EXPECT_NE(state.find("\nuser=kept@example.com\n"), std::string::npos) << state;
  EXPECT_NE(state.find("\nbrowser=true %u\n"), std::string::npos) << state;
  EXPECT_NE(state.find("\njpegQuality=2\n"), std::string::npos) << state;
  EXPECT_EQ(state.find("uploadID"), std::string::npos) << state;
  EXPECT_EQ(state.find("=-"), std::string::npos) << state;  // no negative number
  int width = 0;
  ASSERT_EQ(sscanf(state.c_str() + state.find("mainWidth="), "mainWidth=%d", &width), 1);
  EXPECT_GT(width, 0);
  EXPECT_LT(width, 5000);
}

}  // namespace
