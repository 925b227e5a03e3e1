#include "app/uUploaderApp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "art/uArt.h"
#include "dialogs/uPictureInfoDialog.h"
#include "dialogs/uProgressDialog.h"
#include "dialogs/uRenameDialog.h"
#include "dialogs/uSetPictureInfoDialog.h"
#include "dialogs/uTIFFNotice.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"
#include "viewer/uImageViewer.h"

// The commands on the selected photos: turning, renaming their files, picture titles and
// back-print lines, and the picture-information dialogs. Each keeps the trays, the queue,
// the open viewers and dialogs and the state file in step with what it changed.

namespace {

GtkWindow* Parent(GtkWidget* window) {
  return window ? GTK_WINDOW(window) : nullptr;
}

// Gives a queued record a copy of the properties. The album name stays the record's own: it
// belongs to the batch (the upload sets it), and neither a thumbnail nor a viewer knows it,
// so an edit during a running upload must not send the photo to another album.
void ReplaceProperties(uUploadData* record, const uPhotoProperties& properties) {
  uPhotoProperties* replacement = new uPhotoProperties(properties);
  if (record->mProperties) replacement->SetAlbumName(record->mProperties->mAlbumName);
  delete record->mProperties;
  record->mProperties = replacement;
}

// Renames `from` to `to` without ever replacing a file that has the name `to`: the
// system's plain rename would silently destroy it. Returns 0, or the errno value of the
// failure (EEXIST for a name that is taken).
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // The file system cannot refuse by itself; a hard link refuses a taken name just as well.
  if (link(from, to) == 0) {
    if (unlink(from) == 0) return 0;
    err = errno;
    unlink(to);
    return err;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EMLINK) return err;
  // Nor hard links: look first. Only a file created in between could still be lost.
  struct stat st;
  if (lstat(to, &st) == 0) return EEXIST;
  return rename(from, to) == 0 ? 0 : errno;
}

// Copies at most size - 1 bytes of text into a fixed buffer, never ending inside a UTF-8
// character: the text goes into an entry, which takes only whole characters.
void CopyInto(char* buffer, size_t size, const char* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  }
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Turning

void uUploaderApp::DoRotate(uRotation rotation) {
  for (GList* l = mSelection; l; l = l->next) {
    uPhoto* photo = (uPhoto*)l->data;
    if (!photo) continue;
    uUploadData* record = photo->mPath ? FindUpload(photo->mPath) : nullptr;

    // The queued record is what gets uploaded: a thumbnail of the browser tray may know
    // nothing of a crop box or title given in a viewer, and turning it must not lose them.
    uPhotoProperties properties;
    int had = 0;
    if (record && record->mProperties) {
      properties = *record->mProperties;
      had = 1;
    } else {
      had = photo->GetProperties(&properties);
    }

    int set = 0;
    if (!had) {
      if (rotation != uRotationNone) {
        properties.mRotation = rotation;
        set = 1;
      }
    } else {
      // A state file may hold any number: keep the result within 0..3.
      int turns = rotation == uRotationNone ? 0 : ((int)properties.mRotation % 4 + 4) % 4;
      if (rotation != uRotationNone) turns = (turns + (int)rotation) % 4;
      properties.mRotation = (uRotation)turns;
      set = 1;
    }

    if (set) {
      photo->SetProperties(&properties);
      if (record) {
        ReplaceProperties(record, properties);
        // The same photo's thumbnail in the upload tray turns with it.
        if (record->mInTray && record->mPhoto && record->mPhoto != photo) {
          record->mPhoto->SetProperties(&properties);
          if (mUploadTray) mUploadTray->Redraw(record->mPhoto);
        }
      }
    }
    if (mSelectionTray) mSelectionTray->Redraw(photo);
  }
  SaveAppState();
}

// ---------------------------------------------------------------------------------------
// Renaming

void uUploaderApp::DoRename() {
  uRenameDialog* dialog = uRenameDialog::NewRenameDialog();
  dialog->SetCallback(RenameDialogCB, this);
  dialog->Show(Parent(mMainWindow), 1);
  dialog->SetSelfDelete(1);
  KeepDialog(dialog);
}

void uUploaderApp::RenameDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) ((uUploaderApp*)app)->RenameDialog(dialog, status);
}

void uUploaderApp::RenameDialog(uDialog* dialog, uDialog::DialogStatus status) {
  ForgetDialog(dialog);
  if (status != uDialog::DialogOK || !dialog) return;
  uRenameDialog* rename = static_cast<uRenameDialog*>(dialog);
  const char* base = rename->GetBase();
  // The new name goes into the photo's own folder: a "/" would move the file elsewhere and
  // out of the tray, and "." and ".." are names of folders.
  if (base && (strchr(base, '/') || !strcmp(base, ".") || !strcmp(base, ".."))) {
    char text[5000];
    snprintf(text, sizeof text,
             "Can't rename to '%s': a base file name can't contain '/' or be '.' or '..'.", base);
    ShowMessage(text);
    return;
  }
  int digits = 1;
  // Wide enough that counting on from the largest offset cannot overflow.
  long long number = rename->GetOffset(&digits);
  int queueChanged = 0;

  if (mSelectionTray != mUploadTray) {
    // Numbered as the user sees the photos, not in the order they were clicked.
    GList* photos = mSelectionTray ? mSelectionTray->SelectionInTrayOrder() : nullptr;
    for (GList* l = photos; l; l = l->next) {
      uPhoto* photo = (uPhoto*)l->data;
      if (!photo || !photo->mPath) continue;
      const char* oldPath = photo->mPath;
      uUploadData* record = FindUpload(oldPath);
      ViewerEntry* viewer = FindOpenImageViewer(oldPath);
      PictureInfoEntry* info = FindOpenPictureInfo(oldPath);

      char* newPath = RenamedPath(oldPath, base, digits, number);
      if (!newPath) continue;

      if (strcmp(oldPath, newPath) != 0) {
        int err = RenameNoReplace(oldPath, newPath);
        if (err) {
          char text[5000];
          snprintf(text, sizeof text, "Unable to rename file from '%s' to '%s': '%s'.", oldPath,
                   newPath, strerror(err));
          ShowMessage(text);
          delete[] newPath;
          g_list_free(photos);
          if (queueChanged) SaveAppState();
          return;
        }
      }

      // The old path is the photo's own string: keep a copy while the others follow.
      char* old = uCopyString(oldPath);
      if (record) {
        SetUploadPath(record, newPath);
        if (mUploadTray) mUploadTray->Rename(old, newPath);
        queueChanged = 1;
      }
      if (viewer) {
        viewer->mViewer->Rename(newPath);
        if (viewer->mMenuItem && mWindowMenu) {
          gtk_widget_destroy(viewer->mMenuItem);
          viewer->mMenuItem = gtk_menu_item_new_with_label(uTail(newPath));
          gtk_signal_connect(GTK_OBJECT(viewer->mMenuItem), "activate",
                             GTK_SIGNAL_FUNC(WindowMenuActionCB), viewer);
          gtk_menu_shell_insert(GTK_MENU_SHELL(mWindowMenu), viewer->mMenuItem, 2);
          gtk_widget_show(viewer->mMenuItem);
        }
      }
      photo->Rename(newPath);
      if (info) info->mDialog->Rename(newPath);
      delete[] old;
      delete[] newPath;
      number++;
    }
    g_list_free(photos);
  }
  // The queue is stored by path: a renamed file must be found again at the next start.
  if (queueChanged) SaveAppState();
  DirChanged(mDirViewer, mCurrentDir, 1);
}

char* uUploaderApp::RenamedPath(const char* oldPath, const char* base, int digits,
                                long long number) {
  if (!oldPath) return nullptr;
  const char* slash = strrchr(oldPath, '/');
  const char* dot = strrchr(oldPath, '.');
  if (!dot || (slash && dot < slash)) return nullptr;

  char name[2000];
  snprintf(name, sizeof name, "%s%0*lld.%s", base ? base : "", digits, number, dot + 1);
  // A photo in the root directory stays there: its directory is "/", not the empty text
  // before the slash, which would move it to the working directory.
  char* dir = slash && slash > oldPath ? uCopyString(oldPath, (int)(slash - oldPath)) : nullptr;
  char* newPath = uConcatNames(slash ? (dir ? dir : "/") : "", name);
  delete[] dir;
  return newPath;
}

// ---------------------------------------------------------------------------------------
// Picture title and back-print lines

void uUploaderApp::DoSetPictureInfo() {
  GList* photos = nullptr;  // of uPhoto*
  int mode;
  int k;
  if (mSelectionTray && mSelectionTray == mUploadTray) {
    k = (int)g_list_length(mSelection);
    if (k == 0) return;
    int uploads = (int)g_list_length(mUploadList);
    mode = k == 1 ? 1 : (k == uploads ? 3 : 2);
    photos = g_list_copy(mSelection);
  } else {
    if (!mUploadList) return;
    mode = 3;
    // Every upload counts, also one without a thumbnail: its texts are unknown here, so
    // nothing can be said to agree.
    k = (int)g_list_length(mUploadList);
    for (GList* l = mUploadList; l; l = l->next) {
      uUploadData* record = (uUploadData*)l->data;
      if (record->mPhoto) photos = g_list_append(photos, record->mPhoto);
    }
  }

  char title[100] = "", line1[100] = "", line2[100] = "";
  int titleCount = 0, lineCount = 0;
  int index = 0;
  for (GList* l = photos; l; l = l->next, index++) {
    uPhoto* photo = (uPhoto*)l->data;
    if (!photo) continue;
    const char* fileName = photo->mPath ? uTail(photo->mPath) : "";
    uPhotoProperties p;
    if (!photo->GetProperties(&p)) {
      // A single photo without anything set is offered its file name.
      if (k == 1) {
        CopyInto(title, sizeof title, fileName);
        CopyInto(line1, sizeof line1, fileName);
        titleCount++;
        lineCount++;
      }
      continue;
    }
    if (index == 0) {
      if (p.mTitle) {
        CopyInto(title, sizeof title, p.mTitle);
        titleCount++;
      } else if (k == 1) {
        CopyInto(title, sizeof title, fileName);
        titleCount++;
      }
      if (p.mBackPrint1 || p.mBackPrint2) {
        CopyInto(line1, sizeof line1, p.mBackPrint1);
        CopyInto(line2, sizeof line2, p.mBackPrint2);
        lineCount++;
      } else if (k == 1) {
        CopyInto(line1, sizeof line1, fileName);
        lineCount++;
      }
    } else {
      if (p.mTitle && !strcmp(p.mTitle, title)) titleCount++;
      if (p.mBackPrint1 && p.mBackPrint2 && !strcmp(p.mBackPrint1, line1) &&
          !strcmp(p.mBackPrint2, line2))
        lineCount++;
    }
  }
  g_list_free(photos);

  uSetPictureInfoDialog* dialog = uSetPictureInfoDialog::NewSetPictureInfoDialog(mode);
  if (k > 0 && titleCount == k) dialog->SetTitle(title);
  if (k > 0 && lineCount == k) dialog->SetDescrption(line1, line2);
  dialog->SetCallback(ImageInfoDialogCB, this);
  dialog->Show(Parent(mMainWindow), 1);
  dialog->SetSelfDelete(1);
  KeepDialog(dialog);
}

void uUploaderApp::ImageInfoDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) ((uUploaderApp*)app)->ImageInfoDialog(dialog, status);
}

void uUploaderApp::ImageInfoDialog(uDialog* dialog, uDialog::DialogStatus status) {
  ForgetDialog(dialog);
  if (status != uDialog::DialogOK || !dialog) return;
  uSetPictureInfoDialog* info = static_cast<uSetPictureInfoDialog*>(dialog);
  const char* title = info->GetTitle();
  const char* line1 = info->GetLine1();
  const char* line2 = info->GetLine2();
  if (mSelectionTray && mSelectionTray == mUploadTray) {
    for (GList* l = mSelection; l; l = l->next)
      if (l->data) UpdatePhotoProperties((uPhoto*)l->data, title, line1, line2);
  } else {
    for (GList* l = mUploadList; l; l = l->next) {
      uUploadData* record = (uUploadData*)l->data;
      if (record->mPhoto) UpdatePhotoProperties(record->mPhoto, title, line1, line2);
    }
  }
  SaveAppState();
}

void uUploaderApp::UpdatePhotoProperties(uPhoto* photo, const char* title, const char* line1,
                                         const char* line2) {
  if (!photo) return;
  uPhotoProperties properties;
  int had = photo->GetProperties(&properties);
  if (!had && !title && !line1 && !line2) return;
  properties.SetTitle(title);
  properties.SetBackPrint(line1, line2);
  photo->SetProperties(&properties);
  uUploadData* record = photo->mPath ? FindUpload(photo->mPath) : nullptr;
  if (record) ReplaceProperties(record, properties);
}

// ---------------------------------------------------------------------------------------
// Picture information

void uUploaderApp::DoPictureInfo() {
  for (GList* l = mSelection; l; l = l->next) {
    uPhoto* photo = (uPhoto*)l->data;
    if (!photo || !photo->mPath) continue;
    PictureInfoEntry* open = FindOpenPictureInfo(photo->mPath);
    if (open) {
      open->mDialog->Raise();
      continue;
    }
    uPictureInfoDialog* dialog = uPictureInfoDialog::NewPictureInfoDialog(photo->mPath);
    dialog->SetCallback(DoPictureInfoCB, this);
    dialog->Show(Parent(mMainWindow), 1);
    dialog->SetSelfDelete(1);
    mPictureInfoDialogs = g_list_append(mPictureInfoDialogs, new PictureInfoEntry{dialog});
  }
}

void uUploaderApp::DoPictureInfoCB(uDialog* dialog, uDialog::DialogStatus, void* app) {
  if (!app || !dialog) return;
  ((uUploaderApp*)app)->RemoveOpenPictureInfo(static_cast<uPictureInfoDialog*>(dialog));
}

uUploaderApp::PictureInfoEntry* uUploaderApp::FindOpenPictureInfo(const char* path) {
  if (!path) return nullptr;
  for (GList* l = mPictureInfoDialogs; l; l = l->next) {
    PictureInfoEntry* entry = (PictureInfoEntry*)l->data;
    const char* shown = entry->mDialog->GetPath();
    if (shown && !strcmp(shown, path)) return entry;
  }
  return nullptr;
}

void uUploaderApp::RemoveOpenPictureInfo(uPictureInfoDialog* dialog) {
  for (GList* l = mPictureInfoDialogs; l; l = l->next) {
    PictureInfoEntry* entry = (PictureInfoEntry*)l->data;
    if (entry->mDialog != dialog) continue;
    mPictureInfoDialogs = g_list_delete_link(mPictureInfoDialogs, l);
    delete entry;
    return;
  }
}

// ---------------------------------------------------------------------------------------
// Dialogs that report back, and the end of the application

void uUploaderApp::ShowTIFFNotice() {
  if (!mShowTIFFNotice) return;
  if (mTIFFNotice) {
    mTIFFNotice->Raise();
    return;
  }
  uTIFFNotice* notice = uTIFFNotice::NewTIFFNotice(
      gApplicationIcon,
      "Your TIFF image(s) will be converted to JPEG for storage at Lumiroll. Your original "
      "images will remain unaltered.");
  notice->SetIconMask(gApplicationIconMask);
  notice->SetShowAgain(mShowTIFFNotice);
  notice->SetCallback(DoTIFFNoticeCB, this);
  notice->Show(Parent(mMainWindow), 1);
  notice->SetSelfDelete(1);
  mTIFFNotice = notice;
  KeepDialog(notice);
}

void uUploaderApp::DoTIFFNoticeCB(uDialog* dialog, uDialog::DialogStatus, void* app) {
  if (!app || !dialog) return;
  uUploaderApp* self = (uUploaderApp*)app;
  self->ForgetDialog(dialog);
  if (self->mTIFFNotice == dialog) self->mTIFFNotice = nullptr;
  self->mShowTIFFNotice = ((uTIFFNotice*)dialog)->GetShowAgain();
  self->SaveAppState();
}

void uUploaderApp::KeepDialog(uDialog* dialog) {
  if (dialog) mCommandDialogs = g_list_prepend(mCommandDialogs, dialog);
}

void uUploaderApp::ForgetDialog(uDialog* dialog) {
  mCommandDialogs = g_list_remove(mCommandDialogs, dialog);
}

void uUploaderApp::FreePhotoCommands() {
  // The viewers' menu items went with the main window's menus.
  for (GList* l = mImageViewers; l; l = l->next) {
    ViewerEntry* entry = (ViewerEntry*)l->data;
    delete entry->mViewer;
    delete entry;
  }
  g_list_free(mImageViewers);
  mImageViewers = nullptr;

  // Open dialogs would report to an application that is gone.
  for (GList* l = mPictureInfoDialogs; l; l = l->next) {
    PictureInfoEntry* entry = (PictureInfoEntry*)l->data;
    entry->mDialog->SetCallback(nullptr, nullptr);
    delete entry->mDialog;
    delete entry;
  }
  g_list_free(mPictureInfoDialogs);
  mPictureInfoDialogs = nullptr;
  for (GList* l = mCommandDialogs; l; l = l->next) {
    uDialog* dialog = (uDialog*)l->data;
    dialog->SetCallback(nullptr, nullptr);
    delete dialog;
  }
  g_list_free(mCommandDialogs);
  mCommandDialogs = nullptr;
  mTIFFNotice = nullptr;

  if (mSaveAsSelector) {
    GtkWidget* selector = mSaveAsSelector;
    mSaveAsSelector = nullptr;
    g_signal_handlers_disconnect_matched(selector, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    gtk_widget_destroy(selector);
  }
  if (mSaveAsImage) {
    mSaveAsImage->CancelLoad();
    mSaveAsImage->Release();
    mSaveAsImage = nullptr;
  }
  delete mSaveAsProgress;
  mSaveAsProgress = nullptr;
  delete[] mSaveAsSource;
  mSaveAsSource = nullptr;
  delete[] mSaveAsTarget;
  mSaveAsTarget = nullptr;
  delete[] mHomePage;
  mHomePage = nullptr;
}

void uUploaderApp::ShowMessage(const char* text) {
  uDialog* d = uDialog::NewDialog(gApplicationIcon, text);
  d->SetIconMask(gApplicationIconMask);
  d->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
  d->SetSelfDelete(1);
}
