#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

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
      {"uploadID numbers that do not convert keep their values",
       "uploadID=XYZ;1;2\nuploadID=DEF;x;9\nuploadID=GHI;5\n",
       [](uUploaderApp& a) {
         EXPECT_STREQ(a.mUploadIDBase, "GHI");
         EXPECT_EQ(a.mUploadIDNext, 5);
         EXPECT_EQ(a.mUploadIDLimit, 2);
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
      {"decimals as strtol reads them",
       "jpegQuality=  -3xyz\nautoUpload=abc\nlogoutAfterUpload=+1\nshowTIFFNotice=0\n",
       [](uUploaderApp& a) {
         EXPECT_EQ(a.mJPEGQuality, -3);
         EXPECT_EQ(a.mAutoUpload, 0);
         EXPECT_EQ(a.mLogoutAfterUpload, 1);
         EXPECT_EQ(a.mShowTIFFNotice, 0);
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

}  // namespace
