#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

void uUploaderApp::TakePathArguments(int count, char** paths) {
  // The first folder given, or else the folder of the first photo, is browsed; photos in
  // that folder are selected. Anything else is named and left alone: a launcher that
  // passes a stale path must not stop the program from starting.
  char* folder = nullptr;
  // A desktop launcher passes absolute paths, but a shell user types relative ones.
  char cwd[PATH_MAX];
  const char* here = getcwd(cwd, sizeof cwd) ? cwd : "/";
  for (int i = 0; i < count; i++) {
    if (!paths[i] || !paths[i][0]) continue;
    const char* given = paths[i];
    char* clean = given[0] == '/' ? uSanitizePath(given) : uConcatNames(here, given);
    if (!clean) continue;
    struct stat st;
    if (stat(clean, &st) != 0) {
      fprintf(stderr, "%s: cannot open '%s': %s\n", gApplicationName, paths[i], strerror(errno));
      delete[] clean;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!folder) folder = uCopyString(clean);
      delete[] clean;
      continue;
    }
    if (!S_ISREG(st.st_mode) || !uImage::IsImage(clean, 0)) {
      fprintf(stderr, "%s: '%s' is not a JPEG or TIFF photo\n", gApplicationName, paths[i]);
      delete[] clean;
      continue;
    }
    const char* name = uTail((const char*)clean);
    std::string dir(clean, name - clean);
    if (dir.size() > 1) dir.pop_back();  // keep "/" for a photo in the root
    if (!folder) folder = uCopyString(dir.c_str());
    if (!strcmp(folder, dir.c_str())) mStartFiles = g_list_append(mStartFiles, uCopyString(name));
    delete[] clean;
  }
  if (folder) {
    delete[] mCurrentDir;
    mCurrentDir = folder;
  }
}

void uUploaderApp::SelectStartFiles() {
  if (!mStartFiles || !mPhotoTray) return;
  bool any = false;
  for (GList* l = mPhotoTray->mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (!p->mPath) continue;
    const char* name = uTail((const char*)p->mPath);
    for (GList* f = mStartFiles; f; f = f->next) {
      if (!strcmp(name, (const char*)f->data)) {
        mPhotoTray->AddSelection(p, 1);
        any = true;
        break;
      }
    }
  }
  FreeStartFiles();
  // Through the tray's own signal, so the menus and the status line follow as after a click.
  if (any) mPhotoTray->PhotoSelected();
}

void uUploaderApp::FreeStartFiles() {
  for (GList* f = mStartFiles; f; f = f->next) delete[](char*) f->data;
  g_list_free(mStartFiles);
  mStartFiles = nullptr;
}
