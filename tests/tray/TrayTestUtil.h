#ifndef SENDRIFT_TESTS_TRAY_TRAYTESTUTIL_H
#define SENDRIFT_TESTS_TRAY_TRAYTESTUTIL_H

// Helpers shared by the tray tests: the image layer for the whole test program, a toplevel
// window holding a tray of a chosen size, synthesised pointer events and pixel reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"

namespace traytest {

// Points DISPLAY at an X server of this test program's own (see testsupport), so that
// the windows of tests running at the same time can never cover the tray windows whose
// pixels are read back and copied. The server ends with the program's connection.
inline bool StartPrivateDisplay(pid_t* serverPid) {
  *serverPid = -1;
  return testsupport::StartPrivateDisplay();
}

// Starts the display, the toolkit and the image layer once per program, and stops the
// loader thread at the end so that nothing is left running when the leak check looks.
class ImageLayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    StartPrivateDisplay(&mServer);
    if (testsupport::EnsureGtk())
      uImage::Initialize(gdk_get_default_root_window());
    else if (mServer > 0)
      kill(mServer, SIGTERM);  // never connected to, so it would not end by itself
  }
  void TearDown() override { uImage::Shutdown(); }

 private:
  pid_t mServer = -1;
};

inline bool HaveDisplay() {
  return testsupport::EnsureGtk();
}

#define REQUIRE_DISPLAY() \
  if (!traytest::HaveDisplay()) GTEST_SKIP() << "no X display"

// Collects the critical messages logged while it lives.
class CriticalLog {
 public:
  CriticalLog() { mHandler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, Handler, this); }
  ~CriticalLog() { g_log_remove_handler(nullptr, mHandler); }
  std::vector<std::string> mMessages;

 private:
  static void Handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    ((CriticalLog*)data)->mMessages.push_back(message);
  }
  guint mHandler;
};

// Restores the class-wide photo geometry a test changed.
struct PhotoGeometryGuard {
  int w = uPhoto::gIconWidth, h = uPhoto::gIconHeight, pad = uPhoto::gSidePadding,
      gap = uPhoto::gLabelGap, title = uPhoto::gTitleLength;
  ~PhotoGeometryGuard() {
    uPhoto::gIconWidth = w;
    uPhoto::gIconHeight = h;
    uPhoto::gSidePadding = pad;
    uPhoto::gLabelGap = gap;
    uPhoto::gTitleLength = title;
  }
};

// A toplevel window at the top left of the screen whose only child is a tray; the window
// may be smaller than the tray asks, so the tray gets exactly the size the test sets.
class TrayWindow {
 public:
  explicit TrayWindow(int width, int height, GtkAdjustment* adjustment = nullptr) {
    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_policy(GTK_WINDOW(mWindow), TRUE, TRUE, FALSE);
    gtk_window_set_default_size(GTK_WINDOW(mWindow), width, height);
    gtk_widget_set_uposition(mWindow, 0, 0);
    mTray = uPhotoTray::NewPhotoTray(adjustment);
    gtk_container_add(GTK_CONTAINER(mWindow), GTK_WIDGET(mTray));
    gtk_widget_show_all(mWindow);
    Resize(width, height);
  }
  ~TrayWindow() {
    gtk_widget_destroy(mWindow);
    testsupport::PumpEvents();
  }
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  void Resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(mWindow), width, height);
    Settle();
    testsupport::PumpUntil([&] {
      return GTK_WIDGET(mTray)->allocation.width == width &&
             GTK_WIDGET(mTray)->allocation.height == height;
    });
    Settle();
  }

  // Lets pending resizes, layouts and repaints run.
  void Settle(int ms = 30) {
    testsupport::PumpEvents(ms);
    gdk_window_process_all_updates();
    testsupport::PumpEvents();
  }

  GtkWidget* mWindow;
  uPhotoTray* mTray;
};

// Records the tray's signals in the order they come.
class SignalLog {
 public:
  explicit SignalLog(uPhotoTray* tray) {
    gtk_signal_connect(GTK_OBJECT(tray), "photo_selected", GTK_SIGNAL_FUNC(Selected), this);
    gtk_signal_connect(GTK_OBJECT(tray), "photo_deselected", GTK_SIGNAL_FUNC(Deselected), this);
    gtk_signal_connect(GTK_OBJECT(tray), "photo_selected_double_click", GTK_SIGNAL_FUNC(Double),
                       this);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> r;
    r.swap(mSignals);
    return r;
  }
  std::vector<std::string> mSignals;

 private:
  static void Selected(GtkWidget*, gpointer d) { ((SignalLog*)d)->mSignals.push_back("selected"); }
  static void Deselected(GtkWidget*, gpointer d) {
    ((SignalLog*)d)->mSignals.push_back("deselected");
  }
  static void Double(GtkWidget*, gpointer d) { ((SignalLog*)d)->mSignals.push_back("double"); }
};

inline uPhoto* PhotoAt(uPhotoTray* tray, int index) {
  return (uPhoto*)g_list_nth_data(tray->mPhotos, index);
}

// The middle of a photo's cell in drawing-area coordinates.
inline void CellCentre(uPhotoTray* tray, uPhoto* p, int* x, int* y) {
  GtkAdjustment* a = tray->GetVAdjustment();
  *x = p->mX + p->mWidth / 2;
  *y = p->mY + p->mHeight / 2 - (a ? (int)a->value : 0);
}

// Sends one synthesised event through the toolkit's main event handler, as the display
// would, so that grabs apply.
inline void Dispatch(GdkEvent* e) {
  gtk_main_do_event(e);
  gdk_event_free(e);
}

inline void Button(uPhotoTray* tray, GdkEventType type, int x, int y, guint state,
                   guint button = 1) {
  GdkEvent* e = gdk_event_new(type);
  GdkWindow* w = tray->mSubwindow->window;
  e->button.window = (GdkWindow*)g_object_ref(w);
  e->button.send_event = TRUE;
  e->button.time = GDK_CURRENT_TIME;
  e->button.x = x + 0.5;
  e->button.y = y + 0.5;
  e->button.state = state;
  e->button.button = button;
  e->button.device = gdk_device_get_core_pointer();
  int ox = 0, oy = 0;
  gdk_window_get_origin(w, &ox, &oy);
  e->button.x_root = ox + x;
  e->button.y_root = oy + y;
  Dispatch(e);
}

// A whole click: press and release (with the toolkit's extra double-press event when
// `doubleClick`, which follows a first click).
inline void Click(uPhotoTray* tray, int x, int y, guint state = 0, guint button = 1) {
  Button(tray, GDK_BUTTON_PRESS, x, y, state, button);
  Button(tray, GDK_BUTTON_RELEASE, x, y, state | GDK_BUTTON1_MASK, button);
}

inline void ClickPhoto(uPhotoTray* tray, int index, guint state = 0, guint button = 1) {
  int x, y;
  CellCentre(tray, PhotoAt(tray, index), &x, &y);
  Click(tray, x, y, state, button);
}

inline void DoubleClickPhoto(uPhotoTray* tray, int index) {
  int x, y;
  CellCentre(tray, PhotoAt(tray, index), &x, &y);
  Click(tray, x, y);
  Button(tray, GDK_BUTTON_PRESS, x, y, 0);
  Button(tray, GDK_2BUTTON_PRESS, x, y, 0);
  Button(tray, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
}

inline void Motion(uPhotoTray* tray, int x, int y, int xRoot, int yRoot, guint state = 0) {
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = (GdkWindow*)g_object_ref(tray->mSubwindow->window);
  e->motion.send_event = TRUE;
  e->motion.time = GDK_CURRENT_TIME;
  e->motion.x = x;
  e->motion.y = y;
  e->motion.x_root = xRoot;
  e->motion.y_root = yRoot;
  e->motion.state = state;
  e->motion.device = gdk_device_get_core_pointer();
  Dispatch(e);
}

inline void Crossing(uPhotoTray* tray, GdkEventType type, int x, int y) {
  GdkEvent* e = gdk_event_new(type);
  e->crossing.window = (GdkWindow*)g_object_ref(tray->mSubwindow->window);
  e->crossing.send_event = TRUE;
  e->crossing.time = GDK_CURRENT_TIME;
  e->crossing.x = x;
  e->crossing.y = y;
  e->crossing.mode = GDK_CROSSING_NORMAL;
  e->crossing.detail = GDK_NOTIFY_NONLINEAR;
  Dispatch(e);
}

// RGB of one pixel of a window (or any drawable) as the display holds it.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A snapshot of a drawable's pixels.
class Pixels {
 public:
  Pixels(GdkDrawable* d, int width, int height) {
    mPixbuf = gdk_pixbuf_get_from_drawable(nullptr, d, gdk_drawable_get_colormap(d), 0, 0, 0, 0,
                                           width, height);
  }
  ~Pixels() {
    if (mPixbuf) g_object_unref(mPixbuf);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  Rgb At(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(mPixbuf) + y * gdk_pixbuf_get_rowstride(mPixbuf) +
                      x * gdk_pixbuf_get_n_channels(mPixbuf);
    return Rgb{p[0], p[1], p[2]};
  }
  bool Same(const Pixels& o, int* badX = nullptr, int* badY = nullptr) const {
    int w = gdk_pixbuf_get_width(mPixbuf), h = gdk_pixbuf_get_height(mPixbuf);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (!(At(x, y) == o.At(x, y))) {
          if (badX) *badX = x;
          if (badY) *badY = y;
          return false;
        }
    return true;
  }
  GdkPixbuf* mPixbuf;
};

inline Rgb ToRgb(const GdkColor& c) {
  return Rgb{c.red >> 8, c.green >> 8, c.blue >> 8};
}

}  // namespace traytest

#endif
