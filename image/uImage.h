#ifndef SENDRIFT_IMAGE_UIMAGE_H
#define SENDRIFT_IMAGE_UIMAGE_H

#include <gdk/gdk.h>
#include <glib.h>
#include <pthread.h>

#include "image/uBackgroundImageLoader.h"

// The one wrapper around the image library (Imlib2). A uImage names a file, is decoded
// asynchronously by the background loader, at full size or reduced to fit a box, and can
// then be scaled, cropped, turned and drawn onto a toolkit window.
//
// Imlib2 is not thread-safe and keeps a global current-image context, so every call into
// it is made with gImageLibLock held, on the main thread and on the loader thread alike.
// The same mutex guards the reference counts.
//
// Objects are made by NewImage (reference count 1) and destroyed by their last Release.
//
// Threads: everything here is for the main thread except LoadImageNow, LoadJPEG and
// LoadTIFF, which the loader thread runs. mFlags is read and written on the main thread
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
  static void Initialize(GdkWindow* window);
  // Stops and joins the loader thread and flushes the library's cache.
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

  void AddRef();
  void Release();

  // Full size, lowest priority.
  int Load(const char* path, LoadCallback cb, void* data);
  // Queues a decode of `path` reduced to fit `width` x `height` (-1, -1 for full size).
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

  // Codecs. LoadJPEG and LoadTIFF run on the loader thread with gImageLibLock held.
  int LoadJPEG(int scaled);
  int LoadTIFF(int scaled);
  // Write the current pixels; null on success, else an error text the caller releases
  // with delete[]. `progress` may be null; it is called once per row with row / height.
  char* SaveAsJPEG(const char* path, ProgressCallback progress, void* data, int quality);
  char* SaveAsTIFF(const char* path, ProgressCallback progress, void* data);

  int mRefCount;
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

  // The codec's pixels for mPath (an Imlib_Image), taken out of mImlibImage; null when
  // the file is of no known type or does not decode.
  void* Decode(int scaled);
  void* LoadUnscaled();
  void* LoadScaled();
  void SetPath(const char* path, int width, int height, LoadCallback cb, void* data);

  // Outcome of the last decode, written by the loader thread under gImageLibLock and
  // moved into mFlags by LoadComplete on the main thread.
  int mDecodeFailed;
};

#endif
