// The loader's threads: queue order, priorities, cancelling, delivery on the main thread
// and shutdown. Built in the ThreadSanitizer build as well; needs no display.

#include "image/uBackgroundImageLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/uImage.h"
#include "tests/image/ImageTestUtil.h"
#include "tests/support/TestSupport.h"

using imagetest::PumpMain;
using testsupport::MakeImage;
using testsupport::TempDir;

namespace {

typedef uBackgroundImageLoader L;

struct Delivery {
  uImage* image;
  int failed;
};

std::vector<Delivery> gDelivered;

void Record(uImage* image, int failed, void*) {
  gDelivered.push_back({image, failed});
}

int RefCount(uImage* image) {
  return image->mRefCount;
}

class LoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sDir = new TempDir();
    MakeImage(sDir->File("a.jpg"), "-size 8x8 xc:red");
  }
  static void TearDownTestSuite() {
    delete sDir;
    sDir = nullptr;
  }

  void SetUp() override { gDelivered.clear(); }

  void TearDown() override {
    if (uImage::gLoader == mLoader) uImage::gLoader = nullptr;
    delete mLoader;
    for (uImage* i : mImages) i->Release();
  }

  // Images are prepared (path, callback) but queued by each test.
  std::vector<uImage*> Images(int n, const std::string& name = "a.jpg") {
    std::vector<uImage*> v;
    for (int i = 0; i < n; i++) {
      uImage* img = uImage::NewImage();
      img->PrepareLoad(sDir->File(name).c_str(), -1, -1, Record, nullptr);
      mImages.push_back(img);
      v.push_back(img);
    }
    return v;
  }

  bool WaitDelivered(size_t n) {
    return PumpMain([&] { return gDelivered.size() >= n; });
  }

  std::vector<uImage*> Order() {
    std::vector<uImage*> v;
    for (const Delivery& d : gDelivered) v.push_back(d.image);
    return v;
  }

  // True once the worker has taken `image` out of the queues (it is being decoded).
  bool Taken(uImage* image) {
    pthread_mutex_lock(&mLoader->mMutex);
    bool waiting = mLoader->FindImage(image, nullptr) != nullptr;
    pthread_mutex_unlock(&mLoader->mMutex);
    return !waiting;
  }

  // Starts the worker with the library lock held, so that it stops inside the decode of
  // `first`, which must be the head of the highest queue. Queueing takes an image
  // reference, which needs that lock too, so images are queued before this.
  void StartWithFirstInDecode(uImage* first) {
    pthread_mutex_lock(&uImage::gImageLibLock);
    mLoader->Start();
    bool taken = false;
    for (int i = 0; i < 5000 && !(taken = Taken(first)); i++) g_usleep(1000);
    if (!taken) LetDecode();
    ASSERT_TRUE(taken);
  }
  void LetDecode() { pthread_mutex_unlock(&uImage::gImageLibLock); }

  static TempDir* sDir;
  L* mLoader = new L(1);
  std::vector<uImage*> mImages;
};

TempDir* LoaderTest::sDir = nullptr;

TEST_F(LoaderTest, LoadImageAppendsAndLoadImagesPutsTheBatchFirstInReverse) {
  std::vector<uImage*> i = Images(5);
  mLoader->LoadImage(i[0], L::Low);
  mLoader->LoadImage(i[1], L::Low);
  GList* batch = nullptr;
  for (int k = 2; k < 5; k++) batch = g_list_append(batch, i[k]);
  mLoader->LoadImages(batch, L::Low);
  g_list_free(batch);
  EXPECT_EQ(RefCount(i[0]), 2);
  EXPECT_EQ(RefCount(i[4]), 2);

  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(5));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[4], i[3], i[2], i[0], i[1]}));
  for (const Delivery& d : gDelivered) EXPECT_EQ(d.failed, 0);
  // The loader's references went with the deliveries.
  for (uImage* img : i) EXPECT_EQ(RefCount(img), 1);
  EXPECT_EQ(i[0]->mFlags & uImage::kLoadPending, 0);
}

TEST_F(LoaderTest, HigherQueuesFirstAndOutOfRangePrioritiesClamped) {
  std::vector<uImage*> i = Images(6);
  mLoader->LoadImage(i[0], L::Low);
  mLoader->LoadImage(i[1], L::Medium);
  mLoader->LoadImage(i[2], L::High);
  mLoader->LoadImage(i[3], (L::Priority)7);   // High
  mLoader->LoadImage(i[4], (L::Priority)-3);  // Low
  GList* batch = g_list_append(nullptr, i[5]);
  mLoader->LoadImages(batch, (L::Priority)9);  // front of High
  g_list_free(batch);
  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(6));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[5], i[2], i[3], i[1], i[0], i[4]}));
}

TEST_F(LoaderTest, HighOvertakesWaitingImagesAfterTheDecodeInProgress) {
  std::vector<uImage*> i = Images(4);
  mLoader->LoadImage(i[0], L::High);
  for (int k = 1; k < 4; k++) mLoader->LoadImage(i[k], L::Low);
  StartWithFirstInDecode(i[0]);
  mLoader->ChangeLoadPriority(i[3], L::High);
  LetDecode();
  ASSERT_TRUE(WaitDelivered(4));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[0], i[3], i[1], i[2]}));
}

TEST_F(LoaderTest, ChangeLoadPriorityMovesOnlyWaitingImages) {
  std::vector<uImage*> i = Images(5);
  uImage* never = i[4];
  mLoader->LoadImage(i[0], L::High);
  mLoader->LoadImage(i[1], L::High);
  mLoader->LoadImage(i[2], L::Low);
  mLoader->LoadImage(i[3], L::Low);
  mLoader->ChangeLoadPriority(i[0], L::Medium);       // down from High
  mLoader->ChangeLoadPriority(i[3], (L::Priority)5);  // to the front of High
  mLoader->ChangeLoadPriority(never, L::High);        // not queued: nothing happens
  EXPECT_EQ(RefCount(never), 1);
  EXPECT_EQ(RefCount(i[3]), 2);
  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(4));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[3], i[1], i[0], i[2]}));
  EXPECT_EQ(RefCount(never), 1);
}

TEST_F(LoaderTest, ReprioritisingTheImageInDecodeChangesNothing) {
  std::vector<uImage*> i = Images(3);
  mLoader->LoadImage(i[0], L::High);
  mLoader->LoadImage(i[1], L::Low);
  mLoader->LoadImage(i[2], L::Low);
  StartWithFirstInDecode(i[0]);
  mLoader->ChangeLoadPriority(i[0], L::High);
  EXPECT_EQ(mLoader->mQueues[L::High], nullptr);
  LetDecode();
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[0], i[1], i[2]}));
}

TEST_F(LoaderTest, CancelWaitingDropsItAndItsReference) {
  std::vector<uImage*> i = Images(3);
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  mLoader->CancelLoadImage(i[1]);
  EXPECT_EQ(RefCount(i[1]), 1);
  EXPECT_EQ(g_list_length(mLoader->mQueues[L::Low]), 2u);
  mLoader->CancelLoadImage(i[1]);  // a second cancel finds nothing to release
  EXPECT_EQ(RefCount(i[1]), 1);
  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(2));
  PumpMain([] { return false; }, 50);
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[0], i[2]}));
}

TEST_F(LoaderTest, CancelDuringDecodeLeavesTheQueuesAlone) {
  std::vector<uImage*> i = Images(2);
  mLoader->LoadImage(i[0], L::High);
  mLoader->LoadImage(i[1], L::Low);
  StartWithFirstInDecode(i[0]);
  mLoader->CancelLoadImage(i[0]);
  EXPECT_EQ(g_list_length(mLoader->mQueues[L::Low]), 1u);
  EXPECT_EQ(i[0]->mRefCount, 2);  // the lock is ours: read directly
  LetDecode();
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[0], i[1]}));
  EXPECT_EQ(RefCount(i[0]), 1);
}

TEST_F(LoaderTest, OneWakeUpPerBatchAndDeliveryInFinishingOrder) {
  std::vector<uImage*> i = Images(3);
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  StartWithFirstInDecode(i[0]);
  LetDecode();
  // Wait for all three without running the main loop.
  bool done = false;
  for (int k = 0; k < 10000 && !done; k++) {
    pthread_mutex_lock(&mLoader->mMutex);
    done = g_list_length(mLoader->mDone) == 3;
    pthread_mutex_unlock(&mLoader->mMutex);
    if (!done) g_usleep(1000);
  }
  ASSERT_TRUE(done);
  char buf[16];
  EXPECT_EQ(read(mLoader->mPipe[0], buf, sizeof buf), 1);
  EXPECT_TRUE(gDelivered.empty());
  // Deliver by hand: the wake-up was consumed above.
  mLoader->ImageLoadReady(mLoader->mPipe[0], GDK_INPUT_READ);
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[0], i[1], i[2]}));
  EXPECT_EQ(mLoader->mDone, nullptr);
}

TEST_F(LoaderTest, OwnerReleasingDuringTheLoadKeepsTheImageUntilDelivered) {
  uImage* img = uImage::NewImage();
  img->PrepareLoad(sDir->File("a.jpg").c_str(), -1, -1, Record, nullptr);
  mLoader->LoadImage(img, L::Low);
  img->Release();  // the owner lets go; the loader's reference remains
  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(gDelivered[0].image, img);  // alive during the callback, gone after
}

TEST_F(LoaderTest, DestructionReleasesWaitingImagesWithoutCallbacks) {
  std::vector<uImage*> i = Images(5);
  // Not started: everything waits.
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  delete mLoader;
  mLoader = nullptr;
  for (uImage* img : i) EXPECT_EQ(RefCount(img), 1);

  // Started, with a decode in progress and more waiting: the destructor joins the worker,
  // and neither the decoded nor the waiting images get their callbacks.
  std::vector<uImage*> j = Images(5);
  mLoader = new L(1);
  for (uImage* img : j) mLoader->LoadImage(img, L::Low);
  StartWithFirstInDecode(j[0]);
  LetDecode();
  delete mLoader;
  mLoader = nullptr;
  PumpMain([] { return false; }, 50);
  EXPECT_TRUE(gDelivered.empty());
  for (uImage* img : j) EXPECT_EQ(RefCount(img), 1);
}

// Cells drawn in one paint move forward in drawing order, ahead of anything moved before;
// outside a batch each move goes to the front.
TEST_F(LoaderTest, SoonerBatchKeepsDrawingOrder) {
  std::vector<uImage*> i = Images(8);
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  mLoader->ChangeLoadPriority(i[7], L::Medium);
  mLoader->BeginSoonerBatch();
  for (int k : {2, 3, 4, 5}) mLoader->ChangeLoadPriority(i[k], L::Medium);
  mLoader->CancelLoadImage(i[5]);  // the batch's last goes away: the next goes after i[4]
  mLoader->ChangeLoadPriority(i[6], L::Medium);
  mLoader->EndSoonerBatch();
  mLoader->ChangeLoadPriority(i[1], L::Medium);  // no batch: to the front
  std::vector<uImage*> medium;
  for (GList* l = mLoader->mQueues[L::Medium]; l; l = l->next) medium.push_back((uImage*)l->data);
  EXPECT_EQ(medium, (std::vector<uImage*>{i[1], i[2], i[3], i[4], i[6], i[7]}));
  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(7));
  EXPECT_EQ(Order(), (std::vector<uImage*>{i[1], i[2], i[3], i[4], i[6], i[7], i[0]}));
}

// Two workers: both decode at once, and what waits can still be moved and cancelled.
class TwoWorkerTest : public LoaderTest {
 protected:
  static void SetUpTestSuite() {
    LoaderTest::SetUpTestSuite();
    MakeImage(sDir->File("big.jpg"), "-size 1200x900 plasma:fractal -quality 90");
  }
  void SetUp() override {
    LoaderTest::SetUp();
    delete mLoader;
    mLoader = new L(2);
  }
  // Both workers stopped at the start of their decodes, of the first two images.
  void StartWithBothInDecode(uImage* a, uImage* b) {
    pthread_mutex_lock(&uImage::gImageLibLock);
    mLoader->Start();
    bool taken = false;
    for (int k = 0; k < 5000 && !(taken = Taken(a) && Taken(b)); k++) g_usleep(1000);
    if (!taken) LetDecode();
    ASSERT_TRUE(taken);
  }
};

TEST_F(TwoWorkerTest, BothDecodeWhileTheQueuesAreReorderedAndCancelled) {
  std::vector<uImage*> i = Images(6, "big.jpg");
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  StartWithBothInDecode(i[0], i[1]);
  // Neither image in decode is in a queue any more: moving or cancelling them in the
  // loader changes nothing.
  mLoader->ChangeLoadPriority(i[0], L::High);
  mLoader->CancelLoadImage(i[1]);
  EXPECT_EQ(mLoader->mQueues[L::High], nullptr);
  EXPECT_EQ(g_list_length(mLoader->mQueues[L::Low]), 4u);
  mLoader->ChangeLoadPriority(i[5], L::High);
  mLoader->CancelLoadImage(i[3]);
  LetDecode();
  ASSERT_TRUE(WaitDelivered(5));
  PumpMain([] { return false; }, 50);
  std::vector<uImage*> order = Order();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(std::count(order.begin(), order.end(), i[3]), 0);
  // i[5] was taken next, before i[2] and i[4]; finishing may swap neighbours.
  auto at = [&](uImage* img) { return std::find(order.begin(), order.end(), img) - order.begin(); };
  EXPECT_LT(at(i[5]), at(i[4]));
  for (uImage* img : i) EXPECT_EQ(RefCount(img), 1);
}

TEST_F(TwoWorkerTest, CancelAndReloadDuringTheDecodeDeliversOnlyTheNewLoad) {
  uImage::gLoader = mLoader;
  uImage* img = uImage::NewImage();
  mImages.push_back(img);
  ASSERT_EQ(img->Load(sDir->File("big.jpg").c_str(), -1, -1, L::Low, Record, nullptr), 0);
  mLoader->Start();
  for (int k = 0; k < 5000 && !Taken(img); k++) g_usleep(200);
  g_usleep(2000);  // well inside the decode, most likely
  img->CancelLoad();
  ASSERT_EQ(img->Load(sDir->File("big.jpg").c_str(), 40, 40, L::Low, Record, nullptr), 0);
  ASSERT_TRUE(WaitDelivered(1));
  PumpMain([] { return false; }, 300);
  ASSERT_EQ(gDelivered.size(), 1u);
  EXPECT_EQ(gDelivered[0].failed, 0);
  int w = 0, h = 0;
  img->GetSize(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(40, 30));
  EXPECT_EQ(img->mFlags, 0);
}

TEST_F(TwoWorkerTest, DestructionWithBothWorkersBusy) {
  std::vector<uImage*> i = Images(6, "big.jpg");
  for (uImage* img : i) mLoader->LoadImage(img, L::Low);
  StartWithBothInDecode(i[0], i[1]);
  LetDecode();
  delete mLoader;  // joins both workers in the middle of their decodes
  mLoader = nullptr;
  PumpMain([] { return false; }, 50);
  EXPECT_TRUE(gDelivered.empty());
  for (uImage* img : i) EXPECT_EQ(RefCount(img), 1);
}

// Through uImage: Load, PrepareLoad + BatchLoad, LoadSooner, CancelLoad.
TEST_F(LoaderTest, ImageLoadCallsGoThroughTheLoader) {
  uImage::gLoader = mLoader;
  uImage* a = uImage::NewImage();
  uImage* b = uImage::NewImage();
  uImage* c = uImage::NewImage();
  mImages.insert(mImages.end(), {a, b, c});
  std::string path = sDir->File("a.jpg");
  EXPECT_EQ(a->Load(path.c_str(), 80, 80, L::Low, Record, nullptr), 0);
  EXPECT_EQ(a->Load(path.c_str(), Record, nullptr), -1);  // a path is already set
  EXPECT_EQ(a->mTargetWidth, 80);
  EXPECT_EQ(a->mFlags & uImage::kLoadPending, uImage::kLoadPending);
  b->PrepareLoad(path.c_str(), 80, 80, Record, nullptr);
  c->PrepareLoad(path.c_str(), 80, 80, Record, nullptr);
  GList* batch = g_list_append(g_list_append(nullptr, b), c);
  uImage::BatchLoad(batch, L::Low);
  g_list_free(batch);
  a->LoadSooner();  // to the front of Medium
  EXPECT_EQ(g_list_length(mLoader->mQueues[L::Medium]), 1u);

  // Cancelling a waiting image: no callback, the loader's reference is gone, and the
  // image can be loaded again.
  b->CancelLoad();
  EXPECT_EQ(b->mPath, nullptr);
  EXPECT_EQ(RefCount(b), 1);
  EXPECT_EQ(b->Load(path.c_str(), Record, nullptr), 0);

  mLoader->Start();
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_EQ(Order(), (std::vector<uImage*>{a, c, b}));
  EXPECT_EQ(a->mFlags, 0);
  int w = 0, h = 0;
  b->GetSize(&w, &h);
  EXPECT_EQ(w, 8);  // the second load of b was full size
}

TEST_F(LoaderTest, FailedLoadReportsFailureAndALaterLoadClearsIt) {
  uImage::gLoader = mLoader;
  TempDir dir;
  testsupport::WriteFile(dir.File("bad.jpg"), std::string("\xFF\xD8\xFF\xE0garbage", 11));
  uImage* img = uImage::NewImage();
  mImages.push_back(img);
  mLoader->Start();
  ASSERT_EQ(img->Load(dir.File("bad.jpg").c_str(), Record, nullptr), 0);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(gDelivered[0].failed, 1);
  EXPECT_EQ(img->mFlags, uImage::kLoadFailed);
  EXPECT_EQ(img->mImlibImage, nullptr);

  img->CancelLoad();
  ASSERT_EQ(img->Load(sDir->File("a.jpg").c_str(), Record, nullptr), 0);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(gDelivered[1].failed, 0);
  EXPECT_EQ(img->mFlags, 0);
}

// The process-wide set-up without a display, as the benchmark uses it; a second
// Initialize does nothing and the layer can be brought up again after Shutdown.
TEST(ImageLayer, HeadlessInitializeLoadAndShutdown) {
  TempDir dir;
  MakeImage(dir.File("p.jpg"), "-size 160x120 xc:blue");
  for (int round = 0; round < 2; round++) {
    gDelivered.clear();
    uImage::Initialize(nullptr);
    uBackgroundImageLoader* first = uImage::gLoader;
    ASSERT_NE(first, nullptr);
    uImage::Initialize(nullptr);
    EXPECT_EQ(uImage::gLoader, first);
    uImage* img = uImage::NewImage();
    ASSERT_EQ(img->Load(dir.File("p.jpg").c_str(), 80, 80, L::Low, Record, nullptr), 0);
    ASSERT_TRUE(PumpMain([] { return !gDelivered.empty(); }));
    int w = 0, h = 0;
    img->GetSize(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    img->Render(nullptr, 0, 0);  // no display: does nothing
    img->Release();
    uImage::Shutdown();
    EXPECT_EQ(uImage::gLoader, nullptr);
  }
}

// Many images through both threads while the main thread keeps re-prioritising,
// cancelling and querying: a workout for ThreadSanitizer.
TEST(ImageLayer, ConcurrentTrafficIsClean) {
  TempDir dir;
  MakeImage(dir.File("s.jpg"), "-size 64x48 xc:green");
  uImage::Initialize(nullptr);
  std::vector<uImage*> images;
  gDelivered.clear();
  for (int k = 0; k < 40; k++) {
    uImage* img = uImage::NewImage();
    images.push_back(img);
    img->Load(dir.File("s.jpg").c_str(), 32, 32, (L::Priority)(k % 3), Record, nullptr);
  }
  for (int k = 0; k < 40; k += 3) images[k]->LoadSooner();
  int cancelled = 0;
  for (int k = 1; k < 40; k += 5) {
    // Cancelled while waiting or while being decoded: either way no callback.
    images[k]->CancelLoad();
    cancelled++;
  }
  for (int k = 0; k < 40; k++) {
    int w, h;
    images[k]->GetSize(&w, &h);
  }
  ASSERT_TRUE(PumpMain([&] { return gDelivered.size() >= (size_t)(40 - cancelled); }));
  PumpMain([] { return false; }, 50);
  EXPECT_EQ(gDelivered.size(), (size_t)(40 - cancelled));
  for (uImage* img : images) img->Release();
  uImage::Shutdown();
}

}  // namespace
