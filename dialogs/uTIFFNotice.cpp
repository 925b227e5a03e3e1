/*
 * Shows an optional icon beside a wrapped message, a "Do not show this notice again" check box and
 * a single Ok button. Clicks on the box come through ButtonClick, which copies its state into
 * mDontShowAgain without closing, so the flag is current however the window ends. Ok destroys the
 * window and reports DialogOK. SetShowAgain works with or without a window.
 */
#include "dialogs/uTIFFNotice.h"

uTIFFNotice* uTIFFNotice::NewTIFFNotice(GdkPixmap* icon, const char* message) {
  return new uTIFFNotice(icon, message);
}

uTIFFNotice::uTIFFNotice(GdkPixmap* icon, const char* message)
    : uDialog(icon, message), mShowAgainCheck(nullptr), mDontShowAgain(0) {}

uTIFFNotice::~uTIFFNotice() {
  uTIFFNotice::Destroy();
}

void uTIFFNotice::SetShowAgain(int show) {
  // Stored inverted: show 1 leaves the box unticked, show 0 ticks it.
  mDontShowAgain = show ? 0 : 1;
  if (mShowAgainCheck)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mShowAgainCheck), mDontShowAgain ? TRUE : FALSE);
}

void uTIFFNotice::MakeWindow() {
  // The usual border keeps the check box off the window's edge.
  GtkWidget* vbox = NewDialogColumn("TIFF Conversion Notice");

  GtkWidget* content = gtk_hbox_new(FALSE, 3);
  if (mIcon) gtk_box_pack_start(GTK_BOX(content), gtk_pixmap_new(mIcon, mIconMask), FALSE, TRUE, 3);
  GtkWidget* label = gtk_label_new(mMessage ? mMessage : "");
  gtk_widget_set_usize(label, 300, -1);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, TRUE, 10);
  gtk_box_pack_start(GTK_BOX(vbox), content, FALSE, TRUE, 3);

  mShowAgainCheck = gtk_check_button_new_with_label("Do not show this notice again");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mShowAgainCheck), mDontShowAgain ? TRUE : FALSE);
  // The box is routed to the shared button handler so ButtonClick can track it.
  gtk_signal_connect(GTK_OBJECT(mShowAgainCheck), "clicked", GTK_SIGNAL_FUNC(ButtonClickCB), this);
  gtk_box_pack_start(GTK_BOX(vbox), mShowAgainCheck, FALSE, TRUE, 3);

  mOKButton = NewButton("Ok");
  GtkWidget* buttons[2] = {mOKButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
  // Enter dismisses the notice: left to itself the toolkit would focus the check box,
  // first in the window, and Enter would turn the notice off and leave it standing.
  GTK_WIDGET_SET_FLAGS(mOKButton, GTK_CAN_DEFAULT);
  gtk_widget_grab_default(mOKButton);
  gtk_widget_grab_focus(mOKButton);
  CloseOnEscape();
}

void uTIFFNotice::Destroy() {
  if (!mWindow) return;
  uDialog::Destroy();
  mShowAgainCheck = nullptr;
}

int uTIFFNotice::ButtonClick(GtkWidget* button) {
  if (!button) return 0;
  if (button == mShowAgainCheck) {
    mDontShowAgain = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) ? 1 : 0;
    // Returns 0 and leaves the notice open: ticking only records the choice.
    return 0;
  }
  if (button == mOKButton) {
    Destroy();
    Report(DialogOK);
    return 1;
  }
  return 0;
}
