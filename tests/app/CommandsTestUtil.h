#ifndef SENDRIFT_TESTS_APP_COMMANDSTESTUTIL_H
#define SENDRIFT_TESTS_APP_COMMANDSTESTUTIL_H

// A main window over a directory of small photos, for the tests of the photo commands, the
// viewers and the browser commands. Selections are made the way a click makes them (the
// tray's selection list, then the application's click handler), without moving the
// display's one pointer, which other test programs share.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

namespace commandstest {

inline ::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment);

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
    // Commands save the state file: keep it out of the real home.
    mHomeGuard = new apptest::EnvGuard("HOME", mHome.path().c_str());
  }

  void TearDown() override {
    apptest::CloseAllDialogs();
    delete mApp;
    mApp = nullptr;
    testsupport::PumpEvents();
    delete mHomeGuard;
  }

  // Builds the main window on the directory and waits for `count` thumbnails.
  void Build(int count) {
    mApp = new uUploaderApp();
    mApp->mCurrentDir = uCopyString(mDir.path().c_str());
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
    WaitLoaded(count);
  }

  void WaitLoaded(int count) {
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      return mApp->mPhotoTray->mPhotoCount == count && mApp->mPhotoTray->mLoadedCount == count;
    })) << "thumbnails: "
        << mApp->mPhotoTray->mLoadedCount << "/" << mApp->mPhotoTray->mPhotoCount;
    testsupport::PumpEvents(20);
  }

  std::string Path(const std::string& name) { return mDir.File(name); }

  static uPhoto* Find(uPhotoTray* tray, const std::string& path) {
    for (GList* l = tray->mPhotos; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      if (p->mPath && path == p->mPath) return p;
    }
    return nullptr;
  }

  // Selects the photos of the named files as clicks would, so that mSelection lists them
  // in the order given.
  void Select(uPhotoTray* tray, std::vector<std::string> names) {
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    tray->Deactivate();
    for (const std::string& n : reversed) {
      uPhoto* p = Find(tray, Path(n));
      ASSERT_NE(p, nullptr) << n;
      tray->AddSelection(p, 1);
    }
    mApp->PhotoClick(GTK_WIDGET(tray));
  }

  // Clicks the photo of the named file as the user does: a press and a release of button 1
  // on the tray's drawing area with the given modifiers (GDK_CONTROL_MASK, GDK_SHIFT_MASK),
  // so that the tray's own click handling makes the selection. The events are synthesised:
  // the display's pointer does not move.
  void ClickPhoto(uPhotoTray* tray, const std::string& name, guint state = 0) {
    uPhoto* p = Find(tray, Path(name));
    ASSERT_NE(p, nullptr) << name;
    GtkAdjustment* a = tray->GetVAdjustment();
    int x = p->mX + p->mWidth / 2, y = p->mY + p->mHeight / 2 - (a ? (int)a->value : 0);
    GdkWindow* w = tray->GetDragWindow()->window;
    ASSERT_NE(w, nullptr);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = (GdkWindow*)g_object_ref(w);
      e->button.send_event = TRUE;
      e->button.time = GDK_CURRENT_TIME;
      e->button.x = x;
      e->button.y = y;
      e->button.state = type == GDK_BUTTON_RELEASE ? (state | GDK_BUTTON1_MASK) : state;
      e->button.button = 1;
      e->button.device = gdk_device_get_core_pointer();
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }

  uUploadData* Queue(const std::string& name) {
    uUploadData* d = mApp->AddUpload(Path(name).c_str(), 0);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }

  bool Sensitive(int action) {
    GtkWidget* w = gtk_item_factory_get_widget_by_action(mApp->mItemFactory, action);
    EXPECT_NE(w, nullptr) << "action " << action;
    return w && GTK_WIDGET_SENSITIVE(w);
  }

  // The state file as text.
  std::string StateFile() { return testsupport::ReadFile(mHome.File(".lmupl")); }

  testsupport::TempDir mHome;
  testsupport::TempDir mDir;
  apptest::EnvGuard* mHomeGuard = nullptr;
  uUploaderApp* mApp = nullptr;
};

// The only text of a message dialog's window; "" when there is none.
inline std::string Text(GtkWidget* window) {
  return apptest::WindowText(window);
}

}  // namespace commandstest

#endif
