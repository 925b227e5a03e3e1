// The real program driven with xdotool: a whole upload as a person does it, a run killed in
// the middle of an image whose queue the next start restores and completes, and a run
// killed again and again at random points.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ETestUtil.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestSupport.h"

using e2e::Click;
using e2e::Keys;
using e2e::Program;
using e2e::Screenshot;
using e2e::Type;
using e2e::WaitFor;

namespace {

const char kTitlePrefix[] = "Lumiroll Sendrift software: ";
const char kUser[] = "test@example.com";
const char kPassword[] = "secret";

// Where the three thumbnails of the browser tray sit in a fresh 500x380 main window.
const int kThumbY = 160;
const int kThumbX[] = {212, 304, 396};

class UploadE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::Have("xdotool") || !e2e::Have("import") || !e2e::Have("python3") ||
        !e2e::Have("Xvfb"))
      GTEST_SKIP() << "Xvfb, xdotool, ImageMagick or python3 missing";
    ASSERT_TRUE(mDisplay.Start()) << "Xvfb did not start";
    mHome = mDir.File("home");
    mPhotos = mDir.File("photos");
    mkdir(mHome.c_str(), 0700);
    mkdir(mPhotos.c_str(), 0700);
    // A browser command that does nothing, for the completion dialog's Ok.
    testsupport::WriteFile(mHome + "/.lmupl", "browser=true %u\n");
  }

  // Three JPEGs of 70000 bytes each (three parts), padded after their end marker.
  void MakePhotos() {
    const char* colours[] = {"red-blue", "green-yellow", "white-black"};
    for (int i = 0; i < 3; i++) {
      std::string path = mPhotos + "/p" + std::to_string(i + 1) + ".jpg";
      testsupport::MakeImage(path, std::string("-size 120x90 gradient:") + colours[i]);
      std::string bytes = testsupport::ReadFile(path);
      ASSERT_LT(bytes.size(), 70000u);
      for (unsigned v = (unsigned)i + 7; bytes.size() < 70000;) {
        v = v * 1103515245u + 12345u;
        bytes += (char)(v >> 16);
      }
      testsupport::WriteFile(path, bytes);
      mOriginals[path] = bytes;
    }
  }

  std::vector<std::string> Args() const {
    return {"-s", mService.Address(), "-d", mPhotos, "-l", mDir.File("upload.log")};
  }

  std::string MainWindow(Program& program) {
    std::string main = program.WaitTitled(std::string(kTitlePrefix) + mPhotos, 40000);
    if (main.empty()) {
      // What is there instead, for the failure report.
      Screenshot("no-main-window.png");
      std::string names;
      for (const std::string& w : program.Windows())
        names += w + " '" + e2e::Join(e2e::Xdo("getwindowname " + w)) + "'\n";
      bool running = program.Running();
      ADD_FAILURE() << "running: " << running << "; wait status: " << program.Wait(0)
                    << "; display " << e2e::gDisplay << "; windows:\n"
                    << names;
    }
    return main;
  }

  // Select the three thumbnails, queue them (Ctrl+A) and start (Ctrl+U).
  void QueueAllAndStart(const std::string& main) {
    Click(main, kThumbX[0], kThumbY);
    Click(main, kThumbX[2], kThumbY, true);
    Keys(main, "ctrl+a");
    Keys(main, "ctrl+u");
  }

  void AnswerLogin(Program& program, bool userKnown, const char* screenshot = nullptr) {
    std::string login = program.WaitTitled("Login");
    ASSERT_FALSE(login.empty()) << "no login dialog";
    e2e::Focus(login);
    if (screenshot) Screenshot(screenshot);
    if (!userKnown) {
      Type(login, kUser);
      Keys(login, "Tab");
    }
    Type(login, kPassword);
    Keys(login, "Return");
  }

  void AnswerAlbum(Program& program, const char* name) {
    std::string album = program.WaitTitled("AlbumName images");
    ASSERT_FALSE(album.empty()) << "no album-name dialog";
    if (name) Type(album, name);  // replaces the proposed date, which starts selected
    Keys(album, "Return");
  }

  // The completion message: the one new untitled window once the queue is done.
  void AnswerCompletion(Program& program, const std::set<std::string>& known,
                        const char* screenshot = nullptr) {
    std::string done = program.WaitNew(known, 60000);
    ASSERT_FALSE(done.empty()) << "no completion dialog";
    e2e::Focus(done);
    Sleep(200);
    if (screenshot) Screenshot(screenshot);
    Keys(done, "Return");
  }

  // File/Quit from the keyboard: the menu bar, then the last item of File.
  void Quit(const std::string& main) {
    Keys(main, "F10");
    Keys(main, "Up");
    Keys(main, "Return");
  }

  // Every original stored exactly once, byte for byte.
  void ExpectAllStoredOnce(const std::string& album) {
    std::vector<std::string> stored;
    for (const std::string& f : mService.StoredFiles())
      if (f.size() < 5 || f.compare(f.size() - 5, 5, ".json") != 0) stored.push_back(f);
    ASSERT_EQ(stored.size(), mOriginals.size());
    for (const auto& original : mOriginals) {
      int copies = 0;
      for (const std::string& f : stored) {
        EXPECT_EQ(f.compare(0, album.size() + 1, album + "/"), 0) << f;
        if (testsupport::ReadFile(mService.StoreDir() + "/" + f) == original.second) copies++;
      }
      EXPECT_EQ(copies, 1) << original.first;
    }
  }

  size_t CountLogged(const std::string& command) const {
    size_t n = 0;
    for (const std::string& l : mService.LogLines())
      if (l.find("\"command\": \"" + command + "\"") != std::string::npos) n++;
    return n;
  }

  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  e2e::PrivateDisplay mDisplay;
  testsupport::TempDir mDir;
  std::string mHome, mPhotos;
  testsupport::ReferenceService mService;
  std::map<std::string, std::string> mOriginals;
};

TEST_F(UploadE2ETest, SelectQueueLoginAlbumAndComplete) {
  MakePhotos();
  ASSERT_TRUE(mService.Start()) << mService.error();
  Program program;
  ASSERT_TRUE(program.Start(mHome, Args()));
  std::string main = MainWindow(program);
  ASSERT_FALSE(main.empty()) << "no main window";
  Sleep(1000);  // thumbnails
  QueueAllAndStart(main);
  AnswerLogin(program, false, "login.png");
  AnswerAlbum(program, "E2E Album");
  // The destination is the last request before the completion dialog.
  ASSERT_TRUE(WaitFor([&] { return CountLogged("GetPartnerPath") >= 4; }, 60000));
  AnswerCompletion(program, {main}, "complete.png");
  ExpectAllStoredOnce("test@example.com/E2E_Album");

  Quit(main);
  int status = program.Wait();
  ASSERT_NE(status, -1) << "the program did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string state = testsupport::ReadFile(mHome + "/.lmupl");
  EXPECT_NE(state.find("user=test@example.com\n"), std::string::npos) << state;
  EXPECT_EQ(state.find("upload="), std::string::npos) << state;
  EXPECT_EQ(state.find(kPassword), std::string::npos);
}

TEST_F(UploadE2ETest, KilledMidImageRestoresAndCompletes) {
  MakePhotos();
  // Every part's answer is held until the test lets it go, one at a time, so that the
  // program is killed at a known point: the second part of the second image has reached
  // the service and its answer has not reached the program.
  ASSERT_TRUE(mService.Start({"--stall", "1:UploadPart"})) << mService.error();
  {
    Program program;
    ASSERT_TRUE(program.Start(mHome, Args()));
    std::string main = MainWindow(program);
    ASSERT_FALSE(main.empty()) << "no main window";
    Sleep(1000);
    QueueAllAndStart(main);
    AnswerLogin(program, false);
    AnswerAlbum(program, nullptr);
    for (size_t part = 1; part < 5; part++) {
      ASSERT_TRUE(WaitFor([&] { return CountLogged("UploadPart") >= part; }, 60000)) << part;
      mService.Control("stall=1:UploadPart");  // the next part waits too
      mService.Control("release=1");
    }
    ASSERT_TRUE(WaitFor([&] { return CountLogged("UploadPart") >= 5; }, 20000));
    Sleep(300);
    program.Kill();
  }
  mService.Control("reset=1");
  std::string state = testsupport::ReadFile(mHome + "/.lmupl");
  // The first image is done; the second (half sent) and the third wait in the file.
  size_t waiting = 0;
  for (size_t at = state.find("\nupload="); at != std::string::npos;
       at = state.find("\nupload=", at + 1))
    waiting++;
  EXPECT_EQ(waiting, 2u) << state;
  EXPECT_NE(state.find("uploadID="), std::string::npos) << state;
  EXPECT_EQ(mService.StoredFiles().size(), 2u);  // one photo and its sidecar

  Program program;
  ASSERT_TRUE(program.Start(mHome, Args()));
  std::string main = MainWindow(program);
  ASSERT_FALSE(main.empty()) << "no main window";
  std::set<std::string> known = {main};
  std::string restore = program.WaitNew(known);
  ASSERT_FALSE(restore.empty()) << "no restore question";
  Keys(restore, "Return");
  ASSERT_TRUE(WaitFor([&] { return program.Known().size() == 1; }));
  Sleep(500);
  Keys(main, "ctrl+u");
  AnswerLogin(program, true);
  AnswerAlbum(program, nullptr);
  // This run fetches the site paths again: three, then the destination.
  ASSERT_TRUE(WaitFor([&] { return CountLogged("GetPartnerPath") >= 7; }, 60000));
  AnswerCompletion(program, {main});

  // The half-sent image went on from the part after the two the service held: nine parts
  // in all, none twice, nothing cancelled.
  EXPECT_EQ(CountLogged("CancelUpload"), 0u);
  EXPECT_EQ(CountLogged("RetrieveUploadDetails"), 1u);
  EXPECT_EQ(CountLogged("UploadPart"), 9u);
  ExpectAllStoredOnce("test@example.com/_no_album");
  Quit(main);
  EXPECT_NE(program.Wait(), -1);
}

// kill -9 at random points of a batch, again and again, each run restoring the queue the
// last one left: every photo ends up at the service exactly once. Every part's answer is
// held a little, so that the kill points fall inside the transfer; one run is killed just
// after the service has stored an image's last part, before the program hears of it.
TEST_F(UploadE2ETest, KillNineLoopStoresEveryPhotoExactlyOnce) {
  // Six photos of three parts each, queued through the state file: the first run restores
  // them like every later one.
  const char* colours[] = {"red-blue",   "green-yellow", "white-black",
                           "cyan-black", "orange-gray",  "purple-white"};
  std::string state = "browser=true %u\n";
  for (int i = 0; i < 6; i++) {
    std::string path = mPhotos + "/k" + std::to_string(i + 1) + ".jpg";
    testsupport::MakeImage(path, std::string("-size 120x90 gradient:") + colours[i]);
    std::string bytes = testsupport::ReadFile(path);
    ASSERT_LT(bytes.size(), 70000u);
    for (unsigned v = (unsigned)i + 31; bytes.size() < 70000;) {
      v = v * 1103515245u + 12345u;
      bytes += (char)(v >> 16);
    }
    testsupport::WriteFile(path, bytes);
    mOriginals[path] = bytes;
    state += "upload=" + path + "\n";
  }
  testsupport::WriteFile(mHome + "/.lmupl", state);
  ASSERT_TRUE(mService.Start({"--stall", "100000:UploadPart", "--stall-seconds", "0.2"}))
      << mService.error();
  std::random_device device;
  unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kRuns = 10;
  const int kLastPartRun = 3;
  int killed = 0;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    state = testsupport::ReadFile(mHome + "/.lmupl");
    if (state.find("\nupload=") == std::string::npos) break;  // all sent already
    Program program;
    ASSERT_TRUE(program.Start(mHome, Args()));
    std::string main = MainWindow(program);
    ASSERT_FALSE(main.empty()) << "no main window";
    std::string restore = program.WaitNew({main});
    ASSERT_FALSE(restore.empty()) << "no restore question";
    Keys(restore, "Return");
    ASSERT_TRUE(WaitFor([&] { return program.Known().size() == 1; }));
    Sleep(300);
    Keys(main, "ctrl+u");
    AnswerLogin(program, run > 0);
    size_t parts = CountLogged("UploadPart");
    if (run == kLastPartRun) {
      // Held until the service has stored the last part of an image.
      mService.Control("stall_seconds=0");
      AnswerAlbum(program, nullptr);
      bool last = false;
      for (int i = 0; i < 12 && !last; i++) {
        if (!WaitFor([&] { return CountLogged("UploadPart") > parts; }, 20000)) break;
        parts = CountLogged("UploadPart");
        last = mService.LogLines().back().find("\"Image.SequenceNum\": \"3\"") != std::string::npos;
        if (!last) mService.Control("release=1");
      }
      EXPECT_TRUE(last) << "no last part was sent";
    } else {
      AnswerAlbum(program, nullptr);
      Sleep(std::uniform_int_distribution<int>(0, 400)(random));
    }
    program.Kill();
    killed++;
    mService.Control("stall_seconds=0.2");
    mService.Control("release=1");
  }
  EXPECT_GE(killed, kLastPartRun + 1);
  printf("killed %d times; %zu parts sent, %zu upload checks, %zu cancels\n", killed,
         CountLogged("UploadPart"), CountLogged("RetrieveUploadDetails"),
         CountLogged("CancelUpload"));

  // A last run sends whatever is left and completes.
  state = testsupport::ReadFile(mHome + "/.lmupl");
  if (state.find("\nupload=") != std::string::npos) {
    mService.Control("reset=1");
    Program program;
    ASSERT_TRUE(program.Start(mHome, Args()));
    std::string main = MainWindow(program);
    ASSERT_FALSE(main.empty()) << "no main window";
    std::string restore = program.WaitNew({main});
    ASSERT_FALSE(restore.empty()) << "no restore question";
    Keys(restore, "Return");
    ASSERT_TRUE(WaitFor([&] { return program.Known().size() == 1; }));
    Sleep(300);
    size_t pages = CountLogged("GetPartnerPath");
    Keys(main, "ctrl+u");
    AnswerLogin(program, true);
    AnswerAlbum(program, nullptr);
    // The site paths of the run, then the destination.
    ASSERT_TRUE(WaitFor([&] { return CountLogged("GetPartnerPath") >= pages + 4; }, 60000));
    AnswerCompletion(program, {main});
    Quit(main);
    EXPECT_NE(program.Wait(), -1);
  }
  ExpectAllStoredOnce("test@example.com/_no_album");
}

}  // namespace
