#ifndef SENDRIFT_TRAY_UPHOTOTRAY_H
#define SENDRIFT_TRAY_UPHOTOTRAY_H

#include <glib.h>
#include <gtk/gtk.h>

#include "tray/uPhoto.h"

class uPhotoTray;

// Class structure of the "uPhotoTray" widget type: the container class followed by one
// default-handler slot per signal (all unset).
struct uPhotoTrayClass {
  GtkContainerClass mParentClass;
  void (*photo_selected)(uPhotoTray* tray);
  void (*photo_deselected)(uPhotoTray* tray);
  void (*photo_selected_double_click)(uPhotoTray* tray);
};

#define IS_PHOTO_TRAY(obj) ((obj) && GTK_CHECK_TYPE((obj), uPhotoTray::GetType()))
#define PHOTO_TRAY(obj) (GTK_CHECK_CAST((obj), uPhotoTray::GetType(), uPhotoTray))

// A scrolling grid of photo cells: a toolkit container widget of its own type with two
// internal children, a drawing area ("subwindow") on which it paints every cell itself and
// a vertical scrollbar ("mVertScroller"). It lays the cells out row by row, scrolls by
// copying pixels, repaints only what was exposed, shows a busy cursor while thumbnails load
// and reports load progress. The pointer selects photos (click, Shift-click for a range,
// Control-click to toggle) and the photo under a resting pointer is described in a popup.
//
// Signals (no arguments; connect with gtk_signal_connect on the tray):
//   "photo_selected", "photo_deselected", "photo_selected_double_click".
// The selection is the public list mSelection, most recently selected photo first.
//
// The object is allocated by the toolkit, so it has no constructor: InitCB sets the
// fields. Main thread only.
class uPhotoTray {
 public:
  enum TrayFlags {
    kMaxValid = 1,        // mMaxWidth and mMaxHeight are current
    kScrollerShown = 2,   // the content is taller than the tray
    kPointerInPopup = 8,  // the popup opened under the pointer
  };

  enum SignalId {
    kPhotoSelectedSignal = 0,
    kPhotoDeselectedSignal = 1,
    kPhotoSelectedDoubleClickSignal = 2,
  };

  typedef void (*LoadStatusCallback)(uPhotoTray* tray, int loaded, int total, void* data);

  static GtkType GetType();
  // A new tray scrolled by `vadjustment` (null: a fresh adjustment).
  static uPhotoTray* NewPhotoTray(GtkAdjustment* vadjustment);

  void SetVAdjustment(GtkAdjustment* a);
  GtkAdjustment* GetVAdjustment();
  // The drawing area: the widget to make a drag source and drop target.
  GtkWidget* GetDragWindow();

  // Adds one photo (the path is copied) and queues its thumbnail.
  uPhoto* Add(const char* aPath);
  // Adds many photos in array order and queues their thumbnails, first photo first. The
  // tray consumes every string of the array (with `adopt` the photos keep them, otherwise
  // they are copied and released); the array itself stays the caller's.
  void Add(char** aPaths, int count, int adopt);
  // Removes the first photo whose path equals `path`, and emits "photo_deselected".
  void Remove(const char* path);
  // Removes every photo and emits "photo_deselected".
  void RemoveAll();
  void RemoveAllChildren();
  void Rename(const char* oldPath, const char* newPath);
  void SetSpacing(int aSpacing);
  int GetMinHeight();
  void Redraw(uPhoto* p);
  void QueueDrawPhoto(uPhoto* p);
  uPhoto* FindChildAt(int x, int y);
  void DrawPhotos(GdkRectangle* area);
  void ResetScrollBar();
  void ComputeMaxValues();
  // Takes a photo just added into mMaxWidth/mMaxHeight without measuring the others.
  void GrowMaxValues(uPhoto* p);

  static void PhotoLoadCB(uPhoto* photo, void* tray);
  void PhotoLoaded(uPhoto* p);

  // Selection. `redraw` queues a redraw of every photo whose state changes.
  void AddSelection(uPhoto* p, int redraw);
  void AddSelection(uPhoto* a, uPhoto* b, int redraw);
  void RemoveSelection(uPhoto* p, int redraw);
  // The selected photos in the order the tray shows them (mSelection lists them by when
  // they were selected); a new list the caller frees with g_list_free.
  GList* SelectionInTrayOrder();
  // Empties the selection without emitting anything.
  void Deactivate();
  void PhotoSelected();
  void PhotoDeselected();
  void PhotoSelectedDoubleClick();

  // Hover popup.
  void StartPopupTimer();
  void DisablePopup();
  static gint PopupTimeoutCB(gpointer tray);
  void ShowPopup();
  static gboolean PopupLeaveNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data);
  static gboolean PopupButtonPressCB(GtkWidget* widget, GdkEventButton* event, gpointer data);

  // Toolkit plumbing.
  static void ClassInitCB(uPhotoTrayClass* klass);
  static void InitCB(uPhotoTray* tray);
  static void DestroyCB(GtkObject* object);
  static void FinalizeCB(GObject* object);
  static void MapCB(GtkWidget* widget);
  static void UnmapCB(GtkWidget* widget);
  static void RealizeCB(GtkWidget* widget);
  static gboolean DrawCB(GtkWidget* widget, GdkEventExpose* event);
  static void SizeRequestCB(GtkWidget* widget, GtkRequisition* requisition);
  static void SizeAllocateCB(GtkWidget* widget, GtkAllocation* allocation);
  static void ForAllCB(GtkContainer* container, gboolean includeInternals, GtkCallback callback,
                       gpointer data);
  static GtkType GetChildTypeCB(GtkContainer* container);
  static void AdjustmentValueChangedCB(GtkAdjustment* adjustment, gpointer data);
  static gboolean DAExposeCB(GtkWidget* widget, GdkEventExpose* event, gpointer data);
  static gboolean DAButtonPressCB(GtkWidget* widget, GdkEventButton* event, gpointer data);
  static gboolean DAButtonReleaseCB(GtkWidget* widget, GdkEventButton* event, gpointer data);
  static gboolean DAEnterNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data);
  static gboolean DALeaveNotifyCB(GtkWidget* widget, GdkEventCrossing* event, gpointer data);
  static gboolean DAMotionNotifyCB(GtkWidget* widget, GdkEventMotion* event, gpointer data);
  static gboolean DAScrollCB(GtkWidget* widget, GdkEventScroll* event, gpointer data);

  static guint gSignals[3];
  static GtkContainerClass* gParentClass;

  GtkContainer mContainer;
  GList* mPhotos;
  GList* mSelection;
  gint16 mSpacing;
  GtkWidget* mSubwindow;
  GtkWidget* mVertScroller;
  GdkCursor* mBusyCursor;
  GtkWidget* mPopup;
  GtkWidget* mPopupLabel;
  int mPopupX;
  int mPopupY;
  int mPopupTimer;
  int mScrollTop;
  unsigned char mTrayFlags;
  int mMaxWidth;
  int mMaxHeight;
  int mPhotoCount;
  int mColumns;
  uPhoto* mHovered;
  int mLoadedCount;
  LoadStatusCallback mLoadStatusCB;
  void* mLoadStatusData;

  // Internal bookkeeping beyond the fields above.
  //
  // Where the pointer was when the popup opened: small motions from there keep it open.
  int mPopupPointerX;
  int mPopupPointerY;
  // The photos of the last layout by position, so that painting and hit testing go
  // straight to the visible rows; null whenever photos were added or removed since.
  uPhoto** mLayoutIndex;
  int mLayoutCount;
  // Photos were added, removed or respaced: the next layout repaints the drawing area.
  int mLayoutDirty;
  // The font (uPhoto::FontSerial) mMaxWidth and mMaxHeight were measured in.
  unsigned mMaxSerial;

 private:
  uPhotoTray() = delete;
  ~uPhotoTray() = delete;

  int ScrollTop();
  void DropLayoutIndex();
  void DestroyPhoto(uPhoto* p);
  void ClearCursor();
};

#endif
