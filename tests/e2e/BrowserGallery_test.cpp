// The completion dialog's Ok shows the photos just uploaded in a real browser: headless
// Chromium is the user's browser command, and the screenshot it takes of the page it was
// sent to must show every photo of the batch.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ETestUtil.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestSupport.h"

using e2e::Keys;
using e2e::Program;
using e2e::WaitFor;

namespace {

const char kTitlePrefix[] = "Lumiroll Sendrift software: ";
const char kUser[] = "test@example.com";
const char kPassword[] = "secret";
// The album as typed, and as the service files it (a space is not kept in its folder names).
const char kAlbum[] = "E2E Gallery";
const char kAlbumPath[] = "test@example.com/E2E_Gallery";

// Where the three thumbnails of the browser tray sit in a first-run main window (800 pixels
// wide on the test display, a quarter of it for the tree).
const int kThumbY = 160;
const int kThumbX[] = {262, 354, 446};

// The gallery shows photos 240 pixels wide; these are that wide, so they appear unscaled.
// Each is a gradient within its own third of the colour wheel, so that the screenshot can
// tell each of them apart by the hues of its pixels.
const int kPhotoWidth = 240;
const int kPhotoHeight = 120;
struct PhotoSpec {
  const char* mName;
  const char* mGradient;
  int mHueLow, mHueHigh;  // degrees; the low end may be negative (wrapping past red)
};
const PhotoSpec kPhotos[] = {
    {"warm.jpg", "gradient:red-yellow", -20, 80},
    {"fresh.jpg", "gradient:lime-cyan", 100, 200},
    {"cool.jpg", "gradient:blue-magenta", 220, 320},
};

// Hue in degrees of a clearly coloured pixel, or -1 for greys and near-greys (the page's
// text, its anti-aliasing and its background).
int Hue(const unsigned char* p) {
  int r = p[0], g = p[1], b = p[2];
  int hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
  if (hi < 128 || hi - lo < 96) return -1;
  double d = hi - lo, h;
  if (hi == r)
    h = 60 * ((g - b) / d);
  else if (hi == g)
    h = 60 * ((b - r) / d + 2);
  else
    h = 60 * ((r - g) / d + 4);
  return h < 0 ? (int)(h + 360) : (int)h;
}

bool InBand(int hue, const PhotoSpec& photo) {
  if (hue < 0) return false;
  return (hue >= photo.mHueLow && hue <= photo.mHueHigh) ||
         (hue - 360 >= photo.mHueLow && hue - 360 <= photo.mHueHigh);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(BrowserGalleryE2ETest, CompletionOkShowsUploadedPhotosInChromium) {
  if (!e2e::Have("xdotool") || !e2e::Have("convert") || !e2e::Have("python3") || !e2e::Have("Xvfb"))
    GTEST_SKIP() << "Xvfb, xdotool, ImageMagick or python3 missing";
  // The project installs it; without it the page would go unchecked, which is a failure.
  ASSERT_TRUE(e2e::Have("chromium"))
      << "chromium is not installed (Debian package \"chromium\"): the uploaded-photos page "
         "cannot be opened";

  e2e::PrivateDisplay display;
  ASSERT_TRUE(display.Start()) << "Xvfb did not start";
  testsupport::TempDir dir;
  std::string home = dir.File("home"), photos = dir.File("photos");
  mkdir(home.c_str(), 0700);
  mkdir(photos.c_str(), 0700);
  for (const PhotoSpec& photo : kPhotos)
    testsupport::MakeImage(photos + "/" + photo.mName, "-size " + std::to_string(kPhotoWidth) +
                                                           "x" + std::to_string(kPhotoHeight) +
                                                           " " + photo.mGradient);

  // The screenshot is kept with the build for a person to look at.
  std::string screens = testsupport::BinaryDir() + "/e2e-screens";
  mkdir(screens.c_str(), 0755);
  std::string shot = screens + "/gallery.png";
  unlink(shot.c_str());

  // Chromium takes the screenshot once the page and its images have loaded, then exits;
  // `timeout` ends it should it hang, as nobody waits for a browser command.
  std::string browser =
      "timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--user-data-dir=" +
      e2e::ShellQuote(dir.File("chromium-profile")) +
      " --window-size=1024,768 --screenshot=" + e2e::ShellQuote(shot) + " %u";
  testsupport::WriteFile(home + "/.lmupl",
                         std::string("user=") + kUser + "\nbrowser=" + browser + "\n");

  testsupport::ReferenceService service;
  std::string serviceLog = dir.File("service.log");
  ASSERT_TRUE(service.Start({"--log", serviceLog})) << service.error();

  Program program;
  ASSERT_TRUE(program.Start(home, {"-s", service.Address(), "-d", photos}));
  std::string main = program.WaitTitled(std::string(kTitlePrefix) + photos, 40000);
  ASSERT_FALSE(main.empty()) << "no main window";
  Sleep(1000);  // thumbnails

  // Select the three thumbnails, queue them and start.
  e2e::Click(main, kThumbX[0], kThumbY);
  e2e::Click(main, kThumbX[2], kThumbY, true);
  Keys(main, "ctrl+a");
  Keys(main, "ctrl+u");

  std::string login = program.WaitTitled("Login");
  ASSERT_FALSE(login.empty()) << "no login dialog";
  e2e::Type(login, kPassword);  // the user name is known from the state file
  Keys(login, "Return");
  std::string album = program.WaitTitled("AlbumName images");
  ASSERT_FALSE(album.empty()) << "no album-name dialog";
  e2e::Type(album, kAlbum);  // replaces the proposed date, which starts selected
  Keys(album, "Return");

  std::string done = program.WaitNew({main}, 60000);
  ASSERT_FALSE(done.empty()) << "no completion dialog";
  e2e::Focus(done);
  Sleep(200);
  Keys(done, "Return");  // Ok

  bool shotTaken = WaitFor([&] { return e2e::CompletePng(shot); }, 30000);
  if (!shotTaken) e2e::Screenshot("gallery-missing.png");
  ASSERT_TRUE(shotTaken) << "no screenshot from the browser command; service log:\n"
                         << testsupport::ReadFile(serviceLog);

  // The photos as the service stored them.
  std::vector<std::string> stored;
  for (const std::string& f : service.StoredFiles())
    if (!EndsWith(f, ".json")) stored.push_back(f);
  ASSERT_EQ(stored.size(), 3u);

  // The browser asked for the batch's album page, and then for every photo on it.
  std::string requests = testsupport::ReadFile(serviceLog);
  EXPECT_NE(requests.find(std::string("GET /albums/") + kAlbumPath + " -> 200"), std::string::npos)
      << requests;
  const std::string folder = std::string(kAlbumPath) + "/";
  for (const std::string& f : stored) {
    EXPECT_EQ(f.compare(0, folder.size(), folder), 0) << f;
    std::string name = f.substr(f.rfind('/') + 1);
    EXPECT_NE(requests.find("/E2E_Gallery/" + name + " -> 200"), std::string::npos)
        << name << " was not fetched:\n"
        << requests;
  }

  // The page lists exactly the stored photos.
  std::string page;
  ASSERT_EQ(e2e::HttpGet(service.Port(), std::string("/albums/") + kAlbumPath, &page), 200);
  size_t images = 0;
  for (size_t at = page.find("<img "); at != std::string::npos; at = page.find("<img ", at + 1))
    images++;
  EXPECT_EQ(images, stored.size()) << page;
  for (const std::string& f : stored)
    EXPECT_NE(page.find("/E2E_Gallery/" + f.substr(f.rfind('/') + 1) + "\""), std::string::npos)
        << page;

  // The screenshot shows them: many colours, and for each photo a photo's worth of pixels
  // in its own hues (a blank or text-only page has nearly none).
  e2e::RgbImage screen;
  ASSERT_TRUE(e2e::ReadRgb(shot, &screen)) << shot;
  EXPECT_EQ(screen.mWidth, 1024);
  EXPECT_EQ(screen.mHeight, 768);
  std::set<int> colours;
  size_t inBand[3] = {0, 0, 0};
  for (int y = 0; y < screen.mHeight; y++)
    for (int x = 0; x < screen.mWidth; x++) {
      const unsigned char* p = screen.At(x, y);
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      int hue = Hue(p);
      for (int i = 0; i < 3; i++)
        if (InBand(hue, kPhotos[i])) inBand[i]++;
    }
  EXPECT_GE(colours.size(), 300u) << shot;
  for (int i = 0; i < 3; i++)
    EXPECT_GE(inBand[i], (size_t)(kPhotoWidth * kPhotoHeight * 3 / 4))
        << kPhotos[i].mName << " is not in " << shot;

  // Quit once the browser command's shell has gone, so that nothing of it is left behind.
  EXPECT_TRUE(WaitFor([&] { return !e2e::HasChildren(program.Pid()); }, 30000));
  Keys(main, "F10");
  Keys(main, "Up");
  Keys(main, "Return");
  int status = program.Wait();
  ASSERT_NE(status, -1) << "the program did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
