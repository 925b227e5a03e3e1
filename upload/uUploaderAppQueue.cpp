#include "app/uUploaderApp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "art/uArt.h"
#include "dialogs/uDialog.h"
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
const char kNotFiles[] = "Nothing was queued: the dropped items are not files on this computer.";
const char kNotImages[] = "Nothing was queued: the dropped files are not JPEG or TIFF images.";

// The local file a dropped line names, as a new string; null for anything else. A URI
// ("file:///a%20b.jpg", "file://localhost/...") is decoded; the program's own drags send
// "file:" and the path as it is.
char* DroppedPath(const char* line, bool uriList) {
  if (strncmp(line, "file:", 5) != 0) return nullptr;
  if (!uriList && strncmp(line, "file://", 7) != 0)
    return line[5] ? uCopyString(line + 5) : nullptr;
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(line, &host, nullptr);
  char* path = nullptr;
  if (name && (!host || !*host || strcmp(host, "localhost") == 0)) path = uCopyString(name);
  g_free(name);
  g_free(host);
  return path;
}

}  // namespace

uUploadData* uUploaderApp::FindUpload(const char* path) {
  if (!path || !mUploadIndex) return nullptr;
  // Asked for every selected photo at every change of the selection or the queue: a walk
  // of the queue each time would make queueing a large selection cubic.
  return (uUploadData*)g_hash_table_lookup(mUploadIndex, path);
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
    if (complain) ShowMessage(kAlreadyQueued);
    return found;
  }

  errno = 0;
  uUploadData* u = new uUploadData(path);
  if (u->mFD == -1) {
    // A photo deleted, moved or made unreadable since its folder was listed: left out
    // without a word, it would look queued to someone who did not watch the tray.
    int error = errno;
    struct stat st;
    char reason[300];
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode))
      snprintf(reason, sizeof reason, "it is not a regular file");
    else if (error)
      snprintf(reason, sizeof reason, "the file cannot be read (%s)", strerror(error));
    else
      snprintf(reason, sizeof reason, "the file cannot be read");
    char text[1000];
    snprintf(text, sizeof text, "'%s' cannot be uploaded: %s.", path ? path : "", reason);
    ShowMessage(text);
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
    ShowMessage(text);
    delete u;
    return nullptr;
  }
  AppendUpload(u);
  u->mPosition = mUploadCount;
  mBytesTotal += u->mSize;
  mBatchCount += 1;

  if (type != uImage::kTypeJPG) ShowTIFFNotice();

  if (!mAddingMany) AdjustMenuSensitivities();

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
  } else if (mAddingMany) {
    mAddsToSave = 1;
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
  UnlinkUpload(u);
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

void uUploaderApp::AppendUpload(uUploadData* u) {
  if (!u) return;
  // A list emptied or replaced behind these two functions' back starts the count afresh.
  if (!mUploadList || !mUploadTail || mUploadTail->next) {
    mUploadTail = g_list_last(mUploadList);
    mUploadCount = (int)g_list_length(mUploadList);
  }
  if (!mUploadIndex) mUploadIndex = g_hash_table_new(g_str_hash, g_str_equal);
  if (u->mImagePath) g_hash_table_insert(mUploadIndex, u->mImagePath, u);
  GList* node = g_list_alloc();
  node->data = u;
  node->prev = mUploadTail;
  node->next = nullptr;
  if (mUploadTail)
    mUploadTail->next = node;
  else
    mUploadList = node;
  mUploadTail = node;
  mUploadCount++;
}

void uUploaderApp::UnlinkUpload(uUploadData* u) {
  GList* node = g_list_find(mUploadList, u);
  if (!node) return;
  if (mUploadIndex && u->mImagePath && g_hash_table_lookup(mUploadIndex, u->mImagePath) == u)
    g_hash_table_remove(mUploadIndex, u->mImagePath);
  if (node == mUploadTail) mUploadTail = node->prev;
  mUploadList = g_list_delete_link(mUploadList, node);
  if (mUploadCount > 0) mUploadCount--;
  if (!mUploadList) {
    mUploadTail = nullptr;
    mUploadCount = 0;
  }
}

void uUploaderApp::SetUploadPath(uUploadData* u, const char* path) {
  if (!u || !path) return;
  if (mUploadIndex && u->mImagePath && g_hash_table_lookup(mUploadIndex, u->mImagePath) == u)
    g_hash_table_remove(mUploadIndex, u->mImagePath);
  delete[] u->mImagePath;
  u->mImagePath = uCopyString(path);
  if (mUploadIndex && g_list_find(mUploadList, u))
    g_hash_table_insert(mUploadIndex, u->mImagePath, u);
}

void uUploaderApp::BeginAddingMany() {
  mAddingMany++;
}

void uUploaderApp::EndAddingMany() {
  if (mAddingMany > 0) mAddingMany--;
  if (mAddingMany) return;
  if (mAddsToSave) {
    mAddsToSave = 0;
    SaveAppState();
    UpdateStatusArea();
  }
  AdjustMenuSensitivities();
}

void uUploaderApp::FreeUploadList(GList* list) {
  for (GList* l = list; l; l = l->next) delete (uUploadData*)l->data;
  g_list_free(list);
}

void uUploaderApp::DoAddUpload() {
  // Adding may change the trays; walk a copy.
  GList* photos = g_list_copy(mSelection);
  int complain = g_list_length(photos) == 1;
  BeginAddingMany();
  for (GList* l = photos; l; l = l->next) AddUpload(((uPhoto*)l->data)->mPath, complain);
  EndAddingMany();
  g_list_free(photos);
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

void uUploaderApp::DragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time) {
  GtkWidget* source = context ? gtk_drag_get_source_widget(context) : nullptr;
  GtkWidget* ownDragWindow = mDragWindow;
  if (!ownDragWindow && mPhotoTray) ownDragWindow = mPhotoTray->GetDragWindow();

  if (source && source == ownDragWindow && mPhotoTray) {
    GList* photos = g_list_copy(mPhotoTray->mSelection);
    int complain = g_list_length(photos) == 1;
    BeginAddingMany();
    for (GList* l = photos; l; l = l->next) AddUpload(((uPhoto*)l->data)->mPath, complain);
    EndAddingMany();
    g_list_free(photos);
  } else if (data) {
    // The bytes come from another program: nothing says they end in a NUL.
    bool uriList = data->target == gdk_atom_intern("text/uri-list", FALSE) ||
                   data->type == gdk_atom_intern("text/uri-list", FALSE);
    char* text = data->data && data->length > 0 ? uCopyString((const char*)data->data, data->length)
                                                : nullptr;
    int files = 0, queued = 0;
    BeginAddingMany();
    char* line = text;
    while (line && *line) {
      char* end = strchr(line, '\n');
      char* next = end ? end + 1 : nullptr;
      if (!end) end = line + strlen(line);
      if (end > line && end[-1] == '\r') end--;
      *end = 0;
      char* path = DroppedPath(line, uriList);
      if (path) {
        files++;
        if (uImage::IsImage(path, 1) && AddUpload(path, 1)) queued++;
        delete[] path;
      }
      line = next;
    }
    delete[] text;
    EndAddingMany();
    // A drop that queues nothing would otherwise look as if it had not arrived.
    if (!queued) ShowMessage(files ? kNotImages : kNotFiles);
  }
  if (context) gtk_drag_finish(context, FALSE, FALSE, time);
}

void uUploaderApp::DragDataReceivedCB(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time,
                                      gpointer app) {
  if (!app) return;
  ((uUploaderApp*)app)->DragDataReceived(widget, context, x, y, data, info, time);
}
