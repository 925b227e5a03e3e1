/*
 * Tests uDialog, the base message box, with input injected through DialogTestUtil. Probe
 * subclasses it to record its own deletion, and Outcomes counts the reports the callback receives.
 * The tests cover the buttons present, the outcomes of OK, Cancel, window manager close and
 * Escape, and self-deletion against deletion by the owner. They also cover reuse after the window
 * goes, raising, centring over a parent, the icon's reference count and the fixed size of a
 * picture-only box. Raising and the background are checked by reading screen pixels, so those
 * checks need the dialog to be on screen.
 */
#include "dialogs/uDialog.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip is recorded inside the helper; SetUp has nothing after it, so the test body is not
    // run.
    if (!testsupport::EnsureGtk()) GTK_SKIP();
  }
  void GTK_SKIP() { GTEST_SKIP() << "no X display"; }
};

// A message dialog that tells when it is deleted.
struct Probe : uDialog {
  // Points at the caller's flag: the constructor clears it and the destructor sets it, so a test
  // can see whether the dialog deleted itself.
  bool* mDeleted;
  Probe(const char* message, bool* deleted) : uDialog(nullptr, message), mDeleted(deleted) {
    *deleted = false;
  }
  ~Probe() override { *mDeleted = true; }
};

guint32 RootPixel(int x, int y) {
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, x,
                                               y, 0, 0, 1, 1);
  // A failed read gives 0xffffffff, which never equals a 0xRRGGBB value such as 0xff0000.
  if (!pb) return 0xffffffff;
  guchar* p = gdk_pixbuf_get_pixels(pb);
  guint32 rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(pb);
  return rgb;
}

GtkWidget* PlainWindow(int x, int y, int w, int h) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_uposition(win, x, y);
  gtk_widget_set_usize(win, w, h);
  gtk_widget_show(win);
  // Events are pumped so the window is mapped at its place before callers read positions or
  // pixels.
  PumpEvents(50);
  return win;
}

void Origin(GtkWidget* w, int* x, int* y) {
  gdk_window_get_origin(w->window, x, y);
}

TEST_F(DialogTest, MessageBoxHasOnlyOkAndOkReportsThenSelfDeletes) {
  bool deleted;
  Probe* d = new Probe("Something to say", &deleted);
  Outcomes out;
  d->SetCallback(Outcomes::CB, &out);
  d->Show(nullptr, 0);
  // Self-delete is asked for after Show, and the OK click below must still delete the object.
  d->SetSelfDelete(1);
  PumpEvents(50);
  ASSERT_NE(d->mWindow, nullptr);
  EXPECT_NE(d->mOKButton, nullptr);
  EXPECT_EQ(d->mCancelButton, nullptr);
  // The Cancel button is checked in both ways: the pointer is null and no button labelled Cancel
  // is found in the window.
  EXPECT_EQ(gtk_test_find_widget(d->mWindow, "Cancel", GTK_TYPE_BUTTON), nullptr);
  EXPECT_NE(gtk_test_find_label(d->mWindow, "Something to say"), nullptr);
  // Titled with the program's name for people, not the executable's.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Lumiroll Sendrift software");

  Click(d->mOKButton);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.last, uDialog::DialogOK);
  EXPECT_TRUE(deleted);
}

TEST_F(DialogTest, OutcomeValues) {
  // The numbers are fixed because Outcomes stores the status as an int.
  EXPECT_EQ(uDialog::DialogOK, 0);
  EXPECT_EQ(uDialog::DialogCancel, 1);
  EXPECT_EQ(uDialog::DialogApply, 2);
  EXPECT_EQ(uDialog::DialogSignUp, 3);
  EXPECT_EQ(uDialog::DialogForgotPassword, 4);
  EXPECT_EQ(uDialog::DialogClosed, 5);
}

TEST_F(DialogTest, WithoutCallbackButtonsStillCloseAndShowBuildsAFreshWindow) {
  uDialog* d = uDialog::NewDialog("No one listens");
  d->AddCancelButton();
  d->Show(nullptr, 0);
  PumpEvents(50);
  ASSERT_NE(d->mCancelButton, nullptr);
  // With no callback set, OK still closes the window and clears the widget pointers.
  Click(d->mOKButton);
  EXPECT_EQ(d->mWindow, nullptr);
  EXPECT_EQ(d->mOKButton, nullptr);

  // A second Show on the same object builds a new window, and a callback set after Show is still
  // used.
  d->Show(nullptr, 0);
  PumpEvents(50);
  ASSERT_NE(d->mWindow, nullptr);
  Outcomes out;
  d->SetCallback(Outcomes::CB, &out);
  Click(d->mCancelButton);
  EXPECT_EQ(out.last, uDialog::DialogCancel);
  EXPECT_EQ(d->mWindow, nullptr);
  delete d;
}

TEST_F(DialogTest, WindowManagerCloseReportsClosedNotCancel) {
  bool deleted;
  Probe* d = new Probe("Close me", &deleted);
  d->AddCancelButton();
  Outcomes out;
  d->SetCallback(Outcomes::CB, &out);
  d->Show(nullptr, 0);
  PumpEvents(50);
  GtkWidget* window = d->mWindow;
  // Referenced so the old window can be inspected after the dialog lets go of it: it must be in
  // destruction or hidden.
  g_object_ref(window);
  CloseFromWindowManager(window);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.last, uDialog::DialogClosed);
  // Without self-delete, a window manager close reports DialogClosed but keeps the object.
  EXPECT_FALSE(deleted);
  EXPECT_EQ(d->mWindow, nullptr);
  EXPECT_TRUE(GTK_OBJECT_FLAGS(window) & GTK_IN_DESTRUCTION || !GTK_WIDGET_VISIBLE(window));
  g_object_unref(window);

  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);
  CloseFromWindowManager(d->mWindow);
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(out.last, uDialog::DialogClosed);
  EXPECT_TRUE(deleted);
}

TEST_F(DialogTest, ShowTwiceRaisesTheSameWindow) {
  uDialog* d = uDialog::NewDialog("Raise me");
  GdkColor red = {0, 0xffff, 0, 0};
  d->SetBackgroundColor(red);
  d->Show(nullptr, 0);
  // Away from the top-left corner, where the windows of other test programs sharing the
  // display turn up.
  gtk_widget_set_uposition(d->mWindow, 900, 750);
  PumpEvents(100);
  GtkWidget* first = d->mWindow;
  int x, y;
  Origin(first, &x, &y);
  // The message box's own background shows around its contents.
  EXPECT_EQ(RootPixel(x + 1, y + 1), 0xff0000u);

  // The covering window overlaps the dialog, so its pixel is no longer red.
  GtkWidget* cover = PlainWindow(850, 700, 420, 300);
  EXPECT_NE(RootPixel(x + 1, y + 1), 0xff0000u);
  // Showing again raises the existing window rather than making another.
  d->Show(nullptr, 0);
  PumpEvents(100);
  EXPECT_EQ(d->mWindow, first);
  EXPECT_EQ(RootPixel(x + 1, y + 1), 0xff0000u);

  // Raise alone does the same.
  gdk_window_raise(cover->window);
  PumpEvents(100);
  EXPECT_NE(RootPixel(x + 1, y + 1), 0xff0000u);
  d->Raise();
  PumpEvents(100);
  EXPECT_EQ(RootPixel(x + 1, y + 1), 0xff0000u);
  gtk_widget_destroy(cover);
  delete d;
}

TEST_F(DialogTest, CentresOverParentAndNeverGoesNegative) {
  struct Case {
    int px, py, pw, ph;
  } cases[] = {{300, 200, 600, 500}, {0, 0, 40, 30}, {0, 400, 40, 30}, {500, 0, 60, 10}};
  for (const Case& c : cases) {
    GtkWidget* parent = PlainWindow(c.px, c.py, c.pw, c.ph);
    uDialog* d = uDialog::NewDialog("Centred over my parent, with enough words to wrap.");
    d->Show(GTK_WINDOW(parent), 1);
    PumpEvents(100);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d->mWindow)), GTK_WINDOW(parent));
    int x, y, w, h;
    Origin(d->mWindow, &x, &y);
    gdk_drawable_get_size(d->mWindow->window, &w, &h);
    // The expected origin is the parent's centre minus half the dialog's size, clamped at 0. For a
    // 40 by 30 parent at (0, 0) the centre is (20, 15), and a wider dialog gives a negative x, so
    // 0 is expected.
    int ex = c.px + c.pw / 2 - w / 2, ey = c.py + c.ph / 2 - h / 2;
    EXPECT_EQ(x, ex < 0 ? 0 : ex) << c.px << "," << c.py;
    EXPECT_EQ(y, ey < 0 ? 0 : ey) << c.px << "," << c.py;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    delete d;
    gtk_widget_destroy(parent);
  }
}

// An owner that deletes the dialog from its callback instead of asking for self-delete.
void DeleteInCallback(uDialog* d, uDialog::DialogStatus, void* data) {
  ++*(int*)data;
  delete d;
}

TEST_F(DialogTest, CallbackMayDeleteTheDialog) {
  // All four combinations of self-delete and close path: deleting in the callback must give
  // exactly one report and no second delete.
  for (int selfDelete = 0; selfDelete < 2; selfDelete++) {
    for (int viaClose = 0; viaClose < 2; viaClose++) {
      int calls = 0;
      uDialog* d = uDialog::NewDialog("Gone in the callback");
      d->SetCallback(DeleteInCallback, &calls);
      d->Show(nullptr, 0);
      d->SetSelfDelete(selfDelete);
      PumpEvents(50);
      if (viaClose)
        CloseFromWindowManager(d->mWindow);
      else
        Click(d->mOKButton);
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST_F(DialogTest, IconIsShownAndItsReferenceReleased) {
  GdkPixmap* icon = gdk_pixmap_new(gdk_get_default_root_window(), 32, 32, -1);
  uDialog* d = uDialog::NewDialog(icon, "With an icon");
  // NewDialog takes its own reference on the icon, which delete gives back.
  EXPECT_EQ(G_OBJECT(icon)->ref_count, 2u);
  d->Show(nullptr, 0);
  PumpEvents(50);
  // The icon is shown next to the message label as a pixmap.
  EXPECT_NE(gtk_test_find_sibling(gtk_test_find_label(d->mWindow, "With an icon"), GTK_TYPE_PIXMAP),
            nullptr);
  delete d;
  EXPECT_EQ(G_OBJECT(icon)->ref_count, 1u);
  g_object_unref(icon);

  // Without the application icon the message box still works.
  uDialog* plain = uDialog::NewDialog(nullptr, "No icon");
  plain->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_EQ(gtk_test_find_sibling(gtk_test_find_label(plain->mWindow, "No icon"), GTK_TYPE_PIXMAP),
            nullptr);
  delete plain;
}

TEST_F(DialogTest, WindowDestroyedFromOutsideIsForgotten) {
  uDialog* d = uDialog::NewDialog("Destroyed behind my back");
  d->Show(nullptr, 0);
  PumpEvents(50);
  // Destroying the window from outside clears mWindow and mOKButton, so Show can build again.
  gtk_widget_destroy(d->mWindow);
  EXPECT_EQ(d->mWindow, nullptr);
  EXPECT_EQ(d->mOKButton, nullptr);
  d->Show(nullptr, 0);
  EXPECT_NE(d->mWindow, nullptr);
  d->Destroy();
  EXPECT_EQ(d->mWindow, nullptr);
  // A second Destroy, with no window left, must do nothing.
  d->Destroy();
  delete d;
}

// Escape works as the window manager's close: the box goes and says so, whether it asks a
// question or only tells something, and a picture without words (the About box) goes too.
TEST_F(DialogTest, EscapeClosesMessageBoxes) {
  GdkPixmap* picture = gdk_pixmap_new(gdk_get_default_root_window(), 64, 40, -1);
  for (int kind = 0; kind < 3; kind++) {
    bool deleted;
    Probe* d = new Probe(kind == 2 ? nullptr : "Press Escape", &deleted);
    if (kind == 1) d->AddCancelButton();
    if (kind == 2) {
      // mIcon is set directly, with the reference the dialog gives back when it is deleted.
      g_object_ref(picture);
      d->mIcon = picture;
    }
    Outcomes out;
    d->SetCallback(Outcomes::CB, &out);
    d->Show(nullptr, 0);
    d->SetSelfDelete(1);
    PumpEvents(50);
    // Other keys leave it alone.
    PressKey(d->mOKButton, GDK_a);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(out.count, 0);
    PressKey(d->mOKButton, GDK_Escape);
    EXPECT_EQ(out.count, 1) << kind;
    EXPECT_EQ(out.last, uDialog::DialogClosed) << kind;
    EXPECT_TRUE(deleted) << kind;
  }
  g_object_unref(picture);
}

// The About box is a picture of a fixed size: the window manager is told it cannot grow,
// so it offers no maximise.
TEST_F(DialogTest, PictureBoxCannotGrow) {
  GdkPixmap* picture = gdk_pixmap_new(gdk_get_default_root_window(), 463, 286, -1);
  uDialog* d = uDialog::NewDialog(picture, nullptr);
  d->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(d->mWindow)));
  // The window manager's size hints are read straight from X to confirm the fixed size.
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(GDK_WINDOW_XDISPLAY(d->mWindow->window),
                                GDK_WINDOW_XID(d->mWindow->window), &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMaxSize);
  ASSERT_TRUE(hints.flags & PMinSize);
  // Equal minimum and maximum sizes, both matching the real window size, leave the window manager
  // no room to resize or maximise.
  EXPECT_EQ(hints.max_width, hints.min_width);
  EXPECT_EQ(hints.max_height, hints.min_height);
  int w = 0, h = 0;
  gdk_drawable_get_size(d->mWindow->window, &w, &h);
  EXPECT_EQ(hints.max_width, w);
  EXPECT_EQ(hints.max_height, h);
  EXPECT_GE(w, 463);
  delete d;
  g_object_unref(picture);
}

}  // namespace
