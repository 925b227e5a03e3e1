/*
 * Checks the non-option arguments given to Init: a folder, or image paths, choose the start folder
 * and a list of file names to select (mStartFiles). CreateMainWindow later turns that list into
 * the photo tray's selection. The fixture builds a temporary directory holding three JPEGs (one
 * name with a space), a text file and a subfolder with one more image, and it uses a private HOME.
 * It saves the working directory, so a test that changes it is undone in TearDown.
 */
#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "art/uArt.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/app/ImageLayerEnd.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

namespace {

::testing::Environment* const gImageLayerEnd =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnd);

// What a file manager's "Open with" hands over: a folder, or photos (absolute or relative).
class PathArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
    mHomeGuard.reset(new apptest::EnvGuard("HOME", mHome.path().c_str()));
    for (const char* name : {"a.jpg", "b.jpg", "c b.jpg"})
      testsupport::MakeImage(mDir.File(name), "-size 40x30 xc:teal");
    testsupport::WriteFile(mDir.File("notes.txt"), "not a picture\n");
    mkdir(mDir.File("sub").c_str(), 0755);
    testsupport::MakeImage(mDir.File("sub/d.jpg"), "-size 40x30 xc:teal");
    // An empty mOldCwd tells TearDown there is nothing to restore.
    ASSERT_NE(getcwd(mOldCwd, sizeof mOldCwd), nullptr);
  }
  void TearDown() override {
    if (mOldCwd[0]) {
      EXPECT_EQ(chdir(mOldCwd), 0);
    }
    mHomeGuard.reset();
  }

  // Uses the same static-deque copy as the option tests, so the argv strings outlive every Init
  // call.
  int Init(uUploaderApp& app, std::vector<std::string> args) {
    static std::deque<std::string> keep;
    std::vector<char*> argv;
    for (auto& a : args) {
      keep.push_back(a);
      argv.push_back(keep.back().data());
    }
    argv.push_back(nullptr);
    return app.Init((int)args.size(), argv.data());
  }

  // Copies the start-file names, which are base names inside the start folder, into a vector that
  // can be compared.
  static std::vector<std::string> StartFiles(const uUploaderApp& app) {
    std::vector<std::string> names;
    for (GList* l = app.mStartFiles; l; l = l->next) names.push_back((const char*)l->data);
    return names;
  }

  testsupport::TempDir mHome;
  testsupport::TempDir mDir;
  std::unique_ptr<apptest::EnvGuard> mHomeGuard;
  char mOldCwd[4096] = "";
};

TEST_F(PathArgumentsTest, FolderOrPhotosChooseTheStartFolderAndSelection) {
  using V = std::vector<std::string>;
  std::string dir = mDir.path();
  struct {
    std::vector<std::string> args;
    std::string folder;
    V selected;
  } cases[] = {
      {{dir}, dir, {}},
      {{dir + "/sub/"}, dir + "/sub", {}},
      {{dir + "/a.jpg", dir + "/c b.jpg"}, dir, {"a.jpg", "c b.jpg"}},
      // Photos of another folder than the first one's are not selected.
      {{dir + "/b.jpg", dir + "/sub/d.jpg"}, dir, {"b.jpg"}},
      // A folder wins over the folder of a photo; missing paths and other files are passed over.
      {{dir + "/missing.jpg", dir + "/notes.txt", dir + "/sub", dir + "/a.jpg"}, dir + "/sub", {}},
      // Options still work beside paths, and a path wins over -d.
      {{"-d", "/tmp", dir + "/a.jpg"}, dir, {"a.jpg"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"lmrlsd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    uUploaderApp app;
    ASSERT_EQ(Init(app, args), 1) << c.args[0];
    EXPECT_STREQ(app.mCurrentDir, c.folder.c_str()) << c.args[0];
    EXPECT_EQ(StartFiles(app), c.selected) << c.args[0];
  }

  // Nothing usable leaves the stored folder in charge.
  uUploaderApp none;
  ASSERT_EQ(Init(none, {"lmrlsd", dir + "/missing"}), 1);
  // A missing path changes nothing. The start folder stays at the default saved folder, "/".
  EXPECT_STREQ(none.mCurrentDir, "/");
}

TEST_F(PathArgumentsTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  ASSERT_EQ(chdir(mDir.path().c_str()), 0);
  uUploaderApp app;
  // Relative paths are resolved from the working directory and normalised: "./sub/../b.jpg"
  // becomes b.jpg inside mDir.
  ASSERT_EQ(Init(app, {"lmrlsd", "./sub/../b.jpg"}), 1);
  EXPECT_STREQ(app.mCurrentDir, mDir.path().c_str());
  EXPECT_EQ(StartFiles(app), std::vector<std::string>{"b.jpg"});
}

TEST_F(PathArgumentsTest, TheNamedPhotosAreSelectedInTheWindow) {
  uUploaderApp* app = new uUploaderApp();
  ASSERT_EQ(Init(*app, {"lmrlsd", mDir.File("c b.jpg"), mDir.File("a.jpg")}), 1);
  ASSERT_EQ(app->CreateMainWindow(), 1);
  // CreateMainWindow consumes the start list and leaves it null.
  EXPECT_EQ(app->mStartFiles, nullptr);
  std::vector<std::string> selected;
  for (GList* l = app->mPhotoTray->mSelection; l; l = l->next)
    selected.push_back(uTail((const char*)((uPhoto*)l->data)->mPath));
  // Sorted because the selection order is not part of the expectation.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"a.jpg", "c b.jpg"}));
  // The window follows the selection as after a click.
  EXPECT_EQ(app->mSelectionTray, app->mPhotoTray);
  EXPECT_EQ(app->mSelection, app->mPhotoTray->mSelection);
  delete app;
  // Lets the toolkit process the events queued by destroying the window before the next test
  // starts.
  testsupport::PumpEvents();
}

}  // namespace
