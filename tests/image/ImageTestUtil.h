#ifndef SENDRIFT_TESTS_IMAGE_IMAGETESTUTIL_H
#define SENDRIFT_TESTS_IMAGE_IMAGETESTUTIL_H

// Hand-made Exif blocks and JPEG marker surgery for the image tests and the fuzz corpus.

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

// Builds "Exif\0\0" + a TIFF header + IFD0 (+ an Exif sub-directory) + the out-of-line
// values, in either byte order. Values are given as numbers and written in the block's
// order; whatever does not fit in 4 bytes goes after the directories.
class ExifBuilder {
 public:
  explicit ExifBuilder(bool bigEndian) : mBig(bigEndian) {}

  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string bytes;  // element bytes in block order; empty with `raw`
    bool raw;           // use `valueField` as is
    uint32_t valueField;
  };

  std::string U16(uint16_t v) const {
    char b[2];
    if (mBig) {
      b[0] = (char)(v >> 8), b[1] = (char)v;
    } else {
      b[0] = (char)v, b[1] = (char)(v >> 8);
    }
    return std::string(b, 2);
  }
  std::string U32(uint32_t v) const {
    char b[4];
    for (int i = 0; i < 4; i++) b[i] = (char)(v >> (mBig ? 8 * (3 - i) : 8 * i));
    return std::string(b, 4);
  }

  // To IFD0 (sub = false) or the Exif sub-directory (sub = true).
  void Ascii(uint16_t tag, const std::string& text, bool sub = false) {
    Add(sub, {tag, 2, (uint32_t)text.size() + 1, text + std::string(1, '\0'), false, 0});
  }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& v, bool sub = false, uint16_t type = 3) {
    std::string b;
    for (uint16_t s : v) b += U16(s);
    Add(sub, {tag, type, (uint32_t)v.size(), b, false, 0});
  }
  // LONG (4), SLONG (9), or the rationals (5, 10) with numerator/denominator pairs.
  void Longs(uint16_t tag, uint16_t type, const std::vector<uint32_t>& v, bool sub = false) {
    std::string b;
    for (uint32_t l : v) b += U32(l);
    uint32_t count = (type == 5 || type == 10) ? (uint32_t)v.size() / 2 : (uint32_t)v.size();
    Add(sub, {tag, type, count, b, false, 0});
  }
  void Bytes(uint16_t tag, uint16_t type, const std::string& b, bool sub = false) {
    Add(sub, {tag, type, (uint32_t)b.size(), b, false, 0});
  }
  // An entry whose count and value field are taken as they are (offsets, bad types).
  void Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField, bool sub = false) {
    Add(sub, {tag, type, count, std::string(), true, valueField});
  }
  // Puts the Exif sub-directory pointer into IFD0 at this position.
  void WithSubDirectory() {
    mHasSub = true;
    mIfd0.push_back({0x8769, 4, 1, std::string(), true, kSubPlaceholder});
  }

  std::string Build() const {
    uint32_t ifd0 = 8;
    uint32_t ifd0Size = 2 + 12 * (uint32_t)mIfd0.size() + 4;
    uint32_t sub = ifd0 + ifd0Size;
    uint32_t subSize = mHasSub ? 2 + 12 * (uint32_t)mSub.size() + 4 : 0;
    uint32_t dataAt = sub + subSize;
    std::string data;
    std::string out = mBig ? "MM" : "II";
    out += U16(42) + U32(ifd0);
    std::vector<Entry> first = mIfd0;
    for (Entry& e : first)
      if (e.raw && e.valueField == kSubPlaceholder) e.valueField = sub;
    out += Directory(first, dataAt, &data);
    if (mHasSub) out += Directory(mSub, dataAt, &data);
    return std::string("Exif\0\0", 6) + out + data;
  }

 private:
  void Add(bool sub, const Entry& e) { (sub ? mSub : mIfd0).push_back(e); }

  std::string Directory(const std::vector<Entry>& entries, uint32_t dataAt,
                        std::string* data) const {
    std::string out = U16((uint16_t)entries.size());
    for (const Entry& e : entries) {
      out += U16(e.tag) + U16(e.type) + U32(e.count);
      if (e.raw) {
        out += U32(e.valueField);
      } else if (e.bytes.size() <= 4) {
        out += e.bytes + std::string(4 - e.bytes.size(), '\0');
      } else {
        out += U32(dataAt + (uint32_t)data->size());
        *data += e.bytes;
      }
    }
    return out + U32(0);
  }

  static const uint32_t kSubPlaceholder = 0xFEEDF00Du;
  bool mBig;
  bool mHasSub = false;
  std::vector<Entry> mIfd0;
  std::vector<Entry> mSub;
};

// A marker segment: FF, marker, big-endian length (payload + 2), payload.
inline std::string Segment(unsigned char marker, const std::string& payload) {
  std::string s;
  s += (char)0xFF;
  s += (char)marker;
  size_t len = payload.size() + 2;
  s += (char)(len >> 8);
  s += (char)(len & 0xFF);
  return s + payload;
}

// Inserts segments right after the SOI marker of a JPEG file.
inline std::string InsertAfterSOI(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// Removes every segment with the given marker that comes before the scan data.
inline std::string DropSegments(const std::string& jpeg, unsigned char marker) {
  std::string out = jpeg.substr(0, 2);
  size_t i = 2;
  while (i + 4 <= jpeg.size() && (unsigned char)jpeg[i] == 0xFF) {
    unsigned char m = (unsigned char)jpeg[i + 1];
    size_t len = ((unsigned char)jpeg[i + 2] << 8) | (unsigned char)jpeg[i + 3];
    if (m != marker) out += jpeg.substr(i, len + 2);
    i += len + 2;
    if (m == 0xDA) break;  // start of scan: the rest is entropy-coded data
  }
  return out + jpeg.substr(i);
}

// The scans of a JPEG: for each, the offset of its entropy-coded data, its length, and
// the spectral start Ss (0 for a DC scan).
struct Scan {
  size_t data;
  size_t length;
  int ss;
};
inline std::vector<Scan> Scans(const std::string& jpeg) {
  std::vector<Scan> scans;
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if ((unsigned char)jpeg[i] != 0xFF) return scans;
    unsigned char m = (unsigned char)jpeg[i + 1];
    if (m == 0xD9) break;
    size_t len = ((unsigned char)jpeg[i + 2] << 8) | (unsigned char)jpeg[i + 3];
    size_t end = i + 2 + len;
    if (m != 0xDA) {
      i = end;
      continue;
    }
    int ns = (unsigned char)jpeg[i + 4];
    int ss = (unsigned char)jpeg[i + 5 + 2 * ns];
    size_t j = end;
    while (j + 1 < jpeg.size()) {
      unsigned char a = (unsigned char)jpeg[j], b = (unsigned char)jpeg[j + 1];
      if (a == 0xFF && b != 0 && !(b >= 0xD0 && b <= 0xD7)) break;
      j++;
    }
    scans.push_back({end, j - end, ss});
    i = j;
  }
  return scans;
}

// Replaces the height and width in the frame header (SOF0..SOF2).
inline std::string WithFrameSize(std::string jpeg, int w, int h) {
  size_t i = 2;
  while (i + 9 <= jpeg.size() && (unsigned char)jpeg[i] == 0xFF) {
    unsigned char m = (unsigned char)jpeg[i + 1];
    size_t len = ((unsigned char)jpeg[i + 2] << 8) | (unsigned char)jpeg[i + 3];
    if (m >= 0xC0 && m <= 0xC2) {
      jpeg[i + 5] = (char)(h >> 8);
      jpeg[i + 6] = (char)h;
      jpeg[i + 7] = (char)(w >> 8);
      jpeg[i + 8] = (char)w;
      break;
    }
    i += len + 2;
  }
  return jpeg;
}

// An Exif block with an empty IFD0 and an IFD1 pointing at `thumbnail` (a JPEG file),
// as cameras write their preview.
inline std::string ExifWithThumbnail(const std::string& thumbnail) {
  auto u16 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  std::string t = "II" + u16(42) + u32(8);
  t += u16(0) + u32(14);  // IFD0: no entries; IFD1 follows at 14
  uint32_t data = 14 + 2 + 3 * 12 + 4;
  t += u16(3);
  t += u16(0x0103) + u16(3) + u32(1) + u32(6);  // compression: JPEG
  t += u16(0x0201) + u16(4) + u32(1) + u32(data);
  t += u16(0x0202) + u16(4) + u32(1) + u32((uint32_t)thumbnail.size());
  t += u32(0);
  return std::string("Exif\0\0", 6) + t + thumbnail;
}

// A little-endian, uncompressed 8-bit RGB TIFF claiming w x h, whose one strip holds
// `stripBytes` bytes of grey.
inline std::string HandMadeTIFF(uint32_t w, uint32_t h, uint32_t stripBytes) {
  auto u16 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  const int n = 9;
  uint32_t bpsAt = 8 + 2 + n * 12 + 4;
  uint32_t stripAt = bpsAt + 6;
  std::string t = "II" + u16(42) + u32(8) + u16(n);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    t += u16(tag) + u16(type) + u32(count) +
         (type == 3 && count == 1 ? u16(value) + u16(0) : u32(value));
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 3, bpsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, stripAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, h);
  entry(279, 4, 1, stripBytes);
  t += u32(0);
  t += u16(8) + u16(8) + u16(8);
  return t + std::string(stripBytes, (char)0x80);
}

// Runs the default main context until `done()` or `timeoutMs`; the loader delivers its
// completions through it. Needs no display.
template <typename F>
bool PumpMain(F done, int timeoutMs = 10000) {
  gint64 end = g_get_monotonic_time() + (gint64)timeoutMs * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace imagetest

#endif
