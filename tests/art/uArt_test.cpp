/*
 * Checks uLoadArt, which fills global pixmap and mask pairs for the program's icons and the About
 * picture. kPictures holds each global's address with its expected size, so the table can be read
 * before and after loading. LoadOnce makes the one load a process makes, with a key colour for
 * transparent pixels. The tests check sizes and distinct objects, and that a second call changes
 * nothing. They check that each mask hides exactly the key-coloured pixels, and that a load
 * without a window still works; that last test runs in a fresh child process. The logo pixel table
 * is also checked, and a contact sheet can be written for inspection.
 */
#include "art/uArt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Holds the addresses of the globals, not their values, so one table serves both before loading
// (all null) and after.
struct Picture {
  const char* name;
  GdkPixmap** pixmap;
  GdkBitmap** mask;
  int width;
  int height;
};

// Sizes the loaded pixmaps and masks must have; the About picture is the only entry not drawn in
// IconRow.
const Picture kPictures[] = {
    {"gApplicationIcon", &gApplicationIcon, &gApplicationIconMask, 32, 32},
    {"gAddToUploadIcon", &gAddToUploadIcon, &gAddToUploadIconMask, 40, 30},
    {"gRemoveUploadIcon", &gRemoveUploadIcon, &gRemoveUploadIconMask, 40, 30},
    {"gRotateRightIcon", &gRotateRightIcon, &gRotateRightIconMask, 40, 30},
    {"gRotateLeftIcon", &gRotateLeftIcon, &gRotateLeftIconMask, 40, 30},
    {"gApplyCropIcon", &gApplyCropIcon, &gApplyCropIconMask, 40, 30},
    {"gUndoChangesIcon", &gUndoChangesIcon, &gUndoChangesIconMask, 40, 30},
    {"gStartUploadIcon", &gStartUploadIcon, &gStartUploadIconMask, 32, 32},
    {"gCancelUploadIcon", &gCancelUploadIcon, &gCancelUploadIconMask, 32, 32},
    {"gConnectedIcon", &gConnectedIcon, &gConnectedIconMask, 16, 16},
    {"gDisconnectedIcon", &gDisconnectedIcon, &gDisconnectedIconMask, 18, 18},
    {"gAboutIcon", &gAboutIcon, &gAboutIconMask, 463, 286},
};

// Only meaningful after loading: before it every pointer is null, so every entry would compare
// equal.
bool IsAbout(const Picture& p) {
  return *p.pixmap == gAboutIcon;
}

// The colour handed to uLoadArt for transparent pixels: no picture uses it, so wherever it
// shows, a pixel is transparent.
const guchar kKeyR = 0xff, kKeyG = 0x00, kKeyB = 0xff;

// Everything is loaded once per process, the way the program does it.
void LoadOnce() {
  // Later callers return at once, so uLoadArt sees only the first key colour in the process; the
  // first test's second call relies on this.
  static bool done = false;
  if (done) return;
  done = true;
  // GdkColor takes 16-bit channels, so 0xffff, 0x0000, 0xffff is the same colour as kKeyR, kKeyG
  // and kKeyB at 8 bits.
  GdkColor key = {0, 0xffff, 0x0000, 0xffff};
  uLoadArt(gdk_get_default_root_window(), &key);
}

GdkPixbuf* Pixels(GdkDrawable* d, int w, int h) {
  // Reads a w by h area from the top-left corner through the drawable's own colormap; the caller
  // unrefs the new pixbuf.
  return gdk_pixbuf_get_from_drawable(nullptr, d, gdk_drawable_get_colormap(d), 0, 0, 0, 0, w, h);
}

bool IsKey(GdkPixbuf* pb, int x, int y) {
  // Finds the address of pixel (x, y): y rows of rowstride bytes, then x pixels of n_channels
  // bytes each; only the first three bytes (RGB) are compared.
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                    x * gdk_pixbuf_get_n_channels(pb);
  return p[0] == kKeyR && p[1] == kKeyG && p[2] == kKeyB;
}

// Paints the icons side by side through their masks onto the window background, as the
// toolkit shows them in buttons.
GdkPixbuf* IconRow() {
  // An 8-pixel margin on the left and after each icon, and 8 above and below the tallest. The 11
  // icons are 370 wide together, so the width is 8 + 370 + 11×8 = 466 and the height is 32 + 16 =
  // 48.
  int width = 8, height = 0;
  for (const Picture& p : kPictures)
    if (!IsAbout(p)) {
      width += p.width + 8;
      height = std::max(height, p.height + 16);
    }
  GdkWindow* root = gdk_get_default_root_window();
  // Depth -1 takes the root window's depth.
  GdkPixmap* row = gdk_pixmap_new(root, width, height, -1);
  GdkGC* gc = gdk_gc_new(row);
  GdkColor bg = {0, 0xdcdc, 0xdada, 0xd5d5};
  gdk_gc_set_rgb_fg_color(gc, &bg);
  gdk_draw_rectangle(row, gc, TRUE, 0, 0, width, height);
  int x = 8;
  for (const Picture& p : kPictures) {
    if (IsAbout(p)) continue;
    // Centred vertically: a 30-high icon in the 48-high row starts at y = 9.
    int y = (height - p.height) / 2;
    // The clip mask and its origin are reset for each icon, so only the pixels set in that icon's
    // mask are drawn at (x, y).
    gdk_gc_set_clip_mask(gc, *p.mask);
    gdk_gc_set_clip_origin(gc, x, y);
    gdk_draw_drawable(row, gc, *p.pixmap, 0, 0, x, y, p.width, p.height);
    x += p.width + 8;
  }
  // Read back through the root's colormap, since the row pixmap was made for the root. The GC and
  // pixmap are released, and only the pixbuf goes to the caller.
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, row, gdk_drawable_get_colormap(root), 0, 0,
                                               0, 0, width, height);
  g_object_unref(gc);
  g_object_unref(row);
  return pb;
}

// A picture to look at when changing the art: the icons at their size and enlarged, the
// logo and the About picture. Written only when SENDRIFT_ART_SHEET names a PNG file.
void WriteContactSheet(GdkPixbuf* row, const char* path) {
  const int zoom = 3;
  int rw = gdk_pixbuf_get_width(row), rh = gdk_pixbuf_get_height(row);
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kLogoWidth, kLogoHeight);
  for (int y = 0; y < kLogoHeight; y++)
    for (int x = 0; x < kLogoWidth; x++) {
      // Each entry keeps RGB in its low 24 bits; the logo pixbuf has no alpha channel, so the top
      // byte is dropped.
      unsigned int v = gLogoPixels[y * kLogoWidth + x];
      guchar* p = gdk_pixbuf_get_pixels(logo) + y * gdk_pixbuf_get_rowstride(logo) + x * 3;
      p[0] = (v >> 16) & 0xff, p[1] = (v >> 8) & 0xff, p[2] = v & 0xff;
    }
  GdkPixbuf* about = Pixels(gAboutIcon, 463, 286);
  // Wide enough for the row at 3× or for the About picture plus the 3× logo with 16-pixel gaps.
  // With the 466-wide row the first term is 1398.
  int width = std::max(rw * zoom, 463 + 16 + kLogoWidth * zoom + 16);
  int height = rh + rh * zoom + 286 + 16;
  GdkPixbuf* sheet = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fill value is RGBA, and it is the same grey as IconRow's background.
  gdk_pixbuf_fill(sheet, 0xdcdad5ff);
  gdk_pixbuf_copy_area(row, 0, 0, rw, rh, sheet, 0, 0);
  // With the destination area at (0, rh), the offset must also be rh, so the scaled row starts
  // right under the unscaled one.
  gdk_pixbuf_scale(row, sheet, 0, rh, rw * zoom, rh * zoom, 0, rh, zoom, zoom, GDK_INTERP_NEAREST);
  gdk_pixbuf_copy_area(about, 0, 0, 463, 286, sheet, 8, rh + rh * zoom + 8);
  gdk_pixbuf_copy_area(logo, 0, 0, kLogoWidth, kLogoHeight, sheet, 463 + 16, rh + rh * zoom + 8);
  gdk_pixbuf_scale(logo, sheet, 463 + 16, rh + rh * zoom + 8 + kLogoHeight + 8, kLogoWidth * zoom,
                   kLogoHeight * zoom, 463 + 16, rh + rh * zoom + 8 + kLogoHeight + 8, zoom, zoom,
                   GDK_INTERP_NEAREST);
  GError* error = nullptr;
  // The error message, when there is one, is added to the failure output.
  EXPECT_TRUE(gdk_pixbuf_save(sheet, path, "png", &error, NULL)) << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(sheet);
  g_object_unref(about);
  g_object_unref(logo);
}

class ArtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests need a display for pixmaps, so without one they are skipped.
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

TEST_F(ArtTest, LoadCreatesEveryPictureOnceWithTheSizeOfTheTable) {
  // Evaluated once per process, and only if no earlier test loaded the art; otherwise the checks
  // that the globals start empty are skipped.
  static bool first = gApplicationIcon == nullptr;
  if (first) {
    for (const Picture& p : kPictures) {
      EXPECT_EQ(nullptr, *p.pixmap) << p.name;
      EXPECT_EQ(nullptr, *p.mask) << p.name;
    }
  }
  LoadOnce();
  std::vector<GdkPixmap*> made;
  for (const Picture& p : kPictures) {
    ASSERT_NE(nullptr, *p.pixmap) << p.name;
    ASSERT_NE(nullptr, *p.mask) << p.name;
    gint w = 0, h = 0;
    gdk_drawable_get_size(*p.pixmap, &w, &h);
    EXPECT_EQ(p.width, w) << p.name;
    EXPECT_EQ(p.height, h) << p.name;
    gdk_drawable_get_size(*p.mask, &w, &h);
    EXPECT_EQ(p.width, w) << p.name << "Mask";
    EXPECT_EQ(p.height, h) << p.name << "Mask";
    EXPECT_EQ(1, gdk_drawable_get_depth(*p.mask)) << p.name << "Mask";
    made.push_back(*p.pixmap);
    made.push_back(*p.mask);
  }
  // Every pixmap and mask must be its own object: 12 pictures give 24 pointers, and the set must
  // keep all 24.
  EXPECT_EQ(made.size(), std::set<GdkPixmap*>(made.begin(), made.end()).size());

  // A second call, even with another window and colour, keeps the pictures as they are.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  GdkColor other = {0, 0x0000, 0xffff, 0x0000};
  // A different window and a green key; the loop after it expects the very same pointers back.
  uLoadArt(window->window, &other);
  size_t i = 0;
  for (const Picture& p : kPictures) {
    EXPECT_EQ(made[i++], *p.pixmap) << p.name;
    EXPECT_EQ(made[i++], *p.mask) << p.name;
  }
  GdkPixbuf* icon = Pixels(gApplicationIcon, 32, 32);
  // The corner keeps the first call's key colour, so the second call did not redraw the art.
  EXPECT_TRUE(IsKey(icon, 0, 0)) << "transparent pixels keep the first call's colour";
  g_object_unref(icon);
  gtk_widget_destroy(window);
}

TEST_F(ArtTest, MasksHideExactlyTheTransparentPixels) {
  LoadOnce();
  for (const Picture& p : kPictures) {
    GdkPixbuf* pb = Pixels(*p.pixmap, p.width, p.height);
    GdkImage* mask = gdk_drawable_get_image(*p.mask, 0, 0, p.width, p.height);
    ASSERT_NE(nullptr, pb);
    ASSERT_NE(nullptr, mask);
    int hidden = 0, shown = 0, mismatched = 0;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < p.width; x++) {
        // A nonzero mask pixel means the pixmap pixel is shown.
        bool visible = gdk_image_get_pixel(mask, x, y) != 0;
        (visible ? shown : hidden)++;
        // Counts both kinds of error: a shown pixel in the key colour and a hidden pixel that is
        // not.
        if (visible == IsKey(pb, x, y)) mismatched++;
      }
    EXPECT_EQ(0, mismatched) << p.name;
    if (IsAbout(p)) {
      // The About box shows the picture without its mask on white: nothing may be hidden.
      EXPECT_EQ(0, hidden) << p.name;
    } else {
      // Icons sit on the button face: a clear corner, and enough drawn to be seen.
      EXPECT_TRUE(IsKey(pb, 0, 0)) << p.name;
      // More than an eighth must be drawn: over 150 pixels for a 40 by 30 icon.
      EXPECT_GT(shown, p.width * p.height / 8) << p.name;
      EXPECT_GT(hidden, 0) << p.name;
    }
    g_object_unref(mask);
    g_object_unref(pb);
  }

  // Drawn through their masks, no icon lets the transparent colour through.
  GdkPixbuf* row = IconRow();
  int leaks = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(row); y++)
    for (int x = 0; x < gdk_pixbuf_get_width(row); x++) leaks += IsKey(row, x, y);
  EXPECT_EQ(0, leaks);
  // The sheet is written only when the environment variable names a file.
  if (const char* sheet = getenv("SENDRIFT_ART_SHEET")) WriteContactSheet(row, sheet);
  g_object_unref(row);
}

// The first call of a fresh process, without a window: the icons are made all the same.
void LoadWithoutWindowAndExit() {
  testsupport::EnsureGtk();
  uLoadArt(nullptr, nullptr);
  gint w = 0, h = 0;
  if (gCancelUploadIcon && gCancelUploadIconMask) gdk_drawable_get_size(gCancelUploadIcon, &w, &h);
  exit(w == 32 && h == 32 ? 0 : 1);
}

TEST_F(ArtTest, LoadWithoutWindowUsesTheRootWindow) {
  // The threadsafe style re-runs the test program for the child, so its first uLoadArt call finds
  // the globals empty whatever this process already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWithoutWindowAndExit(), ::testing::ExitedWithCode(0), "");
}

// Every entry's top byte must be 0xff, and more than 16 distinct values must appear, so the table
// is neither transparent nor nearly blank.
TEST(ArtLogo, PixelsAreOpaqueAndNotBlank) {
  std::set<unsigned int> colours;
  int transparent = 0;
  for (unsigned int v : gLogoPixels) {
    if ((v >> 24) != 0xff) transparent++;
    colours.insert(v);
  }
  EXPECT_EQ(0, transparent);
  EXPECT_GT(colours.size(), 16u);
}

}  // namespace
