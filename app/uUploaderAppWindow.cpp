#include "app/uUploaderApp.h"

#include <csignal>
#include <cstdio>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <X11/Xlib.h>

#include "util/uStringUtil.h"

namespace {

// SIGTERM arrives from the browser plug-in. The handler proper is GLib's (it only wakes the
// main loop); saving the state file happens here, on the main thread, where it is safe.
gboolean TermSignalCB(gpointer) {
  uUploaderApp::SaveAndExitCB(SIGTERM);
  return G_SOURCE_REMOVE;
}

// Puts the realised main window inside the plug-in's window, sized to fill it. A window id
// that does not exist (or vanished) is reported instead of ending the program on an X error.
int EmbedMainWindow(uUploaderApp* app) {
  GdkWindow* gw = app->mMainWindow->window;
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  Window foreign = (Window)app->mEmbedWindow;
  XWindowAttributes attrs;

  gdk_error_trap_push();
  Status ok = XGetWindowAttributes(display, foreign, &attrs);
  XSync(display, False);
  if (gdk_error_trap_pop() || !ok) {
    fprintf(stderr, "%s: unable to embed under window 0x%lx\n", gApplicationName,
            (unsigned long)foreign);
    return 0;
  }
  gtk_window_set_default_size(GTK_WINDOW(app->mMainWindow), attrs.width, attrs.height);
  gtk_widget_set_usize(app->mMainWindow, attrs.width, attrs.height);

  gdk_error_trap_push();
  XReparentWindow(display, GDK_WINDOW_XID(gw), foreign, 0, 0);
  XSync(display, False);
  if (gdk_error_trap_pop()) {
    fprintf(stderr, "%s: unable to embed under window 0x%lx\n", gApplicationName,
            (unsigned long)foreign);
    return 0;
  }
  return 1;
}

}  // namespace

int uUploaderApp::CreateMainWindow() {
  mMainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The toolkit destroys the window after a close from the window manager.
  gtk_signal_connect(GTK_OBJECT(mMainWindow), "destroy", GTK_SIGNAL_FUNC(gtk_widget_destroyed),
                     &mMainWindow);
  char* title = GetTitle();
  gtk_window_set_title(GTK_WINDOW(mMainWindow), title);
  gtk_window_set_wmclass(GTK_WINDOW(mMainWindow), "uploader", "Uploader");
  gtk_widget_set_usize(mMainWindow, mMainWidth, mMainHeight);
  gtk_window_set_default_size(GTK_WINDOW(mMainWindow), mMainWidth, mMainHeight);
  gtk_window_set_policy(GTK_WINDOW(mMainWindow), TRUE, TRUE, FALSE);
  gtk_signal_connect(GTK_OBJECT(mMainWindow), "delete_event", GTK_SIGNAL_FUNC(DeleteWindowEventCB),
                     this);
  gtk_widget_realize(mMainWindow);

  mMainBox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(mMainWindow), mMainBox);

  if (mEmbedWindow) {
    if (!EmbedMainWindow(this)) {
      delete[] title;
      return 0;
    }
    // A reparented window has no title bar: the title is shown inside it instead.
    GtkWidget* row = gtk_hbox_new(FALSE, 0);
    mTitleLabel = gtk_label_new(title);
    gtk_box_pack_start(GTK_BOX(row), mTitleLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(mMainBox), row, FALSE, FALSE, 0);
  }
  delete[] title;

  gtk_widget_show_all(mMainWindow);

  if (mEmbedWindow) g_unix_signal_add(SIGTERM, TermSignalCB, nullptr);
  return 1;
}

char* uUploaderApp::GetTitle() {
  char title[200];
  snprintf(title, sizeof title, "%s: %s", gApplicationTitle, mCurrentDir ? mCurrentDir : "");
  return uCopyString(title);
}
