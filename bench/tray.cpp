// tray [--count N] [--sizes WxH,...] [--no-camera-thumbnails] [DIR [STEP]]
//
// Opens a photo tray of every image in DIR in a window on the display and reports:
//   - the time until the first screenful of thumbnails is shown, and the longest the main
//     loop went without running (a 5 ms timer) while the thumbnails loaded;
//   - the time until every thumbnail has been delivered and painted;
//   - the time to scroll from the top to the bottom in steps of STEP pixels (default 50),
//     each step painted and flushed to the display, with the mean time of a step near the
//     top and near the bottom (equal when painting depends on what is visible only);
//   - the time to take every photo out again one by one, as finished uploads leave the
//     upload tray;
//   - the peak resident memory of the process.
// Without DIR, N (default 1000) JPEGs of the given sizes, taking turns (default
// 1600x1200,4000x3000), are made with ImageMagick in a temporary folder and removed
// afterwards; like a camera's, each holds a small thumbnail in its Exif block unless
// --no-camera-thumbnails is given.

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "bench/LoadWatch.h"
#include "image/uImage.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

namespace {

double Now() {
  return g_get_monotonic_time() / 1e6;
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gdk_window_process_all_updates();
  gdk_flush();
}

}  // namespace

int main(int argc, char** argv) {
  bool cameraThumbnails = true;
  int count = 1000;
  std::vector<bench::Size> sizes = {{1600, 1200}, {4000, 3000}};
  std::vector<const char*> positional;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--count") && i + 1 < argc) {
      count = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--sizes") && i + 1 < argc) {
      sizes = bench::ParseSizes(argv[++i]);
    } else if (!strcmp(argv[i], "--no-camera-thumbnails")) {
      cameraThumbnails = false;
    } else if (argv[i][0] == '-' || positional.size() == 2) {
      fprintf(stderr,
              "usage: %s [--count N] [--sizes WxH,...] [--no-camera-thumbnails] [DIR [STEP]]\n",
              argv[0]);
      return 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (sizes.empty() || count < 1) {
    fprintf(stderr, "%s: bad --sizes or --count\n", argv[0]);
    return 2;
  }
  int step = positional.size() > 1 ? atoi(positional[1]) : 50;
  if (step < 1) step = 1;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "%s: cannot open the display\n", argv[0]);
    return 1;
  }
  char tmpl[] = "/tmp/sendrift-tray-XXXXXX";
  std::string made;
  if (positional.empty()) {
    if (!mkdtemp(tmpl)) {
      fprintf(stderr, "%s: cannot make a temporary folder\n", argv[0]);
      return 1;
    }
    made = tmpl;
    if (!bench::MakeFolder(made, count, sizes, cameraThumbnails)) {
      fprintf(stderr, "%s: convert failed\n", argv[0]);
      bench::Shell("rm -rf " + bench::Quote(made));
      return 1;
    }
  }
  const char* dir = made.empty() ? positional[0] : made.c_str();

  std::vector<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      std::string path = std::string(dir) + "/" + e->d_name;
      if (e->d_name[0] != '.' && uImage::IsImage(path.c_str(), 0)) names.push_back(e->d_name);
    }
    closedir(d);
  } else {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], dir);
    return 1;
  }
  std::sort(names.begin(), names.end());
  int n = (int)names.size();
  printf("images: %d in %s\n", n, dir);
  if (n == 0) return 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_policy(GTK_WINDOW(window), TRUE, TRUE, FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_widget_set_uposition(window, 0, 0);
  uPhotoTray* tray = uPhotoTray::NewPhotoTray(nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(tray));
  gtk_widget_show_all(window);
  Drain();
  uImage::Initialize(window->window);

  gint64 startUs = g_get_monotonic_time();
  double start = Now();
  char** paths = new char*[n];
  for (int i = 0; i < n; i++) paths[i] = uConcatNames(dir, names[i].c_str());
  tray->Add(paths, n, 1);
  delete[] paths;
  // The size request and layout of every cell, without waiting for anything else.
  gtk_container_check_resize(GTK_CONTAINER(window));
  double laidOut = Now();
  bench::LoadWatch watch;
  watch.Start(tray, startUs);
  watch.Run();
  Drain();
  double shown = Now();
  printf("layout of %d cells: %.3f s (%d columns)\n", n, laidOut - start, tray->mColumns);
  printf("first screenful shown: %.3f s\n", watch.FirstScreenSeconds());
  printf("longest main-loop gap while loading: %.1f ms (a 5 ms timer ran %d times)\n",
         watch.LongestGapMs(), watch.Ticks());
  printf("all thumbnails shown: %.3f s (%.2f ms per image)\n", shown - start,
         (shown - start) * 1000 / n);

  GtkAdjustment* a = tray->GetVAdjustment();
  int end = (int)(a->upper - a->page_size);
  if (!(tray->mTrayFlags & uPhotoTray::kScrollerShown) || end <= 0) {
    printf("scrolling: everything fits, nothing to scroll\n");
  } else {
    std::vector<double> steps;
    double scrollStart = Now();
    for (int v = step;; v += step) {
      double t = Now();
      gtk_adjustment_set_value(a, std::min(v, end));
      Drain();
      steps.push_back(Now() - t);
      if (v >= end) break;
    }
    double scrolled = Now() - scrollStart;
    size_t tenth = std::max<size_t>(1, steps.size() / 10);
    double head = 0, tail = 0;
    for (size_t i = 0; i < tenth; i++) {
      head += steps[i];
      tail += steps[steps.size() - 1 - i];
    }
    printf("scroll top to bottom: %.3f s, %zu steps of %d px (%d px of content)\n", scrolled,
           steps.size(), step, (int)a->upper);
    printf("mean step: first tenth %.3f ms, last tenth %.3f ms\n", head * 1000 / tenth,
           tail * 1000 / tenth);
  }

  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("peak memory: %.1f MB\n", ru.ru_maxrss / 1024.0);

  // Finished uploads leave the upload tray one at a time, from the front; each removal is
  // laid out and painted before the next, as the main loop would between two uploads. The
  // tray's own work (removal, size request, layout) is timed apart from the painting.
  double trayWork = 0, painting = 0, longestRemove = 0;
  for (int i = 0; i < n; i++) {
    double t = Now();
    char* first = uConcatNames(dir, names[i].c_str());
    tray->Remove(first);
    delete[] first;
    gtk_container_check_resize(GTK_CONTAINER(window));
    double laid = Now();
    Drain();
    double painted = Now();
    trayWork += laid - t;
    painting += painted - laid;
    longestRemove = std::max(longestRemove, painted - t);
  }
  printf(
      "removing all %d one by one: %.3f s of removal and layout, %.3f s of painting "
      "(longest removal %.2f ms)\n",
      n, trayWork, painting, longestRemove * 1000);

  gtk_widget_destroy(window);
  Drain();
  uImage::Shutdown();
  if (!made.empty()) bench::Shell("rm -rf " + bench::Quote(made));
  return 0;
}
