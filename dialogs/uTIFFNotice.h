#ifndef SENDRIFT_DIALOGS_UTIFFNOTICE_H
#define SENDRIFT_DIALOGS_UTIFFNOTICE_H

#include "dialogs/uDialog.h"

// Tells the user that an image that is not a JPEG will be converted for upload, with a
// "Do not show this notice again" check box. Reports DialogOK or DialogClosed; read
// GetShowAgain in the callback whatever the outcome.
class uTIFFNotice : public uDialog {
 public:
  static uTIFFNotice* NewTIFFNotice(GdkPixmap* icon, const char* message);

  uTIFFNotice(GdkPixmap* icon, const char* message);
  ~uTIFFNotice() override;

  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;

  void SetShowAgain(int show);
  int GetShowAgain() const { return mDontShowAgain ? 0 : 1; }

  GtkWidget* mShowAgainCheck;
  int mDontShowAgain;
};

#endif
