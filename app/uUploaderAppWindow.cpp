#include "app/uUploaderApp.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <X11/Xlib.h>

#include "app/uStateFile.h"
#include "art/uArt.h"
#include "dirtree/uDirectoryViewer.h"
#include "image/uImage.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"
#include "util/uShownText.h"

uImage* gLogoImage = nullptr;

namespace {

// What the browser tray offers to a drop and what the drop targets take: one "file:" line
// per image.
GtkTargetEntry kDragTargets[] = {
    {(gchar*)"STRING", 0, 0},
    {(gchar*)"text/plain", 0, 0},
};
const int kDragTargetCount = 2;
// The drop targets take file managers' URI lists as well, first, since a file manager
// that offers one may put something else than file lines into its plain text.
GtkTargetEntry kDropTargets[] = {
    {(gchar*)"text/uri-list", 0, 0},
    {(gchar*)"STRING", 0, 0},
    {(gchar*)"text/plain", 0, 0},
};
const int kDropTargetCount = 3;

// The window size of a first run (no size stored yet): a share of the screen, at least the
// size at which the browser shows rows of captioned thumbnails, at most the screen.
const int kStoredSizeDefaultWidth = 500;
const int kStoredSizeDefaultHeight = 380;
const int kFirstRunMinWidth = 800;
const int kFirstRunMinHeight = 600;
const int kFirstRunScreenPercent = 60;

const int kDefaultTreeWidth = 150;
// Room the pane's divider takes below the browser.
const int kPaneHandleRoom = 6;

// SIGTERM arrives from the browser plug-in. The handler proper is GLib's (it only wakes the
// main loop); saving the state file happens here, on the main thread, where it is safe.
gboolean TermSignalCB(gpointer) {
  uUploaderApp::SaveAndExitCB(SIGTERM);
  return G_SOURCE_REMOVE;
}

// Puts the realised main window inside the plug-in's window, sized to fill it. A window id
// that does not exist (or vanished) is reported instead of ending the program on an X error.
int EmbedMainWindow(uUploaderApp* app) {
  GdkWindow* gw = app->mMainWindow->window;
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  Window foreign = (Window)app->mEmbedWindow;
  XWindowAttributes attrs;

  gdk_error_trap_push();
  Status ok = XGetWindowAttributes(display, foreign, &attrs);
  XSync(display, False);
  if (gdk_error_trap_pop() || !ok) {
    fprintf(stderr, "%s: unable to embed under window 0x%lx\n", gApplicationName,
            (unsigned long)foreign);
    return 0;
  }
  gtk_window_set_default_size(GTK_WINDOW(app->mMainWindow), attrs.width, attrs.height);
  gtk_widget_set_usize(app->mMainWindow, attrs.width, attrs.height);

  gdk_error_trap_push();
  XReparentWindow(display, GDK_WINDOW_XID(gw), foreign, 0, 0);
  XSync(display, False);
  if (gdk_error_trap_pop()) {
    fprintf(stderr, "%s: unable to embed under window 0x%lx\n", gApplicationName,
            (unsigned long)foreign);
    return 0;
  }
  return 1;
}

// The logo is one image for the whole process: the built-in pixels never change.
void MakeLogoImage() {
  if (gLogoImage) return;
  gLogoImage = uImage::NewImage();
  gLogoImage->CreateImage(const_cast<unsigned int*>(gLogoPixels), kLogoWidth, kLogoHeight, 0);
}

// A drop on the upload area or the tree: asks the source for the data in the first target
// both sides know; DragDataReceived then takes the data and finishes the drop.
gboolean DragDropCB(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE)
    gtk_drag_finish(context, FALSE, FALSE, time);
  else
    gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

// A folder's path on a label: in letters even when the name is not UTF-8 (the toolkit would
// show replacement marks and warn), and whole in the tooltip, since a long path is cut in
// the middle to keep the folder's own name in sight.
void SetPathLabel(GtkWidget* label, const char* path) {
  char* shown = uShownText(path);
  gtk_label_set_text(GTK_LABEL(label), shown);
  gtk_widget_set_tooltip_text(label, shown[0] ? shown : nullptr);
  delete[] shown;
}

GtkWidget* NewFrame(GtkShadowType shadow) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), shadow);
  return frame;
}

}  // namespace

int uUploaderApp::CreateMainWindow() {
  // The plug-in may end the program as soon as its window shows: the handler is there
  // before any window is, and the main loop runs it once it starts.
  if (mEmbedWindow) g_unix_signal_add(SIGTERM, TermSignalCB, nullptr);
  uPhoto::SetIconSize(mThumbWidth, mThumbHeight);
  // A start folder that has gone since it was saved (or given) opens at its nearest
  // existing ancestor, which the title, the tree, the tray and the next save all name.
  if (mCurrentDir) {
    char* dir = uNearestExistingDirectory(mCurrentDir);
    delete[] mCurrentDir;
    mCurrentDir = dir;
  }
  // Sizes saved on a larger screen (or edited by hand) are cut to this one.
  mMainWidth = MIN(mMainWidth, gdk_screen_width());
  mMainHeight = MIN(mMainHeight, gdk_screen_height());
  mHPanePos = MIN(mHPanePos, gdk_screen_width());
  mVPanePos = MIN(mVPanePos, gdk_screen_height());

  if (!mEmbedWindow && mMainWidth == kStoredSizeDefaultWidth &&
      mMainHeight == kStoredSizeDefaultHeight) {
    GdkScreen* screen = gdk_screen_get_default();
    int sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
    mMainWidth = MIN(sw, MAX(kFirstRunMinWidth, sw * kFirstRunScreenPercent / 100));
    mMainHeight = MIN(sh, MAX(kFirstRunMinHeight, sh * kFirstRunScreenPercent / 100));
  }

  mMainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The toolkit destroys the window after a close from the window manager.
  gtk_signal_connect(GTK_OBJECT(mMainWindow), "destroy", GTK_SIGNAL_FUNC(gtk_widget_destroyed),
                     &mMainWindow);
  char* title = GetTitle();
  gtk_window_set_title(GTK_WINDOW(mMainWindow), title);
  gtk_window_set_wmclass(GTK_WINDOW(mMainWindow), "uploader", "Uploader");
  gtk_widget_set_usize(mMainWindow, mMainWidth, mMainHeight);
  gtk_window_set_default_size(GTK_WINDOW(mMainWindow), mMainWidth, mMainHeight);
  gtk_window_set_policy(GTK_WINDOW(mMainWindow), TRUE, TRUE, FALSE);
  gtk_signal_connect(GTK_OBJECT(mMainWindow), "delete_event", GTK_SIGNAL_FUNC(DeleteWindowEventCB),
                     this);
  gtk_widget_realize(mMainWindow);
  if (!mBusyCursor) mBusyCursor = gdk_cursor_new(GDK_WATCH);
  uLoadArt(mMainWindow->window, &mMainWindow->style->bg[GTK_STATE_NORMAL]);
  MakeLogoImage();

  mMainBox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(mMainWindow), mMainBox);

  if (mEmbedWindow) {
    if (!EmbedMainWindow(this)) {
      delete[] title;
      return 0;
    }
    // A reparented window has no title bar: the title is shown inside it instead.
    GtkWidget* row = gtk_hbox_new(FALSE, 0);
    mTitleLabel = gtk_label_new(title);
    gtk_box_pack_start(GTK_BOX(row), mTitleLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(mMainBox), row, FALSE, FALSE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(mMainBox), MakeMenus(), FALSE, FALSE, 0);
  }
  delete[] title;

  // The tool row: the two queue buttons, and the logo at the right end.
  GtkWidget* toolFrame = NewFrame(GTK_SHADOW_OUT);
  GtkWidget* toolRow = gtk_hbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(toolFrame), toolRow);
  mAddButton = MakeIconButton(gAddToUploadIcon, gAddToUploadIconMask, "Add To Upload");
  gtk_box_pack_start(GTK_BOX(toolRow), mAddButton, FALSE, FALSE, 0);
  mRemoveButton = MakeIconButton(gRemoveUploadIcon, gRemoveUploadIconMask, "Remove from Upload");
  gtk_box_pack_start(GTK_BOX(toolRow), mRemoveButton, FALSE, FALSE, 0);
  GtkWidget* logoAlign = gtk_alignment_new(1.0, 0.5, 0.0, 0.0);
  gtk_container_set_border_width(GTK_CONTAINER(logoAlign), 5);
  mLogoButton = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(mLogoButton), GTK_RELIEF_NONE);
  GTK_WIDGET_UNSET_FLAGS(mLogoButton, GTK_CAN_FOCUS | GTK_CAN_DEFAULT);
  gtk_signal_connect(GTK_OBJECT(mLogoButton), "clicked", GTK_SIGNAL_FUNC(ClickCB), this);
  mLogoArea = gtk_drawing_area_new();
  // The image library draws straight onto the X window: no back buffer may cover it.
  gtk_widget_set_double_buffered(mLogoArea, FALSE);
  gtk_signal_connect(GTK_OBJECT(mLogoArea), "expose_event", GTK_SIGNAL_FUNC(DrawLogoCB), this);
  gtk_signal_connect_after(GTK_OBJECT(mLogoArea), "size_request",
                           GTK_SIGNAL_FUNC(LogoSizeRequestEventCB), this);
  gtk_container_add(GTK_CONTAINER(mLogoButton), mLogoArea);
  gtk_container_add(GTK_CONTAINER(logoAlign), mLogoButton);
  gtk_box_pack_start(GTK_BOX(toolRow), logoAlign, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(mMainBox), toolFrame, FALSE, FALSE, 0);

  // The directory tree. Its change callback is set after Init, so that opening the start
  // directory does not report a change before the trays exist; the forced change at
  // the end of the build reads the directory.
  mDirScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mDirScroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  mDirViewer = new uDirectoryViewer();
  mDirViewer->mFilterCB = DirectoryFileFilterCB;
  mDirViewer->mFilterData = this;
  GtkWidget* tree = mDirViewer->Init(mMainWindow, mCurrentDir);
  mDirViewer->mDirChangedCB = DirChangedCB;
  mDirViewer->mDirChangedData = this;
  gtk_container_add(GTK_CONTAINER(mDirScroller), tree);
  // Until the user sets the divider, the tree gets a quarter of the window, so that the
  // names of a folder a few levels down still show.
  gtk_widget_set_usize(mDirScroller, mHPanePos ? mHPanePos : MAX(kDefaultTreeWidth, mMainWidth / 4),
                       -1);

  // The browser side: directory name and load progress above the thumbnails.
  GtkWidget* browserFrame = NewFrame(GTK_SHADOW_IN);
  GtkWidget* browserBox = gtk_vbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(browserFrame), browserBox);
  GtkWidget* labelRow = gtk_hbox_new(FALSE, 5);
  mDirLabel = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(mDirLabel), 0.0, 0.5);
  gtk_label_set_ellipsize(GTK_LABEL(mDirLabel), PANGO_ELLIPSIZE_MIDDLE);
  SetPathLabel(mDirLabel, mCurrentDir);
  mLoadLabel = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(labelRow), mDirLabel, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(labelRow), mLoadLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(browserBox), labelRow, FALSE, FALSE, 0);
  mPhotoTray = uPhotoTray::NewPhotoTray(nullptr);
  mPhotoTray->mLoadStatusCB = LoadStatusCB;
  mPhotoTray->mLoadStatusData = this;
  gtk_signal_connect(GTK_OBJECT(mPhotoTray), "photo_selected", GTK_SIGNAL_FUNC(PhotoClickCB), this);
  gtk_signal_connect(GTK_OBJECT(mPhotoTray), "photo_deselected", GTK_SIGNAL_FUNC(PhotoClickCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(mPhotoTray), "photo_selected_double_click",
                     GTK_SIGNAL_FUNC(PhotoDoubleClickCB), this);
  gtk_box_pack_start(GTK_BOX(browserBox), GTK_WIDGET(mPhotoTray), TRUE, TRUE, 0);

  // Growing the window grows the thumbnails, not the tree.
  GtkWidget* hpane = gtk_hpaned_new();
  gtk_paned_pack1(GTK_PANED(hpane), mDirScroller, FALSE, TRUE);
  gtk_paned_pack2(GTK_PANED(hpane), browserFrame, TRUE, TRUE);

  GtkWidget* dropBox = nullptr;
  GtkWidget* uploadArea = MakeUploadTray(&dropBox);

  // ... nor the upload area.
  mVPane = gtk_vpaned_new();
  gtk_paned_pack1(GTK_PANED(mVPane), hpane, TRUE, TRUE);
  gtk_paned_pack2(GTK_PANED(mVPane), uploadArea, FALSE, TRUE);
  gtk_box_pack_start(GTK_BOX(mMainBox), mVPane, TRUE, TRUE, 0);

  // Everything is shown but the parts that wait for their moment.
  gtk_widget_show_all(mMainBox);
  gtk_widget_hide(GTK_WIDGET(mUploadTray));
  gtk_widget_hide(mDropHint);
  gtk_widget_hide(mConnectedPixmap);

  // Lay the window out at its size now, so that the upload area starts at the height it
  // asks for and the browser gets the rest.
  GtkRequisition req;
  gtk_widget_size_request(mMainWindow, &req);
  GtkAllocation all = {0, 0, MAX(req.width, mMainWidth), MAX(req.height, mMainHeight)};
  gtk_widget_size_allocate(mMainWindow, &all);
  int divider = mVPanePos;
  if (!divider) {
    GtkRequisition uploadReq;
    gtk_widget_get_child_requisition(uploadArea, &uploadReq);
    divider = mVPane->allocation.height - kPaneHandleRoom - uploadReq.height;
    if (divider < 0) divider = 0;
  }
  gtk_paned_set_position(GTK_PANED(mVPane), divider);
  // The start directory may lie far down a long tree: bring it into view, vertically only,
  // so that the names of the top folders are not cut off at the left.
  GtkCList* treeList = GTK_CLIST(tree);
  if (treeList->selection)
    gtk_ctree_node_moveto(GTK_CTREE(tree), GTK_CTREE_NODE(treeList->selection->data), -1, 0.5, 0.0);

  gdk_window_set_icon(mMainWindow->window, nullptr, gApplicationIcon, gApplicationIconMask);
  AdjustMenuSensitivities();
  gtk_widget_show(mMainWindow);

  if (!mEmbedWindow) {
    mDragWindow = mPhotoTray->GetDragWindow();
    gtk_drag_source_set(mDragWindow, GDK_BUTTON1_MASK, kDragTargets, kDragTargetCount,
                        (GdkDragAction)(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_signal_connect(GTK_OBJECT(mDragWindow), "drag_data_get", GTK_SIGNAL_FUNC(DragDataGetCB),
                       this);
    gtk_signal_connect(GTK_OBJECT(mDragWindow), "drag_data_delete",
                       GTK_SIGNAL_FUNC(DragDataDeleteCB), this);
    GtkWidget* targets[] = {dropBox, tree};
    for (GtkWidget* target : targets) {
      // The toolkit's default drop handling would finish the drop a second time after
      // DragDataReceived, as a success that asks a moving source to delete its files; the
      // drop is taken here instead and finished once, by DragDataReceived.
      gtk_drag_dest_set(
          target, (GtkDestDefaults)(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT),
          kDropTargets, kDropTargetCount, (GdkDragAction)(GDK_ACTION_COPY | GDK_ACTION_MOVE));
      gtk_signal_connect(GTK_OBJECT(target), "drag_drop", GTK_SIGNAL_FUNC(DragDropCB), nullptr);
      gtk_signal_connect(GTK_OBJECT(target), "drag_data_received",
                         GTK_SIGNAL_FUNC(DragDataReceivedCB), this);
    }
  }

  uImage::Initialize(mMainWindow->window);
  DirChanged(mDirViewer, mCurrentDir, 1);
  SelectStartFiles();
  ShowSavedUploadListDialog();

  gtk_widget_hide(GTK_WIDGET(mUploadTray));
  gtk_widget_show(mDropHint);
  mDropHintShown = 1;

  return 1;
}

GtkWidget* uUploaderApp::MakeUploadTray(GtkWidget** dropBox) {
  GtkWidget* area = gtk_vbox_new(FALSE, 2);
  GtkWidget* heading = gtk_label_new("Upload Manager");
  gtk_misc_set_alignment(GTK_MISC(heading), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(area), heading, FALSE, FALSE, 0);

  GtkWidget* row = gtk_hbox_new(FALSE, 0);
  GtkWidget* buttons = gtk_vbox_new(FALSE, 0);
  mStartButton = MakeIconButton(gStartUploadIcon, gStartUploadIconMask, "Start Upload");
  mCancelButton = MakeIconButton(gCancelUploadIcon, gCancelUploadIconMask, "Cancel Upload");
  gtk_widget_set_sensitive(mStartButton, FALSE);
  gtk_widget_set_sensitive(mCancelButton, FALSE);
  gtk_box_pack_start(GTK_BOX(buttons), mStartButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), mCancelButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), buttons, FALSE, FALSE, 0);

  GtkWidget* dropFrame = NewFrame(GTK_SHADOW_IN);
  GtkWidget* box = gtk_hbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(dropFrame), box);
  // Both are taken in and out of view as the queue empties and fills: the extra
  // references keep them alive while hidden, whatever happens to the box.
  mDropHint = gtk_label_new("Drag and drop your digital photos here");
  gtk_widget_ref(mDropHint);
  mUploadTray = uPhotoTray::NewPhotoTray(nullptr);
  gtk_widget_ref(GTK_WIDGET(mUploadTray));
  gtk_signal_connect(GTK_OBJECT(mUploadTray), "photo_selected", GTK_SIGNAL_FUNC(PhotoClickCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(mUploadTray), "photo_deselected", GTK_SIGNAL_FUNC(PhotoClickCB),
                     this);
  gtk_signal_connect(GTK_OBJECT(mUploadTray), "photo_selected_double_click",
                     GTK_SIGNAL_FUNC(PhotoDoubleClickCB), this);
  gtk_box_pack_start(GTK_BOX(box), mDropHint, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(mUploadTray), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), dropFrame, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), row, TRUE, TRUE, 0);
  *dropBox = box;

  GtkWidget* bottom = gtk_hbox_new(FALSE, 5);
  GtkWidget* iconFrame = NewFrame(GTK_SHADOW_IN);
  GtkWidget* icons = gtk_hbox_new(FALSE, 0);
  mConnectedPixmap = gtk_pixmap_new(gConnectedIcon, gConnectedIconMask);
  mDisconnectedPixmap = gtk_pixmap_new(gDisconnectedIcon, gDisconnectedIconMask);
  gtk_box_pack_start(GTK_BOX(icons), mConnectedPixmap, TRUE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(icons), mDisconnectedPixmap, TRUE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(iconFrame), icons);
  gtk_box_pack_start(GTK_BOX(bottom), iconFrame, FALSE, FALSE, 0);
  mProgressBar = gtk_progress_bar_new();
  gtk_progress_set_format_string(GTK_PROGRESS(mProgressBar), "%p%%");
  // The figure shows only while an upload runs (SetProgressBar). Its height is kept from the
  // start: taken from the upload tray when an upload begins, it would leave the tray's row
  // of photos a few pixels short and give it a scroll bar.
  gtk_progress_set_show_text(GTK_PROGRESS(mProgressBar), TRUE);
  GtkRequisition barReq;
  gtk_widget_size_request(mProgressBar, &barReq);
  gtk_widget_set_size_request(mProgressBar, -1, barReq.height);
  gtk_progress_set_show_text(GTK_PROGRESS(mProgressBar), FALSE);
  gtk_box_pack_start(GTK_BOX(bottom), mProgressBar, FALSE, FALSE, 0);
  GtkWidget* statusFrame = NewFrame(GTK_SHADOW_IN);
  mStatusLabel = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(mStatusLabel), 0.0, 0.5);
  // The line starts with the photo's whole path: cut in the middle, the counts at its end
  // stay in sight.
  gtk_label_set_ellipsize(GTK_LABEL(mStatusLabel), PANGO_ELLIPSIZE_MIDDLE);
  gtk_misc_set_padding(GTK_MISC(mStatusLabel), 3, 0);
  gtk_container_add(GTK_CONTAINER(statusFrame), mStatusLabel);
  gtk_box_pack_start(GTK_BOX(bottom), statusFrame, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), bottom, FALSE, FALSE, 0);
  return area;
}

GtkWidget* uUploaderApp::MakeIconButton(GdkPixmap* pixmap, GdkBitmap* mask, const char* label) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  GTK_WIDGET_UNSET_FLAGS(button, GTK_CAN_FOCUS | GTK_CAN_DEFAULT);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  if (pixmap) gtk_box_pack_start(GTK_BOX(box), gtk_pixmap_new(pixmap, mask), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(label), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button), box);
  gtk_signal_connect(GTK_OBJECT(button), "clicked", GTK_SIGNAL_FUNC(ClickCB), this);
  return button;
}

char* uUploaderApp::GetTitle() {
  char* dir = uShownText(mCurrentDir);
  char title[200];
  snprintf(title, sizeof title, "%s: %s", gApplicationTitle, dir);
  delete[] dir;
  // A title cut short ends on a whole character, or window managers show none of it.
  const gchar* end = title;
  g_utf8_validate(title, -1, &end);
  title[end - title] = 0;
  return uCopyString(title);
}

void uUploaderApp::Click(GtkWidget* widget) {
  if (!widget) return;
  if (widget == mAddButton)
    DoAddUpload();
  else if (widget == mRemoveButton)
    DoRemoveUpload();
  else if (widget == mStartButton)
    DoStartUpload();
  else if (widget == mCancelButton)
    DoCancelUpload();
  else if (widget == mLogoButton)
    DoGotoAlbums();
}

void uUploaderApp::ClickCB(GtkWidget* widget, gpointer app) {
  if (app) ((uUploaderApp*)app)->Click(widget);
}

void uUploaderApp::PhotoClick(GtkWidget* widget) {
  if (IS_PHOTO_TRAY(widget)) {
    uPhotoTray* tray = PHOTO_TRAY(widget);
    // A tray with nothing selected takes the selection over only when it had it already:
    // emptying the browser tray on a change of directory, or taking a photo out of the
    // upload tray, must not wipe the other tray's selection.
    if (tray->mSelection || tray == mSelectionTray) {
      uPhotoTray* other = tray == mPhotoTray ? mUploadTray : mPhotoTray;
      if (other && other != tray) other->Deactivate();
      mSelection = tray->mSelection;
      mSelectionTray = tray;
      UpdateStatusArea();
    }
  }
  AdjustMenuSensitivities();
}

void uUploaderApp::PhotoClickCB(GtkWidget* widget, gpointer app) {
  if (app) ((uUploaderApp*)app)->PhotoClick(widget);
}

void uUploaderApp::PhotoDoubleClickCB(GtkWidget* widget, gpointer app) {
  if (app) ((uUploaderApp*)app)->PhotoDoubleClick(widget);
}

void uUploaderApp::DirChanged(uDirectoryViewer*, const char* path, int force) {
  if (!path) return;
  if (!force && mCurrentDir && !strcmp(path, mCurrentDir)) return;
  // The path may be mCurrentDir itself.
  char* dir = uCopyString(path);
  delete[] mCurrentDir;
  mCurrentDir = dir;

  if (mDirLabel) SetPathLabel(mDirLabel, mCurrentDir);
  char* title = GetTitle();
  if (mTitleLabel)
    gtk_label_set_text(GTK_LABEL(mTitleLabel), title);
  else if (mMainWindow)
    gtk_window_set_title(GTK_WINDOW(mMainWindow), title);
  delete[] title;

  if (mSelectionTray && mSelectionTray == mPhotoTray) mSelection = nullptr;
  if (mPhotoTray) mPhotoTray->RemoveAll();
  if (mLoadLabel) gtk_label_set_text(GTK_LABEL(mLoadLabel), "");

  GdkWindow* treeWindow = mDirViewer && mDirViewer->mTree ? mDirViewer->mTree->window : nullptr;
  if (treeWindow) {
    gdk_window_set_cursor(treeWindow, mBusyCursor);
    gdk_flush();
  }
  if (mDirViewer && mPhotoTray) {
    int count = 0;
    char** names = mDirViewer->ReadDirectory(mCurrentDir, ImageFileFilterCB, this, &count);
    // The tray takes the strings; the array stays ours.
    if (names) mPhotoTray->Add(names, count, 1);
    delete[] names;
  }
  if (treeWindow) gdk_window_set_cursor(treeWindow, nullptr);
  AdjustMenuSensitivities();
}

void uUploaderApp::RereadDirectoryKeepingSelection() {
  // Most recently selected last, so that adding them back in turn rebuilds the same list.
  GList* paths = nullptr;
  if (mPhotoTray && mSelectionTray == mPhotoTray) {
    for (GList* l = mPhotoTray->mSelection; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      if (p && p->mPath) paths = g_list_prepend(paths, uCopyString(p->mPath));
    }
  }
  DirChanged(mDirViewer, mCurrentDir, 1);
  if (!paths || !mPhotoTray) return;

  GHashTable* byPath = g_hash_table_new(g_str_hash, g_str_equal);
  for (GList* l = mPhotoTray->mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (p->mPath) g_hash_table_insert(byPath, p->mPath, p);
  }
  int found = 0;
  for (GList* l = paths; l; l = l->next) {
    uPhoto* p = (uPhoto*)g_hash_table_lookup(byPath, l->data);
    if (p) {
      mPhotoTray->AddSelection(p, 1);
      found = 1;
    }
    delete[](char*) l->data;
  }
  g_list_free(paths);
  g_hash_table_destroy(byPath);
  if (found) mPhotoTray->PhotoSelected();
}

void uUploaderApp::DirChangedCB(uDirectoryViewer* viewer, const char* path, void* app) {
  if (app) ((uUploaderApp*)app)->DirChanged(viewer, path, 0);
}

int uUploaderApp::DirectoryFileFilter(uDirectoryViewer*, const char* path) {
  if (!path) return 0;
  if (!mShowDotFiles && uTail(path)[0] == '.') return 0;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int uUploaderApp::DirectoryFileFilterCB(uDirectoryViewer* viewer, const char* path, void* app) {
  return app ? ((uUploaderApp*)app)->DirectoryFileFilter(viewer, path) : 0;
}

int uUploaderApp::ImageFileFilter(uDirectoryViewer*, const char* path) {
  if (!path || !uImage::IsImage(path, 0)) return 0;
  // A folder named like a photo (holiday.jpg/) would show as a thumbnail that can never
  // load; it belongs in the tree only.
  struct stat st;
  return !(stat(path, &st) == 0 && S_ISDIR(st.st_mode));
}

int uUploaderApp::ImageFileFilterCB(uDirectoryViewer* viewer, const char* path, void* app) {
  return app ? ((uUploaderApp*)app)->ImageFileFilter(viewer, path) : 0;
}

void uUploaderApp::LoadStatus(uPhotoTray*, int loaded, int total) {
  if (!mLoadLabel) return;
  char text[64];
  snprintf(text, sizeof text, "(%d/%d loaded)", loaded, total);
  gtk_label_set_text(GTK_LABEL(mLoadLabel), text);
}

void uUploaderApp::LoadStatusCB(uPhotoTray* tray, int loaded, int total, void* app) {
  if (app) ((uUploaderApp*)app)->LoadStatus(tray, loaded, total);
}

void uUploaderApp::DragDataGet(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint,
                               guint) {
  if (!widget || widget != mDragWindow || !mPhotoTray || !data) return;
  char* text = nullptr;
  for (GList* l = mPhotoTray->mSelection; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (!p || !p->mPath) continue;
    uConcatString(&text, "file:");
    uConcatString(&text, p->mPath);
    uConcatString(&text, "\r\n");
  }
  if (!text) return;
  gtk_selection_data_set(data, data->target, 8, (const guchar*)text, (gint)strlen(text) + 1);
  delete[] text;
}

void uUploaderApp::DragDataGetCB(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                                 guint info, guint time, gpointer app) {
  if (app) ((uUploaderApp*)app)->DragDataGet(widget, context, data, info, time);
}

void uUploaderApp::DragDataDeleteCB(GtkWidget*, GdkDragContext*, gpointer) {}

void uUploaderApp::DrawLogo() {
  if (!mLogoArea || !mLogoArea->window) return;
  GtkAllocation& a = mLogoArea->allocation;
  gdk_draw_rectangle(mLogoArea->window, mLogoArea->style->bg_gc[GTK_STATE_NORMAL], TRUE, 0, 0,
                     a.width, a.height);
  if (gLogoImage) gLogoImage->Render(mLogoArea->window, 0, 0);
}

gint uUploaderApp::DrawLogoCB(GtkWidget*, GdkEventExpose*, gpointer app) {
  if (!app) return FALSE;
  ((uUploaderApp*)app)->DrawLogo();
  return TRUE;
}

void uUploaderApp::LogoSizeRequestEvent(GtkWidget*, GtkRequisition* requisition) {
  if (!requisition) return;
  requisition->width = kLogoWidth;
  requisition->height = kLogoHeight;
}

void uUploaderApp::LogoSizeRequestEventCB(GtkWidget* widget, GtkRequisition* requisition,
                                          gpointer app) {
  if (app) ((uUploaderApp*)app)->LogoSizeRequestEvent(widget, requisition);
}
