#ifndef SENDRIFT_DIALOGS_UPROGRESSDIALOG_H
#define SENDRIFT_DIALOGS_UPROGRESSDIALOG_H

#include "dialogs/uDialog.h"

// A progress bar shown while the main thread encodes an image. The encoding keeps the
// main loop from running, so SetProgress paints the bar itself. The owner closes it with
// Destroy (or deletes it) when the work is done; the only outcome it reports is
// DialogClosed, when the window manager closes it.
class uProgressDialog : public uDialog {
 public:
  static uProgressDialog* NewProgressDialog();

  uProgressDialog();
  ~uProgressDialog() override;

  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;

  // `fraction` from 0 to 1; values outside are clamped. Nothing happens without a window.
  void SetProgress(float fraction);

  GtkWidget* mBar;
};

#endif
