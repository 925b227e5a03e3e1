#include "image/uImage.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <Imlib2.h>
#include <jpeglib.h>
#include <tiffio.h>

#include "util/uStringUtil.h"

pthread_mutex_t uImage::gImageLibLock = PTHREAD_MUTEX_INITIALIZER;
int uImage::gAllowedTypes = uImage::kTypeJPG | uImage::kTypeTIFF;
uBackgroundImageLoader* uImage::gLoader = nullptr;
void* uImage::gColorModifier = nullptr;

namespace {

const unsigned char kMagicJPG[] = {0xFF, 0xD8, 0xFF};
const unsigned char kMagicPNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};
const unsigned char kMagicTIFFLE[] = {'I', 'I', 0x2A, 0x00};
const unsigned char kMagicTIFFBE[] = {'M', 'M', 0x00, 0x2A};
const unsigned char kMagicBMP[] = {'B', 'M'};
const unsigned char kMagicGIF87[] = {'G', 'I', 'F', '8', '7', 'a'};
const unsigned char kMagicGIF89[] = {'G', 'I', 'F', '8', '9', 'a'};

// Rendering needs the display the toolkit uses; a headless Initialize leaves it unset.
bool gHaveDisplay = false;

class LibLock {
 public:
  LibLock() { pthread_mutex_lock(&uImage::gImageLibLock); }
  ~LibLock() { pthread_mutex_unlock(&uImage::gImageLibLock); }
  LibLock(const LibLock&) = delete;
  LibLock& operator=(const LibLock&) = delete;
};

const char* Extension(const char* path) {
  return path ? strrchr(path, '.') : nullptr;
}

// The first allowed table row whose extension is the path's, or null.
const uImage::ImageTypeEntry* RowForPath(const char* path) {
  const char* ext = Extension(path);
  if (!ext) return nullptr;
  for (const uImage::ImageTypeEntry& row : uImage::gImageTypes) {
    if (!(row.mType & uImage::gAllowedTypes)) continue;
    // ASCII rules: in a Turkish locale strcasecmp would not match ".JPG" with "jpg".
    if (g_ascii_strcasecmp(ext, row.mExtension) == 0) return &row;
  }
  return nullptr;
}

char* FormatError(const char* format, const char* path, int err) {
  char buf[2000];
  snprintf(buf, sizeof buf, format, path ? path : "", strerror(err));
  return uCopyString(buf);
}

// libjpeg reports fatal errors through error_exit, which must not return. The recovery
// point lives next to the error manager so that the handler can find it from the libjpeg
// object alone.
struct uJPEGErrorMgr {
  jpeg_error_mgr mPub;
  jmp_buf mJump;
};

[[noreturn]] void uErrorJump_D(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<uJPEGErrorMgr*>(cinfo->err)->mJump, 1);
}

[[noreturn]] void uErrorJump_C(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<uJPEGErrorMgr*>(cinfo->err)->mJump, 1);
}

// Warnings (a truncated file, corrupt data the decoder can skip) and trace messages are
// not the user's business.
void uJPEG_Nop(j_common_ptr) {}

// The TIFF loader of Imlib2 1.10 keeps the depth of the file to itself, so it is read
// from the file's fields. libtiff's complaints about a file that is not a TIFF after all
// are kept off the console.
int SilentTIFFHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

int TIFFFileDepth(const char* path) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return 0;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, SilentTIFFHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, SilentTIFFHandler, nullptr);
  TIFF* tif = TIFFOpenExt(path, "r", opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return 0;
  uint16_t bits = 0, samples = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFClose(tif);
  // Both fields come from the file: a hostile one could overflow int when multiplied.
  long long depth = (long long)bits * (long long)samples;
  return depth > 4096 ? 4096 : (int)depth;
}

void ToRGB(const uint32_t* src, unsigned char* dst, int w) {
  for (int x = 0; x < w; x++) {
    uint32_t p = src[x];
    dst[3 * x] = (unsigned char)(p >> 16);
    dst[3 * x + 1] = (unsigned char)(p >> 8);
    dst[3 * x + 2] = (unsigned char)p;
  }
}

}  // namespace

const uImage::ImageTypeEntry uImage::gImageTypes[10] = {
    {kTypeJPG, ".jpg", 3, kMagicJPG},      {kTypeJPG, ".jpeg", 3, kMagicJPG},
    {kTypePNG, ".png", 6, kMagicPNG},      {kTypeTIFF, ".tiff", 4, kMagicTIFFLE},
    {kTypeTIFF, ".tiff", 4, kMagicTIFFBE}, {kTypeTIFF, ".tif", 4, kMagicTIFFLE},
    {kTypeTIFF, ".tif", 4, kMagicTIFFBE},  {kTypeBMP, ".bmp", 2, kMagicBMP},
    {kTypeGIF, ".gif", 6, kMagicGIF87},    {kTypeGIF, ".gif", 6, kMagicGIF89},
};

// ---------------------------------------------------------------------------------------
// Process-wide set-up

void uImage::Initialize(GdkWindow* window) {
  if (gLoader) return;
  {
    LibLock lock;
    if (window) {
      Display* display = GDK_WINDOW_XDISPLAY(window);
      XWindowAttributes attrs;
      if (XGetWindowAttributes(display, GDK_WINDOW_XID(window), &attrs)) {
        imlib_context_set_display(display);
        imlib_context_set_visual(attrs.visual);
        imlib_context_set_colormap(attrs.colormap);
        gHaveDisplay = true;
      }
    }
    gColorModifier = imlib_create_color_modifier();
  }
  gLoader = new uBackgroundImageLoader();
  gLoader->Start();
}

void uImage::Shutdown() {
  if (!gLoader) return;
  // Images released while the loader goes away cancel their loads; they must not find it.
  uBackgroundImageLoader* loader = gLoader;
  gLoader = nullptr;
  delete loader;
  LibLock lock;
  imlib_set_cache_size(0);
  if (gColorModifier) {
    imlib_context_set_color_modifier(gColorModifier);
    imlib_free_color_modifier();
    gColorModifier = nullptr;
  }
  gHaveDisplay = false;
}

uImage* uImage::NewImage() {
  return new uImage();
}

uImage::uImage()
    : mRefCount(1),
      mPath(nullptr),
      mImlibImage(nullptr),
      mLoadCB(nullptr),
      mLoadData(nullptr),
      mTargetWidth(0),
      mTargetHeight(0),
      mFlags(0),
      mUnscaledWidth(0),
      mUnscaledHeight(0),
      mDepth(0),
      mEXIFData(nullptr),
      mEXIFLength(0),
      mDecodeFailed(0) {}

uImage::~uImage() {
  CancelLoad();
  if (mImlibImage) {
    LibLock lock;
    imlib_context_set_image(mImlibImage);
    imlib_free_image();
    mImlibImage = nullptr;
  }
  delete[] mEXIFData;
}

// ---------------------------------------------------------------------------------------
// Recognition

int uImage::IsImage(const char* path, int checkContents) {
  if (!RowForPath(path)) return 0;
  if (!checkContents) return 1;

  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  unsigned char head[100];
  int got = 0;
  while (got < (int)sizeof head) {
    ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (int)n;
  }
  close(fd);
  if (got < 1) return 0;

  for (const ImageTypeEntry& row : gImageTypes) {
    if (!(row.mType & gAllowedTypes)) continue;
    if (got >= row.mMagicLength && memcmp(head, row.mMagic, row.mMagicLength) == 0) return 1;
  }
  return 0;
}

int uImage::ImageType(const char* path) {
  const ImageTypeEntry* row = RowForPath(path);
  return row ? row->mType : 0;
}

const char* uImage::TypeToString(int type) {
  switch (type) {
    case kTypeJPG:
      return "JPG";
    case kTypePNG:
      return "PNG";
    case kTypeGIF:
      return "GIF";
    case kTypeTIFF:
      return "TIFF";
    case kTypeBMP:
      return "BMP";
  }
  return "Unknown image type";
}

void uImage::AllowType(int typeBits) {
  gAllowedTypes |= typeBits;
}

// ---------------------------------------------------------------------------------------
// References

void uImage::AddRef() {
  LibLock lock;
  mRefCount++;
}

void uImage::Release() {
  int left;
  {
    LibLock lock;
    left = --mRefCount;
  }
  if (left == 0) delete this;
}

// ---------------------------------------------------------------------------------------
// Loading

void uImage::BatchLoad(GList* images, uBackgroundImageLoader::Priority p) {
  if (gLoader) gLoader->LoadImages(images, p);
}

int uImage::Load(const char* path, LoadCallback cb, void* data) {
  return Load(path, -1, -1, uBackgroundImageLoader::Low, cb, data);
}

int uImage::Load(const char* path, int width, int height, uBackgroundImageLoader::Priority p,
                 LoadCallback cb, void* data) {
  // Without a loader nothing would ever deliver the completion.
  if (mPath || !gLoader) return -1;
  SetPath(path, width, height, cb, data);
  gLoader->LoadImage(this, p);
  return 0;
}

void uImage::PrepareLoad(const char* path, int width, int height, LoadCallback cb, void* data) {
  if (mPath) return;
  SetPath(path, width, height, cb, data);
}

void uImage::SetPath(const char* path, int width, int height, LoadCallback cb, void* data) {
  // An empty name still needs a path, so that the decode reports the failure instead of
  // taking the load for a cancelled one.
  char* copy = uCopyString(path);
  if (!copy) {
    copy = new char[1];
    copy[0] = 0;
  }
  mLoadCB = cb;
  mLoadData = data;
  // A failure left from an earlier load says nothing about this one.
  mFlags = (unsigned char)((mFlags & ~kLoadFailed) | kLoadPending);
  // The loader thread may still be finishing a cancelled decode of this image; it reads
  // the path and box under the library lock.
  LibLock lock;
  mPath = copy;
  mTargetWidth = width;
  mTargetHeight = height;
  mDecodeFailed = 0;
}

void uImage::LoadSooner() {
  if ((mFlags & kLoadPending) && gLoader)
    gLoader->ChangeLoadPriority(this, uBackgroundImageLoader::Medium);
}

void uImage::CancelLoad() {
  mLoadCB = nullptr;
  mLoadData = nullptr;
  {
    LibLock lock;
    delete[] mPath;
    mPath = nullptr;
  }
  if (gLoader) gLoader->CancelLoadImage(this);
}

void uImage::LoadImageNow() {
  LibLock lock;
  if (mImlibImage) {
    mDecodeFailed = 0;
    return;
  }
  if (!mPath) return;
  mDecodeFailed = 0;
  if (!IsImage(mPath, 1)) {
    mDecodeFailed = 1;
    return;
  }
  void* pixels = (mTargetWidth == -1 || mTargetHeight == -1) ? LoadUnscaled() : LoadScaled();
  mImlibImage = pixels;
  if (!pixels) mDecodeFailed = 1;
}

void uImage::LoadComplete() {
  mFlags &= (unsigned char)~kLoadPending;
  if (mDecodeFailed)
    mFlags |= kLoadFailed;
  else
    mFlags &= (unsigned char)~kLoadFailed;
  if (mLoadCB) mLoadCB(this, mFlags & kLoadFailed, mLoadData);
}

void uImage::Rename(const char* path) {
  if (!path) return;
  char* copy = uCopyString(path);
  LibLock lock;
  delete[] mPath;
  mPath = copy;
}

void* uImage::Decode(int scaled) {
  const ImageTypeEntry* row = RowForPath(mPath);
  if (!row) return nullptr;
  if (row->mType == kTypeJPG) {
    if (!LoadJPEG(scaled)) return nullptr;
  } else if (row->mType == kTypeTIFF) {
    if (!LoadTIFF(scaled)) return nullptr;
  } else {
    return nullptr;
  }
  void* pixels = mImlibImage;
  mImlibImage = nullptr;
  return pixels;
}

void* uImage::LoadUnscaled() {
  return Decode(0);
}

void* uImage::LoadScaled() {
  void* pixels = Decode(1);
  if (!pixels) return nullptr;

  imlib_context_set_image(pixels);
  int w = imlib_image_get_width();
  int h = imlib_image_get_height();
  int W = mTargetWidth, H = mTargetHeight;
  if (w <= W && h <= H) return pixels;  // small images are never enlarged

  long double r = (long double)w / (long double)h;
  int nw, nh;
  if (r * H <= W) {
    nw = (int)(r * H);
    nh = H;
  } else {
    nw = W;
    nh = (int)(W / r);
  }
  // A box of a few pixels and an extreme aspect ratio would otherwise ask for an empty
  // image, which the library cannot make.
  if (nw < 1) nw = 1;
  if (nh < 1) nh = 1;
  Imlib_Image scaled = imlib_create_cropped_scaled_image(0, 0, w, h, nw, nh);
  if (!scaled) return pixels;
  imlib_free_image();
  return scaled;
}

// ---------------------------------------------------------------------------------------
// Pixels

void uImage::CreateImage(unsigned int* argb, int w, int h, int hasAlpha) {
  LibLock lock;
  Imlib_Image img = imlib_create_image_using_copied_data(w, h, argb);
  if (!img) return;
  if (mImlibImage) {
    imlib_context_set_image(mImlibImage);
    imlib_free_image();
  }
  mImlibImage = img;
  imlib_context_set_image(img);
  if (hasAlpha) imlib_image_set_has_alpha(1);
}

void uImage::GetSize(int* w, int* h) {
  LibLock lock;
  if (!mImlibImage) {
    *w = *h = 0;
    return;
  }
  imlib_context_set_image(mImlibImage);
  *w = imlib_image_get_width();
  *h = imlib_image_get_height();
}

void uImage::GetUnscaledSize(int* w, int* h) {
  *w = mUnscaledWidth;
  *h = mUnscaledHeight;
}

int uImage::GetDepth() {
  return mDepth;
}

void uImage::Scale(int w, int h) {
  LibLock lock;
  if (!mImlibImage || w < 1 || h < 1) return;
  imlib_context_set_image(mImlibImage);
  Imlib_Image scaled = imlib_create_cropped_scaled_image(0, 0, imlib_image_get_width(),
                                                         imlib_image_get_height(), w, h);
  if (!scaled) return;
  imlib_free_image();
  mImlibImage = scaled;
}

void uImage::Crop(int x, int y, int w, int h) {
  LibLock lock;
  if (!mImlibImage || w < 1 || h < 1) return;
  imlib_context_set_image(mImlibImage);
  Imlib_Image cropped = imlib_create_cropped_image(x, y, w, h);
  if (!cropped) return;
  imlib_free_image();
  mImlibImage = cropped;
}

void uImage::RotateRight() {
  Rotate(1);
}

void uImage::RotateLeft() {
  Rotate(3);
}

void uImage::Rotate(int quarterTurns) {
  if (quarterTurns < 1 || quarterTurns > 3) return;
  LibLock lock;
  if (!mImlibImage) return;
  imlib_context_set_image(mImlibImage);
  imlib_image_orientate(quarterTurns);
}

void uImage::Render(GdkWindow* window, int x, int y) {
  LibLock lock;
  if (!mImlibImage || !window || !gHaveDisplay) return;
  imlib_context_set_image(mImlibImage);
  imlib_context_set_drawable(GDK_WINDOW_XID(window));
  imlib_render_image_on_drawable(x, y);
}

void uImage::Render(GdkWindow* window, int x, int y, int width, int height) {
  LibLock lock;
  if (!mImlibImage || !window || !gHaveDisplay) return;
  imlib_context_set_image(mImlibImage);
  imlib_context_set_drawable(GDK_WINDOW_XID(window));
  imlib_render_image_on_drawable_at_size(x, y, width, height);
}

void uImage::Render(GdkWindow* window, int x, int y, float brightness) {
  LibLock lock;
  if (!mImlibImage || !window || !gHaveDisplay || !gColorModifier) return;
  imlib_context_set_image(mImlibImage);
  int w = imlib_image_get_width();
  int h = imlib_image_get_height();
  uint32_t* pixels = imlib_image_get_data();
  if (!pixels) return;
  size_t bytes = (size_t)w * (size_t)h * 4;
  unsigned char* saved = new (std::nothrow) unsigned char[bytes];
  if (!saved) {
    imlib_image_put_back_data(pixels);
    return;
  }
  memcpy(saved, pixels, bytes);

  imlib_context_set_color_modifier(gColorModifier);
  imlib_reset_color_modifier();
  imlib_modify_color_modifier_brightness(brightness);
  imlib_apply_color_modifier();
  imlib_context_set_color_modifier(nullptr);

  imlib_context_set_drawable(GDK_WINDOW_XID(window));
  imlib_render_image_on_drawable(x, y);

  // Putting the buffer back marks the image changed, so nothing the library may have
  // cached from the brightened pixels survives.
  memcpy(pixels, saved, bytes);
  delete[] saved;
  imlib_image_put_back_data(pixels);
}

// ---------------------------------------------------------------------------------------
// Codecs

int uImage::LoadTIFF(int /*scaled*/) {
  // Without the cache: a cached image would be shared by every uImage of the same file,
  // and turning one in place would turn the others. Loading immediately keeps the decode
  // on this thread instead of deferring it to the first use on the main thread.
  Imlib_Image img = imlib_load_image_immediately_without_cache(mPath);
  if (!img) return 0;
  imlib_context_set_image(img);
  mImlibImage = img;
  mUnscaledWidth = imlib_image_get_width();
  mUnscaledHeight = imlib_image_get_height();
  int depth = TIFFFileDepth(mPath);
  mDepth = depth > 0 ? depth : (imlib_image_has_alpha() ? 32 : 24);
  return 1;
}

int uImage::LoadJPEG(int scaled) {
  FILE* file = fopen(mPath, "rb");
  if (!file) return 0;

  jpeg_decompress_struct cinfo;
  uJPEGErrorMgr err;
  // Changed after the recovery point and used after a jump back to it, hence volatile.
  JSAMPLE* volatile row = nullptr;
  volatile Imlib_Image img = nullptr;

  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = uErrorJump_D;
  err.mPub.output_message = uJPEG_Nop;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    delete[] row;
    if (img) {
      imlib_context_set_image(img);
      imlib_free_image();
    }
    fclose(file);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 1000000);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);

  // Only the first non-empty APP1 marker can be the Exif block; an XMP packet before it
  // means there is none.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length == 0) continue;
    if (m->data_length >= 6 && memcmp(m->data, "Exif\0\0", 6) == 0) {
      unsigned char* copy = new unsigned char[m->data_length];
      memcpy(copy, m->data, m->data_length);
      delete[] mEXIFData;
      mEXIFData = copy;
      mEXIFLength = (int)m->data_length;
    }
    break;
  }

  mUnscaledWidth = (int)cinfo.image_width;
  mUnscaledHeight = (int)cinfo.image_height;
  mDepth = cinfo.num_components * 8;

  if (scaled) {
    int t = mTargetWidth < mTargetHeight ? mTargetWidth : mTargetHeight;
    int m = mUnscaledWidth > mUnscaledHeight ? mUnscaledWidth : mUnscaledHeight;
    int d = 1;
    for (int cand = 32; cand >= 2; cand /= 2) {
      if (m / cand >= t) {
        d = cand;
        break;
      }
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned int)d;
  }
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.dither_mode = JDITHER_NONE;

  if (cinfo.out_color_space != JCS_GRAYSCALE && cinfo.out_color_space != JCS_RGB) {
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return 0;
  }

  jpeg_calc_output_dimensions(&cinfo);
  int ow = (int)cinfo.output_width;
  int oh = (int)cinfo.output_height;
  int comps = cinfo.output_components;
  img = imlib_create_image(ow, oh);
  if (!img) {
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return 0;
  }
  imlib_context_set_image(img);
  uint32_t* pixels = imlib_image_get_data();
  row = new JSAMPLE[(size_t)ow * (size_t)comps];

  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint32_t* dst = pixels + (size_t)cinfo.output_scanline * (size_t)ow;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    const JSAMPLE* src = rows[0];
    if (comps == 1) {
      for (int x = 0; x < ow; x++) {
        uint32_t g = src[x];
        dst[x] = 0xFF000000u | g << 16 | g << 8 | g;
      }
    } else {
      for (int x = 0; x < ow; x++) {
        dst[x] = 0xFF000000u | (uint32_t)src[3 * x] << 16 | (uint32_t)src[3 * x + 1] << 8 |
                 (uint32_t)src[3 * x + 2];
      }
    }
  }
  imlib_image_put_back_data(pixels);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  delete[] row;
  fclose(file);
  mImlibImage = img;
  return 1;
}

char* uImage::SaveAsJPEG(const char* path, ProgressCallback progress, void* data, int quality) {
  {
    LibLock lock;
    if (!mImlibImage) return uCopyString("Image load failed.");
  }
  FILE* file = fopen(path, "wb");
  if (!file) return FormatError("The file \"%s\" cannot be created: '%s'.", path, errno);

  const uint32_t* pixels;
  int w, h;
  {
    LibLock lock;
    imlib_context_set_image(mImlibImage);
    pixels = imlib_image_get_data_for_reading_only();
    w = imlib_image_get_width();
    h = imlib_image_get_height();
  }

  jpeg_compress_struct cinfo;
  uJPEGErrorMgr err;
  unsigned char* volatile row = nullptr;

  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = uErrorJump_C;
  err.mPub.output_message = uJPEG_Nop;
  if (setjmp(err.mJump)) {
    jpeg_destroy_compress(&cinfo);
    fclose(file);
    delete[] row;
    return uCopyString("JPEG compressor failure");
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = (JDIMENSION)w;
  cinfo.image_height = (JDIMENSION)h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (mEXIFData) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, mEXIFData, (unsigned int)mEXIFLength);

  row = new unsigned char[(size_t)w * 3];
  for (int y = 0; y < h; y++) {
    ToRGB(pixels + (size_t)y * (size_t)w, row, w);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
    if (progress) progress(this, (float)y / (float)h, data);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  delete[] row;
  // The last buffered bytes reach the file only here: a failure is a failed save.
  if (fclose(file) != 0) return uCopyString("JPEG compressor failure");
  return nullptr;
}

char* uImage::SaveAsTIFF(const char* path, ProgressCallback progress, void* data) {
  {
    LibLock lock;
    if (!mImlibImage) return uCopyString("Image load failed.");
  }
  errno = 0;
  TIFF* tif = TIFFOpen(path, "w");
  if (!tif) return FormatError("The file \"%s\" cannot be created: '%s'.", path, errno);

  const uint32_t* pixels;
  int w, h;
  {
    LibLock lock;
    imlib_context_set_image(mImlibImage);
    pixels = imlib_image_get_data_for_reading_only();
    w = imlib_image_get_width();
    h = imlib_image_get_height();
  }

  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)h);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

  tmsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize < (tmsize_t)w * 3) lineSize = (tmsize_t)w * 3;
  unsigned char* line = new unsigned char[lineSize];
  for (int y = 0; y < h; y++) {
    ToRGB(pixels + (size_t)y * (size_t)w, line, w);
    errno = 0;
    if (TIFFWriteScanline(tif, line, (uint32_t)y, 0) < 0) {
      int e = errno;
      delete[] line;
      TIFFClose(tif);
      return FormatError("TIFF write error for file \"%s\": '%s'.", path, e);
    }
    if (progress) progress(this, (float)y / (float)h, data);
  }
  delete[] line;
  // The last strip and the directory are only written here; a full disk must not pass
  // for a saved file.
  errno = 0;
  if (!TIFFFlush(tif)) {
    int e = errno;
    TIFFClose(tif);
    return FormatError("TIFF write error for file \"%s\": '%s'.", path, e);
  }
  TIFFClose(tif);
  return nullptr;
}
