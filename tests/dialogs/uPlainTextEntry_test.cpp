#include "dialogs/uPlainTextEntry.h"

#include <gtest/gtest.h>

#include <string>

#include "dialogs/uAlbumNameDialog.h"
#include "dialogs/uRenameDialog.h"
#include "dialogs/uSetPictureInfoDialog.h"
#include "tests/dialogs/DialogTestUtil.h"

using namespace dialogtest;
using testsupport::PumpEvents;

namespace {

std::string Cleaned(const std::string& text) {
  char* c = uPlainTextEntry::Clean(text.data(), (int)text.size());
  std::string r = c ? c : "(unchanged)";
  g_free(c);
  return r;
}

TEST(PlainTextEntry, ControlCharactersBecomeSpaces) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "(unchanged)"},
      {"", "(unchanged)"},
      {"caf\xc3\xa9", "(unchanged)"},
      {"T\nbrowser=touch PWN3 %u\n", "T browser=touch PWN3 %u "},
      {"a\r\nb\tc\x1b[1m\x7f", "a  b c [1m "},
      {"next\xc2\x85line", "next line"},  // U+0085, a control of two bytes in UTF-8
      {"\xff\n\xc3", "\xff \xc3"},        // bytes that are no character stay as they are
      {std::string("a\0b", 3), "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cleaned(c.in), c.out) << c.in;
  char* c = uPlainTextEntry::Clean("a\nb-not-taken", 3);
  EXPECT_STREQ(c, "a b");
  g_free(c);
}

class PlainTextEntryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
};

// What is pasted into (or preset in) a title, back-print, album or base-name entry shows
// with spaces for its control characters, and that is what the dialog reports.
TEST_F(PlainTextEntryDialogTest, DialogEntriesShowAndReportSpacesForControls) {
  uSetPictureInfoDialog* info = uSetPictureInfoDialog::NewSetPictureInfoDialog(1);
  info->SetTitle("T\nbrowser=x");  // preset before the window exists
  info->Show(nullptr, 0);
  PumpEvents(20);
  EXPECT_EQ(Text(info->mTitleEntry), "T browser=x");
  for (GtkWidget* e : {info->mLine1Entry, info->mLine2Entry}) {
    gint at = 0;
    gtk_editable_insert_text(GTK_EDITABLE(e), "one\ttwo\r\n", -1, &at);
    EXPECT_EQ(at, 9);  // the cursor goes past what was put in
    gtk_editable_insert_text(GTK_EDITABLE(e), "!", -1, &at);
    EXPECT_EQ(Text(e), "one two  !");
  }
  // The length limit counts the spaces as it counted the controls.
  gtk_entry_set_text(GTK_ENTRY(info->mLine2Entry), (std::string(31, 'x') + "\n\n").c_str());
  EXPECT_EQ(Text(info->mLine2Entry), std::string(31, 'x') + " ");
  Click(info->mOKButton);
  EXPECT_STREQ(info->GetTitle(), "T browser=x");
  EXPECT_STREQ(info->GetLine1(), "one two  !");
  delete info;

  uAlbumNameDialog* album = uAlbumNameDialog::NewAlbumNameDialog();
  album->SetName("Trip\n2024");
  album->Show(nullptr, 0);
  PumpEvents(20);
  EXPECT_EQ(Text(album->mNameEntry), "Trip 2024");
  Click(album->mOKButton);
  EXPECT_STREQ(album->GetName(), "Trip 2024");
  delete album;

  uRenameDialog* rename = uRenameDialog::NewRenameDialog();
  rename->Show(nullptr, 0);
  PumpEvents(20);
  gtk_entry_set_text(GTK_ENTRY(rename->mBaseEntry), "new\nuser=injected");
  EXPECT_EQ(Text(rename->mBaseEntry), "new user=injected");
  delete rename;
}

}  // namespace
