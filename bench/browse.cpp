// Browsing a folder of big photos: the time from building the main window to the first
// screenful of thumbnails shown and to every thumbnail of the folder shown, the longest
// the main loop went without running (a 5 ms timer) meanwhile, the peak memory of the
// process, and then the time Add to Upload takes to queue the whole folder.
//
//   browse [--count N] [--sizes WxH,...] [--no-camera-thumbnails] [DIR]
//
// With DIR, its images are browsed as they are. Without it, N (default 500) JPEGs are made
// with ImageMagick in a temporary folder, their sizes taking turns from --sizes (default
// 4000x3000, 12 megapixels), and removed afterwards; like a camera's, each holds a small
// thumbnail in its Exif block unless --no-camera-thumbnails is given. Needs an X display.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>

#include "app/uUploaderApp.h"
#include "bench/LoadWatch.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

int main(int argc, char** argv) {
  bool cameraThumbnails = true;
  int count = 500;
  std::vector<bench::Size> sizes = {{4000, 3000}};
  std::string dir;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--count") && i + 1 < argc) {
      count = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--sizes") && i + 1 < argc) {
      sizes = bench::ParseSizes(argv[++i]);
    } else if (!strcmp(argv[i], "--no-camera-thumbnails")) {
      cameraThumbnails = false;
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [--count N] [--sizes WxH,...] [--no-camera-thumbnails] [DIR]\n",
              argv[0]);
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
    if (count < 1 || sizes.empty() || !mkdtemp(tmpl)) {
      fprintf(stderr, "browse: cannot make a temporary folder\n");
      return 1;
    }
    dir = tmpl;
    if (!bench::MakeFolder(dir, count, sizes, cameraThumbnails)) {
      fprintf(stderr, "browse: convert failed\n");
      bench::Shell("rm -rf " + bench::Quote(dir));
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
  gint64 start = g_get_monotonic_time();
  if (!app->CreateMainWindow()) {
    fprintf(stderr, "browse: the main window could not be built\n");
    return 1;
  }
  gint64 built = g_get_monotonic_time();
  bench::LoadWatch watch;
  watch.Start(app->mPhotoTray, start);
  watch.Run();

  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  int total = app->mPhotoTray->mPhotoCount;
  double seconds = watch.AllShownSeconds();
  printf("browse: %d thumbnails of %s\n", total, dir.c_str());
  printf("  window built:           %8.3f s\n", (built - start) / 1e6);
  printf("  first screenful shown:  %8.3f s\n", watch.FirstScreenSeconds());
  printf("  longest main-loop gap:  %8.1f ms while loading (a 5 ms timer ran %d times)\n",
         watch.LongestGapMs(), watch.Ticks());
  printf("  all thumbnails shown:   %8.3f s (%.1f ms per photo)\n", seconds,
         total ? seconds * 1000 / total : 0.0);
  printf("  peak memory (RSS):      %8.1f MB\n", ru.ru_maxrss / 1024.0);

  // Add to Upload on the whole folder at once: the main thread's time for the command.
  uPhotoTray* tray = app->mPhotoTray;
  for (GList* l = tray->mPhotos; l; l = l->next) tray->AddSelection((uPhoto*)l->data, 0);
  app->PhotoClick(GTK_WIDGET(tray));
  gint64 queueStart = g_get_monotonic_time();
  app->DoAddUpload();
  gint64 queued = g_get_monotonic_time();
  printf("  Add to Upload of all:   %8.3f s for %d photos\n", (queued - queueStart) / 1e6,
         g_list_length(app->mUploadList));

  delete app;
  if (gLogoImage) {
    gLogoImage->Release();
    gLogoImage = nullptr;
  }
  uImage::Shutdown();
  bench::Shell("rm -rf " + bench::Quote(home));
  if (made) bench::Shell("rm -rf " + bench::Quote(dir));
  return 0;
}
