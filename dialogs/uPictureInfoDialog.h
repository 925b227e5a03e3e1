#ifndef SENDRIFT_DIALOGS_UPICTUREINFODIALOG_H
#define SENDRIFT_DIALOGS_UPICTUREINFODIALOG_H

#include "dialogs/uDialog.h"

class uImage;
class uEXIFValue;

// Shows what is known about one image file: file facts at once, image facts and camera
// (Exif) details once the background loader has decoded the file. The owner keeps one
// dialog per path (GetPath), raises it instead of opening a second, and forgets it in its
// callback, which receives DialogOK ("Ok") or DialogClosed (window manager).
class uPictureInfoDialog : public uDialog {
 public:
  enum { kFileRows = 4, kImageRows = 4, kDetailsRows = 14, kExifTexts = 18 };

  static uPictureInfoDialog* NewPictureInfoDialog(const char* path);

  explicit uPictureInfoDialog(const char* path);
  ~uPictureInfoDialog() override;

  // The first Show starts decoding the file at full size with High priority.
  void Show(GtkWindow* parent, int center) override;
  // Also cancels a decode still under way, so that no completion reaches a closed dialog.
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;

  // The file now has this name: the "Name:" row follows, the other rows stay.
  void Rename(const char* path);
  const char* GetPath() const { return mPath; }

  static void LoadCompleteCB(uImage* image, int failed, void* dialog);
  void LoadComplete(uImage* image, int error);
  static int ProcessEXIFCB(int tag, uEXIFValue* value, void* dialog);
  void ProcessEXIF(uImage* image, unsigned char* block, int length);

  // Value labels by row; null text shows as empty.
  void ChangeFileTableEntry(int row, const char* text);
  void ChangeImageTableEntry(int row, const char* text);
  void ChangeDetailsTableEntry(int row, const char* text);

  // The Exif text for a value, as a new owned string, or null when the value has none.
  static char* ValueText(const uEXIFValue* value);
  // What the dialog shows for a tag's value, in the words and units a photographer uses
  // ("1/1500 s", "Auto, did not fire", "7.5 mm", "+1/3 EV"), as a new owned string, or
  // null when the value has nothing to show.
  static char* ExifText(int tag, const uEXIFValue* value);
  // Whether a description says no more than the make and model and that it is a camera
  // ("OLYMPUS DIGITAL CAMERA"), or nothing at all.
  static int IsFillerDescription(const char* description, const char* make, const char* model);
  // Index into mExifTexts of the text a tag supplies, or -1.
  static int ExifIndex(int tag);

  char* mPath;
  uImage* mImage;
  GtkWidget* mFileTable;
  GtkWidget* mFileValues[kFileRows];
  GtkWidget* mImageTable;
  GtkWidget* mImageValues[kImageRows];
  GtkWidget* mDetailsTable;
  GtkWidget* mDetailsValues[kDetailsRows];
  char* mExifTexts[kExifTexts];

 private:
  GtkWidget* BuildInfoTable(int rows, const char* const* labels, GtkWidget** values);
  void FillFromImage();
  void ClearExifTexts();
  static void SetLabel(GtkWidget* label, const char* text);
  static void ValueAllocatedCB(GtkWidget* label, GtkAllocation* allocation, gpointer);
};

#endif
