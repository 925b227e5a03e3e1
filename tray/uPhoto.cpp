#include "tray/uPhoto.h"

#include <cstring>

#include "image/uBackgroundImageLoader.h"
#include "image/uImage.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

int uPhoto::gIconWidth = 80;
int uPhoto::gIconHeight = 80;
int uPhoto::gSidePadding = 4;
int uPhoto::gLabelGap = 2;
int uPhoto::gTitleLength = 20;

GdkGC* uPhoto::gCropOutlineGC = nullptr;
GdkBitmap* uPhoto::gCropStipple = nullptr;
GdkGC* uPhoto::gCropShadeGC = nullptr;

namespace {

// What drawing text on one drawing area needs, kept with the widget: one layout reused for
// every piece of text (a layout made per cell per paint costs more than the cell's pixels),
// and the line metrics of the widget's font. Captions are placed by the font's ascent and
// descent rather than by their own letters, so that every caption of a row stands on one
// baseline and every cell has one height.
struct TextCache {
  PangoLayout* mLayout = nullptr;
  PangoFontDescription* mFont = nullptr;  // the font the metrics were taken for
  int mAscent = 0;
  int mDescent = 0;
  // Changes whenever the font does, so that widths measured in the old one are redone.
  unsigned mSerial = 0;

  ~TextCache() {
    if (mLayout) g_object_unref(mLayout);
    if (mFont) pango_font_description_free(mFont);
  }
  static void Free(gpointer cache) { delete (TextCache*)cache; }
};

const char kTextCacheKey[] = "uPhoto-text-cache";
unsigned gNextSerial = 1;

// The widget's text cache, brought up to date with its current font; null without a widget.
TextCache* TextCacheFor(GtkWidget* widget) {
  if (!widget) return nullptr;
  TextCache* cache = (TextCache*)g_object_get_data(G_OBJECT(widget), kTextCacheKey);
  if (!cache) {
    cache = new TextCache();
    g_object_set_data_full(G_OBJECT(widget), kTextCacheKey, cache, TextCache::Free);
  }
  const PangoFontDescription* font = gtk_widget_get_style(widget)->font_desc;
  if (!cache->mLayout || !cache->mFont || !font ||
      !pango_font_description_equal(cache->mFont, font)) {
    if (cache->mFont) pango_font_description_free(cache->mFont);
    cache->mFont = font ? pango_font_description_copy(font) : nullptr;
    if (cache->mLayout) g_object_unref(cache->mLayout);
    cache->mLayout = gtk_widget_create_pango_layout(widget, nullptr);
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics =
        pango_context_get_metrics(context, font, pango_context_get_language(context));
    cache->mAscent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
    cache->mDescent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    cache->mSerial = gNextSerial++;
  }
  return cache;
}

// Puts the text into the cache's layout and returns its advance width. File names need not
// be UTF-8; the toolkit only takes UTF-8, so a name in another encoding is shown as
// Latin-1, which maps every byte to some character.
int SetText(TextCache* cache, const char* text, int length) {
  if (!cache || !text) return 0;
  if (g_utf8_validate(text, length, nullptr)) {
    pango_layout_set_text(cache->mLayout, text, length);
  } else {
    gchar* shown = g_convert(text, length, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    pango_layout_set_text(cache->mLayout, shown ? shown : "", -1);
    g_free(shown);
  }
  int width = 0;
  pango_layout_get_pixel_size(cache->mLayout, &width, nullptr);
  return width;
}

// Draws the cache's layout with its origin at x and its baseline at y.
void DrawText(TextCache* cache, GdkDrawable* d, GdkGC* gc, int x, int y) {
  int baseline = PANGO_PIXELS(pango_layout_get_baseline(cache->mLayout));
  gdk_draw_layout(d, gc, x, y - baseline, cache->mLayout);
}

// The toolkit reads a negative width or height as "to the edge of the window", so an empty
// band must not be drawn at all.
void FillRect(GdkWindow* w, GdkGC* gc, int x, int y, int width, int height) {
  if (width > 0 && height > 0) gdk_draw_rectangle(w, gc, TRUE, x, y, width, height);
}

// Quarter turns reduced to 0..3: a state file may hold any number as a rotation, and the
// image library reads larger orientation values as mirrorings.
int QuarterTurns(int turns) {
  return ((turns % 4) + 4) % 4;
}

}  // namespace

void uPhoto::SetIconSize(int w, int h) {
  if (w >= 2 && w <= 1999) gIconWidth = w;
  if (h >= 2 && h <= 1999) gIconHeight = h;
}

void uPhoto::SetPadding(int padding) {
  if (padding >= 0 && padding <= 999) gSidePadding = padding;
}

void uPhoto::SetLabelGap(int gap) {
  if (gap >= 0 && gap <= 999) gLabelGap = gap;
}

void uPhoto::SetTitleLength(int length) {
  if (length >= 1 && length <= 999) gTitleLength = length;
}

uPhoto::uPhoto()
    : mWidget(nullptr),
      mPath(nullptr),
      mImage(nullptr),
      mFlags(0),
      mX(0),
      mY(0),
      mWidth(0),
      mHeight(0),
      mLoadCB(nullptr),
      mLoadData(nullptr),
      mProperties(nullptr),
      mFailure(nullptr),
      mTitleWidth(0),
      mTitleSerial(0) {}

uPhoto* uPhoto::NewPhoto(GtkWidget* widget, const char* path, int adopt) {
  uPhoto* p = new uPhoto();
  p->mWidget = widget;
  p->mPath = adopt ? const_cast<char*>(path) : uCopyString(path);
  return p;
}

uPhoto::~uPhoto() {
  if (mImage) {
    mImage->CancelLoad();
    mImage->Release();
  }
  delete mProperties;
  delete[] mFailure;
  delete[] mPath;
}

void uPhoto::SetFailed(const char* reason) {
  delete[] mFailure;
  mFailure = reason ? uCopyString(*reason ? reason : "failed") : nullptr;
  if (mFailure)
    mFlags |= kFailed;
  else
    mFlags &= ~kFailed;
  if (mWidget && mWidget->window && mWidth > 0 && mHeight > 0) gtk_widget_queue_draw(mWidget);
}

void uPhoto::Rename(const char* path) {
  if (!path) return;
  char* copy = uCopyString(path);
  delete[] mPath;
  mPath = copy;
  mTitleSerial = 0;
  if (mImage) mImage->Rename(path);
}

uImage* uPhoto::ValidateImage() {
  if (!mImage) {
    mImage = uImage::NewImage();
    mImage->mAllowEmbeddedThumbnail = 1;
    mFlags |= kLoading;
    mImage->Load(mPath, gIconWidth, gIconHeight, uBackgroundImageLoader::Low, PhotoLoadCompleteCB,
                 this);
  }
  return mImage;
}

void uPhoto::BatchValidatePhotos(GList* photos) {
  GList* images = nullptr;
  for (GList* l = photos; l; l = l->next) {
    uPhoto* photo = (uPhoto*)l->data;
    if (!photo || photo->mImage) continue;
    photo->mImage = uImage::NewImage();
    photo->mImage->mAllowEmbeddedThumbnail = 1;
    photo->mFlags |= kLoading;
    photo->mImage->PrepareLoad(photo->mPath, gIconWidth, gIconHeight, PhotoLoadCompleteCB, photo);
    images = g_list_prepend(images, photo->mImage);
  }
  // The loader puts each image of a batch at the front of its queue in turn, which
  // reverses the list a second time: the photos are decoded in their own order.
  uImage::BatchLoad(images, uBackgroundImageLoader::Low);
  g_list_free(images);
}

void uPhoto::PhotoLoadCompleteCB(uImage*, int, void* data) {
  if (data) ((uPhoto*)data)->ImageLoadReady();
}

void uPhoto::ImageLoadReady() {
  mFlags &= ~kLoading;
  if (mImage && mImage->mImlibImage &&
      !(mImage->mFlags & (uImage::kLoadFailed | uImage::kLoadPending))) {
    int w = 0, h = 0;
    mImage->GetSize(&w, &h);
    if ((w > gIconWidth || h > gIconHeight) && w > 0 && h > 0) {
      long double r = (long double)w / (long double)h;
      if (r * gIconHeight <= gIconWidth)
        mImage->Scale(MAX(1, (int)(r * gIconHeight)), gIconHeight);
      else
        mImage->Scale(gIconWidth, MAX(1, (int)(gIconWidth / r)));
    }
    if (mProperties && mProperties->mRotation != 0 && !(mFlags & kRotated)) {
      mImage->Rotate(QuarterTurns(mProperties->mRotation));
      mFlags |= kRotated;
    }
  }
  if (mLoadCB) mLoadCB(this, mLoadData);
}

int uPhoto::GetProperties(uPhotoProperties* out) {
  if (!mProperties || !out) return 0;
  *out = *mProperties;
  return 1;
}

void uPhoto::SetProperties(const uPhotoProperties* p) {
  if (!p) return;
  int old = mProperties ? (int)mProperties->mRotation : 0;
  if (mProperties)
    *mProperties = *p;
  else
    mProperties = new uPhotoProperties(*p);
  // While the thumbnail is on its way the loader thread may still be writing its pixels;
  // ImageLoadReady applies the rotation then.
  if (p->mRotation != old && mImage && !(mFlags & kLoading) && mImage->mImlibImage) {
    mImage->Rotate(QuarterTurns(p->mRotation - old));
    mFlags |= kRotated;
  }
}

char* uPhoto::GetTitle(int* length) {
  *length = 0;
  if (!mPath) return nullptr;
  const char* name = uTail(mPath);
  int n = (int)strlen(name);
  int limit = gTitleLength;
  // Count characters, not bytes, so that a UTF-8 name is never cut inside a character;
  // a name in another encoding is counted byte by byte.
  bool utf8 = g_utf8_validate(name, n, nullptr);
  int chars = utf8 ? (int)g_utf8_strlen(name, n) : n;
  auto offset = [&](int c) { return utf8 ? (int)(g_utf8_offset_to_pointer(name, c) - name) : c; };
  if (chars <= limit) {
    *length = n;
    return uCopyString(name, n);
  }
  if (limit < 4) {
    // No room for a part of the name on both sides of "...": show its beginning.
    int bytes = offset(limit);
    *length = bytes;
    return uCopyString(name, bytes);
  }
  int head = (limit - 3) / 2;
  int tail = limit - head - 3;
  int headBytes = offset(head);
  int tailStart = offset(chars - tail);
  int total = headBytes + 3 + (n - tailStart);
  char* r = new char[total + 1];
  memcpy(r, name, headBytes);
  memcpy(r + headBytes, "...", 3);
  memcpy(r + headBytes + 3, name + tailStart, n - tailStart);
  r[total] = 0;
  *length = total;
  return r;
}

int uPhoto::TitleWidth() {
  TextCache* cache = TextCacheFor(mWidget);
  if (!cache || !mPath) return 0;
  if (mTitleSerial != cache->mSerial) {
    int length = 0;
    char* title = GetTitle(&length);
    mTitleWidth = SetText(cache, title, length);
    mTitleSerial = cache->mSerial;
    delete[] title;
  }
  return mTitleWidth;
}

unsigned uPhoto::FontSerial(GtkWidget* widget) {
  TextCache* cache = TextCacheFor(widget);
  return cache ? cache->mSerial : 0;
}

void uPhoto::SizeRequest(GtkRequisition* r) {
  TextCache* cache = mPath ? TextCacheFor(mWidget) : nullptr;
  int line = cache ? cache->mAscent + cache->mDescent : 0;
  r->width = MAX(gIconWidth, TitleWidth()) + 2 * gSidePadding;
  r->height = gLabelGap + gIconHeight + line + 2 * gSidePadding;
}

int uPhoto::GetMinHeight(GtkWidget* widget) {
  TextCache* cache = TextCacheFor(widget);
  int line = cache ? cache->mAscent + cache->mDescent : 0;
  return gLabelGap + gIconHeight + line + 2 * gSidePadding;
}

void uPhoto::AdjustGCs(GtkWidget* widget) {
  if (!widget) return;
  GtkStyle* style = gtk_style_copy(gtk_widget_get_style(widget));
  GdkColor blue;
  blue.pixel = 0;
  blue.red = 0x4444;
  blue.green = 0x7777;
  blue.blue = 0xDDDD;
  gdk_colormap_alloc_color(gtk_widget_get_colormap(widget), &blue, FALSE, TRUE);
  style->bg[GTK_STATE_ACTIVE] = blue;
  // Setting the style attaches it to the widget's window, which makes the background GC
  // of every state, the active one from the colour above.
  gtk_widget_set_style(widget, style);
  g_object_unref(style);
}

void uPhoto::Draw(int yOffset, DrawMode mode) {
  if (!mWidget || !mWidget->window) return;
  GdkWindow* window = mWidget->window;
  GtkStyle* style = mWidget->style;
  GtkStateType state = mode == kDrawSelected ? GTK_STATE_ACTIVE
                       : mode == kDrawHover  ? GTK_STATE_PRELIGHT
                                             : GTK_STATE_NORMAL;
  int x = mX, y = mY + yOffset, w = mWidth, h = mHeight;
  int cx = x + w / 2, cy = y + h / 2;

  TextCache* text = TextCacheFor(mWidget);
  int ascent = text->mAscent, descent = text->mDescent;

  uImage* image = ValidateImage();
  if (!(mFlags & kLoading) && image && image->mImlibImage) {
    int iw = 0, ih = 0;
    image->GetSize(&iw, &ih);
    int ty = cy - (ih + gLabelGap + ascent + descent) / 2;
    int tx = cx - iw / 2;
    GdkGC* bg = style->bg_gc[state];
    FillRect(window, bg, x + 2, y + 2, w - 4, ty - (y + 2));
    FillRect(window, bg, x + 2, ty, tx - (x + 2), ih);
    FillRect(window, bg, tx + iw, ty, (w - 4) - (tx - (x + 2) + iw), ih);
    FillRect(window, bg, x + 2, ty + ih, w - 4, (h - 4) - (ty - (y + 2) + ih));

    if (mode == kDrawHover)
      image->Render(window, tx, ty, 0.1f);
    else
      image->Render(window, tx, ty);
    gdk_draw_rectangle(window, style->white_gc, FALSE, tx, ty, iw, ih);

    if (mProperties && mProperties->mCropAspect != 0) {
      if (!gCropStipple) {
        static const gchar bits[] = {(gchar)0xAA, 0x55, (gchar)0xAA, 0x55,
                                     (gchar)0xAA, 0x55, (gchar)0xAA, 0x55};
        gCropStipple = gdk_bitmap_create_from_data(window, bits, 8, 8);
      }
      if (!gCropOutlineGC) {
        gCropOutlineGC = gdk_gc_new(window);
        gdk_gc_copy(gCropOutlineGC, style->white_gc);
        gdk_gc_set_function(gCropOutlineGC, GDK_XOR);
      }
      if (!gCropShadeGC) {
        gCropShadeGC = gdk_gc_new(window);
        gdk_gc_copy(gCropShadeGC, style->white_gc);
        gdk_gc_set_fill(gCropShadeGC, GDK_STIPPLED);
        gdk_gc_set_stipple(gCropShadeGC, gCropStipple);
      }
      float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      mProperties->GetRotatedCropBox(&x0, &y0, &x1, &y1);
      int left = (int)(x0 * iw), right = (int)(x1 * iw);
      int bottom = (int)(y0 * ih), top = (int)(y1 * ih);
      FillRect(window, gCropShadeGC, tx, ty, iw, ih - top);
      FillRect(window, gCropShadeGC, tx, ty + ih - top, left, top - bottom);
      FillRect(window, gCropShadeGC, tx + right, ty + ih - top, iw - right, top - bottom);
      FillRect(window, gCropShadeGC, tx, ty + ih - bottom, iw, bottom);
      int oy0 = (int)((1 - y1) * ih), oy1 = (int)((1 - y0) * ih);
      if (right - left >= 0 && oy1 - oy0 >= 0)
        gdk_draw_rectangle(window, gCropOutlineGC, FALSE, tx + left, ty + oy0, right - left,
                           oy1 - oy0);
    }
  } else {
    if (image) image->LoadSooner();
    FillRect(window, style->bg_gc[state], x, y, w, h);
    const char* message = (mFlags & kLoading)              ? "Loading..."
                          : image && image->mFailureReason ? image->mFailureReason
                                                           : "Load failed";
    int width = SetText(text, message, (int)strlen(message));
    DrawText(text, window, style->black_gc, cx - width / 2, cy - ascent / 2);
  }

  if (mPath) {
    int titleLength = 0;
    char* title = GetTitle(&titleLength);
    int width = SetText(text, title, titleLength);
    delete[] title;
    DrawText(text, window, style->black_gc, cx - width / 2, y + h - gSidePadding - descent);
  }
  gtk_paint_shadow(style, window, state, GTK_SHADOW_OUT, nullptr, mWidget, "photo", x, y, w, h);
  if (mFlags & kFailed) {
    // A red frame just inside the bevel: seen at a glance whatever the thumbnail shows.
    static GdkGC* failedGC = nullptr;
    if (!failedGC) {
      failedGC = gdk_gc_new(window);
      GdkColor red = {0, 0xDDDD, 0x1111, 0x1111};
      gdk_colormap_alloc_color(gdk_drawable_get_colormap(window), &red, FALSE, TRUE);
      gdk_gc_set_foreground(failedGC, &red);
      gdk_gc_set_line_attributes(failedGC, 3, GDK_LINE_SOLID, GDK_CAP_BUTT, GDK_JOIN_MITER);
    }
    gdk_draw_rectangle(window, failedGC, FALSE, x + 3, y + 3, w - 7, h - 7);
  }
}
