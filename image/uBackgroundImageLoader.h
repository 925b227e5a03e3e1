#ifndef SENDRIFT_IMAGE_UBACKGROUNDIMAGELOADER_H
#define SENDRIFT_IMAGE_UBACKGROUNDIMAGELOADER_H

#include <gdk/gdk.h>
#include <glib.h>
#include <pthread.h>

class uImage;

// Decodes images on worker threads (two by default) sharing three queues by priority; a
// worker always takes the first image of the highest non-empty queue. Finished images are
// handed back to the main thread through a pipe watched by the main loop and completed
// there (uImage::LoadComplete) in the order the decodes finished, which with two workers
// need not be the order they started in.
//
// Only uImage talks to the loader (uImage::Initialize creates the one instance). Every
// public operation except Run is for the main thread.
//
// Locks: mMutex may be held while an image reference is taken (which takes
// uImage::gImageLibLock); nothing takes gImageLibLock and then mMutex.
class uBackgroundImageLoader {
 public:
  enum Priority { Low = 0, Medium = 1, High = 2 };

  enum { kMaxWorkers = 8 };

  // Creates the pipe and the main-loop watch on its read end; the threads (`workers`,
  // 1 to kMaxWorkers) start in Start.
  explicit uBackgroundImageLoader(int workers = 2);
  // Stops and joins the worker; images still waiting or not yet delivered are released
  // without their callbacks.
  ~uBackgroundImageLoader();
  uBackgroundImageLoader(const uBackgroundImageLoader&) = delete;
  uBackgroundImageLoader& operator=(const uBackgroundImageLoader&) = delete;

  void Start();

  // Appends the image to the end of queue `p` (clamped), taking a reference.
  void LoadImage(uImage* image, Priority p);
  // Puts each image of the list at the front of queue `p` in list order, so the batch
  // ends up ahead of earlier entries with its last element first. Takes a reference on
  // each.
  void LoadImages(GList* images, Priority p);
  // With mMutex held by the caller: the queue node holding the image and its priority,
  // or null when the image is not waiting.
  GList* FindImage(uImage* image, Priority* p);
  // Moves a waiting image to the front of queue `p`; anything else is left alone. Inside
  // a sooner batch the image goes right behind the one moved before it in the batch.
  void ChangeLoadPriority(uImage* image, Priority p);
  void BeginSoonerBatch();
  void EndSoonerBatch();
  // Drops a waiting image from its queue and releases the loader's reference. An image
  // being decoded or already decoded is not affected.
  void CancelLoadImage(uImage* image);

  static void ImageLoadReadyCB(gpointer data, gint fd, GdkInputCondition condition);
  void ImageLoadReady(int fd, GdkInputCondition condition);

  static void* ThreadStartTrampoline(void* loader);
  // The worker loop.
  void Run();

  void ReleaseImages(GList* list);

  pthread_t mThreads[kMaxWorkers];
  int mWorkerCount;
  GList* mQueues[3];
  GList* mDone;
  pthread_cond_t mCondition;
  pthread_mutex_t mMutex;
  int mPipe[2];
  int mInputTag;

  // Tells the worker to end; guarded by mMutex.
  static int gLoaderQuit;

 private:
  static Priority Clamp(int p);
  int mStarted;  // threads running
  // Main thread only: inside a sooner batch, the image last moved and its queue.
  int mSoonerBatch;
  uImage* mSoonerLast;
};

#endif
