// How long the main thread can be kept waiting while photos decode: the first COUNT
// images of DIR (default 8) are queued at full size on the loader, and meanwhile the main
// loop runs a 5 ms timer and asks a small loaded image for its size every millisecond.
// Prints one decode's time (measured first, on the main thread), the longest size query,
// the longest gap between timer ticks and the number of ticks. Runs headless.
//
//   mainwait DIR [COUNT]

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "image/uImage.h"

namespace {

int gDone = 0;

void LoadedCB(uImage*, int, void*) {
  gDone++;
}

struct Ticks {
  int count = 0;
  gint64 last = 0;
  gint64 longestGap = 0;
};

gboolean TickCB(gpointer data) {
  Ticks* t = static_cast<Ticks*>(data);
  gint64 now = g_get_monotonic_time();
  if (t->last) t->longestGap = std::max(t->longestGap, now - t->last);
  t->last = now;
  t->count++;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s DIR [COUNT]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int count = argc == 3 ? atoi(argv[2]) : 8;
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      if (uImage::IsImage(path.c_str(), 1)) paths.push_back(path);
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  if (count < 1 || paths.empty()) {
    fprintf(stderr, "mainwait: no JPEG or TIFF files in %s\n", dir.c_str());
    return 1;
  }
  if ((int)paths.size() > count) paths.resize(count);

  uImage::Initialize(nullptr);
  gint64 decode = G_MAXINT64;
  for (int i = 0; i < 2; i++) {
    uImage* image = uImage::NewImage();
    image->PrepareLoad(paths[0].c_str(), -1, -1, nullptr, nullptr);
    gint64 t = g_get_monotonic_time();
    image->LoadImageNow();
    decode = std::min(decode, g_get_monotonic_time() - t);
    image->LoadComplete();
    image->Release();
  }

  std::vector<unsigned int> pixels(64 * 64, 0xFF336699u);
  uImage* probe = uImage::NewImage();
  probe->CreateImage(pixels.data(), 64, 64, 0);
  std::vector<uImage*> images;
  for (const std::string& path : paths) {
    uImage* image = uImage::NewImage();
    image->Load(path.c_str(), -1, -1, uBackgroundImageLoader::Low, LoadedCB, nullptr);
    images.push_back(image);
  }
  Ticks ticks;
  guint timer = g_timeout_add(5, TickCB, &ticks);
  gint64 start = g_get_monotonic_time();
  gint64 longestWait = 0;
  while (gDone < (int)images.size()) {
    gint64 t = g_get_monotonic_time();
    int w, h;
    probe->GetSize(&w, &h);
    longestWait = std::max(longestWait, g_get_monotonic_time() - t);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  double seconds = (g_get_monotonic_time() - start) / 1e6;
  g_source_remove(timer);

  printf("mainwait: %d images at full size, %d decode workers\n", (int)images.size(),
         uImage::gLoader->mWorkerCount);
  printf("one decode: %.1f ms\n", decode / 1000.0);
  printf("longest size query: %.1f ms\n", longestWait / 1000.0);
  printf("longest timer gap: %.1f ms (%d ticks of 5 ms in %.2f s)\n", ticks.longestGap / 1000.0,
         ticks.count, seconds);
  for (uImage* image : images) image->Release();
  probe->Release();
  uImage::Shutdown();
  return 0;
}
