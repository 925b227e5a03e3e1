// Browsing a folder of big photos: the time from building the main window to every
// thumbnail of the folder shown, and the peak memory of the process.
//
//   browse [--count N] [DIR]
//
// With DIR, its images are browsed as they are. Without it, N (default 500) 12-megapixel
// JPEGs are made with ImageMagick in a temporary folder (a few distinct pictures, copied
// under different names; decoding costs the same for each copy) and removed afterwards.
// Needs an X display.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

namespace {

const int kWidth = 4000;  // 12 megapixels
const int kHeight = 3000;
const int kDistinct = 4;

int Shell(const std::string& command) {
  int status = system(command.c_str());
  return status == 0 ? 0 : -1;
}

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

bool MakeFolder(const std::string& dir, int count) {
  fprintf(stderr, "making %d %dx%d JPEGs in %s ...\n", count, kWidth, kHeight, dir.c_str());
  const char* looks[kDistinct] = {"plasma:fractal", "gradient:skyblue-navy",
                                  "radial-gradient:white-purple", "plasma:red-yellow"};
  for (int i = 0; i < kDistinct && i < count; i++) {
    char name[64];
    snprintf(name, sizeof name, "/photo%05d.jpg", i);
    // Plasma at full size is slow: make it small and scale it up.
    std::string cmd = "convert -size " + std::to_string(kWidth / 8) + "x" +
                      std::to_string(kHeight / 8) + " " + looks[i] + " -resize " +
                      std::to_string(kWidth) + "x" + std::to_string(kHeight) + "! +noise Gaussian" +
                      " -quality 90 " + Quote(dir + name);
    if (Shell(cmd) != 0) return false;
  }
  for (int i = kDistinct; i < count; i++) {
    char from[64], to[64];
    snprintf(from, sizeof from, "/photo%05d.jpg", i % kDistinct);
    snprintf(to, sizeof to, "/photo%05d.jpg", i);
    if (Shell("cp " + Quote(dir + from) + " " + Quote(dir + to)) != 0) return false;
  }
  return true;
}

struct Watch {
  uUploaderApp* app;
  gint64 start;
  gint64 shown;
  int total;
};

gboolean CheckDone(gpointer data) {
  Watch* w = (Watch*)data;
  uPhotoTray* tray = w->app->mPhotoTray;
  if (tray->mPhotoCount > 0 && tray->mLoadedCount < tray->mPhotoCount) return TRUE;
  // Everything decoded: let the tray paint, then stop the clock.
  gdk_window_process_all_updates();
  gdk_flush();
  w->shown = g_get_monotonic_time();
  w->total = tray->mPhotoCount;
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 500;
  std::string dir;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--count") && i + 1 < argc) {
      count = atoi(argv[++i]);
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [--count N] [DIR]\n", argv[0]);
      return 2;
    } else {
      dir = argv[i];
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "browse: no X display\n");
    return 1;
  }
  g_thread_init(nullptr);

  char tmpl[] = "/tmp/sendrift-browse-XXXXXX";
  bool made = dir.empty();
  if (made) {
    if (count < 1 || !mkdtemp(tmpl)) {
      fprintf(stderr, "browse: cannot make a temporary folder\n");
      return 1;
    }
    dir = tmpl;
    if (!MakeFolder(dir, count)) {
      fprintf(stderr, "browse: convert failed\n");
      Shell("rm -rf " + Quote(dir));
      return 1;
    }
  }
  // The state file goes to a private home, not the user's.
  std::string home = dir + "/.browse-home";
  mkdir(home.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);

  char* absolute = uSanitizePath(dir.c_str());
  uUploaderApp* app = new uUploaderApp();
  app->mCurrentDir = absolute;
  Watch w = {app, g_get_monotonic_time(), 0, 0};
  if (!app->CreateMainWindow()) {
    fprintf(stderr, "browse: the main window could not be built\n");
    return 1;
  }
  gint64 built = g_get_monotonic_time();
  g_timeout_add(5, CheckDone, &w);
  gtk_main();

  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double seconds = (w.shown - w.start) / 1e6;
  printf("browse: %d thumbnails of %s\n", w.total, dir.c_str());
  printf("  window built:        %8.3f s\n", (built - w.start) / 1e6);
  printf("  all thumbnails shown:%8.3f s (%.1f ms per photo)\n", seconds,
         w.total ? seconds * 1000 / w.total : 0.0);
  printf("  peak memory (RSS):   %8.1f MB\n", ru.ru_maxrss / 1024.0);

  delete app;
  if (gLogoImage) {
    gLogoImage->Release();
    gLogoImage = nullptr;
  }
  uImage::Shutdown();
  Shell("rm -rf " + Quote(home));
  if (made) Shell("rm -rf " + Quote(dir));
  return 0;
}
