// The real program driven with xdotool: a whole upload as a person does it, a run killed in
// the middle of an image whose queue the next start restores and completes, and a run
// killed again and again at random points.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ETestUtil.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestCertificates.h"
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

// Where the three thumbnails of the browser tray sit in a first-run main window (800 pixels
// wide on the test display, a quarter of it for the tree).
const int kThumbY = 160;
const int kThumbX[] = {262, 354, 446};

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

  // A JPEG of 70000 bytes (three parts) of the gradient `colours`, padded after its end
  // marker with bytes that `seed` decides; remembered as an original.
  void MakePaddedPhoto(const std::string& path, const char* colours, unsigned seed) {
    testsupport::MakeImage(path, std::string("-size 120x90 gradient:") + colours);
    std::string bytes = testsupport::ReadFile(path);
    ASSERT_LT(bytes.size(), 70000u);
    for (unsigned v = seed; bytes.size() < 70000;) {
      v = v * 1103515245u + 12345u;
      bytes += (char)(v >> 16);
    }
    testsupport::WriteFile(path, bytes);
    mOriginals[path] = bytes;
  }

  // Three such JPEGs, p1.jpg to p3.jpg.
  void MakePhotos() {
    const char* colours[] = {"red-blue", "green-yellow", "white-black"};
    for (int i = 0; i < 3; i++)
      MakePaddedPhoto(mPhotos + "/p" + std::to_string(i + 1) + ".jpg", colours[i], i + 7);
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
  // The -l log shows the login with its password masked, and only the user may read it.
  std::string log = testsupport::ReadFile(mDir.File("upload.log"));
  EXPECT_NE(log.find("&Password=********&"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(mDir.File("upload.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The same over an encrypted connection: -s https://, the service's test authority
// trusted through SSL_CERT_FILE.
TEST_F(UploadE2ETest, EncryptedUploadCompletes) {
  testsupport::TestCertificates certs;
  ASSERT_TRUE(certs.Make(mDir.path())) << "openssl missing";
  setenv("SSL_CERT_FILE", certs.File("ca.pem").c_str(), 1);
  MakePhotos();
  ASSERT_TRUE(
      mService.Start({"--tls-cert", certs.Cert("server"), "--tls-key", certs.Key("server")}))
      << mService.error();
  ASSERT_EQ(mService.Address().compare(0, 8, "https://"), 0);
  Program program;
  ASSERT_TRUE(program.Start(mHome, Args()));
  unsetenv("SSL_CERT_FILE");
  std::string main = MainWindow(program);
  ASSERT_FALSE(main.empty()) << "no main window";
  Sleep(1000);  // thumbnails
  QueueAllAndStart(main);
  AnswerLogin(program, false);
  AnswerAlbum(program, "E2E Album");
  ASSERT_TRUE(WaitFor([&] { return CountLogged("GetPartnerPath") >= 4; }, 60000));
  AnswerCompletion(program, {main});
  ExpectAllStoredOnce("test@example.com/E2E_Album");
  Quit(main);
  ASSERT_NE(program.Wait(), -1) << "the program did not quit";
  std::string log = testsupport::ReadFile(mDir.File("upload.log"));
  EXPECT_NE(log.find("uUploadService: TLS handshake completed"), std::string::npos);
  EXPECT_NE(log.find("&Password=********&"), std::string::npos);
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

// What the crop box is for: a photo turned upright in the viewer, given a 4x6 box that is
// dragged against the picture's edge, queued and sent. The service must hold a crop, shape,
// orientation and turn that, applied to the pixels of the photo as it is in the file, give
// the print the user framed.
TEST_F(UploadE2ETest, ATurnedAndCroppedPhotoIsStoredAsFramedOnTheFilesPixels) {
  // 1200 x 800, as the camera took it: a blue-green gradient with a red band on the right
  // third, whose top quarter is yellow. Turned right, the band lies along the bottom with
  // the yellow at its right end.
  std::string photo = mPhotos + "/p.jpg";
  testsupport::MakeImage(photo,
                         "-size 1200x800 gradient:blue-green -fill red -draw 'rectangle "
                         "660,0 1199,799' -fill yellow -draw 'rectangle 660,0 1199,199' "
                         "-quality 95");
  ASSERT_TRUE(mService.Start()) << mService.error();
  Program program;
  ASSERT_TRUE(program.Start(mHome, Args()));
  std::string main = MainWindow(program);
  ASSERT_FALSE(main.empty()) << "no main window";
  Sleep(1000);  // the thumbnail

  // Double-click opens the viewer.
  e2e::Focus(main);
  e2e::Xdo("mousemove --window " + main + " " + std::to_string(kThumbX[0]) + " " +
           std::to_string(kThumbY) + " click --repeat 2 --delay 80 1");
  auto viewerTitle = [&]() {
    std::vector<std::string> w =
        e2e::Xdo("search --all --onlyvisible --pid " + std::to_string(program.Pid()) +
                 " --name 'p\\.jpg \\([0-9]+%\\)$'");
    return w.empty() ? std::string() : w.front();
  };
  std::string viewer;
  ASSERT_TRUE(WaitFor([&] { return !(viewer = viewerTitle()).empty(); })) << "no viewer";
  Sleep(300);
  std::string opened = e2e::Join(e2e::Xdo("getwindowname " + viewer));

  // Edit/Rotate Right ("Undo Changes" is not yet available, so the menu skips it), then
  // Crop/4x6 Landscape: the box spans the upright picture's width.
  Keys(viewer, "F10 Right Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return e2e::Join(e2e::Xdo("getwindowname " + viewer)) != opened; }))
      << "not turned: " << opened;
  Keys(viewer, "F10 Right Right Right Down Down Down Return");
  Sleep(300);

  // A fast drag from the middle of the box far down: the box lands against the bottom.
  int width = 0, height = 0;
  for (const std::string& line : e2e::Xdo("getwindowgeometry " + viewer))
    sscanf(line.c_str(), " Geometry: %dx%d", &width, &height);
  ASSERT_GT(height, 300);
  // The picture's middle: half the window across; up from the bottom, past the resolution
  // line and the borders, half the picture's height (the window was sized for it).
  int x = width / 2, y = height - 30 - (height - 140) / 2;
  e2e::Focus(viewer);
  e2e::Xdo("mousemove --window " + viewer + " " + std::to_string(x) + " " + std::to_string(y) +
           " mousedown 1");
  Sleep(100);
  e2e::Xdo("mousemove --window " + viewer + " " + std::to_string(x) + " " +
           std::to_string(y + 350));
  Sleep(100);
  e2e::Xdo("mouseup 1");
  Sleep(300);
  Screenshot("viewer-crop-moved.png");

  // Add to Upload (Ctrl+A) closes the viewer; Start Upload asks about the resolution
  // (800 px of the photo over the print's 6 in), then the login and the album.
  Keys(viewer, "ctrl+a");
  ASSERT_TRUE(WaitFor([&] { return viewerTitle().empty(); })) << "viewer still open";
  e2e::Xdo("mousemove --window " + main + " 5 5");
  Keys(main, "ctrl+u");
  std::string question = program.WaitNew({main});
  ASSERT_FALSE(question.empty()) << "no resolution question";
  Screenshot("low-resolution-question.png");
  Keys(question, "Return");
  AnswerLogin(program, false);
  AnswerAlbum(program, "Crop");
  ASSERT_TRUE(WaitFor([&] { return CountLogged("GetPartnerPath") >= 4; }, 60000));
  AnswerCompletion(program, {main});

  std::string sidecar;
  for (const std::string& f : mService.StoredFiles())
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".json") == 0) sidecar = f;
  ASSERT_FALSE(sidecar.empty());
  std::string meta = testsupport::ReadFile(mService.StoreDir() + "/" + sidecar);
  float crop[4] = {-1, -1, -1, -1};
  size_t at = meta.find("\"crop\": [");
  ASSERT_NE(at, std::string::npos) << meta;
  ASSERT_EQ(
      sscanf(meta.c_str() + at + 9, " %f , %f , %f , %f", &crop[0], &crop[1], &crop[2], &crop[3]),
      4)
      << meta;
  EXPECT_NE(meta.find("\"crop_shape_name\": \"4x6\""), std::string::npos) << meta;
  // Upright on screen it was a landscape print; the file's pixels lie the other way.
  EXPECT_NE(meta.find("\"print_orient_name\": \"portrait\""), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"rotation_name\": \"right\""), std::string::npos) << meta;
  // The whole height of the file (the upright picture's width), up to its right edge (the
  // upright picture's bottom), exactly.
  EXPECT_EQ(crop[1], 0.0f);
  EXPECT_EQ(crop[3], 1.0f);
  EXPECT_EQ(crop[2], 1.0f);
  // 4:6 standing in the file: 533 of 1200 px wide.
  EXPECT_NEAR((crop[2] - crop[0]) * 1200 / ((crop[3] - crop[1]) * 800), 2.0 / 3, 0.01);

  // The file's pixels inside the stored crop, turned as stored: the red band, lying, with
  // the yellow at its right end, and nothing of the gradient beside it.
  int left = (int)std::lround(crop[0] * 1200), top = (int)std::lround((1 - crop[3]) * 800);
  int w = (int)std::lround(crop[2] * 1200) - left, h = (int)std::lround((1 - crop[1]) * 800) - top;
  std::string print = mDir.File("print.ppm");
  ASSERT_EQ(testsupport::Run("convert " + testsupport::ShellQuote(photo) + " -crop " +
                             std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(left) + "+" + std::to_string(top) +
                             " +repage -rotate 90 " + testsupport::ShellQuote(print)),
            0);
  e2e::RgbImage framed;
  ASSERT_TRUE(e2e::ReadRgb(print, &framed));
  EXPECT_EQ(framed.mWidth, 800);
  EXPECT_NEAR(framed.mHeight, 533, 2);
  auto red = [](const unsigned char* p) { return p[0] > 200 && p[1] < 70 && p[2] < 70; };
  auto yellow = [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 70; };
  int fw = framed.mWidth, fh = framed.mHeight;
  for (int fy : {3, fh / 2, fh - 4}) {
    EXPECT_TRUE(red(framed.At(3, fy))) << fy;
    EXPECT_TRUE(red(framed.At(fw / 2, fy))) << fy;
    EXPECT_TRUE(yellow(framed.At(fw - 4, fy))) << fy;
    EXPECT_TRUE(yellow(framed.At(fw - 190, fy))) << fy;
  }
  // Just outside the crop the gradient begins: the box was at the band's edge.
  e2e::RgbImage file;
  ASSERT_TRUE(e2e::ReadRgb(photo, &file));
  EXPECT_FALSE(red(file.At(left - 14, 400)));
  EXPECT_TRUE(red(file.At(left + 2, 400)));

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
    MakePaddedPhoto(path, colours[i], i + 31);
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
