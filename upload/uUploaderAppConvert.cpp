#include "app/uUploaderApp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "dialogs/uProgressDialog.h"
#include "image/uImage.h"
#include "upload/uUploadData.h"
#include "util/uStringUtil.h"

// Images that are not JPEGs are sent as JPEG: just before its header goes out, the head of
// the queue is decoded on the loader thread and encoded into an anonymous temporary file,
// which then stands in for the user's file. The user's file is only ever read.

namespace {

void ReportConversionFailure(uUploaderApp* app, const char* path, const char* reason) {
  char text[1000];
  snprintf(text, sizeof text, "Unable to convert image '%s' to JPEG for upload: %s",
           path ? path : "", reason ? reason : "");
  app->ShowMessage(text);
}

// The progress dialog deletes itself when the window manager closes it; the application
// must not keep pointing at it then.
void ConversionDialogClosedCB(uDialog* dialog, uDialog::DialogStatus, void* app) {
  uUploaderApp* self = (uUploaderApp*)app;
  if (self && self->mConversionDialog == dialog) self->mConversionDialog = nullptr;
}

}  // namespace

int uUploaderApp::Quality2JPEGLibQuality(int level) {
  switch (level) {
    case 1:
      return 80;
    case 2:
      return 90;
    case 3:
      return 100;
  }
  return 70;
}

int uUploaderApp::StartConversion(uUploadData* image) {
  if (!image) return 0;
  // A load left over from a cancelled attempt must not deliver into this one.
  CancelConversion();
  image->DiscardTempFile();
  image->mConversionFailed = 0;

  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  char name[2000];
  snprintf(name, sizeof name, "%s/lmrlsdsw-XXXXXX", dir);
  // A template cut short by the length limit no longer ends in the X's and fails here.
  int fd = mkostemp(name, O_CLOEXEC);

  mBytesTotal -= image->mSize;
  if (fd < 0) {
    int err = errno;
    if (image->mFD != -1) close(image->mFD);
    image->mFD = -1;
    image->mSize = 0;
    image->mConversionFailed = 1;
    char reason[1200];
    snprintf(reason, sizeof reason, "no temporary file could be created in '%s' (%s)", dir,
             strerror(err));
    ReportConversionFailure(this, image->mImagePath, reason);
    mUploadState = 35;
    return 0;
  }
  image->Reopen(fd);
  image->mTempPath = uCopyString(name);

  mUploadState = 34;
  mConversionImage = uImage::NewImage();
  if (mConversionImage->Load(image->mImagePath, UploadConversionImageReadyCB, this) != 0) {
    // No loader thread to decode it (the image layer is not running).
    mConversionImage->Release();
    mConversionImage = nullptr;
    image->DiscardTempFile();
    close(image->mFD);
    image->mFD = -1;
    image->mSize = 0;
    image->mConversionFailed = 1;
    ReportConversionFailure(this, image->mImagePath, "the image could not be read");
    mUploadState = 35;
    return 0;
  }
  return 1;
}

void uUploaderApp::UploadConversionImageReadyCB(uImage* image, int failed, void* app) {
  if (!app) return;
  ((uUploaderApp*)app)->UploadConversionImageReady(image, failed);
}

void uUploaderApp::UploadConversionImageReady(uImage* image, int failed) {
  // Only the conversion in progress counts; a cancelled one never gets here.
  if (!image || image != mConversionImage) return;
  mConversionImage = nullptr;
  uUploadData* head = CurrentUpload();
  if (!head || !head->mTempPath) {
    image->Release();
    return;
  }

  char* error = nullptr;
  if (failed) {
    error = uCopyString("the image could not be read");
  } else {
    mConversionDialog = uProgressDialog::NewProgressDialog();
    mConversionDialog->SetCallback(ConversionDialogClosedCB, this);
    mConversionDialog->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
    mConversionDialog->SetSelfDelete(1);
    error = image->SaveAsJPEG(head->mTempPath, UploadConversionProgressCB, this,
                              Quality2JPEGLibQuality(mJPEGQuality));
    delete mConversionDialog;
    mConversionDialog = nullptr;
  }
  image->Release();

  // Measure what the encoder left under the name (opened afresh, read-only) rather than
  // trusting the descriptor made with the name.
  if (!error) {
    int fd = open(head->mTempPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      char reason[300];
      snprintf(reason, sizeof reason, "the converted file cannot be read (%s)", strerror(errno));
      error = uCopyString(reason);
    } else {
      head->Reopen(fd);
      if (head->mSize == 0) error = uCopyString("the converted image is empty");
    }
  }
  // The descriptor keeps the bytes readable; the name is not needed any more.
  head->DiscardTempFile();

  if (error) {
    if (head->mFD != -1) close(head->mFD);
    head->mFD = -1;
    head->mSize = 0;
    head->mConversionFailed = 1;
    ReportConversionFailure(this, head->mImagePath, error);
    delete[] error;
  } else {
    mBytesTotal += head->mSize;
  }

  mUploadState = 35;
  ContinueUpload();
}

void uUploaderApp::UploadConversionProgressCB(uImage* image, float fraction, void* app) {
  if (!app) return;
  ((uUploaderApp*)app)->UploadConversionProgress(image, fraction);
}

void uUploaderApp::UploadConversionProgress(uImage*, float fraction) {
  if (mConversionDialog) mConversionDialog->SetProgress(fraction);
}

void uUploaderApp::CancelConversion() {
  if (!mConversionImage) return;
  mConversionImage->CancelLoad();
  mConversionImage->Release();
  mConversionImage = nullptr;
}

void uUploaderApp::DetermineJPEGQuality() {
  // The photo may still be on the loader: wait for its completion, which finishes the save.
  // The flag is only ever touched on the main thread, so no lock is needed to read it.
  if (!mSaveAsImageReady) {
    mSaveAsStep = 4;
    return;
  }
  FinishSaveAs();
}
