/*
 * Creates and initialises the application, publishes it in gTheApp only while its main loop runs,
 * then frees it and the logo before exiting.
 */
#include <gtk/gtk.h>

#include "app/uUploaderApp.h"
#include "image/uImage.h"

int main(int argc, char** argv) {
  uUploaderApp* app = new uUploaderApp();
  if (!app->Init(argc, argv)) {
    delete app;
    return -1;
  }
  gTheApp = app;
  int ok = app->Run();
  gTheApp = nullptr;
  delete app;
  if (gLogoImage) {
    gLogoImage->Release();
    gLogoImage = nullptr;
  }
  // Joins the loader thread before the process goes.
  uImage::Shutdown();
  gtk_exit(ok ? 0 : -1);
  return 0;
}
