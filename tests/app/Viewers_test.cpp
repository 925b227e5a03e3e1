/*
 * Drives the uploader app's image viewers through its public methods and checks the bookkeeping
 * that follows: the entries in mApp->mImageViewers, the Window menu's labels and whether Close All
 * is sensitive. ViewersTest builds an app window over two generated images. Each test selects,
 * clicks or double-clicks photos in the tray and opens viewers with DoViewImage. It then closes
 * them from the menu, through the window manager or by the viewer's own actions. Viewers are
 * looked up by full path with FindOpenImageViewer, and Shown pumps events until a viewer's window
 * is visible before acting on it. UnreadableViewersTest swaps in damaged files and checks that a
 * failed open leaves no viewer or menu item and shows one dialog.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tests/app/CommandsTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
// Both helper headers name a skip macro alike; this file uses neither.
#undef REQUIRE_DISPLAY
#include "tests/tray/TrayTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "viewer/uImageViewer.h"

namespace {

using commandstest::AppWindowTest;

// The action number given to both Sensitive and MenuAction for Close All; the tests expect it
// insensitive whenever no viewer is listed and sensitive while one or more are.
enum { kCloseAll = 14 };

class ViewersTest : public AppWindowTest {
 protected:
  // A skipped run returns before any file is written, so Build is never reached without a display;
  // the count given to Build matches the number of files written, as it does in the four-file
  // fixture below.
  void SetUp() override {
    AppWindowTest::SetUp();
    if (IsSkipped()) return;
    for (const char* n : {"a.jpg", "b.jpg"})
      testsupport::MakeImage(Path(n), "-size 64x48 xc:orange");
    Build(2);
  }

  // Counts entries, not windows: after a viewer's own File/Close its entry stays in the list, so
  // this still counts it.
  int ViewerCount() { return (int)g_list_length(mApp->mImageViewers); }

  uImageViewer* Viewer(const std::string& name) {
    // Lookup is by the full path, so callers pass only the bare file name; a null result means no
    // entry exists for that path.
    uUploaderApp::ViewerEntry* e = mApp->FindOpenImageViewer(Path(name).c_str());
    return e ? e->mViewer : nullptr;
  }

  // Waits until the viewer's image has loaded and its window shows.
  bool Shown(uImageViewer* v) {
    // GetWindow is checked first because a viewer has no window before its image loads and after
    // its own close.
    return testsupport::PumpUntil(
        [&] { return v->GetWindow() && GTK_WIDGET_VISIBLE(v->GetWindow()); });
  }

  // The labels of the Window menu's items after "Close All" and the separator.
  std::vector<std::string> WindowMenu() {
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(mApp->mWindowMenu));
    int i = 0;
    for (GList* l = items; l; l = l->next, i++) {
      // Indices 0 and 1 are the Close All item and the separator, so only the per-viewer items are
      // collected.
      if (i < 2) continue;
      GtkWidget* child = GTK_BIN(l->data)->child;
      // A child that is missing or not a label shows as "?", so an unexpected item still makes the
      // vector comparison fail instead of being skipped.
      labels.push_back(child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "?");
    }
    // The list from gtk_container_get_children belongs to the caller; the labels were already
    // copied into std::string, so freeing it here is fine.
    g_list_free(items);
    return labels;
  }
};

TEST_F(ViewersTest, DoubleClickOpensOneViewerAndAgainRaisesIt) {
  // No viewer exists yet, so Close All starts insensitive.
  EXPECT_FALSE(Sensitive(kCloseAll));
  traytest::DoubleClickPhoto(mApp->mPhotoTray, 0);
  // The name is read from the tray rather than assumed, so the test does not depend on which file
  // sits at index 0.
  std::string name = uTail(traytest::PhotoAt(mApp->mPhotoTray, 0)->mPath);
  ASSERT_EQ(ViewerCount(), 1);
  uImageViewer* v = Viewer(name);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(Shown(v));
  EXPECT_EQ(WindowMenu(), std::vector<std::string>{name});
  EXPECT_TRUE(Sensitive(kCloseAll));

  traytest::DoubleClickPhoto(mApp->mPhotoTray, 0);
  EXPECT_EQ(ViewerCount(), 1);
  // The same pointer shows that the second double click reused the open viewer instead of making
  // another.
  EXPECT_EQ(Viewer(name), v);
  EXPECT_EQ(WindowMenu().size(), 1u);

  // The other photo from the menu: a second viewer, listed first.
  mApp->mPhotoTray->Deactivate();
  traytest::ClickPhoto(mApp->mPhotoTray, 1);
  mApp->MenuAction(9);
  ASSERT_EQ(ViewerCount(), 2);
  std::string other = uTail(traytest::PhotoAt(mApp->mPhotoTray, 1)->mPath);
  // The newer viewer's item comes before the older one.
  EXPECT_EQ(WindowMenu(), (std::vector<std::string>{other, name}));
}

TEST_F(ViewersTest, CloseAllClosesEveryViewer) {
  // Both photos are selected, so one DoViewImage opens one viewer for each.
  Select(mApp->mPhotoTray, {"a.jpg", "b.jpg"});
  mApp->DoViewImage();
  ASSERT_EQ(ViewerCount(), 2);
  EXPECT_TRUE(Sensitive(kCloseAll));
  mApp->MenuAction(kCloseAll);
  EXPECT_EQ(ViewerCount(), 0);
  EXPECT_TRUE(WindowMenu().empty());
  EXPECT_FALSE(Sensitive(kCloseAll));
  // Nothing selected: View Image opens nothing.
  mApp->mPhotoTray->Deactivate();
  // A click on the tray widget itself after Deactivate leaves no photo selected.
  mApp->PhotoClick(GTK_WIDGET(mApp->mPhotoTray));
  mApp->DoViewImage();
  EXPECT_EQ(ViewerCount(), 0);
}

TEST_F(ViewersTest, WindowManagerCloseForgetsTheViewerAlsoAfterItsOwnClose) {
  Select(mApp->mPhotoTray, {"a.jpg", "b.jpg"});
  mApp->DoViewImage();
  uImageViewer* a = Viewer("a.jpg");
  ASSERT_TRUE(Shown(a));
  // A window manager close removes the whole entry, unlike File/Close further down.
  apptest::CloseByWindowManager(a->GetWindow());
  // Events are pumped so the close request is handled before the lookup.
  testsupport::PumpEvents();
  EXPECT_EQ(Viewer("a.jpg"), nullptr);
  EXPECT_EQ(WindowMenu(), std::vector<std::string>{"b.jpg"});
  EXPECT_TRUE(Sensitive(kCloseAll));

  // File/Close keeps the viewer listed; its menu item brings a new window.
  uUploaderApp::ViewerEntry* b = mApp->FindOpenImageViewer(Path("b.jpg").c_str());
  ASSERT_TRUE(Shown(b->mViewer));
  b->mViewer->MenuAction(uImageViewer::kActionClose);
  // Only the window goes: the viewer object and its entry remain, so the count stays 1.
  EXPECT_EQ(b->mViewer->GetWindow(), nullptr);
  EXPECT_EQ(ViewerCount(), 1);
  // Activating the kept menu item builds a new window for the same viewer object.
  gtk_menu_item_activate(GTK_MENU_ITEM(b->mMenuItem));
  ASSERT_TRUE(Shown(b->mViewer));
  apptest::CloseByWindowManager(b->mViewer->GetWindow());
  testsupport::PumpEvents();
  // Closing the reopened window through the window manager removes the last entry, so Close All
  // turns insensitive again.
  EXPECT_EQ(ViewerCount(), 0);
  EXPECT_FALSE(Sensitive(kCloseAll));
}

TEST_F(ViewersTest, CloseOfAWindowWithoutViewerIsIgnored) {
  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoViewImage();
  // Collects the critical messages logged while it lives, so the two bad calls below can be
  // counted.
  traytest::CriticalLog log;
  EXPECT_FALSE(mApp->DeleteImageViewerWindow(nullptr, nullptr));
  // A null window and a widget that is not a viewer window each log one message and return FALSE.
  EXPECT_FALSE(mApp->DeleteImageViewerWindow(mApp->mStatusLabel, nullptr));
  EXPECT_EQ(log.mMessages.size(), 2u);
  // The main window is not a viewer's either, yet it logs nothing; in all three cases the one open
  // viewer is kept.
  EXPECT_FALSE(mApp->DeleteImageViewerWindow(mApp->mMainWindow, nullptr));
  EXPECT_EQ(ViewerCount(), 1);
}

TEST_F(ViewersTest, AddToUploadOfAQueuedImageReplacesItsProperties) {
  uUploadData* d = Queue("a.jpg");
  uPhotoProperties old;
  old.SetTitle("Old");
  d->mPhoto->SetProperties(&old);
  // The upload gets its own copy, so the album set next exists only there and not on the tray
  // photo.
  d->mProperties = new uPhotoProperties(old);
  // The running upload's album, which the thumbnail and the viewer do not know.
  d->mProperties->SetAlbumName("Trip");

  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoViewImage();
  uImageViewer* v = Viewer("a.jpg");
  ASSERT_NE(v, nullptr);
  // The viewer starts from what the queue knows.
  EXPECT_STREQ(v->mProperties.mTitle, "Old");
  ASSERT_TRUE(Shown(v));

  // Built from old so that only the title differs from what the queue holds.
  uPhotoProperties changed(old);
  changed.SetTitle("New");
  v->SetPhotoProperties(&changed);
  v->MenuAction(uImageViewer::kActionAddToUpload);
  testsupport::PumpEvents();

  // AddToUpload closes the viewer and adds no second upload for a file already queued.
  EXPECT_EQ(ViewerCount(), 0);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
  // No duplicate warning is shown; the queued record is updated in place instead.
  EXPECT_TRUE(apptest::DialogsWithText("already in the upload queue").empty());
  ASSERT_NE(d->mProperties, nullptr);
  EXPECT_STREQ(d->mProperties->mTitle, "New");
  // The title comes from the viewer, but the album, which the viewer never had, is kept.
  EXPECT_STREQ(d->mProperties->mAlbumName, "Trip");
  uPhotoProperties inTray;
  // The tray photo must report properties (1) and now carry the viewer's title too.
  ASSERT_EQ(d->mPhoto->GetProperties(&inTray), 1);
  EXPECT_STREQ(inTray.mTitle, "New");
}

TEST_F(ViewersTest, AddToUploadQueuesAnImageNotYetQueued) {
  Select(mApp->mPhotoTray, {"b.jpg"});
  mApp->DoViewImage();
  uImageViewer* v = Viewer("b.jpg");
  ASSERT_TRUE(Shown(v));
  // The rotation is made before the image is queued, and it must be carried into the new upload.
  v->RotateRight();
  v->MenuAction(uImageViewer::kActionAddToUpload);
  // AddToUpload created an upload for this file, and it has properties.
  uUploadData* d = mApp->FindUpload(Path("b.jpg").c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->mProperties, nullptr);
  EXPECT_EQ(d->mProperties->mRotation, uRotationRight);
  EXPECT_EQ(ViewerCount(), 0);
}

TEST_F(ViewersTest, ChangesInAViewerFollowOnlyAQueuedImage) {
  uUploadData* d = Queue("a.jpg");
  Select(mApp->mPhotoTray, {"a.jpg", "b.jpg"});
  mApp->DoViewImage();
  uImageViewer* a = Viewer("a.jpg");
  uImageViewer* b = Viewer("b.jpg");
  ASSERT_TRUE(Shown(a));
  ASSERT_TRUE(Shown(b));
  // Both viewers rotate, but only a's file is in the queue.
  a->RotateRight();
  b->RotateRight();
  ASSERT_NE(d->mProperties, nullptr);
  // a's rotation reaches the upload at once, without AddToUpload, and also reaches the tray photo
  // below.
  EXPECT_EQ(d->mProperties->mRotation, uRotationRight);
  uPhotoProperties inTray;
  ASSERT_EQ(d->mPhoto->GetProperties(&inTray), 1);
  EXPECT_EQ(inTray.mRotation, uRotationRight);
  // Rotating b queues nothing, and both viewers stay open.
  EXPECT_EQ(mApp->FindUpload(Path("b.jpg").c_str()), nullptr);
  EXPECT_EQ(ViewerCount(), 2);
}

}  // namespace

namespace {

// Files that give no picture: the user is told why, and no viewer or Window-menu item is
// left behind, whether the thumbnail found out first or the viewer's own load did.
class UnreadableViewersTest : public ViewersTest {
 protected:
  // Calls AppWindowTest::SetUp directly, skipping ViewersTest::SetUp, so that its two images are
  // not made and Build sees these four files instead.
  void SetUp() override {
    AppWindowTest::SetUp();
    if (IsSkipped()) return;
    testsupport::MakeImage(Path("a.jpg"), "-size 64x48 xc:orange");
    // The length is given explicitly: the four escaped bytes plus the ten of " cut short" make 14,
    // so exactly these bytes are written.
    testsupport::WriteFile(Path("b.jpg"), std::string("\xff\xd8\xff\xe0 cut short", 14));
    testsupport::WriteFile(Path("c.jpg"), "plain text, named like a photo\n");
    // A readable image whose name holds a byte above 0x7f: the Latin-1 case checked by the last
    // test.
    testsupport::MakeImage(Path("caf\xe9.jpg"), "-size 64x48 xc:orange");
    Build(4);
  }
};

TEST_F(UnreadableViewersTest, DoubleClickOnAFailedThumbnailSaysWhyAndOpensNothing) {
  // Each case pairs a file with the exact message its failed open must show.
  struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"b.jpg", "Can't open 'b.jpg': the picture in it is damaged or cut short"},
      {"c.jpg", "Can't open 'c.jpg': not a JPEG or TIFF image"},
  };
  for (auto& c : cases) {
    // Failures are tagged with the file name, since both cases run in one test.
    SCOPED_TRACE(c.name);
    uPhoto* photo = Find(mApp->mPhotoTray, Path(c.name));
    ASSERT_NE(photo, nullptr);
    // The thumbnail load has already failed, so DoViewImage must notice that rather than open a
    // viewer.
    ASSERT_TRUE(photo->mImage && (photo->mImage->mFlags & uImage::kLoadFailed));
    Select(mApp->mPhotoTray, {c.name});
    mApp->DoViewImage();
    EXPECT_EQ(ViewerCount(), 0);
    EXPECT_TRUE(WindowMenu().empty());
    EXPECT_EQ(apptest::DialogsWithText(c.message).size(), 1u);
    // Dialogs are closed between cases so that the count of 1 in the next case sees only that
    // case's dialog.
    apptest::CloseAllDialogs();
  }
}

TEST_F(UnreadableViewersTest, AViewerWhoseFileTurnsOutUnreadableGoesAndSaysWhy) {
  // The thumbnail was fine; the file has been spoiled since.
  testsupport::WriteFile(Path("a.jpg"), std::string("\xff\xd8\xff\xe0 spoiled", 12));
  Select(mApp->mPhotoTray, {"a.jpg"});
  mApp->DoViewImage();
  // The viewer opens and is then removed once its load fails, so the test waits for the count to
  // fall to 0.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return ViewerCount() == 0; }));
  EXPECT_TRUE(WindowMenu().empty());
  EXPECT_FALSE(Sensitive(kCloseAll));
  EXPECT_EQ(
      apptest::DialogsWithText("Can't open 'a.jpg': the picture in it is damaged or cut short")
          .size(),
      1u);
}

TEST_F(UnreadableViewersTest, TheWindowMenuShowsALatin1NameInItsLetters) {
  Select(mApp->mPhotoTray, {"caf\xe9.jpg"});
  mApp->DoViewImage();
  // The label text is UTF-8, so the name's single Latin-1 byte shows as its two-byte UTF-8 form.
  EXPECT_EQ(WindowMenu(), std::vector<std::string>{"caf\xc3\xa9.jpg"});
}

}  // namespace
