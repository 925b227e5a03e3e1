#include "image/uBackgroundImageLoader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "image/uImage.h"

namespace {

// How much lower than the window's thread the decode workers run.
const int kWorkerNice = 5;

}  // namespace

int uBackgroundImageLoader::gLoaderQuit = 0;

uBackgroundImageLoader::Priority uBackgroundImageLoader::Clamp(int p) {
  if (p < Low) return Low;
  if (p > High) return High;
  return (Priority)p;
}

uBackgroundImageLoader::uBackgroundImageLoader(int workers)
    : mThreads(),
      mWorkerCount(workers < 1             ? 1
                   : workers > kMaxWorkers ? kMaxWorkers
                                           : workers),
      mQueues{nullptr, nullptr, nullptr},
      mDone(nullptr),
      mInputTag(0),
      mStarted(0),
      mSoonerBatch(0),
      mSoonerLast(nullptr) {
  // A loader made after an earlier one was destroyed (uImage::Shutdown, then Initialize
  // again) must not inherit its stop request. No worker exists yet.
  gLoaderQuit = 0;
  pthread_mutex_init(&mMutex, nullptr);
  pthread_cond_init(&mCondition, nullptr);
  mPipe[0] = mPipe[1] = -1;
  if (pipe(mPipe) == 0) {
    for (int fd : mPipe) {
      // Neither end may ever block: the worker writes while holding mMutex, and the main
      // loop may be woken with nothing left to read. Children of browser commands need
      // neither end.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    mInputTag = gdk_input_add(mPipe[0], GDK_INPUT_READ, ImageLoadReadyCB, this);
  }
}

uBackgroundImageLoader::~uBackgroundImageLoader() {
  if (mInputTag) gdk_input_remove(mInputTag);
  mInputTag = 0;

  pthread_mutex_lock(&mMutex);
  gLoaderQuit = 1;
  pthread_cond_broadcast(&mCondition);
  pthread_mutex_unlock(&mMutex);
  // The pipe is closed only after the workers have ended: closed earlier, its number could
  // be reused by a file opened meanwhile, and a wake-up byte would land there.
  for (int i = 0; i < mStarted; i++) pthread_join(mThreads[i], nullptr);
  mStarted = 0;

  for (int fd : mPipe)
    if (fd >= 0) close(fd);
  mPipe[0] = mPipe[1] = -1;

  // Take the lists out before releasing: a released image that goes away cancels its
  // load, which looks into the queues again.
  pthread_mutex_lock(&mMutex);
  GList* lists[4] = {mQueues[0], mQueues[1], mQueues[2], mDone};
  mQueues[0] = mQueues[1] = mQueues[2] = nullptr;
  mDone = nullptr;
  pthread_mutex_unlock(&mMutex);
  for (GList* list : lists) ReleaseImages(list);

  pthread_cond_destroy(&mCondition);
  pthread_mutex_destroy(&mMutex);
}

void uBackgroundImageLoader::Start() {
  if (mStarted) return;
  for (int i = 0; i < mWorkerCount; i++) {
    if (pthread_create(&mThreads[mStarted], nullptr, ThreadStartTrampoline, this) != 0) break;
    mStarted++;
  }
}

void* uBackgroundImageLoader::ThreadStartTrampoline(void* loader) {
  // Decoding is background work: when every core is busy, the window's thread must get the
  // processor first. On Linux the nice value belongs to the thread; failure is harmless.
  int niced = setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), kWorkerNice);
  (void)niced;
  static_cast<uBackgroundImageLoader*>(loader)->Run();
  return nullptr;
}

void uBackgroundImageLoader::LoadImage(uImage* image, Priority p) {
  p = Clamp(p);
  image->AddRef();
  pthread_mutex_lock(&mMutex);
  mQueues[p] = g_list_append(mQueues[p], image);
  pthread_cond_signal(&mCondition);
  pthread_mutex_unlock(&mMutex);
}

void uBackgroundImageLoader::LoadImages(GList* images, Priority p) {
  p = Clamp(p);
  pthread_mutex_lock(&mMutex);
  for (GList* l = images; l; l = l->next) {
    uImage* image = static_cast<uImage*>(l->data);
    image->AddRef();
    mQueues[p] = g_list_prepend(mQueues[p], image);
  }
  // A batch is work for every worker.
  pthread_cond_broadcast(&mCondition);
  pthread_mutex_unlock(&mMutex);
}

GList* uBackgroundImageLoader::FindImage(uImage* image, Priority* p) {
  for (int i = Low; i <= High; i++) {
    GList* node = g_list_find(mQueues[i], image);
    if (node) {
      if (p) *p = (Priority)i;
      return node;
    }
  }
  return nullptr;
}

void uBackgroundImageLoader::ChangeLoadPriority(uImage* image, Priority p) {
  p = Clamp(p);
  pthread_mutex_lock(&mMutex);
  Priority from;
  GList* node = FindImage(image, &from);
  if (node) {
    mQueues[from] = g_list_remove_link(mQueues[from], node);
    // Behind the image moved before it in this batch, when that one still waits in the
    // same queue; once a worker has taken it, everything moved before it has gone too,
    // and the front is the right place.
    GList* after = nullptr;
    if (mSoonerBatch && mSoonerLast && mSoonerLast != image) {
      after = g_list_find(mQueues[p], mSoonerLast);
    }
    if (after) {
      node->prev = after;
      node->next = after->next;
      if (after->next) after->next->prev = node;
      after->next = node;
    } else {
      mQueues[p] = g_list_concat(node, mQueues[p]);
    }
    if (mSoonerBatch) mSoonerLast = image;
  }
  pthread_mutex_unlock(&mMutex);
}

void uBackgroundImageLoader::BeginSoonerBatch() {
  mSoonerBatch = 1;
  mSoonerLast = nullptr;
}

void uBackgroundImageLoader::EndSoonerBatch() {
  mSoonerBatch = 0;
  mSoonerLast = nullptr;
}

void uBackgroundImageLoader::CancelLoadImage(uImage* image) {
  pthread_mutex_lock(&mMutex);
  Priority from;
  GList* node = FindImage(image, &from);
  // The batch's last image may be about to go away: the next one goes behind the image
  // before it, which is of the same batch, since a batch fills the front of its queue.
  if (image == mSoonerLast) mSoonerLast = node && node->prev ? (uImage*)node->prev->data : nullptr;
  if (node) {
    mQueues[from] = g_list_remove_link(mQueues[from], node);
    g_list_free_1(node);
  }
  pthread_mutex_unlock(&mMutex);
  if (node) image->Release();
}

void uBackgroundImageLoader::ImageLoadReadyCB(gpointer data, gint fd, GdkInputCondition condition) {
  static_cast<uBackgroundImageLoader*>(data)->ImageLoadReady(fd, condition);
}

void uBackgroundImageLoader::ImageLoadReady(int fd, GdkInputCondition) {
  char buf[1000];
  while (read(fd, buf, sizeof buf) < 0 && errno == EINTR) {
  }

  pthread_mutex_lock(&mMutex);
  GList* done = mDone;
  mDone = nullptr;
  pthread_mutex_unlock(&mMutex);

  for (GList* l = done; l; l = l->next) {
    uImage* image = static_cast<uImage*>(l->data);
    image->LoadComplete();
    image->Release();
  }
  g_list_free(done);
}

void uBackgroundImageLoader::Run() {
  for (;;) {
    pthread_mutex_lock(&mMutex);
    while (!gLoaderQuit && !mQueues[High] && !mQueues[Medium] && !mQueues[Low])
      pthread_cond_wait(&mCondition, &mMutex);
    if (gLoaderQuit) {
      pthread_mutex_unlock(&mMutex);
      return;
    }
    int q = mQueues[High] ? High : mQueues[Medium] ? Medium : Low;
    GList* node = mQueues[q];
    mQueues[q] = g_list_remove_link(mQueues[q], node);
    pthread_mutex_unlock(&mMutex);

    static_cast<uImage*>(node->data)->LoadImageNow();

    pthread_mutex_lock(&mMutex);
    if (!mDone) {
      // Once per batch: the main thread takes the whole list when it wakes. A full pipe
      // already holds a wake-up, so a failed write loses nothing.
      ssize_t n;
      do {
        n = write(mPipe[1], "x", 1);
      } while (n < 0 && errno == EINTR);
    }
    mDone = g_list_concat(mDone, node);
    pthread_mutex_unlock(&mMutex);
  }
}

void uBackgroundImageLoader::ReleaseImages(GList* list) {
  for (GList* l = list; l; l = l->next) static_cast<uImage*>(l->data)->Release();
  g_list_free(list);
}
