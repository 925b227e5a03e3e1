#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>
#include <tiffio.h>

#include <cstring>

#include "app/uUploaderApp.h"
#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uPrintResolution.h"
#include "util/uShownText.h"
#include "util/uStringUtil.h"

// Before a batch starts, the user hears once about every queued photo whose crop box has too
// few pixels for the print it was made for, and decides whether to send them anyway.

namespace {

// Names listed in the question at most; the rest are counted.
const int kMostListed = 12;

struct HeaderError {
  jpeg_error_mgr mPub;
  jmp_buf mJump;
};

void HeaderErrorExit(j_common_ptr cinfo) {
  longjmp(((HeaderError*)cinfo->err)->mJump, 1);
}

void HeaderMessage(j_common_ptr) {}

// The size of a JPEG from its header alone.
int ReadJPEGSize(const char* path, int* width, int* height) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  jpeg_decompress_struct cinfo;
  HeaderError err;
  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = HeaderErrorExit;
  err.mPub.output_message = HeaderMessage;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  *width = (int)cinfo.image_width;
  *height = (int)cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  fclose(file);
  return 1;
}

int ReadTIFFSize(const char* path, int* width, int* height) {
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return 0;
  uint32_t w = 0, h = 0;
  int ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(tif);
  *width = (int)w;
  *height = (int)h;
  return ok;
}

// The pixels of the record's file: told by its thumbnail once that has been decoded, else
// read from the file's header (a queue restored a moment ago).
void ImageSize(uUploadData* record, int* width, int* height) {
  *width = *height = 0;
  uPhoto* photo = record->mInTray ? record->mPhoto : nullptr;
  if (photo && photo->mImage && !(photo->mFlags & uPhoto::kLoading) &&
      !(photo->mImage->mFlags & (uImage::kLoadPending | uImage::kLoadFailed)))
    photo->mImage->GetUnscaledSize(width, height);
  if (*width > 0 && *height > 0) return;
  if (uImage::ImageType(record->mImagePath) == uImage::kTypeTIFF)
    ReadTIFFSize(record->mImagePath, width, height);
  else
    ReadJPEGSize(record->mImagePath, width, height);
}

// A file name as the label can show it: other bytes than UTF-8 are read as Latin-1.
void AppendName(char** text, const char* name) {
  char* shown = uShownText(name);
  uConcatString(text, shown);
  delete[] shown;
}

}  // namespace

int uUploaderApp::AskAboutLowResolution() {
  if (mUploading) return 0;
  if (mLowResolutionAccepted) {
    mLowResolutionAccepted = 0;
    return 0;
  }
  if (mLowResolutionDialog) {
    mLowResolutionDialog->Raise();
    return 1;
  }
  char* list = nullptr;
  int count = 0;
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* record = (uUploadData*)l->data;
    if (!record->mProperties || record->mProperties->mCropAspect == 0) continue;
    int w, h;
    ImageSize(record, &w, &h);
    uPrintResolution r;
    if (r.Compute(*record->mProperties, w, h) != uPrintResolution::kLow) continue;
    if (++count > kMostListed) continue;
    uConcatString(&list, "\n");
    AppendName(&list, uTail(record->mImagePath));
    char line[200];
    snprintf(line, sizeof line, ": %s in, %d\xC3\x97%d px, %d dpi", r.mSizeName, r.mPixelWidth,
             r.mPixelHeight, r.mDPI);
    uConcatString(&list, line);
  }
  if (!count) return 0;
  char text[200];
  snprintf(text, sizeof text, "%s too few pixels for the print %s made for, and may look soft:\n",
           count == 1 ? "This photo has" : "These photos have",
           count == 1 ? "its crop was" : "their crops were");
  char* message = uCopyString(text);
  uConcatString(&message, list);
  delete[] list;
  if (count > kMostListed) {
    snprintf(text, sizeof text, "\n... and %d more", count - kMostListed);
    uConcatString(&message, text);
  }
  uDialog* dialog = uDialog::NewDialog(gApplicationIcon, message);
  delete[] message;
  dialog->SetIconMask(gApplicationIconMask);
  dialog->AddCancelButton();
  dialog->SetCallback(LowResolutionAnswerCB, this);
  dialog->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
  dialog->SetSelfDelete(1);
  if (dialog->mOKButton) {
    gtk_button_set_label(GTK_BUTTON(dialog->mOKButton), "Upload anyway");
    // The row was given a least width for "Ok"; the longer label needs its own.
    gtk_widget_set_usize(dialog->mOKButton, -1, -1);
  }
  mLowResolutionDialog = dialog;
  return 1;
}

void uUploaderApp::LowResolutionAnswer(uDialog* dialog, uDialog::DialogStatus status) {
  if (dialog != mLowResolutionDialog) return;
  // The dialog deletes itself once this returns.
  mLowResolutionDialog = nullptr;
  if (status != uDialog::DialogOK) return;
  mLowResolutionAccepted = 1;
  DoStartUpload();
}

void uUploaderApp::LowResolutionAnswerCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) ((uUploaderApp*)app)->LowResolutionAnswer(dialog, status);
}
