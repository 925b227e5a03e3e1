// The order in which a tray's thumbnails load: what is on screen first, in reading order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "image/uBackgroundImageLoader.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/TrayTestUtil.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"

using namespace traytest;

static ::testing::Environment* const gEnv =
    ::testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

namespace {

TEST(uPhotoTrayLoading, TheFirstScreenfulLoadsFirstInReadingOrder) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  testsupport::MakeImage(dir.File("p.jpg"), "-size 320x240 plasma:fractal");
  std::string bytes = testsupport::ReadFile(dir.File("p.jpg"));
  const int kPhotos = 40;
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotos; i++) {
    paths.push_back(dir.File("p" + std::to_string(100 + i) + ".jpg"));
    testsupport::WriteFile(paths.back(), bytes);
  }

  // A loader whose workers have not started: the queues show the order the tray asked for.
  uBackgroundImageLoader* running = uImage::gLoader;
  uBackgroundImageLoader* paused = new uBackgroundImageLoader(2);
  uImage::gLoader = paused;
  {
    TrayWindow window(400, 300);
    uPhotoTray* tray = window.mTray;
    // The tray takes the strings over.
    char** array = new char*[kPhotos];
    for (int i = 0; i < kPhotos; i++) {
      array[i] = new char[paths[i].size() + 1];
      memcpy(array[i], paths[i].c_str(), paths[i].size() + 1);
    }
    tray->Add(array, kPhotos, 1);
    delete[] array;
    window.Settle(100);

    int visibleHeight = tray->mSubwindow->allocation.height;
    std::vector<uImage*> visible;
    for (GList* l = tray->mPhotos; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      if (p->mWidth > 0 && p->mY < visibleHeight) visible.push_back(p->mImage);
    }
    ASSERT_GT(visible.size(), 4u);
    ASSERT_LT(visible.size(), (size_t)kPhotos / 2);
    std::vector<uImage*> medium;
    for (GList* l = paused->mQueues[uBackgroundImageLoader::Medium]; l; l = l->next)
      medium.push_back((uImage*)l->data);
    EXPECT_EQ(medium, visible);

    // Started, the workers take the screenful before the rest. They finish in whatever
    // order they finish, so what is checked is that no photo off screen arrives while a
    // photo on screen still waits.
    struct Watch {
      uBackgroundImageLoader* loader;
      std::set<uImage*> visible;
      int arrived = 0;
      int earlyOffScreen = 0;
    } watch{paused, std::set<uImage*>(visible.begin(), visible.end())};
    for (GList* l = tray->mPhotos; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      p->mLoadCB = [](uPhoto* photo, void* data) {
        Watch* w = (Watch*)data;
        w->arrived++;
        if (w->visible.count(photo->mImage)) return;
        pthread_mutex_lock(&w->loader->mMutex);
        for (GList* q = w->loader->mQueues[uBackgroundImageLoader::Medium]; q; q = q->next)
          if (w->visible.count((uImage*)q->data)) w->earlyOffScreen++;
        pthread_mutex_unlock(&w->loader->mMutex);
      };
      p->mLoadData = &watch;
    }
    paused->Start();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return watch.arrived == kPhotos; }, 60000));
    EXPECT_EQ(watch.earlyOffScreen, 0);
  }
  uImage::gLoader = running;
  delete paused;
}

}  // namespace

namespace {

// A photo whose header claims an absurd size fails at once, and its cell says why.
TEST(uPhotoTrayLoading, AnImageTooLargeFailsWithItsReason) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  testsupport::MakeImage(dir.File("small.jpg"), "-size 16x16 xc:red -strip");
  std::string jpeg = testsupport::ReadFile(dir.File("small.jpg"));
  size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 7] = (char)(30000 >> 8);
  jpeg[sof + 6] = jpeg[sof + 8] = (char)(30000 & 0xFF);
  testsupport::WriteFile(dir.File("huge.jpg"), jpeg);

  TrayWindow window(300, 200);
  uPhoto* p = window.mTray->Add(dir.File("huge.jpg").c_str());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !(p->mFlags & uPhoto::kLoading); }));
  window.Settle();
  EXPECT_TRUE(p->mImage->mFlags & uImage::kLoadFailed);
  EXPECT_STREQ(p->mImage->mFailureReason, "image too large");
  EXPECT_EQ(p->mImage->mImlibImage, nullptr);
}

}  // namespace
