/*
 * Builds the main menu bar from a static item table and routes each chosen item's action id to the
 * matching Do method. It also enables or disables the menu items and toolbar buttons to match the
 * current selection, the upload queue and the upload state. MakeMenus must run, with mMainWindow
 * already built, before AdjustMenuSensitivities can reach any menu item. Until then only the
 * buttons are adjusted.
 */
#include "app/uUploaderApp.h"

#include <cstring>

#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"

namespace {

// The name of the service's web site as the menu shows it.
#define SENDRIFT_SITE_NAME "Lumiroll"

// Action ids of the menu; the values are fixed, the login dialog and others use them too.
enum Action {
  kActionLogin = 0,
  kActionLogout = 1,
  kActionSignup = 2,
  kActionForgotPassword = 3,
  kActionEditPrefs = 4,
  kActionQuit = 5,
  kActionAddUpload = 6,
  kActionRemoveUpload = 7,
  kActionPictureInfo = 8,
  kActionViewImage = 9,
  kActionStartUpload = 10,
  kActionCancelUpload = 11,
  kActionGotoAlbums = 12,
  kActionAbout = 13,
  kActionCloseAll = 14,
  kActionPrint = 15,
  kActionSaveAs = 16,
  kActionResetRotation = 17,
  kActionRotateRight = 18,
  kActionRotateLeft = 19,
  kActionRotate180 = 20,
  kActionRename = 21,
  kActionSetPictureInfo = 22,
};

// The cast lets a member-style callback fill the factory's callback slot. The factory calls it
// with the data pointer given to gtk_item_factory_create_items first, then the entry's action id,
// then the item widget.
#define MENU_CB ((GtkItemFactoryCallback)uUploaderApp::MenuActionCB)

// Child paths such as "/File/Save As..." match the branches "/_File" and "/_Upload" because the
// item factory ignores the mnemonic underscore when it looks up a parent path. "<LastBranch>"
// places Help at the right end of the bar.
GtkItemFactoryEntry kMenuItems[] = {
    {(gchar*)"/_File", nullptr, nullptr, 0, (gchar*)"<Branch>", nullptr},
    {(gchar*)"/File/Save As...", nullptr, MENU_CB, kActionSaveAs, nullptr, nullptr},
    {(gchar*)"/File/Rename...", nullptr, MENU_CB, kActionRename, nullptr, nullptr},
    {(gchar*)"/File/Logout", nullptr, MENU_CB, kActionLogout, nullptr, nullptr},
    {(gchar*)"/File/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/File/Print", nullptr, MENU_CB, kActionPrint, nullptr, nullptr},
    {(gchar*)"/File/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/File/Edit Preferences...", nullptr, MENU_CB, kActionEditPrefs, nullptr, nullptr},
    {(gchar*)"/File/Quit", nullptr, MENU_CB, kActionQuit, nullptr, nullptr},
    {(gchar*)"/_Upload", nullptr, nullptr, 0, (gchar*)"<Branch>", nullptr},
    {(gchar*)"/Upload/_Add to Upload", (gchar*)"<control>A", MENU_CB, kActionAddUpload, nullptr,
     nullptr},
    {(gchar*)"/Upload/_Remove from Upload", (gchar*)"<control>R", MENU_CB, kActionRemoveUpload,
     nullptr, nullptr},
    {(gchar*)"/Upload/Start Upload", (gchar*)"<control>U", MENU_CB, kActionStartUpload, nullptr,
     nullptr},
    {(gchar*)"/Upload/Cancel Upload", nullptr, MENU_CB, kActionCancelUpload, nullptr, nullptr},
    {(gchar*)"/Upload/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/Upload/Image Info...", nullptr, MENU_CB, kActionPictureInfo, nullptr, nullptr},
    {(gchar*)"/Upload/Crop & Rotate...", nullptr, MENU_CB, kActionViewImage, nullptr, nullptr},
    {(gchar*)"/Upload/Set Picture Info...", nullptr, MENU_CB, kActionSetPictureInfo, nullptr,
     nullptr},
    {(gchar*)"/Upload/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/Upload/Reset Rotation", nullptr, MENU_CB, kActionResetRotation, nullptr, nullptr},
    {(gchar*)"/Upload/Rotate Right", nullptr, MENU_CB, kActionRotateRight, nullptr, nullptr},
    {(gchar*)"/Upload/Rotate Left", nullptr, MENU_CB, kActionRotateLeft, nullptr, nullptr},
    {(gchar*)"/Upload/Rotate 180", nullptr, MENU_CB, kActionRotate180, nullptr, nullptr},
    {(gchar*)"/Upload/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/Upload/Goto " SENDRIFT_SITE_NAME "...", nullptr, MENU_CB, kActionGotoAlbums, nullptr,
     nullptr},
    {(gchar*)"/_Window", nullptr, nullptr, 0, (gchar*)"<Branch>", nullptr},
    {(gchar*)"/_Window/Close All", nullptr, MENU_CB, kActionCloseAll, nullptr, nullptr},
    {(gchar*)"/_Window/----", nullptr, nullptr, 0, (gchar*)"<Separator>", nullptr},
    {(gchar*)"/_Help", nullptr, nullptr, 0, (gchar*)"<LastBranch>", nullptr},
    {(gchar*)"/Help/About", nullptr, MENU_CB, kActionAbout, nullptr, nullptr},
};

// Returns quietly when there is no factory or no widget has this action id, so callers may adjust
// items that were never created.
void SetSensitive(GtkItemFactory* factory, int action, int on) {
  if (!factory) return;
  GtkWidget* item = gtk_item_factory_get_widget_by_action(factory, action);
  if (item) gtk_widget_set_sensitive(item, on ? TRUE : FALSE);
}

void SetSensitive(GtkWidget* button, int on) {
  if (button) gtk_widget_set_sensitive(button, on ? TRUE : FALSE);
}

}  // namespace

// The accelerator group carries the Ctrl+A, Ctrl+R and Ctrl+U shortcuts from the table and only
// works once it is added to the main window.
GtkWidget* uUploaderApp::MakeMenus() {
  GtkAccelGroup* accel = gtk_accel_group_new();
  // The factory comes with one reference of its own; the application keeps it and lets
  // go of it when it goes.
  mItemFactory = gtk_item_factory_new(GTK_TYPE_MENU_BAR, "<main>", accel);
  gtk_item_factory_create_items(mItemFactory, sizeof kMenuItems / sizeof kMenuItems[0], kMenuItems,
                                this);
  gtk_window_add_accel_group(GTK_WINDOW(mMainWindow), accel);
  // The window now holds its own reference to the group, so this one is dropped.
  gtk_accel_group_unref(accel);

  // Close All starts disabled.
  SetSensitive(mItemFactory, kActionCloseAll, 0);
  // Kept so that window entries can be added under the separator later.
  mWindowMenu = gtk_item_factory_get_widget(mItemFactory, "/Window");
  return gtk_item_factory_get_widget(mItemFactory, "<main>");
}

// The data pointer is the uUploaderApp passed as `this` in MakeMenus.
void uUploaderApp::MenuActionCB(gpointer app, guint action, GtkWidget*) {
  if (app) ((uUploaderApp*)app)->MenuAction((int)action);
}

void uUploaderApp::MenuAction(int action) {
  // Login, Signup and Forgot Password have no menu entries here; they arrive through this switch
  // from other callers that share the ids. Unknown ids are ignored.
  switch (action) {
    case kActionLogin:
      DoLogin();
      break;
    case kActionLogout:
      DoLogout();
      break;
    case kActionSignup:
      DoSignup();
      break;
    case kActionForgotPassword:
      DoForgotPassword();
      break;
    case kActionEditPrefs:
      DoEditPrefs();
      break;
    case kActionQuit:
      DoQuit();
      break;
    case kActionAddUpload:
      DoAddUpload();
      break;
    case kActionRemoveUpload:
      DoRemoveUpload();
      break;
    case kActionPictureInfo:
      DoPictureInfo();
      break;
    case kActionViewImage:
      DoViewImage();
      break;
    case kActionStartUpload:
      DoStartUpload();
      break;
    case kActionCancelUpload:
      DoCancelUpload();
      break;
    case kActionGotoAlbums:
      DoGotoAlbums();
      break;
    case kActionAbout:
      DoAbout();
      break;
    case kActionCloseAll:
      DoCloseAll();
      break;
    case kActionPrint:
      DoPrint();
      break;
    case kActionSaveAs:
      DoSaveAs();
      break;
    case kActionResetRotation:
      DoRotate(uRotationNone);
      break;
    case kActionRotateRight:
      DoRotate(uRotationRight);
      break;
    case kActionRotateLeft:
      DoRotate(uRotationLeft);
      break;
    case kActionRotate180:
      DoRotate(uRotation180);
      break;
    case kActionRename:
      DoRename();
      break;
    case kActionSetPictureInfo:
      DoSetPictureInfo();
      break;
    default:
      break;
  }
}

// The photo being sent locks Add and Remove, because changing its queue entry mid-send would
// disturb the running batch. For example, with three photos selected, two of them queued and none
// being sent: canAdd=1 and canRemove=1, but the rotations stay disabled because allQueued=0.
void uUploaderApp::AdjustMenuSensitivities() {
  int n = 0, queued = 0, busy = 0, allLoaded = 1;
  // The image being sent is the first that has not failed, while a batch runs.
  const char* sending = nullptr;
  uUploadData* current = mUploading ? CurrentUpload() : nullptr;
  if (current) sending = current->mImagePath;
  for (GList* l = mSelection; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    n++;
    // A null entry still counts toward n, but it marks the selection as not fully loaded and
    // cannot be queued or busy.
    if (!p) {
      allLoaded = 0;
      continue;
    }
    // Queue membership is matched by path.
    if (p->mPath && FindUpload(p->mPath)) queued++;
    if (sending && p->mPath && !strcmp(p->mPath, sending)) busy = 1;
    // A photo counts as loaded only if it has an image that is neither pending nor failed.
    if (!p->mImage || (p->mImage->mFlags & (uImage::kLoadPending | uImage::kLoadFailed)))
      allLoaded = 0;
  }
  int allQueued = n > 0 && queued == n;
  int queueEmpty = mUploadList == nullptr;

  int canAdd = n > 0 && !busy && !allQueued;
  int canRemove = n > 0 && !busy && queued > 0;
  int canStart = !mUploading && !queueEmpty;
  SetSensitive(mItemFactory, kActionAddUpload, canAdd);
  SetSensitive(mAddButton, canAdd);
  SetSensitive(mItemFactory, kActionRemoveUpload, canRemove);
  SetSensitive(mRemoveButton, canRemove);
  SetSensitive(mItemFactory, kActionStartUpload, canStart);
  SetSensitive(mStartButton, canStart);
  SetSensitive(mItemFactory, kActionCancelUpload, mUploading && !queueEmpty);
  SetSensitive(mCancelButton, mUploading);

  // The remaining steps touch only menu items, which cannot exist without a factory.
  if (!mItemFactory) return;
  SetSensitive(mItemFactory, kActionViewImage, n > 0);
  SetSensitive(mItemFactory, kActionPrint, n > 0);
  SetSensitive(mItemFactory, kActionPictureInfo, n > 0);
  SetSensitive(mItemFactory, kActionLogout, mAuthID != nullptr);
  // A nonzero mSaveAsStep means a Save As flow is already running in some step. Only a single
  // selected photo can be saved.
  SetSensitive(mItemFactory, kActionSaveAs, mSaveAsStep == 0 && n == 1);
  SetSensitive(mItemFactory, kActionSetPictureInfo, !queueEmpty);
  // Rotation changes queued copies, so every selected photo must already be in the queue.
  SetSensitive(mItemFactory, kActionResetRotation, allQueued);
  SetSensitive(mItemFactory, kActionRotateRight, allQueued);
  SetSensitive(mItemFactory, kActionRotateLeft, allQueued);
  SetSensitive(mItemFactory, kActionRotate180, allQueued);
  // Rename is refused for photos shown in the upload tray. It also waits until every selected
  // image has loaded.
  SetSensitive(mItemFactory, kActionRename, n > 0 && allLoaded && mSelectionTray != mUploadTray);
}
