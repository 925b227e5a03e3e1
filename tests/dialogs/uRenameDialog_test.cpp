/*
 * Checks the rename dialog: OK stays grey until both the base name and the offset hold text, and
 * the offset entry accepts only digits from the keyboard while editing keys and shortcuts still
 * work. GetOffset turns the offset text into a decimal value plus the count of characters it was
 * written with. Results reach the tests through Outcomes or through Result, which copies the base
 * and offset inside the callback.
 */
#include "dialogs/uRenameDialog.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/dialogs/DialogTestUtil.h"
#include "util/uStringUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class RenameDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
  // Shows the dialog with the callback set and pumps events so the entries can be read and typed
  // into.
  uRenameDialog* Open(Outcomes* out) {
    uRenameDialog* d = uRenameDialog::NewRenameDialog();
    d->SetCallback(Outcomes::CB, out);
    d->Show(nullptr, 0);
    PumpEvents(50);
    return d;
  }
};

TEST_F(RenameDialogTest, OpensWithOkOffAndTheBaseNameFocused) {
  Outcomes out;
  uRenameDialog* d = Open(&out);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Rename images");
  EXPECT_EQ(Text(d->mOffsetEntry), "001");
  EXPECT_EQ(Text(d->mBaseEntry), "");
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  EXPECT_TRUE(IsFocus(d->mBaseEntry));
  EXPECT_NE(gtk_test_find_label(d->mWindow, "Base file name:"), nullptr);
  EXPECT_NE(gtk_test_find_label(d->mWindow, "Starting numeric offset:"), nullptr);
  EXPECT_NE(gtk_test_find_label(d->mWindow, "*leading zeros of the offset are significant*"),
            nullptr);
  // With OK grey, neither the button nor Enter in the offset entry may report anything.
  Click(d->mOKButton);
  PressKey(d->mOffsetEntry, GDK_Return);
  EXPECT_EQ(out.count, 0);
  delete d;
}

TEST_F(RenameDialogTest, OffsetTakesOnlyDigitsButEditingKeysWork) {
  Outcomes out;
  uRenameDialog* d = Open(&out);
  // Letters and signs are dropped, so the offset keeps its preset "001".
  Type(d->mOffsetEntry, "a-");
  EXPECT_EQ(Text(d->mOffsetEntry), "001");
  Type(d->mOffsetEntry, "7");
  EXPECT_EQ(Text(d->mOffsetEntry), "0017");
  PressKey(d->mOffsetEntry, GDK_BackSpace);
  EXPECT_EQ(Text(d->mOffsetEntry), "001");
  // Keys are filtered by character, so after Home the digit lands in front while the space and
  // tilde are refused.
  PressKey(d->mOffsetEntry, GDK_Home);
  PressKey(d->mOffsetEntry, gdk_unicode_to_keyval('9'));
  PressKey(d->mOffsetEntry, gdk_unicode_to_keyval(' '));
  PressKey(d->mOffsetEntry, gdk_unicode_to_keyval('~'));
  EXPECT_EQ(Text(d->mOffsetEntry), "9001");
  // Shortcuts still work: select all, then a digit replaces the selection.
  PressKey(d->mOffsetEntry, GDK_a, GDK_CONTROL_MASK);
  PressKey(d->mOffsetEntry, GDK_5);
  EXPECT_EQ(Text(d->mOffsetEntry), "5");
  // The base name takes anything.
  Type(d->mBaseEntry, "a-b 7~");
  EXPECT_EQ(Text(d->mBaseEntry), "a-b 7~");
  delete d;
}

struct Result {
  std::string base;
  int offset = -1, width = -1, status = -1;
  // Copies the base, or "(null)" when none is stored, and the offset with its width at callback
  // time.
  static void CB(uDialog* dialog, uDialog::DialogStatus status, void* data) {
    Result* r = (Result*)data;
    uRenameDialog* d = (uRenameDialog*)dialog;
    r->status = status;
    r->base = d->GetBase() ? d->GetBase() : "(null)";
    r->offset = d->GetOffset(&r->width);
  }
};

TEST_F(RenameDialogTest, OkNeedsBothTextsAndReportsThem) {
  Result r;
  uRenameDialog* d = uRenameDialog::NewRenameDialog();
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);
  Type(d->mBaseEntry, "holiday");
  EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  // An emptied offset cannot be confirmed, by button or by Enter.
  gtk_entry_set_text(GTK_ENTRY(d->mOffsetEntry), "");
  EXPECT_FALSE(GTK_WIDGET_SENSITIVE(d->mOKButton));
  // Enter on the base entry must do nothing while the offset is empty.
  PressKey(d->mBaseEntry, GDK_Return);
  EXPECT_EQ(r.status, -1);
  // Typing "0042" into the emptied offset gives 42 with width 4, the leading zeros counting
  // towards the width.
  Type(d->mOffsetEntry, "0042");
  PressKey(d->mOffsetEntry, GDK_Return);
  EXPECT_EQ(r.status, uDialog::DialogOK);
  EXPECT_EQ(r.base, "holiday");
  EXPECT_EQ(r.offset, 42);
  EXPECT_EQ(r.width, 4);
}

TEST_F(RenameDialogTest, CancelReportsCancel) {
  Result r;
  uRenameDialog* d = uRenameDialog::NewRenameDialog();
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  PumpEvents(50);
  Type(d->mBaseEntry, "x");
  Click(d->mCancelButton);
  EXPECT_EQ(r.status, uDialog::DialogCancel);
  // The base typed before Cancel is never stored, and the entry pointers are cleared with the
  // window.
  EXPECT_EQ(r.base, "(null)");
  EXPECT_EQ(d->mBaseEntry, nullptr);
  EXPECT_EQ(d->mOffsetEntry, nullptr);
  delete d;
}

TEST_F(RenameDialogTest, GetOffsetReadsDecimalWithItsWidth) {
  struct {
    const char* text;
    int value, width;
  } cases[] = {
      {nullptr, 0, 1},
      {"001", 1, 3},
      {"0", 0, 1},
      {"120", 120, 3},
      {"0099", 99, 4},
      {"010", 10, 3},  // decimal, not octal
      {"12a", 12, 3},  // pasted text is not filtered
      {"99999999999999", INT_MAX, 14},
  };
  for (auto c : cases) {
    uRenameDialog d;
    // Sets the stored offset text directly, without a window, so GetOffset parses exactly this
    // string; a null text reads as 0 of width 1, and a value beyond int saturates at INT_MAX while
    // its width stays the text length, 14.
    d.mOffset = uCopyString(c.text);
    int width = -1;
    EXPECT_EQ(d.GetOffset(&width), c.value) << (c.text ? c.text : "null");
    EXPECT_EQ(width, c.width) << (c.text ? c.text : "null");
    // A null width pointer is allowed and gives the same value.
    EXPECT_EQ(d.GetOffset(nullptr), c.value);
  }
}

}  // namespace
