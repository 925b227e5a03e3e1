#include "app/uUploaderApp.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "util/uShownText.h"
#include "viewer/uImageViewer.h"

// The open image viewers: one per file, each with an item in the Window menu that brings
// it back to the front. The application owns the viewers and their records.

namespace {

// Action id of Window/Close All in the main menu.
const int kActionCloseAll = 14;
// Where viewer items go in the Window menu: below "Close All" and the separator.
const int kWindowMenuFirstViewer = 2;

void SetCloseAllSensitive(GtkItemFactory* factory, int on) {
  if (!factory) return;
  GtkWidget* item = gtk_item_factory_get_widget_by_action(factory, kActionCloseAll);
  if (item) gtk_widget_set_sensitive(item, on ? TRUE : FALSE);
}

// A new menu item for the entry, labelled with the viewer's file name, at the top of the
// viewer items; null when there is no Window menu (embedded).
GtkWidget* NewViewerMenuItem(GtkWidget* menu, uUploaderApp::ViewerEntry* entry) {
  if (!menu || !GTK_IS_MENU_SHELL(menu)) return nullptr;
  const char* path = entry->mViewer->GetPath();
  char* name = uShownText(path ? uTail(path) : "");
  GtkWidget* item = gtk_menu_item_new_with_label(name);
  delete[] name;
  gtk_signal_connect(GTK_OBJECT(item), "activate",
                     GTK_SIGNAL_FUNC(uUploaderApp::WindowMenuActionCB), entry);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu), item, kWindowMenuFirstViewer);
  gtk_widget_show(item);
  return item;
}

// The window manager's close of the viewer's window goes to the application, once per
// window.
void ConnectViewerClose(uUploaderApp* app, uImageViewer* viewer) {
  GtkWidget* window = viewer->GetWindow();
  if (!window) return;
  GSignalMatchType match = (GSignalMatchType)(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);
  if (g_signal_handler_find(window, match, 0, 0, nullptr,
                            (gpointer)uUploaderApp::DeleteImageViewerWindowEventCB, app))
    return;
  gtk_signal_connect(GTK_OBJECT(window), "delete_event",
                     GTK_SIGNAL_FUNC(uUploaderApp::DeleteImageViewerWindowEventCB), app);
}

// Copies the viewer's properties into the queued record and its upload-tray thumbnail. The
// record keeps its album name: the running batch gave it, and the viewer never knew it.
void TakeViewerProperties(uUploaderApp* app, uUploadData* record, uImageViewer* viewer) {
  uPhotoProperties properties;
  viewer->GetPhotoProperties(&properties);
  uPhotoProperties* replacement = new uPhotoProperties(properties);
  if (record->mProperties) replacement->SetAlbumName(record->mProperties->mAlbumName);
  delete record->mProperties;
  record->mProperties = replacement;
  if (record->mInTray && record->mPhoto) {
    record->mPhoto->SetProperties(&properties);
    if (app->mUploadTray) app->mUploadTray->Redraw(record->mPhoto);
  }
}

// Says why `path` gives no picture: the decoder's own reason when it gave one (an image
// too large to decode safely), else it cannot be read, it is no JPEG or TIFF at all, or
// its picture does not decode.
void TellCannotOpen(uUploaderApp* app, const char* path, const char* decoderReason) {
  const char* reason;
  int fd = decoderReason ? -1 : open(path, O_RDONLY);
  if (decoderReason) {
    reason = decoderReason;
  } else if (fd < 0) {
    reason = strerror(errno);
  } else {
    close(fd);
    reason = uImage::IsImage(path, 1) ? "the picture in it is damaged or cut short"
                                      : "not a JPEG or TIFF image";
  }
  char* name = uShownText(uTail(path));
  char text[1200];
  snprintf(text, sizeof text, "Can't open '%s': %s", name, reason);
  delete[] name;
  app->ShowMessage(text);
}

}  // namespace

void uUploaderApp::PhotoDoubleClick(GtkWidget*) {
  for (GList* l = mSelection; l; l = l->next) {
    uPhoto* photo = (uPhoto*)l->data;
    if (!photo || !photo->mPath) continue;
    ViewerEntry* open = FindOpenImageViewer(photo->mPath);
    if (open) {
      RaiseImageViewer(open);
      continue;
    }
    // The thumbnail already found no picture in the file: a viewer would never show.
    if (photo->mImage && (photo->mImage->mFlags & uImage::kLoadFailed)) {
      TellCannotOpen(this, photo->mPath, photo->mImage->mFailureReason);
      continue;
    }

    uImageViewer* viewer = uImageViewer::NewImageViewer(photo->mPath);
    uUploadData* record = FindUpload(photo->mPath);
    if (record && record->mInTray && record->mPhoto) {
      uPhotoProperties properties;
      if (record->mPhoto->GetProperties(&properties)) viewer->SetPhotoProperties(&properties);
    }
    viewer->Show();
    viewer->SetUploadCallback(UploadCB, this);
    viewer->SetChangeCallback(ImageChangeCB, this);
    viewer->SetFailCallback(ImageViewerFailedCB, this);

    ViewerEntry* entry = new ViewerEntry{this, viewer, nullptr};
    mImageViewers = g_list_append(mImageViewers, entry);
    ConnectViewerClose(this, viewer);
    entry->mMenuItem = NewViewerMenuItem(mWindowMenu, entry);
    SetCloseAllSensitive(mItemFactory, 1);
  }
}

void uUploaderApp::DoViewImage() {
  if (mSelection) PhotoDoubleClick(nullptr);
}

uUploaderApp::ViewerEntry* uUploaderApp::FindOpenImageViewer(const char* path) {
  if (!path) return nullptr;
  for (GList* l = mImageViewers; l; l = l->next) {
    ViewerEntry* entry = (ViewerEntry*)l->data;
    const char* shown = entry->mViewer->GetPath();
    if (shown && !strcmp(shown, path)) return entry;
  }
  return nullptr;
}

void uUploaderApp::RaiseImageViewer(ViewerEntry* entry) {
  if (!entry) return;
  // A viewer closed with its own File/Close has no window; Raise builds a new one, which
  // needs the window manager's close connected again.
  entry->mViewer->Raise();
  ConnectViewerClose(this, entry->mViewer);
}

void uUploaderApp::RemoveOpenImageViewer(uImageViewer* viewer) {
  if (!viewer) return;
  for (GList* l = mImageViewers; l; l = l->next) {
    ViewerEntry* entry = (ViewerEntry*)l->data;
    if (entry->mViewer != viewer) continue;
    mImageViewers = g_list_delete_link(mImageViewers, l);
    if (entry->mMenuItem) gtk_widget_destroy(entry->mMenuItem);
    if (!mImageViewers) SetCloseAllSensitive(mItemFactory, 0);
    delete entry->mViewer;
    delete entry;
    return;
  }
}

gint uUploaderApp::DeleteImageViewerWindow(GtkWidget* widget, GdkEvent*) {
  g_return_val_if_fail(widget != nullptr, FALSE);
  g_return_val_if_fail(GTK_IS_WINDOW(widget), FALSE);
  for (GList* l = mImageViewers; l; l = l->next) {
    ViewerEntry* entry = (ViewerEntry*)l->data;
    if (entry->mViewer->GetWindow() == widget) {
      RemoveOpenImageViewer(entry->mViewer);
      break;
    }
  }
  return FALSE;
}

gint uUploaderApp::DeleteImageViewerWindowEventCB(GtkWidget* widget, GdkEvent* event,
                                                  gpointer app) {
  if (!app) return FALSE;
  return ((uUploaderApp*)app)->DeleteImageViewerWindow(widget, event);
}

void uUploaderApp::WindowMenuActionCB(GtkWidget*, gpointer data) {
  ViewerEntry* entry = (ViewerEntry*)data;
  if (entry && entry->mApp) entry->mApp->RaiseImageViewer(entry);
}

void uUploaderApp::DoCloseAll() {
  for (GList* l = mImageViewers; l; l = l->next) {
    ViewerEntry* entry = (ViewerEntry*)l->data;
    if (entry->mMenuItem) gtk_widget_destroy(entry->mMenuItem);
    delete entry->mViewer;
    delete entry;
  }
  g_list_free(mImageViewers);
  mImageViewers = nullptr;
  SetCloseAllSensitive(mItemFactory, 0);
}

void uUploaderApp::Upload(uImageViewer* viewer) {
  if (!viewer) return;
  const char* path = viewer->GetPath();
  uUploadData* record = path ? FindUpload(path) : nullptr;
  if (!record && path) record = AddUpload(path, 0);
  if (record) TakeViewerProperties(this, record, viewer);
  RemoveOpenImageViewer(viewer);
}

void uUploaderApp::UploadCB(uImageViewer* viewer, void* app) {
  if (app) ((uUploaderApp*)app)->Upload(viewer);
}

void uUploaderApp::ImageChange(uImageViewer* viewer) {
  if (!viewer || !viewer->GetPath()) return;
  uUploadData* record = FindUpload(viewer->GetPath());
  if (record) TakeViewerProperties(this, record, viewer);
}

void uUploaderApp::ImageChangeCB(uImageViewer* viewer, void* app) {
  if (app) ((uUploaderApp*)app)->ImageChange(viewer);
}

void uUploaderApp::ImageViewerFailed(uImageViewer* viewer) {
  if (!viewer || !viewer->GetPath()) return;
  TellCannotOpen(this, viewer->GetPath(),
                 viewer->mImage ? viewer->mImage->mFailureReason : nullptr);
  RemoveOpenImageViewer(viewer);
}

void uUploaderApp::ImageViewerFailedCB(uImageViewer* viewer, void* app) {
  if (app) ((uUploaderApp*)app)->ImageViewerFailed(viewer);
}
