#include "app/uUploaderApp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dialogs/uDialog.h"
#include "dialogs/uProgressDialog.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "util/uStringUtil.h"

// Saving a copy of one photo as JPEG or TIFF. The flow runs through mSaveAsStep:
//   0 idle, 1 chooser open, 2 overwrite question open, 3 error message open,
//   4 waiting for the photo to load, 5 saving.
// The photo is loaded at full size while the user chooses the name.

namespace {

GtkWindow* Parent(GtkWidget* window) {
  return window ? GTK_WINDOW(window) : nullptr;
}

// A cancelled save has no use for the photo's full-size pixels.
void DropSaveAsImage(uUploaderApp* app) {
  if (!app->mSaveAsImage) return;
  app->mSaveAsImage->CancelLoad();
  app->mSaveAsImage->Release();
  app->mSaveAsImage = nullptr;
  app->mSaveAsImageReady = 0;
}

}  // namespace

void uUploaderApp::DoSaveAs() {
  // One save at a time: the menu item is insensitive meanwhile, but other callers are not.
  if (mSaveAsSelector || mSaveAsStep != 0) return;
  uPhoto* photo = mSelection ? (uPhoto*)mSelection->data : nullptr;
  if (!photo || !photo->mPath) return;

  delete[] mSaveAsSource;
  mSaveAsSource = uCopyString(photo->mPath);
  delete[] mSaveAsTarget;
  mSaveAsTarget = nullptr;

  mSaveAsSelector = gtk_file_selection_new("Save as...");
  GtkFileSelection* fs = GTK_FILE_SELECTION(mSaveAsSelector);
  if (fs->help_button) gtk_widget_hide(fs->help_button);
  // Deleting or renaming files from inside the chooser would pull them from under the
  // trays and the queue without their knowing.
  gtk_file_selection_hide_fileop_buttons(fs);
  gtk_file_selection_set_filename(fs, mSaveAsSource);
  gtk_signal_connect(GTK_OBJECT(fs->ok_button), "clicked", GTK_SIGNAL_FUNC(SaveAsFileSelectionCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(fs->cancel_button), "clicked",
                     GTK_SIGNAL_FUNC(SaveAsFileSelectionCB), this);
  gtk_signal_connect(GTK_OBJECT(mSaveAsSelector), "destroy",
                     GTK_SIGNAL_FUNC(DeleteSaveAsFileSelectionCB), this);
  gtk_widget_realize(mSaveAsSelector);
  if (mMainWindow) {
    gtk_window_set_transient_for(GTK_WINDOW(mSaveAsSelector), GTK_WINDOW(mMainWindow));
    uDialog::CenterOver(mSaveAsSelector, mMainWindow);
  }
  gtk_widget_show(mSaveAsSelector);
  mSaveAsStep = 1;
  AdjustMenuSensitivities();

  if (mSaveAsImage) {
    mSaveAsImage->CancelLoad();
    mSaveAsImage->Release();
  }
  mSaveAsImage = uImage::NewImage();
  mSaveAsImageReady = 0;
  // Without a loader nothing would ever arrive: go on, and let the encoder say that the
  // image has no pixels.
  if (mSaveAsImage->Load(mSaveAsSource, -1, -1, uBackgroundImageLoader::Low,
                         SaveAsLoadImageCompleteCB, this) != 0)
    mSaveAsImageReady = 1;
}

void uUploaderApp::SaveAsLoadImageCompleteCB(uImage* image, int failed, void* app) {
  if (app) ((uUploaderApp*)app)->SaveAsLoadImageComplete(image, failed);
}

void uUploaderApp::SaveAsLoadImageComplete(uImage* image, int) {
  if (!image || image != mSaveAsImage) return;
  mSaveAsImageReady = 1;
  if (mSaveAsStep == 4) FinishSaveAs();
}

void uUploaderApp::SaveAsFileSelectionCB(GtkWidget* button, void* app) {
  if (app) ((uUploaderApp*)app)->SaveAsFileSelection(button);
}

void uUploaderApp::SaveAsFileSelection(GtkWidget* button) {
  if (!mSaveAsSelector) return;
  GtkFileSelection* fs = GTK_FILE_SELECTION(mSaveAsSelector);
  if (button == fs->ok_button) {
    char* name = uCopyString(gtk_file_selection_get_filename(fs));
    // The chooser is done with; its going must not count as a cancel.
    mSaveAsStep = 0;
    gtk_widget_destroy(mSaveAsSelector);
    if (name) {
      DetermineSaveAsFileNames(name);
      delete[] name;
    }
    AdjustMenuSensitivities();
  } else {
    mSaveAsStep = 0;
    gtk_widget_destroy(mSaveAsSelector);
    AdjustMenuSensitivities();
    DropSaveAsImage(this);
  }
}

void uUploaderApp::DeleteSaveAsFileSelectionCB(GtkWidget*, void* app) {
  if (!app) return;
  uUploaderApp* self = (uUploaderApp*)app;
  self->mSaveAsSelector = nullptr;
  // Closed by the window manager: the same as Cancel.
  if (self->mSaveAsStep == 1) {
    self->mSaveAsStep = 0;
    self->AdjustMenuSensitivities();
    DropSaveAsImage(self);
  }
}

void uUploaderApp::DetermineSaveAsFileNames(const char* name) {
  if (!name || !mSaveAsSource) return;
  struct stat st;
  char* composed = nullptr;
  if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    composed = uConcatNames(name, uTail(mSaveAsSource));
    name = composed;
  }

  if (stat(name, &st) == 0) {
    struct stat source;
    if (stat(mSaveAsSource, &source) == 0 && source.st_dev == st.st_dev &&
        source.st_ino == st.st_ino) {
      ShowErrorDialog("You can't save a file onto itself!");
    } else {
      char text[2000];
      snprintf(text, sizeof text, "The file \"%s\" already exists! Overwrite it?", name);
      uDialog* question = uDialog::NewDialog(text);
      question->AddCancelButton();
      question->SetCallback(DoSaveAsDialogCB, this);
      question->Show(Parent(mMainWindow), 1);
      question->SetSelfDelete(1);
      KeepDialog(question);
      mSaveAsStep = 2;
      delete[] mSaveAsTarget;
      mSaveAsTarget = uCopyString(name);
    }
  } else {
    // Prove that the name can be written before the user waits for the encoder. The
    // exclusive create never truncates a file that appeared since the test above.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      char text[2000];
      snprintf(text, sizeof text, "The file \"%s\" cannot be written: '%s'", name, strerror(errno));
      ShowErrorDialog(text);
    } else {
      close(fd);
      unlink(name);
      delete[] mSaveAsTarget;
      mSaveAsTarget = uCopyString(name);
      DetermineJPEGQuality();
    }
  }
  delete[] composed;
}

// The encoder writes a new file beside the target, which takes the target's name only once
// it is complete: a failure (a full disk, an encoder error) after the user agreed to
// overwrite leaves the old file as it was. Messages still name the target.
char* uUploaderApp::SaveBesideAndReplace(uImage* image, const char* target, int type, int quality) {
  std::string temp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; i++) {
    temp =
        std::string(target) + ".part-" + std::to_string((long)getpid()) + "-" + std::to_string(i);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    char text[2000];
    snprintf(text, sizeof text, "The file \"%s\" cannot be created: '%s'.", target,
             strerror(errno));
    return uCopyString(text);
  }
  close(fd);

  char* error = type == uImage::kTypeJPG
                    ? image->SaveAsJPEG(temp.c_str(), SaveAsProgressCB, this, quality)
                    : image->SaveAsTIFF(temp.c_str(), SaveAsProgressCB, this);
  if (!error && rename(temp.c_str(), target) != 0) {
    char text[2000];
    snprintf(text, sizeof text, "The file \"%s\" cannot be created: '%s'.", target,
             strerror(errno));
    error = uCopyString(text);
  }
  if (error) {
    unlink(temp.c_str());
    std::string text = error;
    delete[] error;
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at))
      text.replace(at, temp.size(), target);
    error = uCopyString(text.c_str());
  }
  return error;
}

void uUploaderApp::FinishSaveAs() {
  // The photo may still be loading: its completion comes back here.
  if (!mSaveAsImageReady) {
    mSaveAsStep = 4;
    return;
  }
  mSaveAsStep = 5;
  mSaveAsProgress = uProgressDialog::NewProgressDialog();
  mSaveAsProgress->SetCallback(DoSaveAsDialogCB, this);
  mSaveAsProgress->Show(Parent(mMainWindow), 1);

  char* error = nullptr;
  int type = uImage::ImageType(mSaveAsTarget);
  if (!mSaveAsImage || !mSaveAsTarget) {
    error = uCopyString("There is no image to save.");
  } else if (type == uImage::kTypeJPG || type == uImage::kTypeTIFF) {
    error = SaveBesideAndReplace(mSaveAsImage, mSaveAsTarget, type,
                                 Quality2JPEGLibQuality(mJPEGQuality));
  } else {
    char text[2000];
    snprintf(text, sizeof text, "Can't save to format of '%s'.", uImage::TypeToString(type));
    error = uCopyString(text);
  }

  mSaveAsProgress->Destroy();
  delete mSaveAsProgress;
  mSaveAsProgress = nullptr;
  if (mSaveAsImage) mSaveAsImage->Release();
  mSaveAsImage = nullptr;
  mSaveAsImageReady = 0;
  // An error keeps the flow at step 3 until its message is closed.
  mSaveAsStep = 0;
  if (error) {
    ShowErrorDialog(error);
    delete[] error;
  }
  AdjustMenuSensitivities();
  RereadDirectoryKeepingSelection();
}

void uUploaderApp::SaveAsProgressCB(uImage*, float fraction, void* app) {
  uUploaderApp* self = (uUploaderApp*)app;
  if (self && self->mSaveAsProgress) self->mSaveAsProgress->SetProgress(fraction);
}

void uUploaderApp::DoSaveAsDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) ((uUploaderApp*)app)->SaveAsDialog(dialog, status);
}

void uUploaderApp::SaveAsDialog(uDialog* dialog, uDialog::DialogStatus status) {
  // The progress window reports only a close by the window manager, which changes nothing.
  if (dialog && dialog == mSaveAsProgress) return;
  ForgetDialog(dialog);
  if (mSaveAsStep == 3) {
    mSaveAsStep = 0;
    AdjustMenuSensitivities();
    // The flow has ended: a full-size photo refused a target need not stay in memory.
    DropSaveAsImage(this);
  } else if (mSaveAsStep == 2) {
    if (status == uDialog::DialogOK) {
      DetermineJPEGQuality();
    } else {
      mSaveAsStep = 0;
      AdjustMenuSensitivities();
      delete[] mSaveAsSource;
      mSaveAsSource = nullptr;
      delete[] mSaveAsTarget;
      mSaveAsTarget = nullptr;
      DropSaveAsImage(this);
    }
  }
}

void uUploaderApp::ShowErrorDialog(const char* text) {
  uDialog* message = uDialog::NewDialog(text);
  message->SetCallback(DoSaveAsDialogCB, this);
  message->Show(Parent(mMainWindow), 1);
  message->SetSelfDelete(1);
  KeepDialog(message);
  mSaveAsStep = 3;
  AdjustMenuSensitivities();
}
