#ifndef SENDRIFT_DIALOGS_UDIALOG_H
#define SENDRIFT_DIALOGS_UDIALOG_H

#include <gtk/gtk.h>

// Base of every dialog window and, used directly, the message box. A dialog reports its
// outcome once through its callback; with self-delete set it deletes itself right after
// the handled event, once the callback has returned. Dialogs are non-modal.
class uDialog {
 public:
  enum DialogStatus {
    DialogOK = 0,
    DialogCancel = 1,
    DialogApply = 2,
    DialogSignUp = 3,
    DialogForgotPassword = 4,
    DialogClosed = 5
  };
  typedef void (*Callback)(uDialog* dialog, DialogStatus status, void* data);

  static uDialog* NewDialog(const char* message);
  static uDialog* NewDialog(GdkPixmap* icon, const char* message);

  uDialog();
  uDialog(GdkPixmap* icon, const char* message);
  virtual ~uDialog();

  virtual void Show(GtkWindow* parent, int center);
  virtual void Raise();
  virtual void Destroy();
  virtual void SetBackgroundColor(GdkColor& color);
  virtual void AddCancelButton();
  virtual int ButtonClick(GtkWidget* button);
  virtual int DeleteWindowEvent(GtkWidget* widget, GdkEvent* event);
  virtual void MakeWindow();
  // Hooks for the dialogs with text entries: "changed" and "activate" of an entry.
  virtual void TextChanged(GtkWidget* entry);
  virtual void TextActivate(GtkWidget* entry);

  void SetCallback(Callback callback, void* data);
  void SetSelfDelete(int selfDelete);
  // The icon's transparency mask (optional; referenced like the icon). The application
  // icon (gApplicationIcon) picks up its mask by itself.
  void SetIconMask(GdkBitmap* mask);
  // Moves a not yet shown `window` to the middle of `parent`, never past the screen's top or
  // left edge; does nothing while `parent` has no window on the display.
  static void CenterOver(GtkWidget* window, GtkWidget* parent);

  // The title of every message box: the program's name as people know it.
  static const char* gMessageTitle;

  static void ButtonClickCB(GtkWidget* button, gpointer dialog);
  static gint DeleteWindowEventCB(GtkWidget* widget, GdkEvent* event, gpointer dialog);
  static void TextChangedCB(GtkWidget* entry, gpointer dialog);
  static void TextActivateCB(GtkWidget* entry, gpointer dialog);

  GtkWidget* mWindow;
  GtkWidget* mOKButton;
  GtkWidget* mCancelButton;
  GdkPixmap* mIcon;
  char* mMessage;
  int mSelfDelete;
  int mHasCancel;
  Callback mCallback;
  void* mCallbackData;
  struct {
    unsigned short red, green, blue;
    int set;
  } mBackground;
  GdkBitmap* mIconMask;

  uDialog(const uDialog&) = delete;
  uDialog& operator=(const uDialog&) = delete;

 protected:
  // Calls the callback, when there is one, with this dialog and its data.
  void Report(DialogStatus status);
  // A dialog-type top-level window, not yet shown.
  static GtkWidget* NewDialogWindow();
  // Makes mWindow a dialog window titled `title` with the usual border, and returns the
  // column its content is packed into.
  GtkWidget* NewDialogColumn(const char* title);
  // A button whose "clicked" goes to ButtonClickCB.
  GtkWidget* NewButton(const char* label);
  // Connects an entry's "changed" and "activate" to the text hooks.
  void ConnectEntry(GtkWidget* entry, int changed, int activate);
  // Gives `widget` the keyboard focus, clearing the selection that showing the window
  // left in the entry the toolkit focused first.
  void Focus(GtkWidget* widget);
  // Keeps a button from shrinking below a usual button width around a short label.
  static void MinButtonWidth(GtkWidget* button);
  // Packs `buttons` (null-terminated) into a centred row of equal-sized cells.
  static GtkWidget* NewButtonRow(GtkWidget* const* buttons);
  // The text-entry dialogs' explanatory text: a wrapped label `width` pixels wide in a
  // top-left alignment.
  static GtkWidget* NewExplanation(const char* text, int width);
  // One table row of the text-entry dialogs: a right-aligned label and its entry.
  static void AttachEntryRow(GtkWidget* table, int row, const char* label, GtkWidget* entry);
  // Escape closes the window as the window manager's close button does.
  void CloseOnEscape();

 private:
  // Owners may delete a dialog from inside its callback; every trampoline keeps one of
  // these on its stack so that it never touches a deleted dialog afterwards.
  struct Guard;
  Guard* mGuards;
  static void WindowDestroyCB(GtkWidget* window, gpointer dialog);
  static gint KeyPressCB(GtkWidget* window, GdkEventKey* event, gpointer dialog);
};

#endif
