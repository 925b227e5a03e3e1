#include "app/uUploaderApp.h"

#include <cstdio>
#include <cstring>

#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "dialogs/uTIFFNotice.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

// The upload queue: adding, finding and removing images, the Add and Remove commands, the
// TIFF notice and drops onto the upload area.

namespace {

const char kAlreadyQueued[] = "That image is already in the upload queue";
const char kTIFFNotice[] =
    "Your TIFF image(s) will be converted to JPEG for storage at Lumiroll. Your original "
    "images will remain unaltered.";

void ShowMessage(GtkWidget* parent, const char* text) {
  uDialog* d = uDialog::NewDialog(gApplicationIcon, text);
  d->SetIconMask(gApplicationIconMask);
  d->Show(parent ? GTK_WINDOW(parent) : nullptr, 1);
  d->SetSelfDelete(1);
}

}  // namespace

uUploadData* uUploaderApp::FindUpload(const char* path) {
  if (!path) return nullptr;
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* u = (uUploadData*)l->data;
    if (u->mImagePath && strcmp(u->mImagePath, path) == 0) return u;
  }
  return nullptr;
}

uUploadData* uUploaderApp::FindUploadByID(const char* uploadID) {
  if (!uploadID) return nullptr;
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* u = (uUploadData*)l->data;
    if (u->mUploadID && strcmp(u->mUploadID, uploadID) == 0) return u;
  }
  return nullptr;
}

uUploadData* uUploaderApp::AddUpload(const char* path, int complain) {
  bool wasEmpty = mUploadList == nullptr;

  uUploadData* found = FindUpload(path);
  if (found) {
    if (complain) ShowMessage(mMainWindow, kAlreadyQueued);
    return found;
  }

  uUploadData* u = new uUploadData(path);
  if (u->mFD == -1) {
    delete u;
    return nullptr;
  }
  // Only what can be decoded is worth sending; the service would store anything.
  int type = uImage::ImageType(u->mImagePath);
  const char* problem = type == uImage::kTypeJPG || type == uImage::kTypeTIFF
                            ? uUploadData::ContentProblem(u->mFD, type == uImage::kTypeJPG)
                            : "it is not a JPEG or TIFF image";
  if (problem) {
    char text[1000];
    snprintf(text, sizeof text, "'%s' cannot be uploaded: %s.", u->mImagePath, problem);
    ShowMessage(mMainWindow, text);
    delete u;
    return nullptr;
  }
  mUploadList = g_list_append(mUploadList, u);
  u->mPosition = (int)g_list_length(mUploadList);
  mBytesTotal += u->mSize;
  mBatchCount += 1;

  if (uImage::ImageType(u->mImagePath) != uImage::kTypeJPG && mShowTIFFNotice) {
    uTIFFNotice* notice = uTIFFNotice::NewTIFFNotice(gApplicationIcon, kTIFFNotice);
    notice->SetIconMask(gApplicationIconMask);
    notice->SetShowAgain(mShowTIFFNotice);
    notice->SetCallback(DoTIFFNoticeCB, this);
    notice->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
    notice->SetSelfDelete(1);
  }

  AdjustMenuSensitivities();

  if (!u->mInTray && mUploadTray) {
    if (mDropHintShown) {
      if (mDropHint) gtk_widget_hide(mDropHint);
      gtk_widget_show(GTK_WIDGET(mUploadTray));
      mDropHintShown = 0;
    }
    u->mPhoto = mUploadTray->Add(u->mImagePath);
    if (u->mPhoto && u->mProperties) u->mPhoto->SetProperties(u->mProperties);
    u->mInTray = 1;
  }

  if (mUploading) {
    if (u->mProperties) {
      u->mProperties->SetAlbumName(mAlbumName);
    } else if (mAlbumName) {
      u->mProperties = new uPhotoProperties();
      u->mProperties->SetAlbumName(mAlbumName);
    }
  }

  if (wasEmpty) {
    if (!mUploading && mAutoUpload) DoStartUpload();
  } else {
    SaveAppState();
    UpdateStatusArea();
  }
  return u;
}

void uUploaderApp::RemoveUpload(const char* path) {
  uUploadData* u = FindUpload(path);
  if (!u) return;
  // `path` may be the string of the thumbnail removed below: only the record's own copy
  // is used from here on.
  if (u->mInTray) {
    if (mUploadTray) mUploadTray->Remove(u->mImagePath);
    u->mPhoto = nullptr;
    u->mInTray = 0;
  }
  mBytesTotal -= u->mSize;
  mBatchCount -= 1;
  mUploadList = g_list_remove(mUploadList, u);
  delete u;

  AdjustMenuSensitivities();

  if (!mUploadList) {
    if (mUploadTray) gtk_widget_hide(GTK_WIDGET(mUploadTray));
    if (mDropHint) gtk_widget_show(mDropHint);
    mDropHintShown = 1;
  } else {
    int position = 1;
    for (GList* l = mUploadList; l; l = l->next) ((uUploadData*)l->data)->mPosition = position++;
  }

  UpdateProgressBar();
  UpdateStatusArea();
}

void uUploaderApp::FreeUploadList(GList* list) {
  for (GList* l = list; l; l = l->next) delete (uUploadData*)l->data;
  g_list_free(list);
}

void uUploaderApp::DoAddUpload() {
  // Adding may change the trays; walk a copy.
  GList* photos = g_list_copy(mSelection);
  int complain = g_list_length(photos) == 1;
  for (GList* l = photos; l; l = l->next) AddUpload(((uPhoto*)l->data)->mPath, complain);
  g_list_free(photos);
  AdjustMenuSensitivities();
}

void uUploaderApp::DoRemoveUpload() {
  if (mSelection) {
    // Removing thumbnails from the upload tray changes that tray's own selection list.
    GList* photos = g_list_copy(mSelection);
    for (GList* l = photos; l; l = l->next) RemoveUpload(((uPhoto*)l->data)->mPath);
    SaveAppState();
    g_list_free(photos);
    mSelection = mSelectionTray ? mSelectionTray->mSelection : nullptr;
  }
  AdjustMenuSensitivities();
}

void uUploaderApp::DoTIFFNoticeCB(uDialog* dialog, uDialog::DialogStatus, void* app) {
  if (!app || !dialog) return;
  uUploaderApp* self = (uUploaderApp*)app;
  self->mShowTIFFNotice = ((uTIFFNotice*)dialog)->GetShowAgain();
  self->SaveAppState();
}

void uUploaderApp::DragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time) {
  GtkWidget* source = context ? gtk_drag_get_source_widget(context) : nullptr;
  GtkWidget* ownDragWindow = mDragWindow;
  if (!ownDragWindow && mPhotoTray) ownDragWindow = mPhotoTray->GetDragWindow();

  if (source && source == ownDragWindow && mPhotoTray) {
    GList* photos = g_list_copy(mPhotoTray->mSelection);
    int complain = g_list_length(photos) == 1;
    for (GList* l = photos; l; l = l->next) AddUpload(((uPhoto*)l->data)->mPath, complain);
    g_list_free(photos);
  } else if (data && data->data && data->length > 0) {
    // The bytes come from another program: nothing says they end in a NUL.
    char* text = uCopyString((const char*)data->data, data->length);
    char* line = text;
    while (line && *line) {
      char* end = strchr(line, '\n');
      char* next = end ? end + 1 : nullptr;
      if (!end) end = line + strlen(line);
      if (end > line && end[-1] == '\r') end--;
      *end = 0;
      if (strncmp(line, "file:", 5) == 0) {
        const char* path = line + 5;
        if (uImage::IsImage(path, 1)) AddUpload(path, 1);
      }
      line = next;
    }
    delete[] text;
  }
  if (context) gtk_drag_finish(context, FALSE, FALSE, time);
}

void uUploaderApp::DragDataReceivedCB(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time,
                                      gpointer app) {
  if (!app) return;
  ((uUploaderApp*)app)->DragDataReceived(widget, context, x, y, data, info, time);
}
