#include <cstdio>

#include "app/uUploaderApp.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"

// The two displays of the upload area: the status line and the progress bar.

void uUploaderApp::SetStatusText(const char* text) {
  if (!mStatusLabel) return;
  // The line names photos by their paths, which need not be UTF-8: such a name is shown in
  // Latin-1's letters, as the viewers show it.
  const char* bytes = text ? text : "";
  gchar* converted = g_utf8_validate(bytes, -1, nullptr)
                         ? nullptr
                         : g_convert(bytes, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
  char line[1000];
  snprintf(line, sizeof line, "%s", converted ? converted : bytes);
  g_free(converted);
  // Cut short, the line still ends on a whole character.
  const gchar* end = line;
  g_utf8_validate(line, -1, &end);
  line[end - line] = 0;
  gtk_label_set_text(GTK_LABEL(mStatusLabel), line);
}

void uUploaderApp::UpdateStatusArea() {
  char line[1000];
  line[0] = 0;
  int queued = mUploadList ? mUploadCount : 0;

  if (queued == 0) {
    SetStatusText("");
    return;
  }

  if (mUploading) {
    uUploadData* head = static_cast<uUploadData*>(mUploadList->data);
    snprintf(line, sizeof line, "%s: image %d/%d; %lld/%lld bytes",
             head->mImagePath ? head->mImagePath : "", head->mPosition, mBatchCount, mBytesSent,
             mBytesTotal);
    SetStatusText(line);
    return;
  }

  if (mSelection && mSelectionTray && mSelectionTray == mUploadTray) {
    if (!mSelection->next) {
      uPhoto* photo = static_cast<uPhoto*>(mSelection->data);
      uUploadData* data = photo ? FindUpload(photo->mPath) : nullptr;
      if (data)
        snprintf(line, sizeof line, "%s: %d bytes", data->mImagePath ? data->mImagePath : "",
                 data->mSize);
    } else {
      int count = 0;
      long long bytes = 0;
      for (GList* l = mSelection; l; l = l->next) {
        uPhoto* photo = static_cast<uPhoto*>(l->data);
        uUploadData* data = photo ? FindUpload(photo->mPath) : nullptr;
        if (!data) continue;
        count++;
        bytes += data->mSize;
      }
      if (count != 0 && bytes != 0)
        snprintf(line, sizeof line, "%d/%d images totaling %lld/%lld bytes", count, queued, bytes,
                 mBytesTotal);
    }
  }

  if (!line[0]) snprintf(line, sizeof line, "%d images totaling %lld bytes", queued, mBytesTotal);
  SetStatusText(line);
}

void uUploaderApp::SetProgressBar(float fraction) {
  if (!mProgressBar) return;
  if (!(fraction >= 0)) fraction = 0;  // also NaN
  if (fraction > 1) fraction = 1;
  gtk_progress_set_activity_mode(GTK_PROGRESS(mProgressBar), FALSE);
  // An idle bar shows no figure: "0%" would say that something waits to be sent. Nor does a
  // batch being prepared (login, album, ids), whose steps move the bar before a byte has
  // gone: the figure counts what the service has taken.
  gtk_progress_set_show_text(GTK_PROGRESS(mProgressBar),
                             mUploading && mBytesTotal != 0 && mBytesSent > 0);
  gtk_progress_bar_update(GTK_PROGRESS_BAR(mProgressBar), fraction);
}

void uUploaderApp::UpdateProgressBar() {
  if (mUploading && mBytesTotal != 0)
    SetProgressBar((float)((double)mBytesSent / (double)mBytesTotal));
  else
    SetProgressBar(0);
}
