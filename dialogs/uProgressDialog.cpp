#include "dialogs/uProgressDialog.h"

uProgressDialog* uProgressDialog::NewProgressDialog() {
  return new uProgressDialog();
}

uProgressDialog::uProgressDialog() : mBar(nullptr) {}

uProgressDialog::~uProgressDialog() {
  uProgressDialog::Destroy();
}

void uProgressDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("Progress Status");
  gtk_widget_set_usize(vbox, 300, -1);
  mBar = gtk_progress_bar_new();
  gtk_progress_set_activity_mode(GTK_PROGRESS(mBar), FALSE);
  gtk_progress_set_percentage(GTK_PROGRESS(mBar), 0);
  gtk_box_pack_start(GTK_BOX(vbox), mBar, FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

void uProgressDialog::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  mBar = nullptr;
}

int uProgressDialog::ButtonClick(GtkWidget* button) {
  if (button && button == mCancelButton) {
    Destroy();
    Report(DialogCancel);
    return 1;
  }
  return 0;
}

void uProgressDialog::SetProgress(float fraction) {
  if (!mBar) return;
  // A codec dividing by an empty total hands over NaN; the bar refuses anything outside
  // 0..1, so keep to that.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  gtk_progress_set_percentage(GTK_PROGRESS(mBar), fraction);
  // The main loop is busy with the encoding, so neither the expose events of a freshly
  // mapped window nor the bar's queued redraw would be handled: paint the whole (small)
  // window now and push it to the server.
  if (mWindow->window && GTK_WIDGET_DRAWABLE(mWindow)) {
    gtk_widget_queue_draw(mWindow);
    gdk_window_process_updates(mWindow->window, TRUE);
  }
  gdk_flush();
}
