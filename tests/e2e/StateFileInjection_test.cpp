// The real program with photos whose names hold line breaks shaped like state-file lines:
// queued, quit, started again and restored, they stay two photos under their exact names,
// and nothing of their names becomes a setting (no browser command, no login name).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ETestUtil.h"
#include "tests/support/TestSupport.h"

using e2e::Click;
using e2e::Keys;
using e2e::Program;

namespace {

const char kTitlePrefix[] = "Lumiroll Sendrift software: ";
// Where the first two thumbnails of the browser tray sit in a first-run main window (800
// pixels wide on the test display, a quarter of it for the tree).
const int kThumbY = 160;
const int kThumbX[] = {262, 354};

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class StateFileInjectionE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::Have("xdotool") || !e2e::Have("convert") || !e2e::Have("Xvfb"))
      GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    ASSERT_TRUE(mDisplay.Start()) << "Xvfb did not start";
    mHome = mDir.File("home");
    mPhotos = mDir.File("photos");
    mWork = mDir.File("work");
    for (const std::string& d : {mHome, mPhotos, mWork}) mkdir(d.c_str(), 0700);
    // The program runs in `mWork`: a command smuggled in through a name would leave its
    // file there.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    mOldDir = here;
    ASSERT_EQ(chdir(mWork.c_str()), 0);
    // The browser command leaves a mark of its own, so the test sees that the logo's click
    // ran the configured command and nothing else.
    testsupport::WriteFile(mHome + "/.lmupl", "browser=touch LOGO %u\n");
    for (const std::string& name : kNames) {
      std::string plain = mPhotos + "/plain.jpg";
      testsupport::MakeImage(plain, "-size 120x90 gradient:red-blue");
      ASSERT_EQ(rename(plain.c_str(), (mPhotos + "/" + name).c_str()), 0);
    }
  }
  void TearDown() override {
    if (!mOldDir.empty()) {
      EXPECT_EQ(chdir(mOldDir.c_str()), 0);
    }
  }

  std::string MainWindow(Program& program) {
    return program.WaitTitled(std::string(kTitlePrefix) + mPhotos, 40000);
  }

  // File/Quit from the keyboard: the menu bar, then the last item of File.
  void Quit(Program& program, const std::string& main) {
    Keys(main, "F10");
    Keys(main, "Up");
    Keys(main, "Return");
    int status = program.Wait();
    ASSERT_NE(status, -1) << "the program did not quit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // The state file holds the two photos on one line each and nothing taken from them;
  // returns its upload lines in queue order.
  std::vector<std::string> ExpectState() {
    std::string state = testsupport::ReadFile(mHome + "/.lmupl");
    std::vector<std::string> lines;
    for (size_t at = 0; at < state.size();) {
      size_t end = state.find('\n', at);
      lines.push_back(state.substr(at, end - at));
      at = end == std::string::npos ? state.size() : end + 1;
    }
    std::vector<std::string> uploads;
    for (const std::string& l : lines) {
      EXPECT_NE(l.compare(0, 5, "user="), 0) << state;
      EXPECT_NE(l, ".jpg") << state;
      if (l.compare(0, 8, "browser=") == 0) {
        EXPECT_EQ(l, "browser=touch LOGO %u");
      }
      if (l.compare(0, 7, "upload=") == 0 || l.compare(0, 8, "upload*=") == 0) uploads.push_back(l);
    }
    std::set<std::string> got(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads.size(), 2u) << state;
    EXPECT_EQ(got,
              (std::set<std::string>{"upload*=" + mPhotos + "/new%0Auser=injected.jpg",
                                     "upload*=" + mPhotos + "/x%0Abrowser=touch PWN3 %25u%0A.jpg"}))
        << state;
    return uploads;
  }

  const std::vector<std::string> kNames = {"new\nuser=injected.jpg",
                                           "x\nbrowser=touch PWN3 %u\n.jpg"};
  e2e::PrivateDisplay mDisplay;
  testsupport::TempDir mDir;
  std::string mHome, mPhotos, mWork, mOldDir;
};

TEST_F(StateFileInjectionE2ETest, LineBreakNamesStayPhotosAcrossARestart) {
  std::vector<std::string> args = {"-d", mPhotos};
  {
    Program program;
    ASSERT_TRUE(program.Start(mHome, args));
    std::string main = MainWindow(program);
    ASSERT_FALSE(main.empty()) << "no main window";
    Sleep(1000);  // thumbnails
    Click(main, kThumbX[0], kThumbY);
    Click(main, kThumbX[1], kThumbY, true);
    Keys(main, "ctrl+a");
    Sleep(300);
    Quit(program, main);
  }
  std::vector<std::string> queued = ExpectState();

  {
    Program program;
    ASSERT_TRUE(program.Start(mHome, args));
    std::string main = MainWindow(program);
    ASSERT_FALSE(main.empty()) << "no main window";
    std::string restore = program.WaitNew({main});
    ASSERT_FALSE(restore.empty()) << "no restore question";
    Keys(restore, "Return");
    ASSERT_TRUE(e2e::WaitFor([&] { return program.Known().size() == 1; }));
    // The logo, at the right end of the tool row, opens the service's page with the
    // browser command.
    int width = 0, height = 0;
    for (const std::string& line : e2e::Xdo("getwindowgeometry " + main))
      sscanf(line.c_str(), " Geometry: %dx%d", &width, &height);
    ASSERT_GT(width, 200);
    Click(main, width - 5 - 104 / 2, 45);
    EXPECT_TRUE(e2e::WaitFor([&] { return access((mWork + "/LOGO").c_str(), F_OK) == 0; }))
        << "the logo's click ran no browser command";
    Quit(program, main);
  }
  // Restored in the same order, under the same names.
  EXPECT_EQ(ExpectState(), queued);
  EXPECT_EQ(access((mWork + "/PWN3").c_str(), F_OK), -1);
  EXPECT_EQ(access((mPhotos + "/PWN3").c_str(), F_OK), -1);
}

}  // namespace
