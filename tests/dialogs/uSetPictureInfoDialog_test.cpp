/*
 * Checks the picture-info dialog, whose mode picks the confirm button's label, whose three entries
 * each hold at most 32 characters, and whose presets show in the entries and decide where focus
 * starts. Enter confirms only once the title and both description lines are filled, while the
 * button always confirms. Result counts callbacks and copies the three texts inside the callback.
 */
#include "dialogs/uSetPictureInfoDialog.h"

#include <gtest/gtest.h>

#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

class SetPictureInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

// Null texts are kept as "(null)" so a missing line can be compared as a string.
struct Result {
  int status = -1, count = 0;
  std::string title, line1, line2;
  static std::string S(const char* s) { return s ? s : "(null)"; }
  static void CB(uDialog* dialog, uDialog::DialogStatus status, void* data) {
    Result* r = (Result*)data;
    uSetPictureInfoDialog* d = (uSetPictureInfoDialog*)dialog;
    r->count++;
    r->status = status;
    r->title = S(d->GetTitle());
    r->line1 = S(d->GetLine1());
    r->line2 = S(d->GetLine2());
  }
};

TEST_F(SetPictureInfoTest, ModeNamesTheConfirmButton) {
  struct {
    int mode;
    const char* label;
  } cases[] = {
      {1, "Apply"}, {2, "Apply To Selected"}, {3, "Apply To All"}, {0, "Apply"}, {9, "Apply"}};
  // Modes 1 to 3 each have their own label, and the other modes tried, 0 and 9, fall back to
  // "Apply"; the button is sensitive straight away.
  for (auto c : cases) {
    uSetPictureInfoDialog* d = uSetPictureInfoDialog::NewSetPictureInfoDialog(c.mode);
    d->Show(nullptr, 0);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(d->mOKButton)), c.label) << c.mode;
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(d->mOKButton));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d->mWindow)), "Set Picture Info");
    delete d;
  }
}

TEST_F(SetPictureInfoTest, EnterConfirmsOnlyWithAllThreeFilledButTheButtonAlways) {
  Result r;
  uSetPictureInfoDialog* d = uSetPictureInfoDialog::NewSetPictureInfoDialog(1);
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);
  EXPECT_TRUE(IsFocus(d->mTitleEntry));
  Type(d->mTitleEntry, "Beach");
  PressKey(d->mTitleEntry, GDK_Return);
  Type(d->mLine1Entry, "Summer");
  PressKey(d->mLine1Entry, GDK_Return);
  // With the second description line still empty, neither Enter has confirmed and the window is
  // still there.
  EXPECT_EQ(r.count, 0);
  ASSERT_NE(d->mWindow, nullptr);
  Click(d->mOKButton);
  EXPECT_EQ(r.status, uDialog::DialogOK);
  EXPECT_EQ(r.title, "Beach");
  EXPECT_EQ(r.line1, "Summer");
  EXPECT_EQ(r.line2, "(null)");

  Result all;
  d = uSetPictureInfoDialog::NewSetPictureInfoDialog(3);
  d->SetCallback(Result::CB, &all);
  d->Show(nullptr, 0);
  d->SetSelfDelete(1);
  PumpEvents(50);
  Type(d->mTitleEntry, "T");
  Type(d->mLine1Entry, "one");
  Type(d->mLine2Entry, "two");
  // With all three filled, Enter in the middle entry confirms exactly once.
  PressKey(d->mLine1Entry, GDK_Return);
  EXPECT_EQ(all.count, 1);
  EXPECT_EQ(all.status, uDialog::DialogOK);
  EXPECT_EQ(all.title + "/" + all.line1 + "/" + all.line2, "T/one/two");
}

TEST_F(SetPictureInfoTest, EntriesRefuseThe33rdCharacter) {
  uSetPictureInfoDialog* d = uSetPictureInfoDialog::NewSetPictureInfoDialog(1);
  d->Show(nullptr, 0);
  PumpEvents(50);
  // The 32nd character is a 'y', so the check shows the cut falls after it, not before.
  std::string typed(33, 'x');
  typed[31] = 'y';
  for (GtkWidget* e : {d->mTitleEntry, d->mLine2Entry}) {
    Type(e, typed);
    EXPECT_EQ(Text(e), typed.substr(0, 32));
  }
  // A longer preset is cut to what the entry takes.
  d->SetTitle(std::string(40, 'z').c_str());
  EXPECT_EQ(Text(d->mTitleEntry), std::string(32, 'z'));
  delete d;
}

TEST_F(SetPictureInfoTest, PresetsShowAndFocusTheFirstMissing) {
  Result r;
  uSetPictureInfoDialog* d = uSetPictureInfoDialog::NewSetPictureInfoDialog(2);
  d->SetTitle("Preset title");
  d->SetCallback(Result::CB, &r);
  d->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_EQ(Text(d->mTitleEntry), "Preset title");
  EXPECT_TRUE(IsFocus(d->mLine1Entry));

  // With the window open, the setters update the entries too.
  d->SetDescrption("first", nullptr);
  EXPECT_EQ(Text(d->mLine1Entry), "first");
  EXPECT_EQ(Text(d->mLine2Entry), "");
  // Passing the getter's own string back into SetTitle leaves the text intact.
  d->SetTitle(d->GetTitle());
  EXPECT_EQ(Text(d->mTitleEntry), "Preset title");
  Click(d->mCancelButton);
  EXPECT_EQ(r.status, uDialog::DialogCancel);
  EXPECT_EQ(r.title, "Preset title");  // the presets stay; nothing was confirmed

  // Presets changed after Cancel show when the dialog opens again, and with all three preset,
  // focus lands on the second description line.
  d->SetDescrption("a", "b");
  d->Show(nullptr, 0);
  PumpEvents(50);
  EXPECT_TRUE(IsFocus(d->mLine2Entry));
  EXPECT_EQ(Text(d->mLine2Entry), "b");
  delete d;
}

}  // namespace
