/*
 * Base class for dialog windows, and the plain message box when used directly. Show builds the
 * window once through the virtual MakeWindow and hooks its delete and destroy signals; later calls
 * only raise it. Static trampolines turn GTK signals into the virtual ButtonClick,
 * DeleteWindowEvent and text hooks. Each trampoline keeps a Guard linked into mGuards, so that if
 * the callback deletes the dialog, the destructor marks every guard dead and the trampoline leaves
 * the freed object alone. Destroy clears mWindow and the button pointers before the widget is
 * destroyed, so the destroy handler that follows has nothing left to do.
 */
#include "dialogs/uDialog.h"

#include <gdk/gdkkeysyms.h>

#include "art/uArt.h"
#include "util/uStringUtil.h"

// Lives on a trampoline's stack. The constructor pushes it onto the dialog's list, and guards nest
// when a handler raises another signal synchronously. The destructor pops it only while it is
// alive, because a dead guard's dialog is already freed.
struct uDialog::Guard {
  uDialog* mDialog;
  Guard* mOuter;
  bool mAlive;
  explicit Guard(uDialog* dialog) : mDialog(dialog), mOuter(dialog->mGuards), mAlive(true) {
    dialog->mGuards = this;
  }
  ~Guard() {
    if (mAlive) mDialog->mGuards = mOuter;
  }
};

const char* uDialog::gMessageTitle = "Lumiroll Sendrift software";

uDialog* uDialog::NewDialog(const char* message) {
  return new uDialog(nullptr, message);
}

uDialog* uDialog::NewDialog(GdkPixmap* icon, const char* message) {
  return new uDialog(icon, message);
}

uDialog::uDialog()
    : mWindow(nullptr),
      mOKButton(nullptr),
      mCancelButton(nullptr),
      mIcon(nullptr),
      mMessage(nullptr),
      mSelfDelete(0),
      mHasCancel(0),
      mCallback(nullptr),
      mCallbackData(nullptr),
      mBackground{0, 0, 0, 0},
      mIconMask(nullptr),
      mGuards(nullptr) {}

// Delegating to the default constructor starts every field at null or zero before the icon is
// referenced and the message copied; both are released in the destructor.
uDialog::uDialog(GdkPixmap* icon, const char* message) : uDialog() {
  if (icon) mIcon = (GdkPixmap*)g_object_ref(icon);
  // The application icon comes with its mask; other icons get theirs from SetIconMask.
  if (icon && icon == gApplicationIcon) SetIconMask(gApplicationIconMask);
  mMessage = uCopyString(message);
}

uDialog::~uDialog() {
  uDialog::Destroy();
  // Marks the guards of any trampolines still on the stack, so that they return without touching
  // this object.
  for (Guard* g = mGuards; g; g = g->mOuter) g->mAlive = false;
  delete[] mMessage;
  if (mIcon) g_object_unref(mIcon);
  if (mIconMask) g_object_unref(mIconMask);
}

void uDialog::SetCallback(Callback callback, void* data) {
  mCallback = callback;
  mCallbackData = data;
}

void uDialog::SetSelfDelete(int selfDelete) {
  mSelfDelete = selfDelete;
}

void uDialog::SetIconMask(GdkBitmap* mask) {
  // The new mask is referenced before the old one is released, so passing the current mask again
  // never drops its count to zero.
  if (mask) g_object_ref(mask);
  if (mIconMask) g_object_unref(mIconMask);
  mIconMask = mask;
}

void uDialog::AddCancelButton() {
  mHasCancel = 1;
}

void uDialog::SetBackgroundColor(GdkColor& color) {
  mBackground.red = color.red;
  mBackground.green = color.green;
  mBackground.blue = color.blue;
  // Only read when Show builds the window, so a colour set while the window is up takes effect the
  // next time it is built.
  mBackground.set = 1;
}

void uDialog::Report(DialogStatus status) {
  if (mCallback) mCallback(this, status, mCallbackData);
}

void uDialog::Show(GtkWindow* parent, int center) {
  if (mWindow) {
    Raise();
    return;
  }
  MakeWindow();
  // A MakeWindow that leaves mWindow null makes Show return without showing anything.
  if (!mWindow) return;
  gtk_widget_realize(mWindow);
  // Lets the window shrink but not grow, and without auto-shrink.
  gtk_window_set_policy(GTK_WINDOW(mWindow), 1, 0, 0);
  gtk_signal_connect(GTK_OBJECT(mWindow), "delete_event", GTK_SIGNAL_FUNC(DeleteWindowEventCB),
                     this);
  // However the window goes (a finishing button, the window manager, or someone
  // destroying it from outside), the dialog must stop pointing into it.
  gtk_signal_connect(GTK_OBJECT(mWindow), "destroy", GTK_SIGNAL_FUNC(WindowDestroyCB), this);

  if (mBackground.set) {
    // Copying the style confines the change to this window. The colour is allocated in the
    // window's colormap, best match allowed, to obtain its pixel.
    GtkStyle* style = gtk_style_copy(gtk_widget_get_style(mWindow));
    GdkColor color;
    color.pixel = 0;
    color.red = mBackground.red;
    color.green = mBackground.green;
    color.blue = mBackground.blue;
    gdk_colormap_alloc_color(gtk_widget_get_colormap(mWindow), &color, FALSE, TRUE);
    style->bg[GTK_STATE_NORMAL] = color;
    gtk_widget_set_style(mWindow, style);
    g_object_unref(style);
  }

  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(mWindow), parent);
    if (center) CenterOver(mWindow, GTK_WIDGET(parent));
  }
  gtk_widget_show(mWindow);
}

void uDialog::CenterOver(GtkWidget* window, GtkWidget* parent) {
  if (!parent->window) return;
  gint px = 0, py = 0, pw = 0, ph = 0;
  gdk_window_get_origin(parent->window, &px, &py);
  gdk_drawable_get_size(parent->window, &pw, &ph);
  GtkRequisition req;
  gtk_widget_size_request(window, &req);
  // For example, a parent at (100, 50) of size 800 x 600 and a dialog asking for 300 x 200 gives x
  // = 100 + 400 - 150 = 350 and y = 50 + 300 - 100 = 250. Negative results are clamped to 0.
  int x = px + pw / 2 - req.width / 2;
  int y = py + ph / 2 - req.height / 2;
  gtk_widget_set_uposition(window, x < 0 ? 0 : x, y < 0 ? 0 : y);
}

void uDialog::Raise() {
  if (mWindow && mWindow->window) gdk_window_raise(mWindow->window);
}

void uDialog::Destroy() {
  if (!mWindow) return;
  // The fields are cleared first: gtk_widget_destroy emits "destroy" at once, and WindowDestroyCB
  // then finds mWindow no longer equal to the window and does not call Destroy again.
  GtkWidget* window = mWindow;
  mWindow = nullptr;
  mOKButton = nullptr;
  mCancelButton = nullptr;
  gtk_widget_destroy(window);
}

void uDialog::WindowDestroyCB(GtkWidget* window, gpointer data) {
  uDialog* dialog = (uDialog*)data;
  // Acts only for the current window, so a window destroyed from outside still clears the dialog's
  // pointers through the virtual Destroy.
  if (dialog->mWindow == window) dialog->Destroy();
}

GtkWidget* uDialog::NewDialogWindow() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  return window;
}

GtkWidget* uDialog::NewDialogColumn(const char* title) {
  mWindow = NewDialogWindow();
  gtk_window_set_title(GTK_WINDOW(mWindow), title);
  gtk_container_set_border_width(GTK_CONTAINER(mWindow), 5);
  GtkWidget* vbox = gtk_vbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(mWindow), vbox);
  return vbox;
}

GtkWidget* uDialog::NewButton(const char* label) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_signal_connect(GTK_OBJECT(button), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB), this);
  return button;
}

void uDialog::ConnectEntry(GtkWidget* entry, int changed, int activate) {
  if (changed)
    gtk_signal_connect(GTK_OBJECT(entry), "changed", GTK_SIGNAL_FUNC(TextChangedCB), this);
  if (activate)
    gtk_signal_connect(GTK_OBJECT(entry), "activate", GTK_SIGNAL_FUNC(TextActivateCB), this);
}

void uDialog::Focus(GtkWidget* widget) {
  if (!mWindow || !widget) return;
  GtkWidget* previous = gtk_window_get_focus(GTK_WINDOW(mWindow));
  // Clears the selection in the previously focused editable so that its text is not left
  // highlighted.
  if (previous && previous != widget && GTK_IS_EDITABLE(previous))
    gtk_editable_select_region(GTK_EDITABLE(previous), 0, 0);
  gtk_widget_grab_focus(widget);
}

void uDialog::MinButtonWidth(GtkWidget* button) {
  static const int kMinWidth = 80;
  GtkRequisition req;
  gtk_widget_size_request(button, &req);
  // Only ever widens, and -1 keeps the requested height: a 40-pixel "Ok" becomes 80.
  if (req.width < kMinWidth) gtk_widget_set_usize(button, kMinWidth, -1);
}

GtkWidget* uDialog::NewButtonRow(GtkWidget* const* buttons) {
  GtkWidget* align = gtk_alignment_new(0.5, 0.5, 0, 0);
  // A homogeneous box makes every cell equal, and the non-scaling alignment keeps the row at its
  // natural width, centred.
  GtkWidget* row = gtk_hbox_new(TRUE, 3);
  for (; *buttons; buttons++) {
    MinButtonWidth(*buttons);
    gtk_box_pack_start(GTK_BOX(row), *buttons, TRUE, TRUE, 3);
  }
  gtk_container_add(GTK_CONTAINER(align), row);
  return align;
}

GtkWidget* uDialog::NewExplanation(const char* text, int width) {
  GtkWidget* align = gtk_alignment_new(0, 0, 0, 0);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_usize(label, width, -1);
  gtk_container_add(GTK_CONTAINER(align), label);
  return align;
}

void uDialog::AttachEntryRow(GtkWidget* table, int row, const char* text, GtkWidget* entry) {
  GtkWidget* align = gtk_alignment_new(1.0, 0.5, 0, 0);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
  gtk_container_add(GTK_CONTAINER(align), label);
  gtk_table_attach(GTK_TABLE(table), align, 0, 1, row, row + 1, GTK_FILL,
                   (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), 5, 0);
  gtk_table_attach_defaults(GTK_TABLE(table), entry, 1, 2, row, row + 1);
}

void uDialog::CloseOnEscape() {
  if (mWindow)
    gtk_signal_connect(GTK_OBJECT(mWindow), "key_press_event", GTK_SIGNAL_FUNC(KeyPressCB), this);
}

void uDialog::MakeWindow() {
  mWindow = NewDialogWindow();
  gtk_window_set_title(GTK_WINDOW(mWindow), gMessageTitle);
  CloseOnEscape();
  // A box is as big as what it says. Merely not growing still lets a window manager offer
  // to maximise it, which only moves it and (for the About picture) leaves it half white.
  GdkGeometry fixed;
  fixed.min_width = fixed.min_height = fixed.max_width = fixed.max_height = -1;  // its request
  gtk_window_set_geometry_hints(GTK_WINDOW(mWindow), nullptr, &fixed,
                                (GdkWindowHints)(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  GtkWidget* vbox = gtk_vbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(mWindow), vbox);

  GtkWidget* content = gtk_hbox_new(FALSE, 3);
  if (mIcon) gtk_box_pack_start(GTK_BOX(content), gtk_pixmap_new(mIcon, mIconMask), FALSE, TRUE, 3);
  // A picture without words (the About box) gets no empty 300-pixel strip beside it.
  if (mMessage) {
    GtkWidget* label = gtk_label_new(mMessage);
    gtk_widget_set_usize(label, 300, -1);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, TRUE, 10);
  }
  gtk_box_pack_start(GTK_BOX(vbox), content, FALSE, TRUE, 3);

  mOKButton = NewButton("Ok");
  GtkWidget* buttons[3] = {mOKButton, nullptr, nullptr};
  if (mHasCancel) buttons[1] = mCancelButton = NewButton("Cancel");
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

int uDialog::ButtonClick(GtkWidget* button) {
  // Returns 1 only when the click finished the dialog, with its window destroyed and its outcome
  // reported; only then does ButtonClickCB self-delete. Other buttons return 0 and the window
  // stays open.
  if (!button) return 0;
  if (button == mOKButton) {
    // The window goes before Report, so the callback may delete this dialog or open another.
    Destroy();
    Report(DialogOK);
    return 1;
  }
  if (button == mCancelButton) {
    Destroy();
    Report(DialogCancel);
    return 1;
  }
  return 0;
}

int uDialog::DeleteWindowEvent(GtkWidget* widget, GdkEvent*) {
  // Reports DialogClosed only for its own window. Returning 0 lets DeleteWindowEventCB go on to
  // destroy it.
  if (widget == mWindow) Report(DialogClosed);
  return 0;
}

void uDialog::TextChanged(GtkWidget*) {}

void uDialog::TextActivate(GtkWidget*) {}

void uDialog::ButtonClickCB(GtkWidget* button, gpointer data) {
  uDialog* dialog = (uDialog*)data;
  Guard guard(dialog);
  int finished = dialog->ButtonClick(button);
  // mAlive is tested first, since the dialog's fields may already be freed.
  if (guard.mAlive && finished && dialog->mSelfDelete) delete dialog;
}

gint uDialog::DeleteWindowEventCB(GtkWidget* widget, GdkEvent* event, gpointer data) {
  uDialog* dialog = (uDialog*)data;
  Guard guard(dialog);
  gint keep = dialog->DeleteWindowEvent(widget, event);
  if (!guard.mAlive) return TRUE;  // the callback deleted the dialog, and its window with it
  if (keep) return TRUE;
  // Take the window down here rather than leaving it to the toolkit, so that the dialog
  // is done with it before it may delete itself.
  if (dialog->mWindow == widget) dialog->Destroy();
  // Returns TRUE in every case so the toolkit never destroys the window itself after this.
  if (dialog->mSelfDelete) delete dialog;
  return TRUE;
}

gint uDialog::KeyPressCB(GtkWidget* window, GdkEventKey* event, gpointer data) {
  if (!event || event->keyval != GDK_Escape) return FALSE;
  // Only a bare Escape, without Shift, Ctrl or Alt, closes the window. It takes the same path as
  // the window manager's close button, so it reports DialogClosed, and returning TRUE stops
  // further handling of the key.
  if (event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  DeleteWindowEventCB(window, (GdkEvent*)event, data);
  return TRUE;
}

// data is the dialog that ConnectEntry passed, and the call reaches the subclass's hook.
void uDialog::TextChangedCB(GtkWidget* entry, gpointer data) {
  uDialog* dialog = (uDialog*)data;
  dialog->TextChanged(entry);
}

void uDialog::TextActivateCB(GtkWidget* entry, gpointer data) {
  uDialog* dialog = (uDialog*)data;
  dialog->TextActivate(entry);
}
