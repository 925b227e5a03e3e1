#ifndef SENDRIFT_DIALOGS_USETPICTUREINFODIALOG_H
#define SENDRIFT_DIALOGS_USETPICTUREINFODIALOG_H

#include "dialogs/uDialog.h"

// Asks for a picture title and the two description lines printed on the back of prints.
// The mode only names the confirm button: 2 "Apply To Selected", 3 "Apply To All", any
// other "Apply". Reports DialogOK (read the getters in the callback), DialogCancel or
// DialogClosed.
class uSetPictureInfoDialog : public uDialog {
 public:
  // Longest text, in characters, each entry takes.
  static const int gMaxLength = 32;

  static uSetPictureInfoDialog* NewSetPictureInfoDialog(int mode);

  explicit uSetPictureInfoDialog(int mode);
  ~uSetPictureInfoDialog() override;

  void Show(GtkWindow* parent, int center) override;
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;
  void TextActivate(GtkWidget* entry) override;

  void SetTitle(const char* title);
  void SetDescrption(const char* line1, const char* line2);
  const char* GetTitle() const { return mTitle; }
  const char* GetLine1() const { return mLine1; }
  const char* GetLine2() const { return mLine2; }

  int mMode;
  GtkWidget* mTitleEntry;
  GtkWidget* mLine1Entry;
  GtkWidget* mLine2Entry;
  char* mTitle;
  char* mLine1;
  char* mLine2;
};

#endif
