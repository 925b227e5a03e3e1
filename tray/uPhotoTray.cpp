#include "tray/uPhotoTray.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/uImage.h"
#include "util/uPhotoProperties.h"
#include "util/uPrintResolution.h"
#include "util/uStringUtil.h"

guint uPhotoTray::gSignals[3];
GtkContainerClass* uPhotoTray::gParentClass = nullptr;

namespace {

const int kPopupDelay = 500;      // ms of rest before the popup opens
const int kPopupSlack = 6;        // motion that does not close an open popup, in pixels
const int kPopupTextWidth = 300;  // the popup's text is wrapped at this width
const int kPopupPieceSize = 200;  // each piece of the popup text is cut to this

// The toolkit's size requests end up in 16-bit X window geometry, so a folder of thousands
// of photos must not ask for more than that. The tray scrolls whatever it is given.
const gint64 kLargestRequest = G_MAXSHORT;

void AssertionFailed(int line, const char* function, const char* expression) {
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): assertion `%s' failed.",
        "uPhotoTray", line, function, expression);
}

// Appends one piece of the popup text. The label only takes UTF-8: a piece cut by its
// buffer inside a character loses the partial character, and a piece in another encoding
// (a Latin-1 file name) is converted from Latin-1.
void AppendPiece(char** text, const char* piece) {
  const gchar* end = nullptr;
  if (g_utf8_validate(piece, -1, &end)) {
    uConcatString(text, piece);
    return;
  }
  size_t length = strlen(piece);
  if (length == (size_t)kPopupPieceSize - 1 && length - (size_t)(end - piece) < 4 &&
      g_utf8_get_char_validated(end, length - (end - piece)) == (gunichar)-2) {
    char* head = uCopyString(piece, (int)(end - piece));
    uConcatString(text, head);
    delete[] head;
    return;
  }
  gchar* converted = g_convert(piece, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
  if (converted) uConcatString(text, converted);
  g_free(converted);
}

}  // namespace

#define TRAY_CHECK(expr)                                     \
  do {                                                       \
    if (!(expr)) {                                           \
      AssertionFailed(__LINE__, __PRETTY_FUNCTION__, #expr); \
      return;                                                \
    }                                                        \
  } while (0)

#define TRAY_CHECK_VAL(expr, val)                            \
  do {                                                       \
    if (!(expr)) {                                           \
      AssertionFailed(__LINE__, __PRETTY_FUNCTION__, #expr); \
      return (val);                                          \
    }                                                        \
  } while (0)

// ---------------------------------------------------------------------------------------
// Type and construction

GtkType uPhotoTray::GetType() {
  static GtkType type = 0;
  if (!type) {
    GtkTypeInfo info = {
        (gchar*)"uPhotoTray",
        sizeof(uPhotoTray),
        sizeof(uPhotoTrayClass),
        (GtkClassInitFunc)(GCallback)ClassInitCB,
        (GtkObjectInitFunc)(GCallback)InitCB,
        nullptr,
        nullptr,
        nullptr,
    };
    type = gtk_type_unique(GTK_TYPE_CONTAINER, &info);
  }
  return type;
}

void uPhotoTray::ClassInitCB(uPhotoTrayClass* klass) {
  GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
  GtkObjectClass* objectClass = GTK_OBJECT_CLASS(klass);
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  GtkContainerClass* containerClass = GTK_CONTAINER_CLASS(klass);
  gParentClass = (GtkContainerClass*)gtk_type_class(GTK_TYPE_CONTAINER);

  GtkSignalRunType run = (GtkSignalRunType)(GTK_RUN_FIRST | GTK_RUN_ACTION);
  gSignals[kPhotoSelectedSignal] =
      gtk_signal_new("photo_selected", run, GTK_CLASS_TYPE(objectClass),
                     GTK_SIGNAL_OFFSET(uPhotoTrayClass, photo_selected),
                     g_cclosure_marshal_VOID__VOID, GTK_TYPE_NONE, 0);
  gSignals[kPhotoDeselectedSignal] =
      gtk_signal_new("photo_deselected", run, GTK_CLASS_TYPE(objectClass),
                     GTK_SIGNAL_OFFSET(uPhotoTrayClass, photo_deselected),
                     g_cclosure_marshal_VOID__VOID, GTK_TYPE_NONE, 0);
  gSignals[kPhotoSelectedDoubleClickSignal] =
      gtk_signal_new("photo_selected_double_click", run, GTK_CLASS_TYPE(objectClass),
                     GTK_SIGNAL_OFFSET(uPhotoTrayClass, photo_selected_double_click),
                     g_cclosure_marshal_VOID__VOID, GTK_TYPE_NONE, 0);
  klass->photo_selected = nullptr;
  klass->photo_deselected = nullptr;
  klass->photo_selected_double_click = nullptr;

  objectClass->destroy = DestroyCB;
  gobjectClass->finalize = FinalizeCB;
  widgetClass->map = MapCB;
  widgetClass->unmap = UnmapCB;
  widgetClass->realize = RealizeCB;
  widgetClass->expose_event = DrawCB;
  widgetClass->size_request = SizeRequestCB;
  widgetClass->size_allocate = SizeAllocateCB;
  containerClass->forall = ForAllCB;
  containerClass->child_type = GetChildTypeCB;
}

void uPhotoTray::InitCB(uPhotoTray* tray) {
  GTK_WIDGET_UNSET_FLAGS(tray, GTK_NO_WINDOW);
  gtk_container_set_resize_mode(GTK_CONTAINER(tray), GTK_RESIZE_QUEUE);
  tray->mPhotos = nullptr;
  tray->mSelection = nullptr;
  tray->mSpacing = 4;
  tray->mSubwindow = nullptr;
  tray->mVertScroller = nullptr;
  tray->mBusyCursor = nullptr;
  tray->mPopup = nullptr;
  tray->mPopupLabel = nullptr;
  tray->mPopupX = 0;
  tray->mPopupY = 0;
  tray->mPopupTimer = 0;
  tray->mScrollTop = 0;
  tray->mTrayFlags = 0;
  tray->mMaxWidth = 0;
  tray->mMaxHeight = 0;
  tray->mPhotoCount = 0;
  tray->mColumns = 0;
  tray->mHovered = nullptr;
  tray->mLoadedCount = 0;
  tray->mLoadStatusCB = nullptr;
  tray->mLoadStatusData = nullptr;
  tray->mPopupPointerX = 0;
  tray->mPopupPointerY = 0;
  tray->mLayoutIndex = nullptr;
  tray->mLayoutCount = 0;
  tray->mLayoutDirty = 0;
  tray->mMaxSerial = 0;
}

uPhotoTray* uPhotoTray::NewPhotoTray(GtkAdjustment* vadjustment) {
  if (vadjustment) TRAY_CHECK_VAL(GTK_IS_ADJUSTMENT(vadjustment), nullptr);

  uPhotoTray* tray = (uPhotoTray*)gtk_type_new(GetType());
  tray->SetVAdjustment(vadjustment);
  tray->mBusyCursor = gdk_cursor_new(GDK_WATCH);

  gtk_widget_push_composite_child();
  GtkWidget* da = gtk_drawing_area_new();
  gtk_widget_pop_composite_child();
  gtk_widget_set_composite_name(da, "subwindow");
  // Thumbnails are rendered straight onto the X window by the image library, which an
  // off-screen paint buffer would cover again when it is copied to the screen.
  gtk_widget_set_double_buffered(da, FALSE);
  gtk_widget_set_parent(da, GTK_WIDGET(tray));
  g_object_ref(da);
  tray->mSubwindow = da;

  g_signal_connect(da, "expose_event", G_CALLBACK(DAExposeCB), tray);
  g_signal_connect(da, "enter_notify_event", G_CALLBACK(DAEnterNotifyCB), tray);
  g_signal_connect(da, "leave_notify_event", G_CALLBACK(DALeaveNotifyCB), tray);
  // The pointer handlers let events go on (return FALSE) so that a drag source set on the
  // drawing area still sees the press and the motion that start a drag.
  g_signal_connect(da, "button_press_event", G_CALLBACK(DAButtonPressCB), tray);
  g_signal_connect(da, "button_release_event", G_CALLBACK(DAButtonReleaseCB), tray);
  g_signal_connect(da, "motion_notify_event", G_CALLBACK(DAMotionNotifyCB), tray);
  g_signal_connect(da, "scroll_event", G_CALLBACK(DAScrollCB), tray);
  gtk_widget_add_events(da, GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
  gtk_widget_show(da);
  return tray;
}

void uPhotoTray::SetVAdjustment(GtkAdjustment* a) {
  if (!a) a = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
  if (!mVertScroller) {
    gtk_widget_push_composite_child();
    mVertScroller = gtk_vscrollbar_new(a);
    gtk_widget_pop_composite_child();
    gtk_widget_set_composite_name(mVertScroller, "mVertScroller");
    gtk_widget_set_parent(mVertScroller, GTK_WIDGET(this));
    g_object_ref(mVertScroller);
    gtk_widget_show(mVertScroller);
  } else {
    GtkAdjustment* old = gtk_range_get_adjustment(GTK_RANGE(mVertScroller));
    if (old != a) {
      g_signal_handlers_disconnect_by_func(old, (gpointer)AdjustmentValueChangedCB, this);
      gtk_range_set_adjustment(GTK_RANGE(mVertScroller), a);
    }
  }
  // Connected once only, however often the same adjustment is set.
  g_signal_handlers_disconnect_by_func(a, (gpointer)AdjustmentValueChangedCB, this);
  g_signal_connect(a, "value_changed", G_CALLBACK(AdjustmentValueChangedCB), this);
  // A new adjustment may stand elsewhere than the picture does.
  if (GTK_WIDGET_REALIZED(GTK_WIDGET(this))) AdjustmentValueChangedCB(a, this);
}

GtkAdjustment* uPhotoTray::GetVAdjustment() {
  return mVertScroller ? gtk_range_get_adjustment(GTK_RANGE(mVertScroller)) : nullptr;
}

GtkWidget* uPhotoTray::GetDragWindow() {
  return mSubwindow;
}

// ---------------------------------------------------------------------------------------
// Photos

uPhoto* uPhotoTray::Add(const char* aPath) {
  TRAY_CHECK_VAL(aPath != NULL, nullptr);
  uPhoto* p = uPhoto::NewPhoto(mSubwindow, aPath, 0);
  p->mLoadCB = PhotoLoadCB;
  p->mLoadData = this;
  p->ValidateImage();
  mPhotos = g_list_append(mPhotos, p);
  GrowMaxValues(p);
  mPhotoCount++;
  DropLayoutIndex();
  mLayoutDirty = 1;
  if (GTK_WIDGET(this)->window) gdk_window_set_cursor(GTK_WIDGET(this)->window, mBusyCursor);
  gtk_widget_queue_resize(GTK_WIDGET(this));
  return p;
}

void uPhotoTray::Add(char** aPaths, int count, int adopt) {
  TRAY_CHECK(aPaths != NULL);
  if (count <= 0) return;
  GList* list = nullptr;
  int added = 0;
  for (int i = count - 1; i >= 0; i--) {
    // A hole in the array names no file: there is nothing to show for it.
    if (!aPaths[i]) continue;
    uPhoto* p = uPhoto::NewPhoto(mSubwindow, aPaths[i], adopt);
    if (!adopt) delete[] aPaths[i];
    aPaths[i] = nullptr;
    p->mLoadCB = PhotoLoadCB;
    p->mLoadData = this;
    list = g_list_prepend(list, p);
    added++;
  }
  if (!list) return;
  uPhoto::BatchValidatePhotos(list);
  mPhotos = g_list_concat(mPhotos, list);
  for (GList* l = list; l; l = l->next) GrowMaxValues((uPhoto*)l->data);
  mPhotoCount += added;
  DropLayoutIndex();
  mLayoutDirty = 1;
  if (GTK_WIDGET(this)->window) gdk_window_set_cursor(GTK_WIDGET(this)->window, mBusyCursor);
  gtk_widget_queue_resize(GTK_WIDGET(this));
}

void uPhotoTray::DestroyPhoto(uPhoto* p) {
  if (p == mHovered) {
    mHovered = nullptr;
    DisablePopup();
  }
  delete p;
}

void uPhotoTray::Remove(const char* path) {
  if (!path) return;
  GList* node = mPhotos;
  for (; node; node = node->next) {
    const char* own = ((uPhoto*)node->data)->mPath;
    if (own && !strcmp(own, path)) break;
  }
  if (!node) return;
  uPhoto* p = (uPhoto*)node->data;

  RemoveSelection(p, 0);
  // Every completed load was counted, failed ones included, so every one is uncounted;
  // otherwise the count would run ahead of the photos and the busy cursor would stay.
  if (p->mImage && !(p->mFlags & uPhoto::kLoading)) mLoadedCount--;
  // The cell size changes only when the widest or the tallest photo goes; only then are
  // the others measured again (from their cached sizes).
  if (mTrayFlags & kMaxValid) {
    GtkRequisition r;
    p->SizeRequest(&r);
    if (r.width >= mMaxWidth || r.height >= mMaxHeight) mTrayFlags &= ~kMaxValid;
  }
  DestroyPhoto(p);
  mPhotos = g_list_delete_link(mPhotos, node);
  gtk_widget_queue_resize(GTK_WIDGET(this));
  mPhotoCount--;
  DropLayoutIndex();
  mLayoutDirty = 1;

  if (!mPhotos) {
    ResetScrollBar();
    ClearCursor();
    mPhotoCount = 0;
    mLoadedCount = 0;
  } else if (mLoadedCount >= mPhotoCount) {
    // The photo removed may have been the last one still loading.
    ClearCursor();
  }
  PhotoDeselected();
}

void uPhotoTray::RemoveAll() {
  RemoveAllChildren();
  ResetScrollBar();
  ClearCursor();
  gtk_widget_queue_resize(GTK_WIDGET(this));
  PhotoDeselected();
}

void uPhotoTray::RemoveAllChildren() {
  DisablePopup();
  mHovered = nullptr;
  for (GList* l = mPhotos; l; l = l->next) delete (uPhoto*)l->data;
  g_list_free(mPhotos);
  mPhotos = nullptr;
  g_list_free(mSelection);
  mSelection = nullptr;
  mTrayFlags &= ~kMaxValid;
  mLoadedCount = 0;
  mPhotoCount = 0;
  DropLayoutIndex();
  mLayoutDirty = 1;
}

void uPhotoTray::Rename(const char* oldPath, const char* newPath) {
  if (!oldPath || !newPath) return;
  for (GList* l = mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (p->mPath && !strcmp(p->mPath, oldPath)) {
      p->Rename(newPath);
      // A longer name may need a wider cell, which moves every cell: the size request
      // recomputes the cell size before the layout sees it changed, so say so here.
      mTrayFlags &= ~kMaxValid;
      mLayoutDirty = 1;
      gtk_widget_queue_resize(GTK_WIDGET(this));
      QueueDrawPhoto(p);
      return;
    }
  }
}

void uPhotoTray::SetSpacing(int aSpacing) {
  TRAY_CHECK(aSpacing >= 0);
  if (aSpacing > G_MAXSHORT) aSpacing = G_MAXSHORT;
  if (aSpacing == mSpacing) return;
  mSpacing = (gint16)aSpacing;
  mLayoutDirty = 1;
  gtk_widget_queue_resize(GTK_WIDGET(this));
}

int uPhotoTray::GetMinHeight() {
  return uPhoto::GetMinHeight(mSubwindow);
}

void uPhotoTray::Redraw(uPhoto* p) {
  QueueDrawPhoto(p);
}

int uPhotoTray::ScrollTop() {
  GtkAdjustment* a = GetVAdjustment();
  return a ? (int)a->value : 0;
}

void uPhotoTray::QueueDrawPhoto(uPhoto* p) {
  if (!p || !mSubwindow) return;
  int y = p->mY - ScrollTop();
  int height = p->mHeight;
  const GtkAllocation& a = mSubwindow->allocation;
  if (p->mX + p->mWidth >= 0 && p->mX < a.width && y + height >= 0 && y < a.height) {
    if (y < 0) {
      height = y + height;
      y = 0;
    }
    gtk_widget_queue_draw_area(mSubwindow, p->mX, y, p->mWidth, height);
  }
}

uPhoto* uPhotoTray::FindChildAt(int x, int y) {
  int cy = y + ScrollTop();
  int pitchX = mMaxWidth + mSpacing, pitchY = mMaxHeight + mSpacing;
  if (mLayoutIndex && mColumns > 0 && pitchX > 0 && pitchY > 0) {
    // The grid tells which cell could hold the point; that cell is the only candidate.
    int half = mSpacing / 2;
    if (x < half || cy < half) return nullptr;
    int column = (x - half) / pitchX, row = (cy - half) / pitchY;
    if (column >= mColumns) return nullptr;
    gint64 index = (gint64)row * mColumns + column;
    if (index >= mLayoutCount) return nullptr;
    uPhoto* p = mLayoutIndex[index];
    if (p->mY <= cy && cy < p->mY + p->mHeight && p->mX <= x && x < p->mX + p->mWidth) return p;
    return nullptr;
  }
  for (GList* l = mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    if (p->mY <= cy && cy < p->mY + p->mHeight && p->mX <= x && x < p->mX + p->mWidth) return p;
  }
  return nullptr;
}

void uPhotoTray::DrawPhotos(GdkRectangle* area) {
  if (!area || !mSubwindow || !GTK_WIDGET_DRAWABLE(mSubwindow)) return;
  if (area->width <= 0 || area->height <= 0) return;
  gdk_window_clear_area(mSubwindow->window, area->x, area->y, area->width, area->height);
  int top = ScrollTop();
  int ay = area->y + top;

  // Returns false at the first photo below the area: photos are in row order.
  auto drawOne = [&](uPhoto* p) {
    if (p->mWidth <= 0 || p->mHeight <= 0) return true;  // not laid out yet
    if (ay <= p->mY + p->mHeight && area->x <= p->mX + p->mWidth &&
        p->mX <= area->x + area->width) {
      if (area->y + top + area->height < p->mY) return false;
      uPhoto::DrawMode mode = (p->mFlags & uPhoto::kSelected) ? uPhoto::kDrawSelected
                              : p == mHovered                 ? uPhoto::kDrawHover
                                                              : uPhoto::kDrawNormal;
      p->Draw(-top, mode);
    }
    return true;
  };

  int pitchY = mMaxHeight + mSpacing;
  // Cells still loading move forward in the loader's queue as they are drawn; as one
  // batch they keep the order of drawing, which is reading order.
  uImage::BeginSoonerBatch();
  if (mLayoutIndex && mColumns > 0 && pitchY > 0) {
    // Start a row before the first row that can meet the area, and walk from there.
    int row = (ay - mSpacing / 2 - mMaxHeight) / pitchY - 1;
    gint64 start = row > 0 ? (gint64)row * mColumns : 0;
    for (gint64 i = start; i < mLayoutCount; i++)
      if (!drawOne(mLayoutIndex[i])) break;
  } else {
    for (GList* l = mPhotos; l; l = l->next)
      if (!drawOne((uPhoto*)l->data)) break;
  }
  uImage::EndSoonerBatch();
}

void uPhotoTray::ResetScrollBar() {
  mTrayFlags &= ~kScrollerShown;
  if (mVertScroller) {
    gtk_widget_hide(mVertScroller);
    GetVAdjustment()->value = 0;
  }
  mScrollTop = 0;
}

void uPhotoTray::ComputeMaxValues() {
  unsigned serial = uPhoto::FontSerial(mSubwindow);
  if ((mTrayFlags & kMaxValid) && serial == mMaxSerial) return;
  mMaxWidth = 0;
  mMaxHeight = 0;
  for (GList* l = mPhotos; l; l = l->next) {
    GtkRequisition r;
    ((uPhoto*)l->data)->SizeRequest(&r);
    if (r.width > mMaxWidth) mMaxWidth = r.width;
    if (r.height > mMaxHeight) mMaxHeight = r.height;
  }
  mMaxSerial = serial;
  mTrayFlags |= kMaxValid;
}

void uPhotoTray::GrowMaxValues(uPhoto* p) {
  // Measured in a font other than the current one, the maximum is remade from scratch.
  if (!(mTrayFlags & kMaxValid) || mMaxSerial != uPhoto::FontSerial(mSubwindow)) {
    mTrayFlags &= ~kMaxValid;
    return;
  }
  GtkRequisition r;
  p->SizeRequest(&r);
  if (r.width > mMaxWidth) mMaxWidth = r.width;
  if (r.height > mMaxHeight) mMaxHeight = r.height;
}

void uPhotoTray::DropLayoutIndex() {
  g_free(mLayoutIndex);
  mLayoutIndex = nullptr;
  mLayoutCount = 0;
}

void uPhotoTray::ClearCursor() {
  if (GTK_WIDGET(this)->window) gdk_window_set_cursor(GTK_WIDGET(this)->window, nullptr);
}

void uPhotoTray::PhotoLoadCB(uPhoto* photo, void* tray) {
  if (photo && tray) ((uPhotoTray*)tray)->PhotoLoaded(photo);
}

void uPhotoTray::PhotoLoaded(uPhoto* p) {
  QueueDrawPhoto(p);
  mLoadedCount++;
  if (mLoadStatusCB) {
    if (mLoadedCount > mPhotoCount) return;
    mLoadStatusCB(this, mLoadedCount, mPhotoCount, mLoadStatusData);
  }
  if (mLoadedCount == mPhotoCount) ClearCursor();
}

// ---------------------------------------------------------------------------------------
// Selection

void uPhotoTray::AddSelection(uPhoto* p, int redraw) {
  if (!p || (p->mFlags & uPhoto::kSelected)) return;
  mSelection = g_list_prepend(mSelection, p);
  p->mFlags |= uPhoto::kSelected;
  if (redraw) QueueDrawPhoto(p);
}

void uPhotoTray::AddSelection(uPhoto* a, uPhoto* b, int redraw) {
  if (!a || !b || a == b) return;
  bool aFirst;
  if (a->mY != b->mY)
    aFirst = a->mY < b->mY;
  else if (a->mX != b->mX)
    aFirst = a->mX < b->mX;
  else  // not laid out yet: the list decides
    aFirst = g_list_index(mPhotos, a) < g_list_index(mPhotos, b);
  uPhoto* first = aFirst ? a : b;
  uPhoto* last = aFirst ? b : a;
  for (GList* l = g_list_find(mPhotos, first); l; l = l->next) {
    AddSelection((uPhoto*)l->data, redraw);
    if (l->data == last) break;
  }
}

void uPhotoTray::RemoveSelection(uPhoto* p, int redraw) {
  if (!p) {
    for (GList* l = mSelection; l; l = l->next) {
      uPhoto* s = (uPhoto*)l->data;
      s->mFlags &= ~uPhoto::kSelected;
      if (redraw) QueueDrawPhoto(s);
    }
    g_list_free(mSelection);
    mSelection = nullptr;
    return;
  }
  if (!(p->mFlags & uPhoto::kSelected)) return;
  p->mFlags &= ~uPhoto::kSelected;
  if (redraw) QueueDrawPhoto(p);
  mSelection = g_list_remove(mSelection, p);
}

GList* uPhotoTray::SelectionInTrayOrder() {
  GList* r = nullptr;
  if (!mSelection) return r;
  for (GList* l = mPhotos; l; l = l->next)
    if (((uPhoto*)l->data)->mFlags & uPhoto::kSelected) r = g_list_prepend(r, l->data);
  return g_list_reverse(r);
}

void uPhotoTray::Deactivate() {
  RemoveSelection(nullptr, 1);
}

void uPhotoTray::PhotoSelected() {
  gtk_signal_emit(GTK_OBJECT(this), gSignals[0]);
}

void uPhotoTray::PhotoDeselected() {
  gtk_signal_emit(GTK_OBJECT(this), gSignals[1]);
}

void uPhotoTray::PhotoSelectedDoubleClick() {
  gtk_signal_emit(GTK_OBJECT(this), gSignals[2]);
}

// ---------------------------------------------------------------------------------------
// Hover popup

void uPhotoTray::StartPopupTimer() {
  if (mPopupTimer) g_source_remove(mPopupTimer);
  mPopupTimer = (int)gtk_timeout_add(kPopupDelay, PopupTimeoutCB, this);
}

void uPhotoTray::DisablePopup() {
  if (mPopupTimer) {
    g_source_remove(mPopupTimer);
    mPopupTimer = 0;
  }
  if (mPopup) gtk_widget_hide(mPopup);
}

gint uPhotoTray::PopupTimeoutCB(gpointer data) {
  uPhotoTray* tray = (uPhotoTray*)data;
  // The timeout ends by returning 0; its id must not be removed again.
  tray->mPopupTimer = 0;
  if (tray->mHovered) tray->ShowPopup();
  return 0;
}

void uPhotoTray::ShowPopup() {
  uPhoto* p = mHovered;
  if (!p || !p->mPath) return;

  if (!mPopup) {
    mPopup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_screen(GTK_WINDOW(mPopup), gtk_widget_get_screen(GTK_WIDGET(this)));
    gtk_window_set_policy(GTK_WINDOW(mPopup), FALSE, FALSE, TRUE);
    gtk_widget_set_name(mPopup, "photo-tray-tooltips");
    g_signal_connect(mPopup, "destroy", G_CALLBACK(gtk_widget_destroyed), &mPopup);
    // A popup pushed under the pointer gets the pointer's crossings and clicks in place of
    // the drawing area.
    gtk_widget_add_events(mPopup, GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(mPopup, "leave_notify_event", G_CALLBACK(PopupLeaveNotifyCB), this);
    g_signal_connect(mPopup, "button_press_event", G_CALLBACK(PopupButtonPressCB), this);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(mPopup), frame);
    mPopupLabel = gtk_label_new("");
    g_signal_connect(mPopupLabel, "destroy", G_CALLBACK(gtk_widget_destroyed), &mPopupLabel);
    gtk_container_add(GTK_CONTAINER(frame), mPopupLabel);
    gtk_widget_show(mPopupLabel);
    gtk_widget_show(frame);
  }

  char piece[kPopupPieceSize];
  char* text = nullptr;
  snprintf(piece, sizeof piece, "%s", uTail(p->mPath));
  AppendPiece(&text, piece);
  struct stat st;
  long long size = stat(p->mPath, &st) == 0 ? (long long)st.st_size : 0;
  snprintf(piece, sizeof piece, " size: %lld bytes", size);
  AppendPiece(&text, piece);
  uImage* image = p->ValidateImage();
  int imageW = 0, imageH = 0;
  if (image) {
    // The loader thread writes the size while it decodes; it is the photo's to read once
    // the thumbnail has been delivered.
    if (!(p->mFlags & uPhoto::kLoading)) image->GetUnscaledSize(&imageW, &imageH);
    snprintf(piece, sizeof piece, ", dimensions: %dx%d", imageW, imageH);
  } else {
    snprintf(piece, sizeof piece, ", loading");
  }
  AppendPiece(&text, piece);
  if (p->mProperties) {
    const uPhotoProperties* pp = p->mProperties;
    if (pp->mTitle) {
      snprintf(piece, sizeof piece, ", title: %s", pp->mTitle);
      AppendPiece(&text, piece);
    }
    if (pp->mBackPrint1 || pp->mBackPrint2) {
      snprintf(piece, sizeof piece, ", description: %s/%s", pp->mBackPrint1 ? pp->mBackPrint1 : "",
               pp->mBackPrint2 ? pp->mBackPrint2 : "");
      AppendPiece(&text, piece);
    }
    uPrintResolution::AppendLine(&text, pp, imageW, imageH);
  }

  if ((p->mFlags & uPhoto::kFailed) && p->mFailure) {
    snprintf(piece, sizeof piece, ", upload failed: %s", p->mFailure);
    AppendPiece(&text, piece);
  }

  GtkLabel* label = GTK_LABEL(mPopupLabel);
  gtk_label_set_text(label, text ? text : "");
  delete[] text;
  gtk_widget_set_usize(mPopupLabel, kPopupTextWidth, -1);
  gtk_label_set_line_wrap(label, TRUE);
  GtkRequisition r;
  gtk_widget_size_request(mPopupLabel, &r);
  int w = r.width + 4, h = r.height + 4;
  gtk_widget_set_usize(mPopup, w, h);

  int px = 0, py = 0;
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(this));
  gdk_window_get_pointer(gdk_screen_get_root_window(screen), &px, &py, nullptr);
  int x = px - w / 2, y = py - h - 1;
  // Kept on the screen at the right edge too: it would be cut off there otherwise.
  x = MIN(x, gdk_screen_get_width(screen) - w);
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  mPopupX = x;
  mPopupY = y;
  mPopupPointerX = px;
  mPopupPointerY = py;
  gtk_widget_set_uposition(mPopup, x, y);
  gtk_widget_show(mPopup);

  if (px >= x && px < x + w && py >= y && py < y + h) mTrayFlags |= kPointerInPopup;
}

gboolean uPhotoTray::PopupLeaveNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  // Back over the drawing area the photo under the pointer is hovered afresh; anywhere
  // else nothing would ever hide the popup.
  tray->mTrayFlags &= ~kPointerInPopup;
  tray->DisablePopup();
  return FALSE;
}

gboolean uPhotoTray::PopupButtonPressCB(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  tray->mTrayFlags &= ~kPointerInPopup;
  tray->DisablePopup();
  // The click was meant for the photo the popup covered: hand it to the drawing area.
  GtkWidget* da = tray->mSubwindow;
  if (!da || !GTK_WIDGET_DRAWABLE(da)) return TRUE;
  int ox = 0, oy = 0;
  gdk_window_get_origin(da->window, &ox, &oy);
  int x = (int)event->x_root - ox, y = (int)event->y_root - oy;
  if (x < 0 || y < 0 || x >= da->allocation.width || y >= da->allocation.height) return TRUE;
  GdkEvent* copy = gdk_event_copy((GdkEvent*)event);
  g_object_unref(copy->button.window);
  copy->button.window = (GdkWindow*)g_object_ref(da->window);
  copy->button.x = x + (event->x_root - (int)event->x_root);
  copy->button.y = y + (event->y_root - (int)event->y_root);
  gtk_widget_event(da, copy);
  gdk_event_free(copy);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Widget plumbing

void uPhotoTray::DestroyCB(GtkObject* object) {
  TRAY_CHECK(object != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(object));
  uPhotoTray* tray = (uPhotoTray*)object;
  GtkWidget* self = GTK_WIDGET(tray);

  // The toolkit may run this more than once; each step is done only the first time.
  if (tray->mPopupTimer) {
    g_source_remove(tray->mPopupTimer);
    tray->mPopupTimer = 0;
  }
  if (tray->mVertScroller) {
    // An adjustment handed in by the caller may outlive the tray.
    GtkAdjustment* a = tray->GetVAdjustment();
    if (a) g_signal_handlers_disconnect_by_func(a, (gpointer)AdjustmentValueChangedCB, tray);
    if (tray->mVertScroller->parent == self) {
      gtk_widget_unparent(tray->mVertScroller);
      gtk_widget_destroy(tray->mVertScroller);
    }
  }
  if (tray->mSubwindow && tray->mSubwindow->parent == self) {
    gtk_widget_unparent(tray->mSubwindow);
    gtk_widget_destroy(tray->mSubwindow);
  }
  if (tray->mBusyCursor) {
    gdk_cursor_unref(tray->mBusyCursor);
    tray->mBusyCursor = nullptr;
  }
  if (tray->mPopup) gtk_widget_destroy(tray->mPopup);

  if (GTK_OBJECT_CLASS(gParentClass)->destroy) GTK_OBJECT_CLASS(gParentClass)->destroy(object);
}

void uPhotoTray::FinalizeCB(GObject* object) {
  TRAY_CHECK(object != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(object));
  uPhotoTray* tray = (uPhotoTray*)object;
  if (tray->mVertScroller) {
    g_object_unref(tray->mVertScroller);
    tray->mVertScroller = nullptr;
  }
  if (tray->mSubwindow) {
    g_object_unref(tray->mSubwindow);
    tray->mSubwindow = nullptr;
  }
  if (tray->mPopup) {
    gtk_widget_hide(tray->mPopup);
    gtk_widget_destroy(tray->mPopup);
  }
  tray->RemoveAllChildren();
  G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void uPhotoTray::MapCB(GtkWidget* widget) {
  TRAY_CHECK(widget != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(widget));
  uPhotoTray* tray = (uPhotoTray*)widget;
  GTK_WIDGET_SET_FLAGS(widget, GTK_MAPPED);
  GtkWidget* sb = tray->mVertScroller;
  GtkWidget* da = tray->mSubwindow;
  if (sb && GTK_WIDGET_VISIBLE(sb) && !GTK_WIDGET_MAPPED(sb)) gtk_widget_map(sb);
  if (da && GTK_WIDGET_VISIBLE(da) && !GTK_WIDGET_MAPPED(da)) gtk_widget_map(da);
  gdk_window_show(widget->window);
}

void uPhotoTray::UnmapCB(GtkWidget* widget) {
  TRAY_CHECK(widget != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(widget));
  uPhotoTray* tray = (uPhotoTray*)widget;
  GTK_WIDGET_UNSET_FLAGS(widget, GTK_MAPPED);
  // A popup describing a photo nobody can see any more would stay on the screen.
  tray->DisablePopup();
  GtkWidget* sb = tray->mVertScroller;
  GtkWidget* da = tray->mSubwindow;
  if (sb && GTK_WIDGET_MAPPED(sb)) gtk_widget_unmap(sb);
  if (da && GTK_WIDGET_MAPPED(da)) gtk_widget_unmap(da);
  gdk_window_hide(widget->window);
}

void uPhotoTray::RealizeCB(GtkWidget* widget) {
  TRAY_CHECK(widget != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(widget));
  uPhotoTray* tray = (uPhotoTray*)widget;
  GTK_WIDGET_SET_FLAGS(widget, GTK_REALIZED);

  GdkWindowAttr attributes;
  memset(&attributes, 0, sizeof attributes);
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.x = widget->allocation.x;
  attributes.y = widget->allocation.y;
  attributes.width = widget->allocation.width;
  attributes.height = widget->allocation.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.colormap = gtk_widget_get_colormap(widget);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
  widget->window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes,
                                  GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP);
  gdk_window_set_user_data(widget->window, widget);
  widget->style = gtk_style_attach(widget->style, widget->window);
  gtk_style_set_background(widget->style, widget->window, GTK_STATE_NORMAL);

  gtk_widget_realize(tray->mSubwindow);
  uPhoto::AdjustGCs(tray->mSubwindow);

  // What the drawing area shows from now on starts where the scrollbar stands.
  tray->mScrollTop = tray->ScrollTop();
  // Photos added before the tray had a window may still be loading.
  if (tray->mLoadedCount < tray->mPhotoCount)
    gdk_window_set_cursor(widget->window, tray->mBusyCursor);
}

gboolean uPhotoTray::DrawCB(GtkWidget* widget, GdkEventExpose* event) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(widget), FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  uPhotoTray* tray = (uPhotoTray*)widget;
  // The drawing area has a window of its own and gets its own exposures; the scrollbar
  // draws on the tray's window.
  if (GTK_WIDGET_DRAWABLE(widget) && tray->mVertScroller &&
      GTK_WIDGET_DRAWABLE(tray->mVertScroller))
    gtk_container_propagate_expose(GTK_CONTAINER(widget), tray->mVertScroller, event);
  return FALSE;
}

void uPhotoTray::SizeRequestCB(GtkWidget* widget, GtkRequisition* requisition) {
  TRAY_CHECK(widget != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(widget));
  TRAY_CHECK(requisition != NULL);
  uPhotoTray* tray = (uPhotoTray*)widget;
  // Photos added since the last layout count already.
  tray->ComputeMaxValues();
  GtkRequisition sr = {0, 0}, dr = {0, 0};
  if (tray->mVertScroller) gtk_widget_size_request(tray->mVertScroller, &sr);
  if (tray->mSubwindow) gtk_widget_size_request(tray->mSubwindow, &dr);
  gint64 width = (gint64)tray->mMaxWidth + 3 + sr.width + tray->mSpacing;
  gint64 height = (gint64)(tray->mSpacing + tray->mMaxHeight) * tray->mPhotoCount;
  if (height < sr.height) height = sr.height;
  requisition->width = (gint)MIN(width, kLargestRequest);
  requisition->height = (gint)MIN(height, kLargestRequest);
}

void uPhotoTray::SizeAllocateCB(GtkWidget* widget, GtkAllocation* allocation) {
  TRAY_CHECK(widget != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(widget));
  TRAY_CHECK(allocation != NULL);
  uPhotoTray* tray = (uPhotoTray*)widget;
  widget->allocation = *allocation;
  int oldWidth = tray->mMaxWidth, oldHeight = tray->mMaxHeight;
  tray->ComputeMaxValues();
  GtkRequisition sr = {0, 0};
  if (tray->mVertScroller) gtk_widget_get_child_requisition(tray->mVertScroller, &sr);
  int sw = sr.width;
  int W = allocation->width, H = allocation->height;
  int spacing = tray->mSpacing;

  int columns = 1;
  if (tray->mMaxWidth > 0) {
    columns = (W - (sw + 3)) / (tray->mMaxWidth + spacing);
    if (columns < 1) columns = 1;
  }
  int repaint = tray->mLayoutDirty || columns != tray->mColumns || oldWidth != tray->mMaxWidth ||
                oldHeight != tray->mMaxHeight;
  tray->mColumns = columns;
  tray->mLayoutDirty = 0;

  if (!tray->mLayoutIndex && tray->mPhotos) {
    tray->mLayoutCount = (int)g_list_length(tray->mPhotos);
    tray->mLayoutIndex = g_new(uPhoto*, tray->mLayoutCount);
    int i = 0;
    for (GList* l = tray->mPhotos; l; l = l->next) tray->mLayoutIndex[i++] = (uPhoto*)l->data;
  }
  int half = spacing / 2;
  int x = half, y = half, column = 0;
  for (GList* l = tray->mPhotos; l; l = l->next) {
    uPhoto* p = (uPhoto*)l->data;
    p->mX = x;
    p->mY = y;
    p->mWidth = tray->mMaxWidth;
    p->mHeight = tray->mMaxHeight;
    x += tray->mMaxWidth + spacing;
    if (++column == columns) {
      column = 0;
      x = half;
      y += tray->mMaxHeight + spacing;
    }
  }
  if (column != 0) y += tray->mMaxHeight + spacing;
  int contentHeight = y - half;

  if (GTK_WIDGET_REALIZED(widget))
    gdk_window_move_resize(widget->window, allocation->x, allocation->y, W, H);

  // Unlike the window, the children are placed even before the tray is realized: the
  // toolkit allocates a window's widgets before it realizes them.
  GtkAdjustment* a = tray->GetVAdjustment();
  int scrolling = H < contentHeight && a;
  if (scrolling) {
    GtkAllocation sa = {MAX(0, W - sw), 0, sw, H};
    gtk_widget_size_allocate(tray->mVertScroller, &sa);
    if (!GTK_WIDGET_VISIBLE(tray->mVertScroller)) gtk_widget_show(tray->mVertScroller);
    a->page_size = H;
    a->page_increment = H / 2;
    a->step_increment = 10;
    a->lower = 0;
    a->upper = contentHeight;
    int value = 0;
    if (tray->mTrayFlags & kScrollerShown) {
      value = (int)a->value;
      if (value > (int)(a->upper - a->page_size)) value = (int)(a->upper - a->page_size);
      if (value < 0) value = 0;
    }
    gtk_adjustment_changed(a);
    if (value != a->value) {
      a->value = value;
      gtk_adjustment_value_changed(a);
    }
  } else if (tray->mVertScroller) {
    if ((tray->mTrayFlags & kScrollerShown) && a->value != 0) {
      a->value = 0;
      gtk_adjustment_value_changed(a);
    }
    // Hidden whether or not it was shown: it has no place of its own until it is needed.
    if (GTK_WIDGET_VISIBLE(tray->mVertScroller)) gtk_widget_hide(tray->mVertScroller);
  }
  if (scrolling)
    tray->mTrayFlags |= kScrollerShown;
  else
    tray->mTrayFlags &= ~kScrollerShown;

  GtkAllocation da = {0, 0, MAX(1, scrolling ? W - sw : W), MAX(1, H)};
  if (tray->mSubwindow) gtk_widget_size_allocate(tray->mSubwindow, &da);
  // Photos came, went or moved while the drawing area kept its size: the toolkit would not
  // repaint it by itself.
  if (repaint && tray->mSubwindow && GTK_WIDGET_REALIZED(tray->mSubwindow))
    gtk_widget_queue_draw(tray->mSubwindow);
}

void uPhotoTray::ForAllCB(GtkContainer* container, gboolean includeInternals, GtkCallback callback,
                          gpointer data) {
  TRAY_CHECK(container != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(container));
  TRAY_CHECK(callback != NULL);
  if (!includeInternals) return;
  uPhotoTray* tray = (uPhotoTray*)container;
  // The callback may destroy the child it is given.
  GtkWidget* sb = tray->mVertScroller;
  GtkWidget* da = tray->mSubwindow;
  if (sb) callback(sb, data);
  if (da) callback(da, data);
}

GtkType uPhotoTray::GetChildTypeCB(GtkContainer*) {
  return GTK_TYPE_WIDGET;
}

void uPhotoTray::AdjustmentValueChangedCB(GtkAdjustment* adjustment, gpointer data) {
  TRAY_CHECK(adjustment != NULL);
  TRAY_CHECK(IS_PHOTO_TRAY(data));
  uPhotoTray* tray = (uPhotoTray*)data;
  GtkWidget* widget = GTK_WIDGET(tray);
  if (!GTK_WIDGET_REALIZED(widget) || !tray->mSubwindow || !tray->mSubwindow->window) return;

  int top = (int)adjustment->value;
  int d = top - tray->mScrollTop;
  if (d == 0) return;

  // Scrolling carries the hovered photo away from the resting pointer: its highlight and a
  // popup about to describe it would name a photo that is no longer there. The next motion
  // hovers whatever is under the pointer then.
  if (tray->mHovered) {
    tray->QueueDrawPhoto(tray->mHovered);
    tray->mHovered = nullptr;
  }
  tray->DisablePopup();

  // The toolkit moves the pixels and, with them, every part of the window that waits for a
  // repaint, including the exposures the hidden popup has yet to deliver: a plain copy
  // would carry the popup's leftovers along before their exposures arrive. What the move
  // uncovers is marked for repaint and painted at once, so no frame shows a blank strip.
  GdkWindow* window = tray->mSubwindow->window;
  gdk_window_scroll(window, 0, -d);
  tray->mScrollTop = top;
  gdk_window_process_updates(window, FALSE);
}

gboolean uPhotoTray::DAExposeCB(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  ((uPhotoTray*)data)->DrawPhotos(&event->area);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Pointer

gboolean uPhotoTray::DAButtonPressCB(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  // Whatever the press does, the popup must not stay over the photos it may change.
  tray->DisablePopup();
  if (event->button != 1) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS &&
      event->type != GDK_3BUTTON_PRESS)
    return FALSE;
  gtk_grab_add(tray->mSubwindow);
  uPhoto* p = tray->FindChildAt((int)event->x, (int)event->y);

  if (event->state & GDK_SHIFT_MASK) {
    if (!tray->mSelection || !p) return FALSE;
    tray->AddSelection((uPhoto*)tray->mSelection->data, p, 1);
    tray->PhotoSelected();
  } else if (event->state & GDK_CONTROL_MASK) {
    if (!p) return FALSE;
    if (p->mFlags & uPhoto::kSelected) {
      tray->RemoveSelection(p, 1);
      tray->PhotoDeselected();
    } else {
      tray->AddSelection(p, 1);
      tray->PhotoSelected();
    }
  } else {
    if (p && (p->mFlags & uPhoto::kSelected)) {
      if (event->type == GDK_2BUTTON_PRESS) tray->PhotoSelectedDoubleClick();
      return FALSE;
    }
    if (tray->mSelection) {
      tray->RemoveSelection(nullptr, 1);
      g_object_ref(tray);
      tray->PhotoDeselected();
      // A handler may have emptied the tray.
      if (p && !g_list_find(tray->mPhotos, p)) p = nullptr;
      g_object_unref(tray);
    }
    if (p) {
      tray->AddSelection(p, 1);
      tray->PhotoSelected();
    }
  }
  return FALSE;
}

gboolean uPhotoTray::DAButtonReleaseCB(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  if (event->button == 1) gtk_grab_remove(((uPhotoTray*)data)->mSubwindow);
  return FALSE;
}

gboolean uPhotoTray::DAEnterNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  uPhoto* p = tray->FindChildAt((int)event->x, (int)event->y);
  if (p != tray->mHovered) {
    if (tray->mHovered) tray->QueueDrawPhoto(tray->mHovered);
    if (p) {
      tray->QueueDrawPhoto(p);
      tray->StartPopupTimer();
    }
    tray->mHovered = p;
  }
  return TRUE;
}

gboolean uPhotoTray::DALeaveNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  if (tray->mHovered) {
    tray->QueueDrawPhoto(tray->mHovered);
    tray->mHovered = nullptr;
  }
  if (!(tray->mTrayFlags & kPointerInPopup)) tray->DisablePopup();
  tray->mTrayFlags &= ~kPointerInPopup;
  return TRUE;
}

gboolean uPhotoTray::DAMotionNotifyCB(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  uPhoto* p = tray->FindChildAt((int)event->x, (int)event->y);
  if (p != tray->mHovered) {
    if (tray->mHovered) tray->QueueDrawPhoto(tray->mHovered);
    if (p) tray->QueueDrawPhoto(p);
    tray->mHovered = p;
    if (!p)
      tray->DisablePopup();
    else
      tray->StartPopupTimer();
  } else if (!p) {
    // Over empty space, as before.
  } else if (tray->mPopup && GTK_WIDGET_VISIBLE(tray->mPopup)) {
    // The popup stands centred above the place it opened at, so the distance is measured
    // from there: from the popup's own corner every motion would count as a large one.
    int dx = abs((int)event->x_root - tray->mPopupPointerX);
    int dy = abs((int)event->y_root - tray->mPopupPointerY);
    if (dx >= kPopupSlack || dy >= kPopupSlack) tray->DisablePopup();
  } else {
    tray->StartPopupTimer();
  }
  return FALSE;
}

gboolean uPhotoTray::DAScrollCB(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
  TRAY_CHECK_VAL(widget != NULL, FALSE);
  TRAY_CHECK_VAL(event != NULL, FALSE);
  TRAY_CHECK_VAL(IS_PHOTO_TRAY(data), FALSE);
  uPhotoTray* tray = (uPhotoTray*)data;
  // The wheel over the photos turns the tray's scrollbar.
  if (!(tray->mTrayFlags & kScrollerShown) || !tray->mVertScroller) return FALSE;
  return gtk_widget_event(tray->mVertScroller, (GdkEvent*)event);
}
