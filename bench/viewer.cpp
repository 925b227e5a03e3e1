// Image viewer timings on a 12-megapixel photo: from Show to the first complete drawing of
// the window, a redraw after each window resize, and one crop-box drag step.
//
//   viewer [photo.jpg]
//
// Without an argument a 4000 x 3000 JPEG is made with ImageMagick's convert in a temporary
// directory. Needs an X display.

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "art/uArt.h"
#include "image/uImage.h"
#include "viewer/uImageViewer.h"

namespace {

// Milliseconds as a double, from GLib's monotonic clock in microseconds; the timings printed below
// are differences of two calls.
double Now() {
  return g_get_monotonic_time() / 1000.0;
}

// Waits until everything queued has been drawn and the X server has done it.
void Flush() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gdk_window_process_all_updates();
  XSync(GDK_DISPLAY(), False);
}

template <typename F>
bool Pump(F done, int timeoutMs) {
  double end = Now() + timeoutMs;
  while (!done()) {
    if (Now() > end) return false;
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(500);
  }
  return true;
}

// Dispatches a synthetic pointer motion with button 1 held straight through gtk_main_do_event. The
// window gets an extra reference because gdk_event_free drops the one the event holds.
void Motion(uImageViewer* v, int x, int y) {
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(v->mDrawingArea->window));
  e->motion.x = x;
  e->motion.y = y;
  e->motion.state = GDK_BUTTON1_MASK;
  e->motion.device = gdk_device_get_core_pointer();
  gtk_main_do_event(e);
  gdk_event_free(e);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "viewer: cannot open the display\n");
    return 1;
  }
  std::string path;
  // mkdtemp rewrites the XXXXXX in place, so dir then names the created directory, which is
  // removed again at the end.
  char dir[] = "/tmp/sendrift-bench-viewer-XXXXXX";
  bool made = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    if (!mkdtemp(dir)) return 1;
    path = std::string(dir) + "/photo.jpg";
    std::string cmd = "convert -size 4000x3000 plasma:fractal -blur 0x1 -quality 90 '" + path + "'";
    printf("making %s (4000 x 3000)...\n", path.c_str());
    fflush(stdout);
    // Any nonzero exit status from convert ends the run before a viewer is made.
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "viewer: convert failed\n");
      return 1;
    }
    made = true;
  }

  uImage::Initialize(gdk_get_default_root_window());
  GdkColor grey = {0, 0xd6d6, 0xd6d6, 0xd6d6};
  uLoadArt(nullptr, &grey);

  uImageViewer* v = uImageViewer::NewImageViewer(path.c_str());
  // t0 is taken before Show, so the measurement covers window creation, decoding and layout up to
  // the point the predicate below holds.
  double t0 = Now();
  v->Show();
  bool shown = Pump(
      [&] {
        // A nonzero mImageRect.width is the sign that the image has been laid out in the mapped
        // drawing area.
        return v->mWindow && GTK_WIDGET_VISIBLE(v->mWindow) && v->mImageRect.width > 0 &&
               GTK_WIDGET_MAPPED(v->mDrawingArea);
      },
      60000);
  if (!shown) {
    fprintf(stderr, "viewer: the window did not appear\n");
    return 1;
  }
  // The first drawing: what is queued for the window, done by the X server.
  gdk_window_process_all_updates();
  XSync(GDK_DISPLAY(), False);
  double t1 = Now();
  int w, h, dw, dh;
  v->mImage->GetFullSize(&w, &h);
  v->mImage->GetSize(&dw, &dh);
  printf("image %d x %d, decoded at %d x %d, shown at %d x %d (%d%%)\n", w, h, dw, dh,
         v->mImageRect.width, v->mImageRect.height, (int)(v->mScale * 100));
  printf("open to shown: %.1f ms\n", t1 - t0);
  fflush(stdout);

  // Drains whatever the first showing left queued, so none of it is timed as part of the first
  // resize.
  Flush();

  const int sizes[][2] = {{700, 600}, {900, 700}, {640, 480}, {1000, 800}, {800, 650}};
  // Sets a 200 x 200 size request, below every size in the table, so that gtk_window_resize is not
  // held back by a larger request.
  gtk_widget_set_usize(v->mWindow, 200, 200);
  double worst = 0, total = 0;
  int steps = 0;
  // Four rounds over five sizes gives 20 steps, and neighbouring sizes always differ. Each step
  // waits up to 2 s for the image width to change, then flushes, so the time includes the redraw.
  for (int round = 0; round < 4; round++) {
    for (auto& s : sizes) {
      int before = v->mImageRect.width;
      double a = Now();
      gtk_window_resize(GTK_WINDOW(v->mWindow), s[0], s[1]);
      Pump([&] { return v->mImageRect.width != before; }, 2000);
      Flush();
      double d = Now() - a;
      total += d;
      worst = d > worst ? d : worst;
      steps++;
    }
  }
  printf("resize and redraw: %.1f ms average, %.1f ms worst (%d steps)\n", total / steps, worst,
         steps);
  fflush(stdout);

  v->DoCrop(uImageViewer::kActionCrop4x6Landscape);
  Flush();
  GdkRectangle box;
  v->GetScreenCropBox(&box);
  // Sets up a move drag directly, from the centre of the drawn crop box. Each motion then lands
  // one pixel away from mLastX as it stands after the previous step.
  v->mDragging = 1;
  v->mDragMode = uImageViewer::kDragMove;
  v->mLastX = box.x + box.width / 2;
  v->mLastY = box.y + box.height / 2;
  const int kSteps = 200;
  double a = Now();
  for (int i = 0; i < kSteps; i++) {
    // dx is +1 for steps 0-19, -1 for 20-39, and so on, so the box goes back and forth in 20-pixel
    // legs.
    int dx = (i / 20) % 2 ? -1 : 1;
    Motion(v, v->mLastX + dx, v->mLastY);
    Flush();
  }
  double d = Now() - a;
  printf("crop box drag step: %.3f ms average (%d steps)\n", d / kSteps, kSteps);

  // The viewer is deleted and its teardown flushed before uImage shuts down. The photo and its
  // directory are removed only when this run made them.
  delete v;
  Flush();
  uImage::Shutdown();
  if (made) {
    remove(path.c_str());
    rmdir(dir);
  }
  return 0;
}
