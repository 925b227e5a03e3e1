#ifndef SENDRIFT_DIALOGS_UALBUMNAMEDIALOG_H
#define SENDRIFT_DIALOGS_UALBUMNAMEDIALOG_H

#include "dialogs/uDialog.h"

// Asks for the album name of an upload batch. Reports DialogOK (read GetName in the
// callback), DialogCancel for "Stop Upload", or DialogClosed.
class uAlbumNameDialog : public uDialog {
 public:
  static uAlbumNameDialog* NewAlbumNameDialog();

  uAlbumNameDialog();
  ~uAlbumNameDialog() override;

  void Show(GtkWindow* parent, int center) override;
  void Destroy() override;
  int ButtonClick(GtkWidget* button) override;
  void MakeWindow() override;
  void TextChanged(GtkWidget* entry) override;
  void TextActivate(GtkWidget* entry) override;

  const char* GetName() const { return mName; }
  void SetName(const char* name);

  GtkWidget* mNameEntry;
  char* mName;

 private:
  int Filled() const;
};

#endif
