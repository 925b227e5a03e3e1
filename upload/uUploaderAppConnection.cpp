// The upload service's time-out timer, kept in the toolkit's main loop beside the input
// watch on its socket.

#include "app/uUploaderApp.h"

void uUploaderApp::TimerUpdateCB(uUploadService* service, int milliseconds, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->TimerUpdate(service, milliseconds);
}

void uUploaderApp::TimerUpdate(uUploadService*, int milliseconds) {
  if (mTimeoutTag) {
    gtk_timeout_remove(mTimeoutTag);
    mTimeoutTag = 0;
  }
  if (milliseconds >= 0) mTimeoutTag = gtk_timeout_add(milliseconds, ServiceTimeoutCB, this);
}

gint uUploaderApp::ServiceTimeoutCB(gpointer data) {
  uUploaderApp* app = static_cast<uUploaderApp*>(data);
  // One shot: the service asks again if it still needs the timer.
  app->mTimeoutTag = 0;
  if (app->mService && app->mService->TimeoutCallback() < 0 && app->mInputTag >= 0) {
    gdk_input_remove(app->mInputTag);
    app->mInputTag = -1;
  }
  return FALSE;
}
