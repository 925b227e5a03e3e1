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
