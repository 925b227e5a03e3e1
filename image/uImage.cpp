#include "image/uImage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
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

void ToRGB(const uint32_t* src, unsigned char* dst, int w) {
  for (int x = 0; x < w; x++) {
    uint32_t p = src[x];
    dst[3 * x] = (unsigned char)(p >> 16);
    dst[3 * x + 1] = (unsigned char)(p >> 8);
    dst[3 * x + 2] = (unsigned char)p;
  }
}

// ---------------------------------------------------------------------------------------
// Decoding into private buffers. Nothing here calls the image library or takes its lock.

// A header claiming more is refused rather than allocated.
const long long kMaxPixels = 250LL * 1000 * 1000;
// Pixels per byte of file beyond which a claimed size cannot be honest: a Huffman-coded
// JPEG spends at least a bit on each 8 x 8 block (512 pixels a byte); arithmetic coding
// may do better, hence the margin. TIFF compression of flat areas goes much further.
const long long kMaxJPEGPixelsPerByte = 4096;
const long long kMaxTIFFPixelsPerByte = 65536;
const char kTooLarge[] = "image too large";

bool Implausible(long long w, long long h, long long fileBytes, long long perByte) {
  return w * h > kMaxPixels || w * h > fileBytes * perByte;
}

// Pixels as the image library keeps them: 32-bit ARGB, malloc'd, so that the library can
// take the buffer over.
struct Decoded {
  uint32_t* mPixels = nullptr;
  int mWidth = 0;
  int mHeight = 0;
  int mHasAlpha = 0;
  int mFileWidth = 0;
  int mFileHeight = 0;
  int mDepth = 0;
  unsigned char* mExif = nullptr;
  int mExifLength = 0;
  const char* mReason = nullptr;

  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() {
    free(mPixels);
    delete[] mExif;
  }
  void TakePixels(Decoded* from) {
    free(mPixels);
    mPixels = from->mPixels;
    mWidth = from->mWidth;
    mHeight = from->mHeight;
    mHasAlpha = from->mHasAlpha;
    from->mPixels = nullptr;
  }
};

uint32_t* AllocPixels(long long w, long long h) {
  if (w < 1 || h < 1 || w * h > kMaxPixels) return nullptr;
  return (uint32_t*)malloc((size_t)(w * h) * 4);
}

// The size of a w x h image fitted into a W x H box, never enlarged.
void FitSize(int w, int h, int W, int H, int* fw, int* fh) {
  if (w <= W && h <= H) {
    *fw = w;
    *fh = h;
    return;
  }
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
  // image.
  *fw = nw < 1 ? 1 : nw;
  *fh = nh < 1 ? 1 : nh;
}

// The largest DCT reduction (8, 4, 2 or 1) whose decoded size still covers fw x fh.
int CoveringDenominator(int w, int h, int fw, int fh) {
  for (int d = 8; d >= 2; d /= 2)
    if ((w + d - 1) / d >= fw && (h + d - 1) / d >= fh) return d;
  return 1;
}

// Area-averaging reduction: each target pixel is the mean of the source area it covers,
// which is what a scaled-down full decode looks like. Spans are in 1/256 pixel units.
uint32_t* Reduce(const uint32_t* src, int sw, int sh, int dw, int dh) {
  uint32_t* dst = AllocPixels(dw, dh);
  if (!dst) return nullptr;
  // 64 bits throughout: a hostile TIFF may be millions of pixels wide.
  std::vector<int64_t> xs(dw + 1), ys(dh + 1);
  for (int x = 0; x <= dw; x++) xs[x] = (int64_t)x * sw * 256 / dw;
  for (int y = 0; y <= dh; y++) ys[y] = (int64_t)y * sh * 256 / dh;
  // One source row reduced across: channel sums weighted by the overlap.
  std::vector<uint64_t> row((size_t)dw * 4);
  std::vector<uint64_t> acc((size_t)dw * 4);
  for (int y = 0; y < dh; y++) {
    std::fill(acc.begin(), acc.end(), 0);
    int64_t y0 = ys[y], y1 = ys[y + 1];
    for (int64_t sy = y0 >> 8; sy < sh && (sy << 8) < y1; sy++) {
      int64_t wy = std::min(y1, (sy + 1) << 8) - std::max(y0, sy << 8);
      if (wy <= 0) continue;
      const uint32_t* line = src + (size_t)sy * sw;
      for (int x = 0; x < dw; x++) {
        int64_t x0 = xs[x], x1 = xs[x + 1];
        uint64_t a = 0, r = 0, g = 0, b = 0;
        for (int64_t sx = x0 >> 8; sx < sw && (sx << 8) < x1; sx++) {
          uint64_t wx = (uint64_t)(std::min(x1, (sx + 1) << 8) - std::max(x0, sx << 8));
          uint32_t p = line[sx];
          a += wx * (p >> 24);
          r += wx * ((p >> 16) & 0xFF);
          g += wx * ((p >> 8) & 0xFF);
          b += wx * (p & 0xFF);
        }
        uint64_t* o = &row[(size_t)x * 4];
        o[0] = a;
        o[1] = r;
        o[2] = g;
        o[3] = b;
      }
      for (size_t i = 0; i < acc.size(); i++) acc[i] += row[i] * (uint64_t)wy;
    }
    uint32_t* out = dst + (size_t)y * dw;
    uint64_t height = (uint64_t)(y1 - y0);
    for (int x = 0; x < dw; x++) {
      uint64_t area = height * (uint64_t)(xs[x + 1] - xs[x]);
      const uint64_t* o = &acc[(size_t)x * 4];
      uint32_t c[4];
      for (int k = 0; k < 4; k++) {
        uint64_t v = area ? (o[k] + area / 2) / area : 0;
        c[k] = v > 255 ? 255u : (uint32_t)v;
      }
      out[x] = c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
    }
  }
  return dst;
}

// The whole file in memory: libjpeg reads from it, and the scan filter below works on it.
unsigned char* ReadWholeFile(const char* path, size_t* length) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char* data = nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size < ((off_t)1 << 31)) {
    data = new (std::nothrow) unsigned char[st.st_size];
    if (data) {
      size_t got = fread(data, 1, (size_t)st.st_size, f);
      if (got == 0) {
        delete[] data;
        data = nullptr;
      }
      *length = got;
    }
  }
  fclose(f);
  return data;
}

// A progressive JPEG without its AC scans. At 1/8 scale libjpeg uses only the DC
// coefficient of each block, so the picture is the same while most of the entropy
// decoding, where the time goes, is skipped. Returns false for anything it does not
// understand; the caller then decodes the file as it is.
bool DCScansOnly(const unsigned char* d, size_t n, std::vector<unsigned char>* out) {
  out->clear();
  out->reserve(n / 4);
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  out->insert(out->end(), d, d + 2);
  size_t i = 2;
  bool dc = false;
  while (i + 1 < n) {
    if (d[i] != 0xFF) return false;
    unsigned char m = d[i + 1];
    if (m == 0xFF) {  // fill byte
      i++;
      continue;
    }
    if (m == 0xD9) {
      out->insert(out->end(), d + i, d + i + 2);
      return dc;
    }
    if (i + 4 > n) return false;
    size_t len = (size_t)d[i + 2] << 8 | d[i + 3];
    size_t end = i + 2 + len;
    if (len < 2 || end > n) return false;
    if (m != 0xDA) {
      out->insert(out->end(), d + i, d + end);
      i = end;
      continue;
    }
    size_t ns = d[i + 4];
    if (5 + 2 * ns >= len + 2) return false;
    bool keep = d[i + 5 + 2 * ns] == 0;  // Ss = 0: a DC scan
    // The entropy-coded data runs to the next marker that is not a stuffed zero or a
    // restart marker.
    size_t j = end;
    while (j + 1 < n) {
      const unsigned char* ff = (const unsigned char*)memchr(d + j, 0xFF, n - j - 1);
      if (!ff) {
        j = n;
        break;
      }
      j = (size_t)(ff - d);
      unsigned char next = d[j + 1];
      if (next != 0 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
      j++;
    }
    if (j + 1 >= n) j = n;
    if (keep) {
      out->insert(out->end(), d + i, d + j);
      dc = true;
    }
    i = j;
  }
  // Cut short: libjpeg ends the data itself, as for any truncated file.
  return dc;
}

// The camera's thumbnail in an Exif block ("Exif\0\0" + TIFF structure): the JPEG that
// IFD1's JPEGInterchangeFormat and JPEGInterchangeFormatLength point at.
bool EmbeddedThumbnail(const unsigned char* exif, int length, const unsigned char** jpeg,
                       size_t* jpegLength) {
  if (!exif || length < 6 + 8) return false;
  const unsigned char* t = exif + 6;
  size_t n = (size_t)length - 6;
  bool big;
  if (t[0] == 'I' && t[1] == 'I')
    big = false;
  else if (t[0] == 'M' && t[1] == 'M')
    big = true;
  else
    return false;
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (uint32_t)t[at] << 8 | t[at + 1] : (uint32_t)t[at + 1] << 8 | t[at];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? (uint32_t)t[at] << 24 | (uint32_t)t[at + 1] << 16 | (uint32_t)t[at + 2] << 8 |
                     t[at + 3]
               : (uint32_t)t[at + 3] << 24 | (uint32_t)t[at + 2] << 16 | (uint32_t)t[at + 1] << 8 |
                     t[at];
  };
  if (u16(2) != 42) return false;
  uint64_t ifd0 = u32(4);
  if (ifd0 + 2 > n) return false;
  uint64_t next = ifd0 + 2 + 12 * (uint64_t)u16(ifd0);
  if (next + 4 > n) return false;
  uint64_t ifd1 = u32(next);
  if (ifd1 == 0 || ifd1 + 2 > n) return false;
  uint64_t count = u16(ifd1);
  uint64_t offset = 0, size = 0;
  for (uint64_t k = 0; k < count; k++) {
    uint64_t e = ifd1 + 2 + 12 * k;
    if (e + 12 > n) return false;
    uint32_t tag = u16(e), type = u16(e + 2);
    uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 0x0201) offset = value;
    if (tag == 0x0202) size = value;
  }
  if (offset == 0 || size < 4 || offset + size > n) return false;
  if (t[offset] != 0xFF || t[offset + 1] != 0xD8) return false;
  *jpeg = t + offset;
  *jpegLength = (size_t)size;
  return true;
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

// What the header of a JPEG in memory says.
struct JPEGHeader {
  int mWidth = 0;
  int mHeight = 0;
  int mComponents = 0;
  int mProgressive = 0;
  int mColourOK = 0;
};

// Reads the header; with `exif`, keeps the Exif block (the first non-empty APP1 marker,
// when it is one).
bool ReadJPEGHeader(const unsigned char* data, size_t length, JPEGHeader* h, Decoded* exif) {
  jpeg_decompress_struct cinfo;
  uJPEGErrorMgr err;
  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = uErrorJump_D;
  err.mPub.output_message = uJPEG_Nop;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (exif) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 1000000);
  jpeg_mem_src(&cinfo, data, (unsigned long)length);
  jpeg_read_header(&cinfo, TRUE);
  // Only the first non-empty APP1 marker can be the Exif block; an XMP packet before it
  // means there is none.
  for (jpeg_saved_marker_ptr m = exif ? cinfo.marker_list : nullptr; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length == 0) continue;
    if (m->data_length >= 6 && memcmp(m->data, "Exif\0\0", 6) == 0) {
      exif->mExif = new unsigned char[m->data_length];
      memcpy(exif->mExif, m->data, m->data_length);
      exif->mExifLength = (int)m->data_length;
    }
    break;
  }
  h->mWidth = (int)cinfo.image_width;
  h->mHeight = (int)cinfo.image_height;
  h->mComponents = cinfo.num_components;
  h->mProgressive = cinfo.progressive_mode ? 1 : 0;
  h->mColourOK = cinfo.out_color_space == JCS_GRAYSCALE || cinfo.out_color_space == JCS_RGB;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Decodes a JPEG in memory at 1/denominator into out->mPixels.
bool DecodeJPEGData(const unsigned char* data, size_t length, int denominator, Decoded* out) {
  jpeg_decompress_struct cinfo;
  uJPEGErrorMgr err;
  // Changed after the recovery point and used after a jump back to it, hence volatile.
  JSAMPLE* volatile row = nullptr;
  uint32_t* volatile pixels = nullptr;

  cinfo.err = jpeg_std_error(&err.mPub);
  err.mPub.error_exit = uErrorJump_D;
  err.mPub.output_message = uJPEG_Nop;
  if (setjmp(err.mJump)) {
    jpeg_destroy_decompress(&cinfo);
    delete[] row;
    free(pixels);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)length);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = (unsigned int)denominator;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.dither_mode = JDITHER_NONE;
  // Smoothing guesses the AC coefficients of a progressive file still missing some; the
  // reduced decode has left them out on purpose and would not use them.
  cinfo.do_block_smoothing = FALSE;
  if (cinfo.out_color_space != JCS_GRAYSCALE && cinfo.out_color_space != JCS_RGB) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
#if defined(JCS_ALPHA_EXTENSIONS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Straight into the library's pixel layout: A R G B from the high byte down is B G R A
  // in memory, and libjpeg-turbo fills the alpha byte with 0xFF.
  bool direct = cinfo.out_color_space == JCS_RGB;
  if (direct) cinfo.out_color_space = JCS_EXT_BGRA;
#else
  bool direct = false;
#endif
  jpeg_calc_output_dimensions(&cinfo);
  int ow = (int)cinfo.output_width;
  int oh = (int)cinfo.output_height;
  int comps = cinfo.output_components;
  pixels = AllocPixels(ow, oh);
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  while (direct && cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {(JSAMPROW)(pixels + (size_t)cinfo.output_scanline * (size_t)ow)};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
  }
  if (!direct) row = new JSAMPLE[(size_t)ow * (size_t)comps];
  while (!direct && cinfo.output_scanline < cinfo.output_height) {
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
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  delete[] row;
  free(out->mPixels);
  out->mPixels = pixels;
  out->mWidth = ow;
  out->mHeight = oh;
  out->mHasAlpha = 0;
  return true;
}

// The JPEG decoder. With a box (boxW, boxH > 0) the picture comes at the largest DCT
// reduction covering its fitted size, from the camera's thumbnail when `allowThumbnail`
// and that one is large enough and of the same shape, and without the AC scans of a
// progressive file when the reduction is 1/8.
bool DecodeJPEGFile(const char* path, int boxW, int boxH, int allowThumbnail, Decoded* out) {
  size_t length = 0;
  unsigned char* data = ReadWholeFile(path, &length);
  if (!data) return false;
  std::unique_ptr<unsigned char[]> owner(data);
  JPEGHeader h;
  if (!ReadJPEGHeader(data, length, &h, out)) return false;
  out->mFileWidth = h.mWidth;
  out->mFileHeight = h.mHeight;
  out->mDepth = h.mComponents * 8;
  if (h.mWidth < 1 || h.mHeight < 1) return false;
  if (Implausible(h.mWidth, h.mHeight, (long long)length, kMaxJPEGPixelsPerByte)) {
    out->mReason = kTooLarge;
    return false;
  }
  if (!h.mColourOK) return false;
  int denominator = 1;
  if (boxW > 0 && boxH > 0) {
    int fw, fh;
    FitSize(h.mWidth, h.mHeight, boxW, boxH, &fw, &fh);
    const unsigned char* thumb;
    size_t thumbLength;
    JPEGHeader th;
    if (allowThumbnail && EmbeddedThumbnail(out->mExif, out->mExifLength, &thumb, &thumbLength) &&
        ReadJPEGHeader(thumb, thumbLength, &th, nullptr) && th.mColourOK && th.mWidth >= fw &&
        th.mHeight >= fh && th.mHeight > 0 &&
        fabs(((double)th.mWidth / th.mHeight) / ((double)h.mWidth / h.mHeight) - 1) <= 0.01) {
      Decoded t;
      if (DecodeJPEGData(thumb, thumbLength, CoveringDenominator(th.mWidth, th.mHeight, fw, fh),
                         &t)) {
        out->TakePixels(&t);
        return true;
      }
    }
    denominator = CoveringDenominator(h.mWidth, h.mHeight, fw, fh);
    if (denominator == 8 && h.mProgressive) {
      std::vector<unsigned char> dc;
      if (DCScansOnly(data, length, &dc) && DecodeJPEGData(dc.data(), dc.size(), 8, out))
        return true;
    }
  }
  return DecodeJPEGData(data, length, denominator, out);
}

// libtiff's complaints about a file that is not a TIFF after all are kept off the console.
int SilentTIFFHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

TIFF* OpenTIFF(const char* path) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, SilentTIFFHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, SilentTIFFHandler, nullptr);
  TIFF* tif = TIFFOpenExt(path, "r", opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

// The TIFF decoder: libtiff checks the claimed size before anything is allocated and
// reads the whole image as 8-bit RGBA.
bool DecodeTIFFFile(const char* path, Decoded* out) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  TIFF* tif = OpenTIFF(path);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, samples = 0, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  // Both fields come from the file: a hostile one could overflow int when multiplied.
  long long depth = (long long)bits * (long long)samples;
  out->mDepth = depth > 4096 ? 4096 : (int)depth;
  if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    TIFFClose(tif);
    return false;
  }
  out->mFileWidth = (int)w;
  out->mFileHeight = (int)h;
  if (Implausible(w, h, (long long)st.st_size, kMaxTIFFPixelsPerByte)) {
    out->mReason = kTooLarge;
    TIFFClose(tif);
    return false;
  }
  uint32_t* pixels = AllocPixels(w, h);
  if (!pixels || !TIFFReadRGBAImageOriented(tif, w, h, pixels, ORIENTATION_TOPLEFT, 0)) {
    free(pixels);
    TIFFClose(tif);
    return false;
  }
  TIFFClose(tif);
  // libtiff packs A B G R from the high byte down; the library wants A R G B.
  size_t n = (size_t)w * h;
  for (size_t i = 0; i < n; i++) {
    uint32_t p = pixels[i];
    uint32_t a = extra ? p >> 24 : 0xFF;
    pixels[i] = a << 24 | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
  }
  out->mPixels = pixels;
  out->mWidth = (int)w;
  out->mHeight = (int)h;
  out->mHasAlpha = extra ? 1 : 0;
  return true;
}

// The library frees pixels it was given through this; it allocates its own otherwise.
void* FreePixels(void* data, size_t) {
  free(data);
  return nullptr;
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

void uImage::Initialize(GdkWindow* window, int workers) {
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
  gLoader = new uBackgroundImageLoader(workers);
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
      mAllowEmbeddedThumbnail(0),
      mKeepCoveringSize(0),
      mFailureReason(nullptr),
      mTurns(0),
      mDecodeFailed(0),
      mDecodeReason(nullptr),
      mLoadSerial(0),
      mResultSerial(0),
      mDeliveredSerial(0) {}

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
  mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void uImage::Release() {
  // The last reference must see every write made through the others.
  if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---------------------------------------------------------------------------------------
// Loading

void uImage::BatchLoad(GList* images, uBackgroundImageLoader::Priority p) {
  if (gLoader) gLoader->LoadImages(images, p);
}

void uImage::BeginSoonerBatch() {
  if (gLoader) gLoader->BeginSoonerBatch();
}

void uImage::EndSoonerBatch() {
  if (gLoader) gLoader->EndSoonerBatch();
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
  mFailureReason = nullptr;
  LibLock lock;
  mPath = copy;
  mTargetWidth = width;
  mTargetHeight = height;
  mDecodeFailed = 0;
  mDecodeReason = nullptr;
  mLoadSerial++;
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
  char* path;
  int boxW, boxH, allowThumbnail, keepCovering;
  unsigned int serial;
  {
    LibLock lock;
    if (mImlibImage) {
      mDecodeFailed = 0;
      mDecodeReason = nullptr;
      mResultSerial = mLoadSerial;
      return;
    }
    if (!mPath) return;
    path = uCopyString(mPath);
    boxW = mTargetWidth;
    boxH = mTargetHeight;
    allowThumbnail = mAllowEmbeddedThumbnail;
    keepCovering = mKeepCoveringSize;
    serial = mLoadSerial;
  }
  // From here until Publish nothing holds the lock: the main thread draws and queries
  // while this thread decodes.
  Decoded d;
  int ok = 0;
  if (path && IsImage(path, 1)) {
    const ImageTypeEntry* row = RowForPath(path);
    int scaled = boxW != -1 && boxH != -1;
    if (row && row->mType == kTypeJPG)
      ok = DecodeJPEGFile(path, scaled ? boxW : 0, scaled ? boxH : 0, allowThumbnail, &d);
    else if (row && row->mType == kTypeTIFF)
      ok = DecodeTIFFFile(path, &d);
    if (ok && scaled) {
      int fw, fh;
      FitSize(d.mWidth, d.mHeight, boxW, boxH, &fw, &fh);
      // A TIFF is read whole, so it is always brought down to the box.
      bool covering = keepCovering && d.mFileWidth != d.mWidth && row->mType == kTypeJPG;
      if (!covering && (fw != d.mWidth || fh != d.mHeight)) {
        uint32_t* reduced = Reduce(d.mPixels, d.mWidth, d.mHeight, fw, fh);
        if (reduced) {
          free(d.mPixels);
          d.mPixels = reduced;
          d.mWidth = fw;
          d.mHeight = fh;
        }
      }
    }
  }
  delete[] path;

  {
    // The file's facts are the decode's alone to write until the completion is delivered.
    LibLock lock;
    if (serial != mLoadSerial || !mPath) return;
    if (d.mFileWidth > 0) {
      mUnscaledWidth = d.mFileWidth;
      mUnscaledHeight = d.mFileHeight;
    }
    if (d.mDepth > 0) mDepth = d.mDepth;
    if (d.mExif) {
      delete[] mEXIFData;
      mEXIFData = d.mExif;
      mEXIFLength = d.mExifLength;
      d.mExif = nullptr;
    }
  }
  Publish(serial, ok, d.mPixels, d.mWidth, d.mHeight, d.mHasAlpha, d.mReason);
  d.mPixels = nullptr;
}

void uImage::Publish(unsigned int serial, int ok, uint32_t* argb, int w, int h, int hasAlpha,
                     const char* reason) {
  LibLock lock;
  // A load cancelled or replaced while the decode ran: its pixels belong to nobody.
  if (serial != mLoadSerial || !mPath || mImlibImage) {
    free(argb);
    return;
  }
  Imlib_Image img = nullptr;
  if (ok && argb && w > 0 && h > 0) {
    img = imlib_create_image_using_data_and_memory_function(w, h, argb, FreePixels);
    if (img) {
      imlib_context_set_image(img);
      if (hasAlpha) imlib_image_set_has_alpha(1);
    }
  }
  if (!img) free(argb);
  mImlibImage = img;
  mTurns = 0;
  mDecodeFailed = img ? 0 : 1;
  mDecodeReason = img ? nullptr : reason;
  mResultSerial = serial;
}

void uImage::LoadComplete() {
  int stale, failed;
  const char* reason;
  {
    LibLock lock;
    // The completion of a decode whose load was cancelled and then started again: the
    // new load's own completion follows, or has come already.
    stale = mPath && (mResultSerial != mLoadSerial || mResultSerial == mDeliveredSerial);
    mDeliveredSerial = mResultSerial;
    failed = mDecodeFailed;
    reason = mDecodeReason;
  }
  if (stale) return;
  mFlags &= (unsigned char)~kLoadPending;
  if (failed)
    mFlags |= kLoadFailed;
  else
    mFlags &= (unsigned char)~kLoadFailed;
  mFailureReason = failed ? reason : nullptr;
  if (mLoadCB) mLoadCB(this, mFlags & kLoadFailed, mLoadData);
}

void uImage::Rename(const char* path) {
  if (!path) return;
  char* copy = uCopyString(path);
  LibLock lock;
  delete[] mPath;
  mPath = copy;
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
  mTurns = 0;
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

void uImage::GetFullSize(int* w, int* h) {
  if (mUnscaledWidth <= 0 || mUnscaledHeight <= 0) {
    GetSize(w, h);
    return;
  }
  int odd;
  {
    LibLock lock;
    odd = mTurns & 1;
  }
  *w = odd ? mUnscaledHeight : mUnscaledWidth;
  *h = odd ? mUnscaledWidth : mUnscaledHeight;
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
  mTurns = (mTurns + quarterTurns) & 3;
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

int uImage::LoadJPEG(int scaled) {
  char* path;
  unsigned int serial;
  int boxW, boxH;
  {
    LibLock lock;
    if (!mPath) return 0;
    path = uCopyString(mPath);
    serial = mLoadSerial;
    boxW = mTargetWidth;
    boxH = mTargetHeight;
  }
  Decoded d;
  int ok = path && DecodeJPEGFile(path, scaled ? boxW : 0, scaled ? boxH : 0, 0, &d);
  delete[] path;
  if (d.mFileWidth > 0) {
    mUnscaledWidth = d.mFileWidth;
    mUnscaledHeight = d.mFileHeight;
    mDepth = d.mDepth;
  }
  if (d.mExif) {
    delete[] mEXIFData;
    mEXIFData = d.mExif;
    mEXIFLength = d.mExifLength;
    d.mExif = nullptr;
  }
  Publish(serial, ok, d.mPixels, d.mWidth, d.mHeight, 0, d.mReason);
  d.mPixels = nullptr;
  return ok && mImlibImage ? 1 : 0;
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
