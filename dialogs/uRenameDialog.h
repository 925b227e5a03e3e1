#ifndef SENDRIFT_DIALOGS_URENAMEDIALOG_H
#define SENDRIFT_DIALOGS_URENAMEDIALOG_H

#include "dialogs/uDialog.h"

// Asks for a base file name and a starting number for renaming a batch of images.
// Reports DialogOK (read GetBase and GetOffset in the callback), DialogCancel or
// DialogClosed.
class uRenameDialog : public uDialog {
 public:
  static uRenameDialog* NewRenameDialog();

  uRenameDialog();
  ~uRenameDialog() override;

  void Show(GtkWindow* parent, int center) override;
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;
  void TextChanged(GtkWidget* entry) override;
  void TextActivate(GtkWidget* entry) override;

  const char* GetBase() const { return mBase; }
  // The starting number; `width` (may be null) receives its width in digits, leading zeros
  // included, for zero-padding the names.
  int GetOffset(int* width) const;

  // Swallows printable characters other than digits typed into the offset entry.
  static gint OffsetKeyPressCB(GtkWidget* entry, GdkEventKey* event, gpointer dialog);

  GtkWidget* mBaseEntry;
  GtkWidget* mOffsetEntry;
  char* mBase;
  char* mOffset;

 private:
  int BothFilled() const;
};

#endif
