#include <gtk/gtk.h>

#include "app/uUploaderApp.h"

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
  gtk_exit(ok ? 0 : -1);
  return 0;
}
