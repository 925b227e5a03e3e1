// A batch of 200 small photos sent to the reference upload service, from Start Upload to
// the completion dialog, in-process. Reports the total time, the longest single dispatch of
// the main loop (how long the user interface could not answer) and the longest interval
// between two ticks of a 1 ms timer.
//
//   bench/batch [count]        (needs an X display, python3 and ImageMagick's convert)

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/uUploaderApp.h"
#include "dialogs/uAlbumNameDialog.h"
#include "image/uImage.h"
#include "util/uStringUtil.h"

namespace {

// A steady clock, so changes to the system time cannot distort the measured intervals.
typedef std::chrono::steady_clock Clock;

// Gives fractional milliseconds; for example, 1500 microseconds becomes 1.5.
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Drops the last two path components of __FILE__: "/src/x/bench/batch.cpp" gives "/src/x". When
// fewer than two slashes are found, it falls back to ".".
std::string SourceDir() {
  std::string file = __FILE__;  // <source>/bench/batch.cpp
  size_t slash = file.rfind('/');
  slash = slash == std::string::npos ? std::string::npos : file.rfind('/', slash - 1);
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// Returns an empty string when the file cannot be opened; the port wait below relies on that to
// mean "not written yet".
std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// Write errors are not reported.
void WriteAll(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Walks the widget tree depth-first. It gathers buttons in tree order and appends every label's
// text with no separator, so a needle may match across two labels.
void CollectButtons(GtkWidget* w, std::vector<GtkWidget*>* out, std::string* text) {
  if (GTK_IS_LABEL(w)) *text += gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_BUTTON(w)) out->push_back(w);
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) CollectButtons(GTK_WIDGET(l->data), out, text);
    g_list_free(children);
  }
}

// Presses the last button of the open dialog whose text holds `needle`.
bool AnswerDialog(const char* needle) {
  // Only visible toplevels are searched, and the first one whose text matches is answered.
  GList* all = gtk_window_list_toplevels();
  bool done = false;
  for (GList* l = all; l && !done; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_WIDGET_VISIBLE(w)) continue;
    std::vector<GtkWidget*> buttons;
    std::string text;
    CollectButtons(w, &buttons, &text);
    if (text.find(needle) == std::string::npos || buttons.empty()) continue;
    gtk_button_clicked(GTK_BUTTON(buttons.back()));
    done = true;
  }
  g_list_free(all);
  return done;
}

// Zero means no tick has run yet, so the first tick only records its time.
gint64 gLastTick;
double gLongestTick;

gboolean TickCB(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (gLastTick && (now - gLastTick) / 1000.0 > gLongestTick)
    gLongestTick = (now - gLastTick) / 1000.0;
  gLastTick = now;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing, non-numeric or non-positive count falls back to 200.
  int count = argc > 1 ? atoi(argv[1]) : 200;
  if (count < 1) count = 200;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "batch: no X display\n");
    return 1;
  }
  g_thread_init(nullptr);

  char pattern[] = "/tmp/sendrift-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::string photos = dir + "/photos", store = dir + "/store", home = dir + "/home";
  mkdir(photos.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  // Anything the application keeps under HOME lands in the temporary directory instead of the
  // user's own.
  setenv("HOME", home.c_str(), 1);

  // One small picture, made distinct per copy by bytes after its end marker.
  std::string seed = photos + "/seed.jpg";
  if (system(("convert -size 64x48 xc:orange " + seed).c_str()) != 0) {
    fprintf(stderr, "batch: convert failed\n");
    return 1;
  }
  std::string bytes = ReadAll(seed);
  unlink(seed.c_str());
  std::vector<std::string> paths;
  size_t totalBytes = 0;
  for (int i = 0; i < count; i++) {
    char name[64];
    snprintf(name, sizeof name, "/p%04d.jpg", i);
    // The padding length is 2000 + (i * 37) % 3000, filled with the byte i. For example, i = 1
    // gives 2037 bytes and i = 100 gives 2700, so sizes range from 2000 to 4999.
    std::string copy = bytes + std::string(2000 + (i * 37) % 3000, (char)i);
    WriteAll(photos + name, copy);
    paths.push_back(photos + name);
    totalBytes += copy.size();
  }

  // The reference service on a free port.
  std::string portFile = dir + "/port";
  std::string script = SourceDir() + "/tools/upload-service/upload_service.py";
  pid_t service = fork();
  if (service == 0) {
    // Port 0 lets the service pick a free port, which it reports through the port file.
    execlp("python3", "python3", script.c_str(), "--port", "0", "--port-file", portFile.c_str(),
           "--store", store.c_str(), "--quiet", (char*)nullptr);
    // Reached only if exec fails; _exit leaves the parent's stdio buffers and exit handlers alone.
    _exit(127);
  }
  std::string port;
  // Polls for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && port.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = ReadAll(portFile);
  }
  if (port.empty()) {
    fprintf(stderr, "batch: the reference service did not start (%s)\n", script.c_str());
    kill(service, SIGTERM);
    return 1;
  }

  uImage::Initialize(gdk_get_default_root_window());
  uUploaderApp* app = new uUploaderApp();
  // The default server string is replaced with the local service's address.
  delete[] app->mServer;
  app->mServer = uCopyString(("127.0.0.1:" + port).c_str());
  app->mUser = uCopyString("test@example.com");
  app->mPassword = uCopyString("secret");
  app->mCurrentDir = uCopyString(photos.c_str());
  if (!app->CreateMainWindow()) return 1;
  for (const std::string& p : paths) app->AddUpload(p.c_str(), 0);
  // Let the thumbnails of the upload tray load before the clock starts.
  Clock::time_point settle = Clock::now();
  // Pumps events for 1.5 s, sleeping 1 ms whenever the queue is empty so the wait does not spin.
  while (Ms(Clock::now() - settle) < 1500) {
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(1000);
  }

  guint tick = g_timeout_add(1, TickCB, nullptr);
  Clock::time_point start = Clock::now();
  app->DoStartUpload();
  double longestDispatch = 0;
  bool complete = false;
  // Caps the run at 600000 ms, ten minutes.
  while (Ms(Clock::now() - start) < 600000) {
    // The album-name prompt is accepted on every pass, so it never blocks the batch.
    if (app->mAlbumNameDialog && app->mAlbumNameDialog->mWindow)
      gtk_button_clicked(GTK_BUTTON(app->mAlbumNameDialog->mOKButton));
    if (!app->mUploading && !app->mUploadList) break;  // a failure would also end it
    if (app->mUploadState == 10 && !app->mUploadList) {
      complete = true;
      break;
    }
    // Each dispatch handles at most one event, and only that work is timed; idle passes sleep 100
    // microseconds.
    if (gtk_events_pending()) {
      Clock::time_point t0 = Clock::now();
      gtk_main_iteration_do(FALSE);
      double d = Ms(Clock::now() - t0);
      if (d > longestDispatch) longestDispatch = d;
    } else {
      g_usleep(100);
    }
  }
  double total = Ms(Clock::now() - start);
  g_source_remove(tick);

  printf("batch: %d photos, %zu bytes, %s\n", count, totalBytes,
         complete ? "completed" : "NOT completed");
  printf("total time:               %.1f ms (%.2f ms per photo)\n", total, total / count);
  printf("longest main-loop dispatch: %.2f ms\n", longestDispatch);
  printf("longest 1 ms tick interval: %.2f ms\n", gLongestTick);

  // Closes whichever final dialog appeared by pressing its last button, so that deleting the app
  // does not leave a window behind.
  AnswerDialog("Upload complete");
  AnswerDialog("malfunctioning");
  delete app;
  uImage::Shutdown();
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  if (system(("rm -rf '" + dir + "'").c_str()) != 0)
    fprintf(stderr, "batch: %s left\n", dir.c_str());
  return complete ? 0 : 1;
}
