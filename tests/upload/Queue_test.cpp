#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

using apptest::DirEntries;
using apptest::EnvGuard;
using testsupport::PumpEvents;
using testsupport::PumpUntil;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

const char kTIFFNoticeText[] =
    "Your TIFF image(s) will be converted to JPEG for storage at Lumiroll. Your original "
    "images will remain unaltered.";
const char kAlreadyQueued[] = "That image is already in the upload queue";

// The application with its main window over a directory of photos made by the test, a
// private HOME (the state file) and TMPDIR (conversions).
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    mHome = mDir.File("home");
    mPhotos = mDir.File("photos");
    mTmp = mDir.File("tmp");
    mkdir(mHome.c_str(), 0700);
    mkdir(mPhotos.c_str(), 0700);
    mkdir(mTmp.c_str(), 0700);
    mHomeGuard.reset(new EnvGuard("HOME", mHome.c_str()));
    mTmpGuard.reset(new EnvGuard("TMPDIR", mTmp.c_str()));
    mApp = new uUploaderApp();
  }

  void TearDown() override {
    if (!mApp) return;
    apptest::CloseAllDialogs();
    delete mApp;
    PumpEvents();
  }

  std::string Photo(const std::string& name) const { return mPhotos + "/" + name; }

  void MakeJPEG(const std::string& name) {
    testsupport::MakeImage(Photo(name), "-size 64x48 xc:red");
  }
  void MakeTIFF(const std::string& name, const char* size = "40x30") {
    testsupport::MakeImage(Photo(name), std::string("-size ") + size + " xc:blue");
  }

  void OpenWindow() {
    mApp->mCurrentDir = uCopyString(mPhotos.c_str());
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
    PumpEvents();
  }

  static uPhoto* PhotoIn(uPhotoTray* tray, const std::string& path) {
    for (GList* l = tray->mPhotos; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      if (path == p->mPath) return p;
    }
    return nullptr;
  }

  // Selects exactly these photos of the tray, as clicks would.
  void Select(uPhotoTray* tray, const std::vector<std::string>& paths) {
    mApp->mPhotoTray->Deactivate();
    mApp->mUploadTray->Deactivate();
    for (const std::string& path : paths) {
      uPhoto* p = PhotoIn(tray, path);
      ASSERT_NE(p, nullptr) << path;
      tray->AddSelection(p, 0);
    }
    mApp->PhotoClick(GTK_WIDGET(tray));
  }

  std::vector<std::string> Queue() const {
    std::vector<std::string> paths;
    for (GList* l = mApp->mUploadList; l; l = l->next)
      paths.push_back(((uUploadData*)l->data)->mImagePath);
    return paths;
  }
  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (GList* l = mApp->mUploadList; l; l = l->next)
      positions.push_back(((uUploadData*)l->data)->mPosition);
    return positions;
  }
  uUploadData* Head() const {
    return mApp->mUploadList ? (uUploadData*)mApp->mUploadList->data : nullptr;
  }

  std::string StateFile() const { return mHome + "/.lmupl"; }
  bool StateFileExists() const { return access(StateFile().c_str(), F_OK) == 0; }
  std::vector<std::string> SavedUploadLines() const {
    return apptest::StateUploadLines(testsupport::ReadFile(StateFile()));
  }

  bool HintShowing() const {
    return mApp->mDropHintShown && GTK_WIDGET_VISIBLE(mApp->mDropHint) &&
           !GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray));
  }

  testsupport::TempDir mDir;
  std::string mHome, mPhotos, mTmp;
  std::unique_ptr<EnvGuard> mHomeGuard, mTmpGuard;
  uUploaderApp* mApp = nullptr;
};

TEST_F(QueueTest, SameImageTwiceComplainsOnlyForASingleSelection) {
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  OpenWindow();
  ASSERT_TRUE(HintShowing());

  Select(mApp->mPhotoTray, {Photo("a.jpg")});
  mApp->DoAddUpload();
  EXPECT_EQ(Queue(), std::vector<std::string>{Photo("a.jpg")});
  EXPECT_TRUE(apptest::OpenDialogs().empty());
  EXPECT_FALSE(HintShowing());
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray)));

  // The same image again, asked for alone: told, and still queued once.
  mApp->DoAddUpload();
  EXPECT_EQ(Queue().size(), 1u);
  EXPECT_EQ(apptest::DialogsWithText(kAlreadyQueued).size(), 1u);
  apptest::CloseAllDialogs();

  // Two images, one of them queued: only the new one goes in, without a word.
  Select(mApp->mPhotoTray, {Photo("a.jpg"), Photo("b.jpg")});
  mApp->DoAddUpload();
  EXPECT_EQ(Queue(), (std::vector<std::string>{Photo("a.jpg"), Photo("b.jpg")}));
  EXPECT_TRUE(apptest::OpenDialogs().empty());
  EXPECT_EQ(Positions(), (std::vector<int>{1, 2}));
  EXPECT_EQ(mApp->mBatchCount, 2);
  EXPECT_EQ(mApp->mUploadTray->mPhotoCount, 2);
  for (GList* l = mApp->mUploadList; l; l = l->next) {
    uUploadData* u = (uUploadData*)l->data;
    EXPECT_TRUE(u->mInTray);
    EXPECT_EQ(u->mPhoto, PhotoIn(mApp->mUploadTray, u->mImagePath));
  }
}

TEST_F(QueueTest, RemovingRenumbersAndTheLastBringsBackTheDropHint) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) MakeJPEG(n);
  OpenWindow();
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
    ASSERT_NE(mApp->AddUpload(Photo(n).c_str(), 0), nullptr);

  Select(mApp->mUploadTray, {Photo("b.jpg")});
  mApp->DoRemoveUpload();
  EXPECT_EQ(Queue(), (std::vector<std::string>{Photo("a.jpg"), Photo("c.jpg")}));
  EXPECT_EQ(Positions(), (std::vector<int>{1, 2}));
  EXPECT_EQ(mApp->mBatchCount, 2);
  EXPECT_EQ(mApp->mUploadTray->mPhotoCount, 2);
  EXPECT_EQ(PhotoIn(mApp->mUploadTray, Photo("b.jpg")), nullptr);
  EXPECT_FALSE(HintShowing());
  // The selection follows the tray's own (now empty) list.
  EXPECT_EQ(mApp->mSelection, mApp->mUploadTray->mSelection);
  // Removing saves the queue.
  EXPECT_EQ(SavedUploadLines(), (std::vector<std::string>{Photo("a.jpg"), Photo("c.jpg")}));

  // The last one out and in again: the queue's end moves with it.
  mApp->RemoveUpload(Photo("c.jpg").c_str());
  ASSERT_NE(mApp->AddUpload(Photo("b.jpg").c_str(), 0), nullptr);
  ASSERT_NE(mApp->AddUpload(Photo("c.jpg").c_str(), 0), nullptr);
  EXPECT_EQ(Queue(), (std::vector<std::string>{Photo("a.jpg"), Photo("b.jpg"), Photo("c.jpg")}));
  EXPECT_EQ(Positions(), (std::vector<int>{1, 2, 3}));
  mApp->RemoveUpload(Photo("b.jpg").c_str());

  Select(mApp->mUploadTray, {Photo("a.jpg"), Photo("c.jpg")});
  mApp->DoRemoveUpload();
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(HintShowing());
  EXPECT_EQ(mApp->mBatchCount, 0);
  EXPECT_EQ(mApp->mBytesTotal, 0);
  EXPECT_EQ(mApp->mSelection, nullptr);
  EXPECT_TRUE(SavedUploadLines().empty());
}

TEST_F(QueueTest, QueueingASelectionSavesTheWholeQueueOnce) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) MakeJPEG(n);
  OpenWindow();
  ASSERT_NE(mApp->AddUpload(Photo("a.jpg").c_str(), 0), nullptr);
  Select(mApp->mPhotoTray, {Photo("b.jpg"), Photo("c.jpg"), Photo("d.jpg")});
  mApp->DoAddUpload();
  EXPECT_EQ(SavedUploadLines(), Queue());
  EXPECT_EQ(Queue().size(), 4u);
  EXPECT_EQ(Positions(), (std::vector<int>{1, 2, 3, 4}));
  // Everything selected is queued now: Add is over, Remove is there.
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(mApp->mAddButton));
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(mApp->mRemoveButton));
  for (GList* l = mApp->mUploadList; l; l = l->next)
    EXPECT_EQ(mApp->FindUpload(((uUploadData*)l->data)->mImagePath), l->data);
}

TEST_F(QueueTest, TotalsFollowTheFileSizes) {
  OpenWindow();
  // A small picture padded after its end to the sizes wanted.
  MakeJPEG("x.jpg");
  std::string jpeg = testsupport::ReadFile(Photo("x.jpg"));
  ASSERT_LT(jpeg.size(), 40000u);
  testsupport::WriteFile(Photo("x.jpg"), jpeg + std::string(40000 - jpeg.size(), '\0'));
  testsupport::WriteFile(Photo("y.jpg"), jpeg + std::string(65536 - jpeg.size(), '\0'));
  uUploadData* x = mApp->AddUpload(Photo("x.jpg").c_str(), 1);
  uUploadData* y = mApp->AddUpload(Photo("y.jpg").c_str(), 1);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->mSize, 40000);
  EXPECT_EQ(y->mSize, 65536);
  EXPECT_EQ(mApp->mBytesTotal, 105536);
  // Each descriptor waits at the first byte to send.
  EXPECT_EQ(lseek(x->mFD, 0, SEEK_CUR), 0);
  EXPECT_EQ(x->mOffset, 0);

  mApp->RemoveUpload(Photo("x.jpg").c_str());
  EXPECT_EQ(mApp->mBytesTotal, 65536);

  // Not queued, with a message saying why: a missing file, a directory.
  mkdir(Photo("dir.jpg").c_str(), 0700);
  EXPECT_EQ(mApp->AddUpload(Photo("missing.jpg").c_str(), 1), nullptr);
  EXPECT_EQ(mApp->AddUpload(Photo("dir.jpg").c_str(), 1), nullptr);
  EXPECT_EQ(Queue(), std::vector<std::string>{Photo("y.jpg")});
  EXPECT_EQ(mApp->mBytesTotal, 65536);
  EXPECT_EQ(apptest::OpenDialogs().size(), 2u);
}

TEST_F(QueueTest, OneTIFFNoticeAtATimeAndItsAnswerIsKept) {
  for (const char* n : {"1.tif", "2.tif", "3.tif", "4.tif", "5.tif"}) MakeTIFF(n);
  MakeJPEG("j.jpg");
  OpenWindow();

  // Three TIFFs queued at once: one notice says it for all of them.
  Select(mApp->mPhotoTray, {Photo("1.tif"), Photo("2.tif"), Photo("3.tif")});
  mApp->DoAddUpload();
  EXPECT_EQ(Queue().size(), 3u);
  std::vector<GtkWidget*> notices = apptest::DialogsWithText(kTIFFNoticeText);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(notices[0])), "TIFF Conversion Notice");
  GtkWidget* check = apptest::FindButton(notices[0], "Do not show this notice again");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
  // Another one while it is open: still one.
  EXPECT_NE(mApp->AddUpload(Photo("4.tif").c_str(), 1), nullptr);
  EXPECT_EQ(apptest::DialogsWithText(kTIFFNoticeText).size(), 1u);

  // Left clear and closed by the window manager: on, and saved.
  apptest::CloseByWindowManager(notices[0]);
  PumpEvents();
  EXPECT_EQ(mApp->mShowTIFFNotice, 1);
  EXPECT_NE(testsupport::ReadFile(StateFile()).find("showTIFFNotice=1\n"), std::string::npos);
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // Once closed, the next TIFF brings a notice again; ticked and Ok turns it off.
  mApp->RemoveUpload(Photo("4.tif").c_str());
  EXPECT_NE(mApp->AddUpload(Photo("4.tif").c_str(), 1), nullptr);
  notices = apptest::DialogsWithText(kTIFFNoticeText);
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_TRUE(apptest::ClickButton(notices[0], "Do not show this notice again"));
  ASSERT_TRUE(apptest::ClickButton(notices[0], "Ok"));
  PumpEvents();
  EXPECT_EQ(mApp->mShowTIFFNotice, 0);
  EXPECT_NE(testsupport::ReadFile(StateFile()).find("showTIFFNotice=0\n"), std::string::npos);
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // Turned off: no notice for the next one; a JPEG never has one.
  EXPECT_NE(mApp->AddUpload(Photo("5.tif").c_str(), 1), nullptr);
  mApp->mShowTIFFNotice = 1;
  EXPECT_NE(mApp->AddUpload(Photo("j.jpg").c_str(), 1), nullptr);
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

TEST_F(QueueTest, TheFirstAddToAnEmptyQueueIsNotSavedByTheAddItself) {
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  OpenWindow();
  mApp->mAutoUpload = 0;
  ASSERT_NE(mApp->AddUpload(Photo("a.jpg").c_str(), 1), nullptr);
  EXPECT_FALSE(StateFileExists());
  ASSERT_NE(mApp->AddUpload(Photo("b.jpg").c_str(), 1), nullptr);
  EXPECT_EQ(SavedUploadLines(), (std::vector<std::string>{Photo("a.jpg"), Photo("b.jpg")}));
}

TEST_F(QueueTest, AutoUploadStartsOnTheFirstAddOnly) {
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  OpenWindow();
  delete[] mApp->mServer;
  mApp->mServer = uCopyString("127.0.0.1:1");  // nothing listens: no request gets far
  mApp->mAutoUpload = 1;
  ASSERT_NE(mApp->AddUpload(Photo("a.jpg").c_str(), 1), nullptr);
  EXPECT_EQ(mApp->mUploading, 1);
  EXPECT_FALSE(StateFileExists());
  mApp->DoCancelUpload();
  ASSERT_EQ(mApp->mUploading, 0);
  // The queue was not empty: no start, a save.
  ASSERT_NE(mApp->AddUpload(Photo("b.jpg").c_str(), 1), nullptr);
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(SavedUploadLines().size(), 2u);
}

TEST_F(QueueTest, AnImageAddedDuringABatchTakesTheBatchAlbum) {
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  MakeJPEG("c.jpg");
  OpenWindow();
  mApp->mUploading = 1;
  uUploadData* a = mApp->AddUpload(Photo("a.jpg").c_str(), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mProperties, nullptr);  // the default album: nothing to record

  mApp->mAlbumName = uCopyString("Summer");
  uUploadData* b = mApp->AddUpload(Photo("b.jpg").c_str(), 1);
  ASSERT_TRUE(b && b->mProperties);
  EXPECT_STREQ(b->mProperties->mAlbumName, "Summer");

  mApp->mUploading = 0;
  uUploadData* c = mApp->AddUpload(Photo("c.jpg").c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mProperties, nullptr);
  mApp->mUploading = 0;
}

TEST_F(QueueTest, DroppedTextQueuesTheFileLinesThatAreImages) {
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  testsupport::WriteFile(Photo("fake.jpg"), "just some text, not a picture\n");
  OpenWindow();

  // CRLF and LF line ends, a line of another scheme, a non-image, no final line end and
  // no terminating NUL in the received bytes.
  std::string text = "file:" + Photo("a.jpg") +
                     "\r\nhttp://example.com/x.jpg\r\nfile:" + Photo("fake.jpg") +
                     "\nfile:" + Photo("b.jpg");
  std::vector<guchar> bytes(text.begin(), text.end());
  GtkSelectionData data;
  memset(&data, 0, sizeof data);
  data.type = gdk_atom_intern("STRING", FALSE);
  data.format = 8;
  data.data = bytes.data();
  data.length = (gint)bytes.size();

  GdkDragContext* context = gdk_drag_context_new();
  context->protocol = GDK_DRAG_PROTO_LOCAL;
  uUploaderApp::DragDataReceivedCB(GTK_WIDGET(mApp->mUploadTray), context, 0, 0, &data, 0,
                                   GDK_CURRENT_TIME, mApp);
  EXPECT_EQ(Queue(), (std::vector<std::string>{Photo("a.jpg"), Photo("b.jpg")}));
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // Dropped lines complain about an image queued already.
  std::string again = "file:" + Photo("a.jpg") + "\n";
  data.data = (guchar*)again.data();
  data.length = (gint)again.size();
  mApp->DragDataReceived(GTK_WIDGET(mApp->mUploadTray), context, 0, 0, &data, 0, GDK_CURRENT_TIME);
  EXPECT_EQ(Queue().size(), 2u);
  EXPECT_EQ(apptest::DialogsWithText(kAlreadyQueued).size(), 1u);
  g_object_unref(context);
}

// What a modern file manager drops: a text/uri-list of percent-encoded file URIs, with a
// comment line, a file on another host and a non-image.
TEST_F(QueueTest, DroppedURIListsAreDecodedAndAnUnusableDropIsExplained) {
  MakeJPEG("a b.jpg");
  // Copied: ImageMagick reads a "%" in a file name as a format of its own.
  testsupport::WriteFile(Photo("50%.jpg"), testsupport::ReadFile(Photo("a b.jpg")));
  MakeJPEG("\xc3\xa9t\xc3\xa9.jpg");  // UTF-8 name
  testsupport::WriteFile(Photo("fake.jpg"), "just some text, not a picture\n");
  OpenWindow();

  auto drop = [&](const char* type, const std::string& text) {
    GtkSelectionData data;
    memset(&data, 0, sizeof data);
    data.type = gdk_atom_intern(type, FALSE);
    data.target = data.type;
    data.format = 8;
    data.data = (guchar*)text.data();
    data.length = (gint)text.size();
    GdkDragContext* context = gdk_drag_context_new();
    context->protocol = GDK_DRAG_PROTO_LOCAL;
    mApp->DragDataReceived(GTK_WIDGET(mApp->mUploadTray), context, 0, 0, &data, 0,
                           GDK_CURRENT_TIME);
    g_object_unref(context);
  };
  std::string dir = Photo("");
  dir.pop_back();
  char* escaped = g_uri_escape_string(dir.c_str(), "/", FALSE);
  std::string encodedDir = escaped;
  g_free(escaped);
  std::string uriDir = "file://" + encodedDir;
  drop("text/uri-list", "# dragged from a file manager\r\n" + uriDir + "/a%20b.jpg\r\n" +
                            "file://localhost" + encodedDir + "/50%25.jpg\r\n" +
                            "file://elsewhere.example" + encodedDir + "/a%20b.jpg\r\n" + uriDir +
                            "/fake.jpg\r\n" + uriDir + "/%C3%A9t%C3%A9.jpg\r\n");
  EXPECT_EQ(Queue(), (std::vector<std::string>{Photo("a b.jpg"), Photo("50%.jpg"),
                                               Photo("\xc3\xa9t\xc3\xa9.jpg")}));
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // Nothing usable: said, with the reason.
  struct Case {
    const char* type;
    std::string text;
    const char* says;
  } cases[] = {
      {"text/uri-list", "http://example.com/x.jpg\r\n", "not files on this computer"},
      {"text/uri-list", uriDir + "/fake.jpg\r\n" + uriDir + "/missing.jpg\r\n",
       "not JPEG or TIFF images"},
      {"STRING", "just words\n", "not files on this computer"},
      {"text/uri-list", "", "not files on this computer"},
  };
  for (const Case& c : cases) {
    drop(c.type, c.text);
    EXPECT_EQ(Queue().size(), 3u);
    std::vector<GtkWidget*> open = apptest::OpenDialogs();
    ASSERT_EQ(open.size(), 1u) << c.text;
    EXPECT_NE(apptest::WindowText(open[0]).find(c.says), std::string::npos)
        << apptest::WindowText(open[0]);
    apptest::CloseAllDialogs();
    PumpEvents();
  }
}

// A drag from the browser tray's own drag window onto the upload area, carried by the
// toolkit's drag machinery under a real pointer: the drop queues the tray's selection (not
// the dragged text). The drag is begun by the test, as the drag source would on a press
// and move.
TEST_F(QueueTest, ADragFromTheBrowserTrayQueuesItsSelection) {
  if (testsupport::Run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  MakeJPEG("a.jpg");
  MakeJPEG("b.jpg");
  OpenWindow();
  ASSERT_NE(mApp->mDragWindow, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return mApp->mPhotoTray->mLoadedCount == 2; }));
  Select(mApp->mPhotoTray, {Photo("b.jpg")});
  PumpEvents(50);

  GtkWidget* source = mApp->mDragWindow;
  GtkWidget* hint = mApp->mDropHint;
  gint sx = 0, sy = 0, dx = 0, dy = 0;
  gdk_window_get_origin(source->window, &sx, &sy);
  gdk_window_get_origin(hint->window, &dx, &dy);
  dx += hint->allocation.x + hint->allocation.width / 2;
  dy += hint->allocation.y + hint->allocation.height / 2;
  // The button goes down on the photo, as it does to start a drag.
  uPhoto* b = PhotoIn(mApp->mPhotoTray, Photo("b.jpg"));
  ASSERT_NE(b, nullptr);
  sx += b->mX + b->mWidth / 2;
  sy += b->mY + b->mHeight / 2 - mApp->mPhotoTray->mScrollTop;
  ASSERT_EQ(testsupport::Run("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) +
                             " mousedown 1"),
            0);
  PumpEvents(50);

  GtkTargetEntry targets[] = {{(gchar*)"STRING", 0, 0}, {(gchar*)"text/plain", 0, 0}};
  GtkTargetList* list = gtk_target_list_new(targets, 2);
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(source->window));
  press->button.button = 1;
  press->button.time = GDK_CURRENT_TIME;
  gtk_drag_begin(source, list, GDK_ACTION_COPY, 1, press);
  gdk_event_free(press);
  gtk_target_list_unref(list);

  std::string cmd = "xdotool sleep 0.1 mousemove " + std::to_string(dx) + " " + std::to_string(dy) +
                    " sleep 0.2 mousemove " + std::to_string(dx + 2) + " " +
                    std::to_string(dy + 2) + " sleep 0.2 mouseup 1";
  ASSERT_TRUE(g_spawn_command_line_async(cmd.c_str(), nullptr));
  EXPECT_TRUE(PumpUntil([&] { return mApp->mUploadList != nullptr; }, 5000));
  PumpEvents(300);
  EXPECT_EQ(Queue(), std::vector<std::string>{Photo("b.jpg")});
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

// --- Conversion of images that are not JPEGs ---

TEST_F(QueueTest, ATIFFIsSentAsAJPEGInAnUnlinkedFileAndTheTIFFIsUntouched) {
  MakeTIFF("p.tif", "120x80");
  OpenWindow();
  std::string original = testsupport::ReadFile(Photo("p.tif"));
  uUploadData* u = mApp->AddUpload(Photo("p.tif").c_str(), 0);
  ASSERT_NE(u, nullptr);
  apptest::CloseAllDialogs();
  ASSERT_EQ(mApp->mBytesTotal, (int)original.size());

  ASSERT_EQ(mApp->StartConversion(u), 1);
  EXPECT_EQ(mApp->mUploadState, 34);
  ASSERT_NE(u->mTempPath, nullptr);
  EXPECT_EQ(std::string(u->mTempPath).rfind(mTmp + "/lmrlsdsw-", 0), 0u) << u->mTempPath;
  struct stat st;
  ASSERT_EQ(stat(u->mTempPath, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(u->mSize, 0);
  EXPECT_EQ(mApp->mBytesTotal, 0);

  ASSERT_TRUE(PumpUntil([&] { return mApp->mUploadState == 35; }, 10000));
  EXPECT_EQ(u->mTempPath, nullptr);
  EXPECT_TRUE(DirEntries(mTmp).empty());  // nothing left under its name
  EXPECT_EQ(u->mConversionFailed, 0);
  EXPECT_EQ(mApp->mConversionDialog, nullptr);
  EXPECT_EQ(mApp->mConversionImage, nullptr);
  EXPECT_TRUE(apptest::OpenDialogs().empty());  // the progress window is gone

  ASSERT_GE(u->mFD, 0);
  ASSERT_EQ(fstat(u->mFD, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(u->mSize, (int)st.st_size);
  EXPECT_EQ(mApp->mBytesTotal, u->mSize);
  EXPECT_EQ(lseek(u->mFD, 0, SEEK_CUR), 0);
  std::string jpeg(u->mSize, '\0');
  ASSERT_EQ(pread(u->mFD, &jpeg[0], jpeg.size(), 0), (ssize_t)jpeg.size());
  testsupport::WriteFile(mDir.File("sent.jpg"), jpeg);
  std::string info;
  ASSERT_EQ(
      testsupport::Run(
          "identify -format '%m %wx%h' " + testsupport::ShellQuote(mDir.File("sent.jpg")), &info),
      0);
  EXPECT_EQ(info, "JPEG 120x80");

  EXPECT_EQ(testsupport::ReadFile(Photo("p.tif")), original);
}

TEST_F(QueueTest, AnImageThatCannotBeConvertedIsReportedAndNeverSentEmpty) {
  // A TIFF header whose only directory entry describes no picture: queued, never decoded.
  const std::string bad("II*\0\x08\0\0\0\x01\0\0\x01\x03\0\x01\0\0\0\x10\0\0\0\0\0\0\0", 26);
  testsupport::WriteFile(Photo("bad.tif"), bad);
  OpenWindow();
  mApp->mShowTIFFNotice = 0;
  uUploadData* u = mApp->AddUpload(Photo("bad.tif").c_str(), 0);
  ASSERT_NE(u, nullptr);

  ASSERT_EQ(mApp->StartConversion(u), 1);
  ASSERT_TRUE(PumpUntil([&] { return mApp->mUploadState == 35; }, 10000));
  EXPECT_EQ(u->mConversionFailed, 1);
  EXPECT_EQ(u->mFD, -1);
  EXPECT_EQ(u->mSize, 0);
  EXPECT_EQ(mApp->mBytesTotal, 0);
  EXPECT_TRUE(DirEntries(mTmp).empty());
  EXPECT_EQ(apptest::DialogsWithText("Unable to convert image '" + Photo("bad.tif") + "'").size(),
            1u);
  EXPECT_EQ(testsupport::ReadFile(Photo("bad.tif")), bad);
}

TEST_F(QueueTest, NoTemporaryFileIsReportedAtOnce) {
  MakeTIFF("p.tif");
  OpenWindow();
  mApp->mShowTIFFNotice = 0;
  uUploadData* u = mApp->AddUpload(Photo("p.tif").c_str(), 0);
  ASSERT_NE(u, nullptr);
  EnvGuard noTmp("TMPDIR", mDir.File("no-such-dir").c_str());
  EXPECT_EQ(mApp->StartConversion(u), 0);
  EXPECT_EQ(mApp->mUploadState, 35);
  EXPECT_EQ(u->mConversionFailed, 1);
  EXPECT_EQ(u->mFD, -1);
  EXPECT_EQ(mApp->mBytesTotal, 0);
  EXPECT_EQ(apptest::DialogsWithText("Unable to convert image").size(), 1u);
}

TEST_F(QueueTest, AConversionCutShortLeavesNoFileAndDeliversNothing) {
  MakeTIFF("p.tif");
  MakeTIFF("q.tif");
  OpenWindow();
  mApp->mShowTIFFNotice = 0;
  uUploadData* p = mApp->AddUpload(Photo("p.tif").c_str(), 0);
  ASSERT_NE(mApp->AddUpload(Photo("q.tif").c_str(), 0), nullptr);

  // Cancelled while loading, then taken out of the queue.
  ASSERT_EQ(mApp->StartConversion(p), 1);
  mApp->CancelConversion();
  mApp->RemoveUpload(Photo("p.tif").c_str());
  EXPECT_TRUE(DirEntries(mTmp).empty());

  // The head's temporary file was discarded (as a cancel does) before the image arrived.
  uUploadData* q = Head();
  ASSERT_EQ(mApp->StartConversion(q), 1);
  q->DiscardTempFile();
  ASSERT_TRUE(PumpUntil([&] { return mApp->mConversionImage == nullptr; }, 10000));
  PumpEvents(50);
  EXPECT_EQ(mApp->mUploadState, 34);
  EXPECT_TRUE(DirEntries(mTmp).empty());
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

}  // namespace

namespace {

// Gives a queued image a crop box over its whole picture, for the given print shape.
void CropWhole(uUploadData* record, uCropShape shape, uRotation rotation = uRotationNone) {
  uPhotoProperties p;
  p.mCropX1 = p.mCropY1 = 1;
  p.mCropAspect = 1.5f;
  p.mCropShape = shape;
  p.mRotation = rotation;
  delete record->mProperties;
  record->mProperties = new uPhotoProperties(p);
}

const char kLowQuestion[] = "too few pixels for the print";

TEST_F(QueueTest, StartUploadAsksOnceAboutPhotosTooSmallForTheirPrints) {
  testsupport::MakeImage(Photo("low.jpg"), "-size 600x400 xc:red");      // 4x6: 100 dpi
  testsupport::MakeImage(Photo("sharp.jpg"), "-size 1800x1200 xc:red");  // 4x6: 300 dpi
  testsupport::MakeImage(Photo("plain.jpg"), "-size 60x40 xc:red");      // no crop box
  MakeTIFF("low.tif", "500x400");                                        // turned 8x10: 50 dpi
  OpenWindow();
  delete[] mApp->mServer;
  mApp->mServer = uCopyString("127.0.0.1:1");  // nothing listens: no request gets far
  uUploadData* low = mApp->AddUpload(Photo("low.jpg").c_str(), 0);
  uUploadData* sharp = mApp->AddUpload(Photo("sharp.jpg").c_str(), 0);
  ASSERT_NE(mApp->AddUpload(Photo("plain.jpg").c_str(), 0), nullptr);
  uUploadData* tiff = mApp->AddUpload(Photo("low.tif").c_str(), 0);
  ASSERT_TRUE(low && sharp && tiff);
  CropWhole(low, uCropShape4x6);
  CropWhole(sharp, uCropShape4x6);
  CropWhole(tiff, uCropShape8x10, uRotationRight);
  apptest::CloseAllDialogs();  // the TIFF notice

  // At once, before any thumbnail has told its size (the file's header does), and again
  // once they have: the same one question, which a second Start raises instead of repeating.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    if (round == 1) {
      ASSERT_TRUE(PumpUntil([&] { return mApp->mUploadTray->mLoadedCount == 4; }));
    }
    mApp->DoStartUpload();
    mApp->DoStartUpload();
    EXPECT_EQ(mApp->mUploading, 0);
    std::vector<GtkWidget*> asked = apptest::DialogsWithText(kLowQuestion);
    ASSERT_EQ(asked.size(), 1u);
    std::string text = apptest::WindowText(asked[0]);
    EXPECT_NE(text.find("low.jpg: 4x6 in, 600\xC3\x97"
                        "400 px, 100 dpi"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("low.tif: 8x10 in, 400\xC3\x97"
                        "500 px, 50 dpi"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("sharp.jpg"), std::string::npos) << text;
    EXPECT_EQ(text.find("plain.jpg"), std::string::npos) << text;
    ASSERT_NE(apptest::FindButton(asked[0], "Upload anyway"), nullptr);
    ASSERT_TRUE(apptest::ClickButton(asked[0], "Cancel"));
    PumpEvents();
    EXPECT_EQ(mApp->mUploading, 0);
    EXPECT_TRUE(apptest::DialogsWithText(kLowQuestion).empty());
  }

  // Upload anyway: the batch starts, and asks nothing more.
  mApp->DoStartUpload();
  std::vector<GtkWidget*> asked = apptest::DialogsWithText(kLowQuestion);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(apptest::ClickButton(asked[0], "Upload anyway"));
  EXPECT_EQ(mApp->mUploading, 1);
  mApp->DoCancelUpload();
  PumpEvents();
  EXPECT_TRUE(apptest::DialogsWithText(kLowQuestion).empty());
  apptest::CloseAllDialogs();
  // Closed by the window manager, the question starts nothing either.
  mApp->DoStartUpload();
  asked = apptest::DialogsWithText(kLowQuestion);
  ASSERT_EQ(asked.size(), 1u);
  apptest::CloseByWindowManager(asked[0]);
  PumpEvents();
  EXPECT_EQ(mApp->mUploading, 0);
}

TEST_F(QueueTest, StartUploadAsksNothingWhenEveryCropPrintsWell) {
  testsupport::MakeImage(Photo("sharp.jpg"), "-size 1800x1200 xc:red");
  testsupport::MakeImage(Photo("fair.jpg"), "-size 960x640 xc:red");  // 160 dpi: fair is enough
  OpenWindow();
  delete[] mApp->mServer;
  mApp->mServer = uCopyString("127.0.0.1:1");
  uUploadData* sharp = mApp->AddUpload(Photo("sharp.jpg").c_str(), 0);
  uUploadData* fair = mApp->AddUpload(Photo("fair.jpg").c_str(), 0);
  ASSERT_TRUE(sharp && fair);
  CropWhole(sharp, uCropShape4x6);
  CropWhole(fair, uCropShape4x6);
  mApp->DoStartUpload();
  EXPECT_EQ(mApp->mUploading, 1);
  EXPECT_TRUE(apptest::DialogsWithText(kLowQuestion).empty());
  mApp->DoCancelUpload();
}

}  // namespace
