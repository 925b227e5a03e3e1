#ifndef SENDRIFT_TRAY_UPHOTO_H
#define SENDRIFT_TRAY_UPHOTO_H

#include <glib.h>
#include <gtk/gtk.h>

class uImage;
class uPhotoProperties;

// One cell of a photo tray: a file, its thumbnail, its photo properties and the rectangle
// the tray gave it. The photo starts the thumbnail load, fits the thumbnail into the icon
// box, turns it by the photo's rotation and draws the cell on the tray's drawing area.
//
// Photos are made by NewPhoto and deleted by the tray that holds them. Main thread only.
class uPhoto {
 public:
  enum Flags {
    kSelected = 1,  // selected in its tray (the tray keeps this in step with its list)
    kLoading = 2,   // thumbnail requested and not yet delivered
    kRotated = 4,   // the rotation of mProperties is in the thumbnail's pixels
    kFailed = 8,    // its upload failed: a red frame on the cell, the reason in mFailure
  };

  enum DrawMode { kDrawNormal = 0, kDrawHover = 1, kDrawSelected = 2 };

  typedef void (*LoadCallback)(uPhoto* photo, void* data);

  // Class-wide cell geometry. A setter ignores a value outside its range.
  static int gIconWidth;    // 2..1999
  static int gIconHeight;   // 2..1999
  static int gSidePadding;  // 0..999
  static int gLabelGap;     // 0..999
  static int gTitleLength;  // 1..999
  static void SetIconSize(int w, int h);
  static void SetPadding(int padding);
  static void SetLabelGap(int gap);
  static void SetTitleLength(int length);

  // Drawing resources shared by every photo, made at the first draw that needs them.
  static GdkGC* gCropOutlineGC;
  static GdkBitmap* gCropStipple;
  static GdkGC* gCropShadeGC;

  // A photo for the drawing area `widget`. With `adopt` the photo takes over `path` (an
  // array made like uCopyString's results); otherwise it keeps a copy.
  static uPhoto* NewPhoto(GtkWidget* widget, const char* path, int adopt);
  ~uPhoto();

  // Gives the photo (and its image) a new file path; null is ignored.
  void Rename(const char* path);

  // The thumbnail image, created and queued for loading at the first call.
  uImage* ValidateImage();
  // Queues the thumbnails of every photo of the list that has no image yet, so that they
  // are decoded before anything queued earlier, in the list's order.
  static void BatchValidatePhotos(GList* photos);
  static void PhotoLoadCompleteCB(uImage* image, int failed, void* data);
  // The thumbnail has been delivered: fit it into the icon box, turn it, tell the tray.
  void ImageLoadReady();

  // Draws the cell with its top at mY + yOffset on the drawing area's window.
  void Draw(int yOffset, DrawMode mode);
  // The cell size this photo needs.
  void SizeRequest(GtkRequisition* r);
  // Height of a cell whose title is one line of the widget's font.
  static int GetMinHeight(GtkWidget* widget);
  // The file name as shown under the thumbnail, shortened to gTitleLength characters with
  // "..." in the middle; a new array the caller releases with delete[]. `*length` gets
  // its length in bytes.
  char* GetTitle(int* length);

  // 1 and a copy of the properties in *out when the photo has any, else 0.
  int GetProperties(uPhotoProperties* out);
  // Stores the properties; a change of rotation turns a loaded thumbnail at once.
  void SetProperties(const uPhotoProperties* p);

  // Marks the cell as failed with `reason` (copied), or clears the mark for null, and
  // redraws it.
  void SetFailed(const char* reason);

  // Gives the widget a private style whose active (selected) background is blue.
  static void AdjustGCs(GtkWidget* widget);

  GtkWidget* mWidget;
  char* mPath;
  uImage* mImage;
  unsigned char mFlags;
  int mX;
  int mY;
  int mWidth;
  int mHeight;
  LoadCallback mLoadCB;
  void* mLoadData;
  uPhotoProperties* mProperties;
  char* mFailure;  // why its upload failed; null unless kFailed

  // The width of the title in the widget's font, measured once and again only after a
  // rename or a change of font.
  int TitleWidth();
  // Changes whenever the widget's font does (0 without a widget).
  static unsigned FontSerial(GtkWidget* widget);
  int mTitleWidth;
  unsigned mTitleSerial;  // the font mTitleWidth was measured in; 0: not measured

 private:
  uPhoto();
  uPhoto(const uPhoto&) = delete;
  uPhoto& operator=(const uPhoto&) = delete;
};

#endif
