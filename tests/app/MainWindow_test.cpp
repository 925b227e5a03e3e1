#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/wait.h>

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include "art/uArt.h"
#include "dirtree/uDirectoryViewer.h"
#include "image/uImage.h"
#include "tests/app/ProgramTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/TrayTestUtil.h"
#include "tests/app/ImageLayerEnd.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uStringUtil.h"

namespace {

// The windows of this program get an X server of their own: a drag holds the pointer of
// its display, which must not disturb (or be refused by) tests running at the same time.
::testing::Environment* const gImageLayerEnd =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnd);

// Action ids of the menu.
enum {
  kLogout = 1,
  kEditPrefs = 4,
  kQuit = 5,
  kAdd = 6,
  kRemove = 7,
  kInfo = 8,
  kCrop = 9,
  kStart = 10,
  kCancel = 11,
  kGoto = 12,
  kAbout = 13,
  kCloseAll = 14,
  kPrint = 15,
  kSaveAs = 16,
  kReset = 17,
  kRight = 18,
  kLeft = 19,
  k180 = 20,
  kRename = 21,
  kSetInfo = 22,
};

// A directory of three small photos, a text file, a subdirectory and a hidden one.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
    // Queue changes save the state file: keep it out of the real home.
    setenv("HOME", mHome.path().c_str(), 1);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      testsupport::MakeImage(mDir.File(name), "-size 64x48 xc:orange");
    testsupport::WriteFile(mDir.File("notes.txt"), "not a picture\n");
    mkdir(mDir.File("sub").c_str(), 0755);
    mkdir(mDir.File(".hidden").c_str(), 0755);
  }

  void TearDown() override {
    delete mApp;
    testsupport::PumpEvents();
  }

  void Build(int showDotFiles = 0) {
    mApp = new uUploaderApp();
    mApp->mCurrentDir = uCopyString(mDir.path().c_str());
    mApp->mShowDotFiles = showDotFiles;
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
  }

  void WaitLoaded(int count) {
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      return mApp->mPhotoTray->mPhotoCount == count && mApp->mPhotoTray->mLoadedCount == count;
    }));
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      return GTK_WIDGET(mApp->mPhotoTray)->allocation.width > 1 &&
             ((uPhoto*)mApp->mPhotoTray->mPhotos->data)->mWidth > 0;
    }));
    Settle();
  }

  void Settle() {
    testsupport::PumpEvents(30);
    gdk_window_process_all_updates();
    testsupport::PumpEvents();
  }

  bool Sensitive(int action) {
    GtkWidget* w = gtk_item_factory_get_widget_by_action(mApp->mItemFactory, action);
    EXPECT_NE(w, nullptr) << "action " << action;
    return w && GTK_WIDGET_SENSITIVE(w);
  }

  std::string PhotoPath(uPhotoTray* tray, int i) { return traytest::PhotoAt(tray, i)->mPath; }

  testsupport::TempDir mHome;
  testsupport::TempDir mDir;
  uUploaderApp* mApp = nullptr;
};

TEST_F(MainWindowTest, BuildsMenusButtonsTraysAndLogo) {
  Build();
  WaitLoaded(3);
  GtkItemFactory* f = mApp->mItemFactory;
  ASSERT_NE(f, nullptr);
  // The application's reference is the only one: it is released with the application.
  EXPECT_EQ(G_OBJECT(f)->ref_count, 1u);

  struct Item {
    const char* path;
    int action;
    guint key;  // 0: no accelerator
  } items[] = {
      {"/File/Save As...", kSaveAs, 0},
      {"/File/Rename...", kRename, 0},
      {"/File/Logout", kLogout, 0},
      {"/File/Print", kPrint, 0},
      {"/File/Edit Preferences...", kEditPrefs, 0},
      {"/File/Quit", kQuit, 0},
      {"/Upload/Add to Upload", kAdd, GDK_a},
      {"/Upload/Remove from Upload", kRemove, GDK_r},
      {"/Upload/Start Upload", kStart, GDK_u},
      {"/Upload/Cancel Upload", kCancel, 0},
      {"/Upload/Image Info...", kInfo, 0},
      {"/Upload/Crop & Rotate...", kCrop, 0},
      {"/Upload/Set Picture Info...", kSetInfo, 0},
      {"/Upload/Reset Rotation", kReset, 0},
      {"/Upload/Rotate Right", kRight, 0},
      {"/Upload/Rotate Left", kLeft, 0},
      {"/Upload/Rotate 180", k180, 0},
      {"/Upload/Goto Lumiroll...", kGoto, 0},
      {"/Window/Close All", kCloseAll, 0},
      {"/Help/About", kAbout, 0},
  };
  for (const Item& it : items) {
    GtkWidget* w = gtk_item_factory_get_item(f, it.path);
    ASSERT_NE(w, nullptr) << it.path;
    EXPECT_EQ(gtk_item_factory_get_widget_by_action(f, it.action), w) << it.path;
    GtkAccelKey key = {};
    std::string accelPath = std::string("<main>") + it.path;
    bool has = gtk_accel_map_lookup_entry(accelPath.c_str(), &key) && key.accel_key;
    if (it.key) {
      EXPECT_TRUE(has) << it.path;
      EXPECT_EQ(gdk_keyval_to_lower(key.accel_key), it.key) << it.path;
      EXPECT_EQ(key.accel_mods & GDK_CONTROL_MASK, GDK_CONTROL_MASK) << it.path;
    } else {
      EXPECT_FALSE(has) << it.path;
    }
  }
  // Menus in order, Help at the right end.
  GtkWidget* bar = gtk_item_factory_get_widget(f, "<main>");
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  std::vector<std::string> labels;
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    labels.push_back(gtk_label_get_text(GTK_LABEL(child)));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"File", "Upload", "Window", "Help"}));
  EXPECT_TRUE(gtk_menu_item_get_right_justified(GTK_MENU_ITEM(g_list_last(tops)->data)));
  g_list_free(tops);

  // The Window menu holds "Close All" and a separator, viewers go below; nothing is open.
  ASSERT_EQ(mApp->mWindowMenu, gtk_item_factory_get_widget(f, "/Window"));
  ASSERT_TRUE(GTK_IS_MENU(mApp->mWindowMenu));
  GList* windowItems = gtk_container_get_children(GTK_CONTAINER(mApp->mWindowMenu));
  EXPECT_EQ(g_list_length(windowItems), 2u);
  g_list_free(windowItems);
  EXPECT_FALSE(Sensitive(kCloseAll));

  // Buttons: flat, never focused; the upload ones wait for a queue.
  for (GtkWidget* b : {mApp->mAddButton, mApp->mRemoveButton, mApp->mStartButton,
                       mApp->mCancelButton, mApp->mLogoButton}) {
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(GTK_WIDGET_CAN_FOCUS(b));
    EXPECT_FALSE(GTK_WIDGET_CAN_DEFAULT(b));
    EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(b)), GTK_RELIEF_NONE);
  }
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mStartButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mCancelButton));

  // The empty queue shows the hint; the connection icon says "not connected".
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(mApp->mDropHint));
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray)));
  EXPECT_EQ(mApp->mDropHintShown, 1);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mApp->mDropHint)),
               "Drag and drop your digital photos here");
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mConnectedPixmap));
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(mApp->mDisconnectedPixmap));

  // The upload area is not squeezed by the pane; the tree has its default width, a quarter
  // of a first-run window (and never less than 150).
  GtkWidget* uploadArea = gtk_paned_get_child2(GTK_PANED(mApp->mVPane));
  GtkRequisition req;
  gtk_widget_size_request(uploadArea, &req);
  EXPECT_GE(uploadArea->allocation.height, req.height);
  EXPECT_EQ(mApp->mDirScroller->allocation.width,
            MAX(150, mApp->mMainWindow->allocation.width / 4));
  EXPECT_GT(mApp->mDirScroller->allocation.width, 150);

  // The logo asks for exactly its size and is drawn pixel for pixel from the corner.
  ASSERT_NE(gLogoImage, nullptr);
  GtkRequisition logoReq;
  gtk_widget_size_request(mApp->mLogoArea, &logoReq);
  EXPECT_EQ(logoReq.width, kLogoWidth);
  EXPECT_EQ(logoReq.height, kLogoHeight);
  EXPECT_GE(mApp->mLogoArea->allocation.width, kLogoWidth);
  EXPECT_GE(mApp->mLogoArea->allocation.height, kLogoHeight);
  gtk_widget_queue_draw(mApp->mLogoArea);
  Settle();
  traytest::Pixels px(mApp->mLogoArea->window, kLogoWidth, kLogoHeight);
  for (int y : {5, 19, 30})
    for (int x : {10, 52, 90}) {
      unsigned int c = gLogoPixels[y * kLogoWidth + x];
      traytest::Rgb want{(int)(c >> 16 & 255), (int)(c >> 8 & 255), (int)(c & 255)};
      EXPECT_EQ(px.At(x, y), want) << x << "," << y;
    }

  // Only the images of the directory are shown, by name order.
  ASSERT_EQ(mApp->mPhotoTray->mPhotoCount, 3);
  EXPECT_EQ(PhotoPath(mApp->mPhotoTray, 0), mDir.File("a.jpg"));
  EXPECT_EQ(PhotoPath(mApp->mPhotoTray, 2), mDir.File("c.jpg"));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mApp->mDirLabel)), mDir.path().c_str());
}

TEST_F(MainWindowTest, SelectingInOneTrayClearsTheOther) {
  Build();
  WaitLoaded(3);
  ASSERT_NE(mApp->AddUpload(mDir.File("c.jpg").c_str(), 0), nullptr);
  Settle();
  ASSERT_TRUE(GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray)));
  ASSERT_TRUE(testsupport::PumpUntil([&] {
    uPhoto* p = traytest::PhotoAt(mApp->mUploadTray, 0);
    return p && p->mWidth > 0 && mApp->mUploadTray->mLoadedCount == 1;
  }));
  Settle();

  traytest::ClickPhoto(mApp->mPhotoTray, 0);
  traytest::ClickPhoto(mApp->mPhotoTray, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(mApp->mSelectionTray, mApp->mPhotoTray);
  EXPECT_EQ(mApp->mSelection, mApp->mPhotoTray->mSelection);
  EXPECT_EQ(g_list_length(mApp->mSelection), 2u);

  traytest::ClickPhoto(mApp->mUploadTray, 0);
  EXPECT_EQ(mApp->mSelectionTray, mApp->mUploadTray);
  EXPECT_EQ(mApp->mSelection, mApp->mUploadTray->mSelection);
  EXPECT_EQ(g_list_length(mApp->mSelection), 1u);
  EXPECT_EQ(mApp->mPhotoTray->mSelection, nullptr);

  traytest::ClickPhoto(mApp->mPhotoTray, 2);
  EXPECT_EQ(mApp->mSelectionTray, mApp->mPhotoTray);
  EXPECT_EQ(mApp->mUploadTray->mSelection, nullptr);
  EXPECT_EQ(g_list_length(mApp->mSelection), 1u);
}

// Which commands are offered for a selection, as the availability rules say.
TEST_F(MainWindowTest, CommandAvailabilityFollowsSelectionQueueAndUpload) {
  testsupport::WriteFile(mDir.File("d.jpg"), "this is no JPEG");  // a thumbnail that fails
  Build();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mPhotoTray->mLoadedCount == 4; }));
  WaitLoaded(4);
  uPhotoTray* tray = mApp->mPhotoTray;

  struct Expect {
    bool add, remove, crop, saveAs, rename, rotate, start, setInfo;
  };
  auto check = [&](const char* what, Expect e) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Sensitive(kAdd), e.add);
    EXPECT_EQ(GTK_WIDGET_SENSITIVE(mApp->mAddButton) != 0, e.add);
    EXPECT_EQ(Sensitive(kRemove), e.remove);
    EXPECT_EQ(GTK_WIDGET_SENSITIVE(mApp->mRemoveButton) != 0, e.remove);
    for (int a : {kCrop, kPrint, kInfo}) EXPECT_EQ(Sensitive(a), e.crop) << a;
    EXPECT_EQ(Sensitive(kSaveAs), e.saveAs);
    EXPECT_EQ(Sensitive(kRename), e.rename);
    for (int a : {kReset, kRight, kLeft, k180}) EXPECT_EQ(Sensitive(a), e.rotate) << a;
    EXPECT_EQ(Sensitive(kStart), e.start);
    EXPECT_EQ(GTK_WIDGET_SENSITIVE(mApp->mStartButton) != 0, e.start);
    EXPECT_EQ(Sensitive(kSetInfo), e.setInfo);
    // Commands without a rule stay available.
    for (int a : {kEditPrefs, kQuit, kGoto, kAbout}) EXPECT_TRUE(Sensitive(a)) << a;
  };

  //                         add    remove crop   saveAs rename rotate start  setInfo
  check("nothing selected", {false, false, false, false, false, false, false, false});
  traytest::ClickPhoto(tray, 0);
  check("one loaded photo", {true, false, true, true, true, false, false, false});
  mApp->mSaveAsStep = 1;
  mApp->AdjustMenuSensitivities();
  check("while a save-as runs", {true, false, true, false, true, false, false, false});
  mApp->mSaveAsStep = 0;
  traytest::ClickPhoto(tray, 1, GDK_CONTROL_MASK);
  check("two photos", {true, false, true, false, true, false, false, false});
  traytest::ClickPhoto(tray, 3, GDK_CONTROL_MASK);
  check("with one that failed to load", {true, false, true, false, false, false, false, false});
  traytest::ClickPhoto(tray, 3, GDK_CONTROL_MASK);

  // Two selected, one of them queued.
  ASSERT_NE(mApp->AddUpload(PhotoPath(tray, 0).c_str(), 0), nullptr);
  check("two, one queued", {true, true, true, false, true, false, true, true});
  ASSERT_NE(mApp->AddUpload(PhotoPath(tray, 1).c_str(), 0), nullptr);
  check("two, both queued", {false, true, true, false, true, true, true, true});

  // During a batch the image being sent can be neither added nor removed.
  mApp->mUploading = 1;
  mApp->AdjustMenuSensitivities();
  check("head of the queue selected in a batch",
        {false, false, true, false, true, true, false, true});
  EXPECT_TRUE(Sensitive(kCancel));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(mApp->mCancelButton));
  traytest::ClickPhoto(tray, 2);
  check("another photo in a batch", {true, false, true, true, true, false, false, true});
  mApp->mUploading = 0;
  mApp->AdjustMenuSensitivities();
  EXPECT_FALSE(Sensitive(kCancel));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mCancelButton));

  // A selection in the upload tray cannot be renamed.
  Settle();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mUploadTray->mLoadedCount == 2; }));
  Settle();
  traytest::ClickPhoto(mApp->mUploadTray, 0);
  ASSERT_EQ(mApp->mSelectionTray, mApp->mUploadTray);
  check("one photo of the upload tray", {false, true, true, true, false, true, true, true});

  EXPECT_FALSE(Sensitive(kLogout));
  mApp->mAuthID = uCopyString("auth");
  mApp->AdjustMenuSensitivities();
  EXPECT_TRUE(Sensitive(kLogout));
}

TEST_F(MainWindowTest, ControlAQueuesTheSelection) {
  Build();
  WaitLoaded(3);
  traytest::ClickPhoto(mApp->mPhotoTray, 1);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(nullptr, GDK_a, &keys, &n) && n > 0);
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = (GdkWindow*)g_object_ref(mApp->mMainWindow->window);
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = GDK_a;
  e->key.state = GDK_CONTROL_MASK;
  e->key.hardware_keycode = (guint16)keys[0].keycode;
  e->key.group = (guint8)keys[0].group;
  g_free(keys);
  gtk_main_do_event(e);
  gdk_event_free(e);
  EXPECT_NE(mApp->FindUpload(mDir.File("b.jpg").c_str()), nullptr);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
}

TEST_F(MainWindowTest, TheFirstRunWindowFitsTheScreenAndTheBrowserGetsTheHeight) {
  Build();  // no size stored yet
  WaitLoaded(3);
  GdkScreen* screen = gdk_screen_get_default();
  int sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
  int expectW = std::min(sw, std::max(800, sw * 6 / 10));
  int expectH = std::min(sh, std::max(600, sh * 6 / 10));
  gint dw = 0, dh = 0;
  gtk_window_get_default_size(GTK_WINDOW(mApp->mMainWindow), &dw, &dh);
  EXPECT_EQ(dw, expectW);
  EXPECT_EQ(dh, expectH);
  ASSERT_TRUE(testsupport::PumpUntil(
      [&] { return mApp->mMainWindow->allocation.height >= std::min(expectH, 600); }));
  Settle();
  // The browser above the divider has most of the height, room for a row of captions.
  GtkWidget* browser = gtk_paned_get_child1(GTK_PANED(mApp->mVPane));
  GtkWidget* uploadArea = gtk_paned_get_child2(GTK_PANED(mApp->mVPane));
  EXPECT_GT(browser->allocation.height, uploadArea->allocation.height);
  EXPECT_GE(GTK_WIDGET(mApp->mPhotoTray)->allocation.height, 2 * mApp->mPhotoTray->GetMinHeight());
  GtkRequisition req;
  gtk_widget_size_request(uploadArea, &req);
  EXPECT_GE(uploadArea->allocation.height, req.height);

  // The directory tree shows its folder names from their start: never scrolled sideways.
  GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mApp->mDirScroller));
  EXPECT_EQ(h->value, 0);
}

TEST_F(MainWindowTest, AStoredWindowSizeIsKept) {
  mApp = new uUploaderApp();
  mApp->mCurrentDir = uCopyString(mDir.path().c_str());
  mApp->mMainWidth = 640;
  mApp->mMainHeight = 480;
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  gint dw = 0, dh = 0;
  gtk_window_get_default_size(GTK_WINDOW(mApp->mMainWindow), &dw, &dh);
  EXPECT_EQ(dw, 640);
  EXPECT_EQ(dh, 480);
}

TEST_F(MainWindowTest, TheProgressBarShowsAFigureOnlyWhileAnUploadRuns) {
  Build();
  WaitLoaded(3);
  GtkProgress* bar = GTK_PROGRESS(mApp->mProgressBar);
  EXPECT_FALSE(bar->show_text);
  mApp->UpdateProgressBar();
  EXPECT_FALSE(bar->show_text);
  // While the batch is prepared (login, album, ids) the bar moves on by steps, but nothing
  // has been sent: a figure such as "30%" would say otherwise.
  mApp->mUploading = 1;
  mApp->mBytesTotal = 200;
  mApp->SetProgressBar(0.3f);
  EXPECT_FALSE(bar->show_text);
  mApp->mBytesSent = 50;
  mApp->UpdateProgressBar();
  EXPECT_TRUE(bar->show_text);
  gchar* text = gtk_progress_get_current_text(bar);
  EXPECT_STREQ(text, "25%");
  g_free(text);
  mApp->mUploading = 0;
  mApp->mBytesTotal = 0;
  mApp->mBytesSent = 0;
  mApp->UpdateProgressBar();
  EXPECT_FALSE(bar->show_text);
}

// The figure appearing in the progress bar when an upload starts must not take height from
// the upload tray: its one row of photos would then get a scroll bar.
TEST_F(MainWindowTest, StartingAnUploadLeavesTheUploadTraysRowWhole) {
  Build();
  WaitLoaded(3);
  ASSERT_NE(mApp->AddUpload(mDir.File("c.jpg").c_str(), 0), nullptr);
  ASSERT_TRUE(testsupport::PumpUntil([&] {
    uPhoto* p = traytest::PhotoAt(mApp->mUploadTray, 0);
    return p && p->mWidth > 0 && mApp->mUploadTray->mLoadedCount == 1;
  }));
  Settle();
  GtkWidget* tray = GTK_WIDGET(mApp->mUploadTray);
  int height = tray->allocation.height;
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mUploadTray->mVertScroller));
  mApp->mUploading = 1;
  mApp->mBytesTotal = 200;
  mApp->mBytesSent = 50;
  mApp->UpdateProgressBar();
  Settle();
  EXPECT_EQ(tray->allocation.height, height);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mUploadTray->mVertScroller));
  mApp->mUploading = 0;
  mApp->mBytesTotal = 0;
  mApp->mBytesSent = 0;
}

TEST_F(MainWindowTest, LoadProgressCountsUp) {
  Build();
  // The thumbnails load in the main loop, which has not run yet: watch every report.
  static std::vector<std::string> seen;
  seen.clear();
  mApp->mPhotoTray->mLoadStatusCB = [](uPhotoTray* t, int loaded, int total, void* app) {
    uUploaderApp::LoadStatusCB(t, loaded, total, app);
    seen.push_back(gtk_label_get_text(GTK_LABEL(((uUploaderApp*)app)->mLoadLabel)));
  };
  WaitLoaded(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"(1/3 loaded)", "(2/3 loaded)", "(3/3 loaded)"}));

  // A new directory starts from an empty label.
  mApp->DirChanged(mApp->mDirViewer, mDir.File("sub").c_str(), 0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mApp->mLoadLabel)), "");
  EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 0);
}

TEST_F(MainWindowTest, SameDirectoryIsReadAgainOnlyWhenForced) {
  Build();
  WaitLoaded(3);
  testsupport::MakeImage(mDir.File("d.jpg"), "-size 16x16 xc:blue");
  std::string dir = mDir.path() + "";
  mApp->DirChanged(mApp->mDirViewer, dir.c_str(), 0);
  EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 3);
  // The directory's own buffer may be handed in.
  mApp->DirChanged(mApp->mDirViewer, mApp->mCurrentDir, 1);
  EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 4);
  EXPECT_STREQ(mApp->mCurrentDir, dir.c_str());

  // The tree's own change goes through the same rule; a new directory changes the title.
  std::string sub = mDir.File("sub");
  mApp->mDirViewer->ChangeDir(sub.c_str());
  EXPECT_STREQ(mApp->mCurrentDir, sub.c_str());
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(mApp->mMainWindow))),
            "Lumiroll Sendrift software: " + sub);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mApp->mDirLabel)), sub.c_str());
  EXPECT_EQ(mApp->mPhotoTray->mPhotoCount, 0);
  EXPECT_EQ(mApp->mDirViewer->mTree->window ? gdk_window_get_cursor(mApp->mDirViewer->mTree->window)
                                            : nullptr,
            nullptr);
}

TEST_F(MainWindowTest, ChangingDirectoryDropsOnlyABrowserSelection) {
  Build();
  WaitLoaded(3);
  traytest::ClickPhoto(mApp->mPhotoTray, 0);
  ASSERT_EQ(mApp->mSelectionTray, mApp->mPhotoTray);
  mApp->DirChanged(mApp->mDirViewer, mDir.File("sub").c_str(), 0);
  EXPECT_EQ(mApp->mSelection, nullptr);
  EXPECT_FALSE(Sensitive(kAdd));

  mApp->DirChanged(mApp->mDirViewer, mDir.path().c_str(), 0);
  WaitLoaded(3);
  ASSERT_NE(mApp->AddUpload(mDir.File("a.jpg").c_str(), 0), nullptr);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mUploadTray->mLoadedCount == 1; }));
  Settle();
  traytest::ClickPhoto(mApp->mUploadTray, 0);
  ASSERT_EQ(mApp->mSelectionTray, mApp->mUploadTray);
  GList* kept = mApp->mSelection;
  mApp->DirChanged(mApp->mDirViewer, mDir.File("sub").c_str(), 0);
  EXPECT_EQ(mApp->mSelectionTray, mApp->mUploadTray);
  EXPECT_EQ(mApp->mSelection, kept);
  EXPECT_EQ(g_list_length(mApp->mUploadTray->mSelection), 1u);
  EXPECT_TRUE(Sensitive(kRemove));
}

TEST_F(MainWindowTest, DragDataListsTheSelectedPhotos) {
  Build();
  WaitLoaded(3);
  ASSERT_EQ(mApp->mDragWindow, mApp->mPhotoTray->GetDragWindow());
  traytest::ClickPhoto(mApp->mPhotoTray, 0);
  traytest::ClickPhoto(mApp->mPhotoTray, 2, GDK_CONTROL_MASK);

  auto get = [&](GtkWidget* from, std::string* out) {
    GtkSelectionData* sel = g_new0(GtkSelectionData, 1);
    sel->selection = gdk_atom_intern("XdndSelection", FALSE);
    sel->target = gdk_atom_intern("text/plain", FALSE);
    sel->length = -1;
    uUploaderApp::DragDataGetCB(from, nullptr, sel, 0, 0, mApp);
    int length = sel->length;
    if (length > 0) {
      EXPECT_EQ(sel->format, 8);
      EXPECT_EQ(sel->type, sel->target);
      out->assign((const char*)sel->data, length);
    }
    gtk_selection_data_free(sel);
    return length;
  };
  std::string data;
  // The most recently selected photo comes first, as the tray lists them.
  std::string want = "file:" + mDir.File("c.jpg") + "\r\nfile:" + mDir.File("a.jpg") + "\r\n";
  ASSERT_EQ(get(mApp->mDragWindow, &data), (int)want.size() + 1);
  EXPECT_EQ(data, want + '\0');

  // Only the browser tray's own drags are answered.
  EXPECT_EQ(get(mApp->mUploadTray->GetDragWindow(), &data), -1);
}

// A whole drag from the browser tray onto the upload area, carried by the toolkit's drag
// machinery with synthesised pointer events (the real pointer stays where it is). The drag
// is a move (Shift held): the drop must queue the tray's selection and finish the drop
// once, as not successful, so that the source is never asked to delete what it offered.
TEST_F(MainWindowTest, ADropOnTheUploadAreaQueuesTheSelectionAndDeletesNothing) {
  Build();
  WaitLoaded(3);
  GtkWidget* source = mApp->mDragWindow;
  ASSERT_NE(source, nullptr);
  GtkWidget* dropBox = mApp->mDropHint->parent;
  struct Seen {
    GdkDragContext* context = nullptr;
    int ended = 0, deleted = 0, motions = 0;
  } seen;
  g_signal_connect(source, "drag_begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer d) {
                     ((Seen*)d)->context = c;
                   }),
                   &seen);
  g_signal_connect(
      source, "drag_end",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { ((Seen*)d)->ended++; }), &seen);
  g_signal_connect(
      source, "drag_data_delete",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { ((Seen*)d)->deleted++; }), &seen);
  g_signal_connect(dropBox, "drag_motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer d) {
                     ((Seen*)d)->motions++;
                     return FALSE;
                   }),
                   &seen);

  uPhotoTray* tray = mApp->mPhotoTray;
  int x, y, ox = 0, oy = 0;
  traytest::CellCentre(tray, traytest::PhotoAt(tray, 1), &x, &y);
  gdk_window_get_origin(source->window, &ox, &oy);
  traytest::Button(tray, GDK_BUTTON_PRESS, x, y, 0);
  ASSERT_EQ(g_list_length(mApp->mSelection), 1u);
  guint moving = GDK_SHIFT_MASK | GDK_BUTTON1_MASK;
  traytest::Motion(tray, x + 30, y, ox + x + 30, oy + y, moving);
  ASSERT_NE(seen.context, nullptr) << "no drag began";
  GtkWidget* carrier = gtk_grab_get_current();
  ASSERT_NE(carrier, nullptr);

  int hx = 0, hy = 0;
  gdk_window_get_origin(mApp->mDropHint->window, &hx, &hy);
  hx += mApp->mDropHint->allocation.x + mApp->mDropHint->allocation.width / 2;
  hy += mApp->mDropHint->allocation.y + mApp->mDropHint->allocation.height / 2;
  auto send = [&](GdkEventType type, int dx) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = (GdkWindow*)g_object_ref(carrier->window);
      e->motion.send_event = TRUE;
      e->motion.time = GDK_CURRENT_TIME;
      e->motion.x_root = hx + dx;
      e->motion.y_root = hy;
      e->motion.state = moving;
      e->motion.device = gdk_device_get_core_pointer();
    } else {
      e->button.window = (GdkWindow*)g_object_ref(carrier->window);
      e->button.send_event = TRUE;
      e->button.time = GDK_CURRENT_TIME;
      e->button.x_root = hx + dx;
      e->button.y_root = hy;
      e->button.button = 1;
      e->button.state = moving;
      e->button.device = gdk_device_get_core_pointer();
    }
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  send(GDK_MOTION_NOTIFY, 0);
  ASSERT_TRUE(testsupport::PumpUntil([&] {
    if (!seen.motions) send(GDK_MOTION_NOTIFY, seen.motions);
    return seen.motions > 0 && seen.context->action != 0;
  }));
  EXPECT_EQ(seen.context->action, GDK_ACTION_MOVE);
  send(GDK_BUTTON_RELEASE, 1);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.ended > 0 && mApp->mUploadList; }));
  testsupport::PumpEvents(200);

  ASSERT_EQ(g_list_length(mApp->mUploadList), 1u);
  EXPECT_NE(mApp->FindUpload(mDir.File("b.jpg").c_str()), nullptr);
  EXPECT_EQ(seen.deleted, 0);
  EXPECT_EQ(seen.ended, 1);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
}

// Names of the entries directly below `dir` in the tree.
std::vector<std::string> TreeChildren(uDirectoryViewer* viewer, const std::string& dir) {
  std::vector<std::string> names;
  GtkCTree* tree = GTK_CTREE(viewer->mTree);
  std::vector<GtkCTreeNode*> stack{viewer->mRootNode};
  while (!stack.empty()) {
    GtkCTreeNode* node = stack.back();
    stack.pop_back();
    char* path = viewer->GetPath(tree, node);
    bool here = dir == path;
    delete[] path;
    for (GtkCTreeNode* c = GTK_CTREE_ROW(node)->children; c; c = GTK_CTREE_ROW(c)->sibling) {
      if (here) {
        gchar* text = nullptr;
        gtk_ctree_get_node_info(tree, c, &text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
        names.push_back(text);
      } else {
        stack.push_back(c);
      }
    }
  }
  return names;
}

TEST_F(MainWindowTest, DotDirectoriesShowOnlyWithTheOption) {
  ASSERT_EQ(symlink(mDir.File("sub").c_str(), mDir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(mDir.File("nowhere").c_str(), mDir.File("dangling").c_str()), 0);
  struct Case {
    const char* name;
    int shown, shownWithOption;
  } cases[] = {
      {"sub", 1, 1},  {".hidden", 0, 1},  {"a.jpg", 0, 0},
      {"link", 1, 1}, {"dangling", 0, 0}, {"nowhere", 0, 0},
  };
  for (int option : {0, 1}) {
    SCOPED_TRACE(option ? "with -a" : "without -a");
    Build(option);
    for (const Case& c : cases)
      EXPECT_EQ(mApp->DirectoryFileFilter(mApp->mDirViewer, mDir.File(c.name).c_str()),
                option ? c.shownWithOption : c.shown)
          << c.name;
    std::vector<std::string> want = option ? std::vector<std::string>{".hidden", "link", "sub"}
                                           : std::vector<std::string>{"link", "sub"};
    std::vector<std::string> got = TreeChildren(mApp->mDirViewer, mDir.path());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    delete mApp;
    mApp = nullptr;
    testsupport::PumpEvents();
  }
}

TEST_F(MainWindowTest, ImagesAreChosenByName) {
  Build();
  for (const char* name : {"x.jpg", "x.jpeg", "x.tif", "x.tiff"})
    EXPECT_TRUE(mApp->ImageFileFilter(mApp->mDirViewer, mDir.File(name).c_str())) << name;
  for (const char* name : {"notes.txt", "x", "jpg"})
    EXPECT_FALSE(mApp->ImageFileFilter(mApp->mDirViewer, mDir.File(name).c_str())) << name;
  ASSERT_EQ(mkdir(mDir.File("album.jpg").c_str(), 0755), 0);
  EXPECT_FALSE(mApp->ImageFileFilter(mApp->mDirViewer, mDir.File("album.jpg").c_str()));
}

// Embedded in a foreign window there are no menus and no drag and drop; the title shows
// inside the window and follows the directory.
// Whether a label shows all it was given or says where it left something out, rather than
// cutting its text off at its edge.
bool FitsItsLabel(GtkWidget* label) {
  int width = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &width, nullptr);
  return width <= label->allocation.width;
}

// A folder named in Latin-1 (as older cameras and Windows shares name them), so deep that
// its path outruns the window: title, folder line and status line show its letters (not
// replacement marks, with a warning on the console), keep the window's size and show the
// end of the path.
TEST_F(MainWindowTest, ALongLatin1FolderNameShowsItsLettersAndItsEnd) {
  std::string top = mDir.File(
      "Gr\xfc\xdf"
      "e aus dem Sommerurlaub in den Bergen mit der ganzen Familie und allen Freunden");
  std::string dir = top + "/Tag 3, der lange Weg zum See";
  mkdir(top.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  testsupport::MakeImage(dir + "/a.jpg", "-size 64x48 xc:orange");
  std::string shown = dir;
  shown.replace(shown.find("Gr\xfc\xdf"), 4, "Gr\xc3\xbc\xc3\x9f");

  mApp = new uUploaderApp();
  mApp->mCurrentDir = uCopyString(dir.c_str());
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  WaitLoaded(1);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mMainWindow->allocation.width > 1; }));
  Settle();
  int width = mApp->mMainWindow->allocation.width;
  EXPECT_LE(width, gdk_screen_width());

  std::string title = gtk_window_get_title(GTK_WINDOW(mApp->mMainWindow));
  EXPECT_EQ(title, "Lumiroll Sendrift software: " + shown);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(mApp->mDirLabel))), shown);
  EXPECT_TRUE(FitsItsLabel(mApp->mDirLabel));
  gchar* tip = gtk_widget_get_tooltip_text(mApp->mDirLabel);
  EXPECT_STREQ(tip, shown.c_str());
  g_free(tip);

  std::string status = dir + "/a.jpg: image 2/4; 313326/1346610 bytes";
  mApp->SetStatusText(status.c_str());
  Settle();
  shown += "/a.jpg: image 2/4; 313326/1346610 bytes";
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(mApp->mStatusLabel))), shown);
  EXPECT_TRUE(FitsItsLabel(mApp->mStatusLabel));
  EXPECT_EQ(mApp->mMainWindow->allocation.width, width);

  // Titles are cut to 199 bytes, on a whole character.
  delete[] mApp->mCurrentDir;
  std::string accents;
  for (int i = 0; i < 100; i++) accents += "\xc3\xa9";
  mApp->mCurrentDir = uCopyString(("/x" + accents).c_str());
  char* cut = mApp->GetTitle();
  EXPECT_TRUE(g_utf8_validate(cut, -1, nullptr)) << cut;
  EXPECT_GE(strlen(cut), 197u);
  delete[] cut;
}

TEST_F(MainWindowTest, EmbeddedWindowKeepsItsTitleInALabel) {
  GdkWindowAttr attr = {};
  attr.width = 420;
  attr.height = 310;
  attr.wclass = GDK_INPUT_OUTPUT;
  attr.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* foreign = gdk_window_new(nullptr, &attr, 0);
  gdk_window_show(foreign);
  mApp = new uUploaderApp();
  mApp->mCurrentDir = uCopyString(mDir.path().c_str());
  mApp->mEmbedWindow = (guint32)GDK_WINDOW_XID(foreign);
  ASSERT_EQ(mApp->CreateMainWindow(), 1);
  WaitLoaded(3);
  EXPECT_EQ(mApp->mItemFactory, nullptr);
  EXPECT_EQ(mApp->mWindowMenu, nullptr);
  EXPECT_EQ(mApp->mDragWindow, nullptr);
  ASSERT_NE(mApp->mTitleLabel, nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(mApp->mTitleLabel))),
            "Lumiroll Sendrift software: " + mDir.path());
  std::string sub = mDir.File("sub");
  mApp->DirChanged(mApp->mDirViewer, sub.c_str(), 0);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(mApp->mTitleLabel))),
            "Lumiroll Sendrift software: " + sub);
  mApp->DirChanged(mApp->mDirViewer, mDir.path().c_str(), 0);
  WaitLoaded(3);

  // The buttons still follow the rules.
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mAddButton));
  traytest::ClickPhoto(mApp->mPhotoTray, 0);
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(mApp->mAddButton));
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mRemoveButton));
  delete mApp;
  mApp = nullptr;
  gdk_window_destroy(foreign);
}

// The program itself, started on a folder of photos and closed by the window manager.
class MainWindowProgram : public programtest::ProgramTest {
 protected:
  // Whether the window shows a red area the size of a thumbnail: more red pixels than any
  // icon of the window has pixels.
  bool ShowsRed(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(mDisplay, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = XGetImage(mDisplay, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    int red = 0;
    for (int y = 0; y < a.height; y++)
      for (int x = 0; x < a.width; x++) {
        unsigned long p = XGetPixel(img, x, y);
        if ((p >> 16 & 255) > 230 && (p >> 8 & 255) < 30 && (p & 255) < 30) red++;
      }
    XDestroyImage(img);
    return red > 2000;
  }
};

TEST_F(MainWindowProgram, BrowsesAFolderAndSavesItOnClose) {
  testsupport::TempDir home, photos;
  testsupport::MakeImage(photos.File("red.jpg"), "-size 160x120 xc:red");
  testsupport::MakeImage(photos.File("blue.tif"), "-size 64x64 xc:blue");
  mkdir(photos.File("sub").c_str(), 0755);
  Launch(home.path(), {"-d", photos.path()});

  Window w = WaitForProgramWindow(30);
  ASSERT_NE(w, 0u) << "the program's window never appeared";
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(mDisplay, w, &title));
  EXPECT_EQ(std::string(title), "Lumiroll Sendrift software: " + photos.path());
  XFree(title);
  // The red photo's thumbnail reaches the screen.
  bool red = false;
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!(red = ShowsRed(w)) && g_get_monotonic_time() < end) g_usleep(50000);
  EXPECT_TRUE(red) << "no thumbnail was drawn";

  SendDeleteWindow(w);

  int status = Wait(20000);
  ASSERT_EQ(mPid, -1) << "the program did not end when its window was closed";
  // Any sanitizer finding changes the exit status.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string state = testsupport::ReadFile(home.File(".lmupl"));
  EXPECT_NE(state.find("currentDir=" + photos.path() + "\n"), std::string::npos) << state;
}

}  // namespace
