#ifndef SENDRIFT_BENCH_LOADWATCH_H
#define SENDRIFT_BENCH_LOADWATCH_H

// Shared by the tray and browse benchmarks: a folder of generated photos, and a watch on a
// photo tray while its thumbnails load. The watch is a 5 ms main-loop timer: the longest
// time between two of its runs is the longest the window could not repaint or react, and
// it notes when every cell of the first screenful has its thumbnail and has been painted.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"

namespace bench {

inline int Shell(const std::string& command) {
  int status = system(command.c_str());
  return status == 0 ? 0 : -1;
}

inline std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

struct Size {
  int width, height;
};

// Parses "1600x1200,4000x3000"; empty on a malformed list.
inline std::vector<Size> ParseSizes(const char* text) {
  std::vector<Size> sizes;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    long w = strtol(p, &end, 10);
    if (end == p || *end != 'x') return {};
    p = end + 1;
    long h = strtol(p, &end, 10);
    if (end == p || w < 1 || h < 1 || w > 20000 || h > 20000) return {};
    sizes.push_back({(int)w, (int)h});
    p = end;
    if (*p == ',')
      p++;
    else if (*p)
      return {};
  }
  return sizes;
}

// Gives the JPEG at `path` an Exif block holding a 160-pixel thumbnail of itself, as a
// camera writes one, so that the tray can show the photo without decoding it.
inline bool AddCameraThumbnail(const std::string& path) {
  std::string thumbPath = path + ".thumb.jpg";
  if (Shell("convert " + Quote(path) + " -thumbnail 160x160 -strip -quality 80 " +
            Quote(thumbPath)) != 0)
    return false;
  auto slurp = [](const std::string& name, std::string* out) {
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
  };
  std::string photo, thumb;
  bool ok = slurp(path, &photo) && slurp(thumbPath, &thumb);
  remove(thumbPath.c_str());
  if (!ok || photo.size() < 4 || (unsigned char)photo[0] != 0xFF ||
      (unsigned char)photo[1] != 0xD8 || thumb.size() > 60000)
    return false;
  // Big-endian TIFF structure: IFD0 with one entry (Orientation 1), then IFD1 pointing at
  // the thumbnail, which follows the directories.
  std::string tiff;
  auto u16 = [&](unsigned v) { tiff += (char)(v >> 8), tiff += (char)v; };
  auto u32 = [&](unsigned v) { u16(v >> 16), u16(v & 0xFFFF); };
  const unsigned ifd1 = 8 + 2 + 12 + 4, data = ifd1 + 2 + 2 * 12 + 4;
  tiff += "MM";
  u16(42), u32(8);
  u16(1), u16(0x0112), u16(3), u32(1), u16(1), u16(0), u32(ifd1);
  u16(2), u16(0x0201), u16(4), u32(1), u32(data), u16(0x0202), u16(4), u32(1),
      u32((unsigned)thumb.size()), u32(0);
  tiff += thumb;
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  segment += (char)((app1.size() + 2) >> 8);
  segment += (char)((app1.size() + 2) & 0xFF);
  segment += app1;
  // After a JFIF APP0, which readers expect first.
  size_t at = 2;
  if ((unsigned char)photo[2] == 0xFF && (unsigned char)photo[3] == 0xE0 && photo.size() > 6)
    at = 4 + ((unsigned char)photo[4] << 8 | (unsigned char)photo[5]);
  photo.insert(at, segment);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool written = fwrite(photo.data(), 1, photo.size(), f) == photo.size();
  return fclose(f) == 0 && written;
}

// `count` JPEGs photo00000.jpg ... in `dir`, their sizes taking turns from `sizes`. A few
// distinct pictures are made with ImageMagick and copied under the other names: decoding
// costs the same for each copy.
inline bool MakeFolder(const std::string& dir, int count, const std::vector<Size>& sizes,
                       bool cameraThumbnails = true) {
  const char* looks[] = {"plasma:fractal", "gradient:skyblue-navy", "radial-gradient:white-purple",
                         "plasma:red-yellow"};
  const int distinct = 4;
  int kinds = (int)sizes.size() * distinct;
  fprintf(stderr, "making %d JPEGs in %s ...\n", count, dir.c_str());
  for (int i = 0; i < count; i++) {
    char name[64];
    snprintf(name, sizeof name, "/photo%05d.jpg", i);
    if (i < kinds) {
      const Size& s = sizes[i % sizes.size()];
      // Plasma at full size is slow: make it small and scale it up.
      std::string cmd = "convert -size " + std::to_string(s.width / 8) + "x" +
                        std::to_string(s.height / 8) + " " + looks[(i / sizes.size()) % distinct] +
                        " -resize " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                        "! +noise Gaussian -quality 90 " + Quote(dir + name);
      if (Shell(cmd) != 0) return false;
      if (cameraThumbnails && !AddCameraThumbnail(dir + name)) return false;
    } else {
      char from[64];
      snprintf(from, sizeof from, "/photo%05d.jpg", i % kinds);
      if (Shell("cp " + Quote(dir + from) + " " + Quote(dir + name)) != 0) return false;
    }
  }
  return true;
}

// True when every cell the tray's drawing area shows has its thumbnail delivered (or its
// load failed); false while nothing is laid out yet.
inline bool FirstScreenDelivered(uPhotoTray* tray) {
  GtkWidget* area = tray->GetDragWindow();
  if (!area || !GTK_WIDGET_MAPPED(area) || !tray->mPhotos) return false;
  int top = tray->mScrollTop, height = area->allocation.height;
  bool any = false;
  for (GList* l = tray->mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (p->mWidth <= 0 || p->mHeight <= 0) return false;  // not laid out yet
    if (p->mY >= top + height) break;
    if (p->mY + p->mHeight <= top) continue;
    if (!p->mImage || (p->mFlags & uPhoto::kLoading)) return false;
    any = true;
  }
  return any;
}

class LoadWatch {
 public:
  // Starts watching `tray` now; times are measured from `start` (g_get_monotonic_time).
  void Start(uPhotoTray* tray, gint64 start) {
    mTray = tray;
    mStart = start;
    mLast = g_get_monotonic_time();
    g_timeout_add(5, TickCB, this);
  }
  // Runs the main loop until every thumbnail of the tray has been delivered and painted.
  void Run() {
    while (!mDone) gtk_main_iteration_do(TRUE);
  }

  double FirstScreenSeconds() const { return mFirstScreen ? (mFirstScreen - mStart) / 1e6 : -1; }
  double AllShownSeconds() const { return mAllShown ? (mAllShown - mStart) / 1e6 : -1; }
  double LongestGapMs() const { return mLongestGap / 1e3; }
  int Ticks() const { return mTicks; }

 private:
  static gboolean TickCB(gpointer data) { return ((LoadWatch*)data)->Tick(); }

  gboolean Tick() {
    gint64 now = g_get_monotonic_time();
    if (now - mLast > mLongestGap) mLongestGap = now - mLast;
    mTicks++;
    if (!mFirstScreen && FirstScreenDelivered(mTray)) {
      gdk_window_process_all_updates();
      gdk_flush();
      mFirstScreen = g_get_monotonic_time();
    }
    if (mTray->mLoadedCount >= mTray->mPhotoCount && mFirstScreen) {
      gdk_window_process_all_updates();
      gdk_flush();
      mAllShown = g_get_monotonic_time();
      mDone = true;
      return FALSE;
    }
    // Measured from the end of this run, so the timer's own work is not counted as a gap.
    mLast = g_get_monotonic_time();
    return TRUE;
  }

  uPhotoTray* mTray = nullptr;
  gint64 mStart = 0;
  gint64 mLast = 0;
  gint64 mLongestGap = 0;
  gint64 mFirstScreen = 0;
  gint64 mAllShown = 0;
  int mTicks = 0;
  bool mDone = false;
};

}  // namespace bench

#endif
