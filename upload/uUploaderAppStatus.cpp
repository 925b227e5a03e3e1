#include <cstdio>

#include "app/uUploaderApp.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uShownText.h"

// The two displays of the upload area: the status line and the progress bar.

void uUploaderApp::SetStatusText(const char* text) {
  if (!mStatusLabel) return;
  // The line names photos by their paths, which need not be UTF-8: such a name is shown in
  // Latin-1's letters, as the viewers show it.
  char* shown = uShownText(text);
  char line[1000];
  snprintf(line, sizeof line, "%s", shown);
  delete[] shown;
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

  uUploadData* head = mUploading ? CurrentUpload() : nullptr;
  if (head) {
    // The rate and the time left appear once the transfer has run for 2 s, and change at
    // most twice a second, so that they can be read.
    gint64 now = g_get_monotonic_time();
    if (!mTransferStart || now - mTransferStart < 2000000) {
      mRateText[0] = 0;
    } else if (now - mRateShownAt >= 500000) {
      double seconds = (now - mTransferStart) / 1e6;
      FormatTransferRate((mBytesSent - mTransferStartBytes) / seconds, mBytesTotal - mBytesSent,
                         mRateText, sizeof mRateText);
      mRateShownAt = now;
    }
    snprintf(line, sizeof line, "%s: image %d/%d; %lld/%lld bytes%s",
             head->mImagePath ? head->mImagePath : "", head->mPosition, mBatchCount, mBytesSent,
             mBytesTotal, mRateText);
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

void uUploaderApp::FormatTransferRate(double bytesPerSecond, long long bytesLeft, char* out,
                                      int size) {
  if (size <= 0) return;
  out[0] = 0;
  if (!(bytesPerSecond > 0)) return;
  char rate[40];
  if (bytesPerSecond >= 1024 * 1024)
    snprintf(rate, sizeof rate, "%.1f MB/s", bytesPerSecond / (1024 * 1024));
  else
    snprintf(rate, sizeof rate, "%.0f KB/s", bytesPerSecond / 1024);
  if (bytesLeft < 0) bytesLeft = 0;
  double left = bytesLeft / bytesPerSecond;
  if (left > 359999) left = 359999;  // 99:59:59
  long long s = (long long)(left + 0.5);
  if (s >= 3600)
    snprintf(out, size, "; %s, %lld:%02lld:%02lld left", rate, s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(out, size, "; %s, %lld:%02lld left", rate, s / 60, s % 60);
}
