// Thumbnail throughput: decodes every JPEG and TIFF of a directory into thumbnails for a
// SIZE x SIZE box through uImage and the background loader, the way the photo tray queues
// them (prepared loads handed over as one batch at Low priority, completions on the main
// loop, oversized results scaled down in the callback). Runs headless.
//
//   thumbnails [--full] [--workers N] DIR [SIZE]
//
// --full decodes every image at full size and scales it afterwards, for comparison with
// the reduced JPEG decode. --workers sets the number of decode threads (the program's
// own count by default), e.g. 1 to compare with a single worker.

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

#include "image/uImage.h"

namespace {

struct Run {
  int size = 80;
  int done = 0;
  int failed = 0;
};

// Fits a decoded image into the box as the tray's load callback does.
void FitIntoBox(uImage* image, int size) {
  int w, h;
  image->GetSize(&w, &h);
  if (w <= size && h <= size) return;
  long double r = (long double)w / (long double)h;
  int nw, nh;
  if (r * size <= size) {
    nw = (int)(r * size);
    nh = size;
  } else {
    nw = size;
    nh = (int)(size / r);
  }
  image->Scale(nw < 1 ? 1 : nw, nh < 1 ? 1 : nh);
}

void LoadCompleteCB(uImage* image, int failed, void* data) {
  Run* run = static_cast<Run*>(data);
  if (failed)
    run->failed++;
  else
    FitIntoBox(image, run->size);
  run->done++;
}

double Now() {
  return (double)g_get_monotonic_time() / 1e6;
}

int Usage(const char* name) {
  fprintf(stderr, "usage: %s [--full] [--workers N] DIR [SIZE]\n", name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  int workers = 0;
  std::vector<const char*> args;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workers = atoi(argv[++i]);
      if (workers < 1) return Usage(argv[0]);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 2) return Usage(argv[0]);
  Run run;
  if (args.size() == 2) {
    run.size = atoi(args[1]);
    if (run.size < 1) return Usage(argv[0]);
  }

  std::string dir = args[0];
  std::vector<std::string> paths;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    fprintf(stderr, "thumbnails: cannot open directory %s\n", dir.c_str());
    return 1;
  }
  while (dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    if (uImage::IsImage(path.c_str(), 1)) paths.push_back(path);
  }
  closedir(d);
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    fprintf(stderr, "thumbnails: no JPEG or TIFF files in %s\n", dir.c_str());
    return 1;
  }

  if (workers)
    uImage::Initialize(nullptr, workers);
  else
    uImage::Initialize(nullptr);
  int threads = uImage::gLoader->mWorkerCount;
  double start = Now();

  std::vector<uImage*> images;
  GList* batch = nullptr;
  for (const std::string& path : paths) {
    uImage* image = uImage::NewImage();
    images.push_back(image);
    if (full)
      image->PrepareLoad(path.c_str(), -1, -1, LoadCompleteCB, &run);
    else
      image->PrepareLoad(path.c_str(), run.size, run.size, LoadCompleteCB, &run);
    batch = g_list_prepend(batch, image);
  }
  uImage::BatchLoad(batch, uBackgroundImageLoader::Low);
  g_list_free(batch);

  while (run.done < (int)images.size()) g_main_context_iteration(nullptr, TRUE);
  double seconds = Now() - start;

  for (uImage* image : images) image->Release();
  uImage::Shutdown();

  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("thumbnails: %d images (%d failed) into %dx%d, %s, %d decode worker%s\n",
         (int)images.size(), run.failed, run.size, run.size,
         full ? "full decode then scale" : "reduced decode", threads, threads == 1 ? "" : "s");
  printf("images per second: %.1f\n", seconds > 0 ? images.size() / seconds : 0.0);
  printf("total seconds: %.3f\n", seconds);
  // Wall time with two workers can only fall below one worker's when a second core is free;
  // the processor time tells the decode cost apart from the machine's load.
  printf("processor seconds: %.3f\n", ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                                          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
  printf("peak resident memory: %.1f MiB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
