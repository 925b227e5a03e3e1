#ifndef SENDRIFT_IMAGE_UIMAGE_H
#define SENDRIFT_IMAGE_UIMAGE_H

#include <gdk/gdk.h>
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "image/uBackgroundImageLoader.h"

// The one wrapper around the image library (Imlib2). A uImage names a file, is decoded
// asynchronously by the background loader, at full size or reduced to fit a box, and can
// then be scaled, cropped, turned and drawn onto a toolkit window.
//
// Imlib2 is not thread-safe and keeps a global current-image context, so every call into
// it is made with gImageLibLock held, on the main thread and on the loader threads alike.
// The decoders (libjpeg, libtiff) work on private buffers without the lock, so that a
// main-thread size query or render waits at most for one short library step, never for a
// decode. Reference counts are atomic.
//
// Objects are made by NewImage (reference count 1) and destroyed by their last Release.
//
// Threads: everything here is for the main thread except LoadImageNow and LoadJPEG,
// which the loader threads run. mFlags is read and written on the main thread
// only. mUnscaledWidth, mUnscaledHeight, mDepth, mEXIFData and mEXIFLength are written by
// the decode and may be read without the lock from the load-complete callback on.
class uImage {
 public:
  enum Flags {
    kLoadFailed = 1,   // the load found no image or failed to decode it
    kLoadPending = 2,  // a load was requested and its completion is not yet delivered
  };

  enum Type { kTypeJPG = 1, kTypePNG = 2, kTypeGIF = 4, kTypeTIFF = 8, kTypeBMP = 16 };

  typedef void (*LoadCallback)(uImage* image, int failed, void* data);
  typedef void (*ProgressCallback)(uImage* image, float fraction, void* data);

  struct ImageTypeEntry {
    int mType;
    const char* mExtension;
    int mMagicLength;
    const unsigned char* mMagic;
  };

  // Once per process (later calls do nothing until Shutdown): points the image library
  // at the window's display, visual and colormap, and starts the loader thread. With a
  // null window the library gets no display: decoding, scaling, cropping, turning and
  // saving work (benchmarks, tests), Render does nothing. Completions are delivered by
  // the GLib main loop in either case.
  // `workers` is the number of decode threads.
  static void Initialize(GdkWindow* window, int workers = 2);
  // Stops and joins the loader threads and flushes the library's cache.
  static void Shutdown();

  static uImage* NewImage();

  // 1 when the path names a file of an allowed kind: by extension, and with
  // `checkContents` also by the magic bytes at the start of a regular file.
  static int IsImage(const char* path, int checkContents);
  // The type of the first allowed table row whose extension is the path's; 0 for none.
  static int ImageType(const char* path);
  static const char* TypeToString(int type);
  static void AllowType(int typeBits);
  // Queues images prepared with PrepareLoad (see uBackgroundImageLoader::LoadImages).
  static void BatchLoad(GList* images, uBackgroundImageLoader::Priority p);
  // Between these, successive LoadSooner calls line their images up in call order at the
  // front of the Medium queue, so that cells drawn in reading order load in that order.
  static void BeginSoonerBatch();
  static void EndSoonerBatch();

  void AddRef();
  void Release();

  // Full size, lowest priority.
  int Load(const char* path, LoadCallback cb, void* data);
  // Queues a decode of `path` reduced to fit `width` x `height` (-1, -1 for full size).
  // A reduced JPEG is decoded at the largest DCT reduction whose size still covers the
  // fitted size, then resampled to it on the loader thread.
  // Returns -1 and changes nothing when a path is already set, else 0. The callback runs
  // on the main thread when the decode is done.
  int Load(const char* path, int width, int height, uBackgroundImageLoader::Priority p,
           LoadCallback cb, void* data);
  // The bookkeeping of Load without queueing; queue with BatchLoad.
  void PrepareLoad(const char* path, int width, int height, LoadCallback cb, void* data);
  // Moves a still waiting image to the front of the Medium queue.
  void LoadSooner();
  // Forgets the callback and the path and drops the image from the loader's queues.
  void CancelLoad();
  // The decode; run by the loader thread.
  void LoadImageNow();
  // Run on the main thread when the decode is done: delivers the callback.
  void LoadComplete();
  void Rename(const char* path);

  // A new image from a copy of w x h 32-bit ARGB pixels.
  void CreateImage(unsigned int* argb, int w, int h, int hasAlpha);
  // Size of the current pixels; call only on a loaded image.
  void GetSize(int* w, int* h);
  // Size of the image in the file.
  void GetUnscaledSize(int* w, int* h);
  // Size of the image in the file, turned like the pixels (quarter turns since the load);
  // the size of the pixels for an image made by CreateImage.
  void GetFullSize(int* w, int* h);
  int GetDepth();
  void Scale(int w, int h);
  void Crop(int x, int y, int w, int h);
  void RotateRight();
  void RotateLeft();
  // Clockwise quarter turns, 0 to 3.
  void Rotate(int quarterTurns);
  void Render(GdkWindow* window, int x, int y);
  void Render(GdkWindow* window, int x, int y, int width, int height);
  // Draws with every channel shifted by brightness x 255 (hover highlight); the pixels
  // are left exactly as they were.
  void Render(GdkWindow* window, int x, int y, float brightness);

  // Codecs, run on a loader thread without gImageLibLock (they take it to hand the pixels
  // to the library). With `scaled`, LoadJPEG decodes at the reduction chosen for the
  // target box (not resampled).
  int LoadJPEG(int scaled);
  // Write the current pixels; null on success, else an error text the caller releases
  // with delete[]. `progress` may be null; it is called once per row with row / height.
  char* SaveAsJPEG(const char* path, ProgressCallback progress, void* data, int quality);
  char* SaveAsTIFF(const char* path, ProgressCallback progress, void* data);

  std::atomic<int> mRefCount;
  char* mPath;
  void* mImlibImage;  // Imlib_Image
  LoadCallback mLoadCB;
  void* mLoadData;
  int mTargetWidth;
  int mTargetHeight;
  unsigned char mFlags;
  int mUnscaledWidth;
  int mUnscaledHeight;
  int mDepth;
  unsigned char* mEXIFData;  // APP1 payload including the "Exif\0\0" header
  int mEXIFLength;
  // Set before queueing a thumbnail load: a camera's embedded Exif thumbnail may stand in
  // for the decode when it is large enough and of the same shape.
  int mAllowEmbeddedThumbnail;
  // Set before queueing a reduced load: keep the pixels at the DCT reduction, which
  // covers the box, instead of resampling them to the fitted size; whoever draws them
  // scales anyway.
  int mKeepCoveringSize;
  // After a failed load: why, for the user ("image too large"), or null for a plain
  // failure. Main thread.
  const char* mFailureReason;
  // Clockwise quarter turns applied to the pixels since they were decoded.
  int mTurns;

  static pthread_mutex_t gImageLibLock;
  static int gAllowedTypes;
  static const ImageTypeEntry gImageTypes[10];
  static uBackgroundImageLoader* gLoader;
  static void* gColorModifier;  // Imlib_Color_Modifier

 private:
  uImage();
  ~uImage();
  uImage(const uImage&) = delete;
  uImage& operator=(const uImage&) = delete;

  void SetPath(const char* path, int width, int height, LoadCallback cb, void* data);
  // Hands decoded pixels (malloc'd, given away) to the library as this image's pixels,
  // unless the load they belong to (`serial`) was cancelled or replaced meanwhile.
  void Publish(unsigned int serial, int ok, uint32_t* argb, int w, int h, int hasAlpha,
               const char* reason);

  // Outcome of the last decode, written by a loader thread under gImageLibLock and
  // moved into mFlags by LoadComplete on the main thread.
  int mDecodeFailed;
  const char* mDecodeReason;
  // Which load the pixels belong to: each Load/PrepareLoad starts a new one, and a decode
  // of an older one (cancelled while a worker had it) is dropped. Under gImageLibLock.
  unsigned int mLoadSerial;
  unsigned int mResultSerial;
  unsigned int mDeliveredSerial;  // main thread
};

#endif
