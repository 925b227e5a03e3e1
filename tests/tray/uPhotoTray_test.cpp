/*
 * Drives the photo tray widget on a private display and checks its type registration, argument
 * assertions, column layout, scrollbar and adjustment, load progress and busy cursor, pointer
 * selection, hover highlight and popup, scroll repainting, a five-thousand-photo folder, and
 * finally saves a screenshot. Each test builds a TrayWindow of a fixed size and adds photos,
 * mostly paths of files that do not exist so their thumbnails fail at once. It then settles the
 * main loop and reads the tray's public fields or the pixels the display holds. Layout fields are
 * only meaningful after a Settle or Resize following a change. Tests that call MakeCells88x112
 * change class-wide geometry, so they hold a PhotoGeometryGuard that puts it back.
 */
#include "tray/uPhotoTray.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/uImage.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/TrayTestUtil.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

using namespace traytest;
using testsupport::PumpEvents;
using testsupport::PumpUntil;

// Registered once per test program: the display, toolkit and image layer are set up before the
// first test and the loader is shut down after the last.
static ::testing::Environment* const gEnv =
    ::testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

namespace {

typedef std::vector<std::string> Strings;

// Paths of files that do not exist: their thumbnails fail at once, which is all a layout
// or selection test needs.
std::vector<std::string> MissingFiles(int n) {
  std::vector<std::string> r;
  // Numbered from 1, so the photo at tray index i is named p(i+1).jpg, which the selection and
  // layout expectations below rely on.
  for (int i = 1; i <= n; i++) r.push_back("/nonexistent/tray/p" + std::to_string(i) + ".jpg");
  return r;
}

void AddAll(uPhotoTray* tray, const std::vector<std::string>& paths) {
  // Photos are added one by one in the order given, so PhotoAt(tray, i) is paths[i].
  for (const std::string& p : paths) tray->Add(p.c_str());
}

bool AllLoaded(uPhotoTray* tray) {
  // A thumbnail that failed counts as loaded too, so with missing files this turns true as soon as
  // every failure has been delivered.
  return tray->mLoadedCount == tray->mPhotoCount;
}

int ScrollbarWidth(uPhotoTray* tray) {
  GtkRequisition r;
  // The requisition, not the allocation, so the width is known even while the scrollbar is hidden;
  // the column arithmetic in the tests uses it either way.
  gtk_widget_get_child_requisition(tray->mVertScroller, &r);
  return r.width;
}

// Sets the label gap so that cells of photos named like MissingFiles' come out 88 x 112,
// the size of the layout examples (80-pixel icons, padding 4, one line of text).
void MakeCells88x112(uPhotoTray* tray) {
  // A probe photo whose name is as long as "p1.jpg" measures the cell height with the current
  // label gap; the gap is then raised by the shortfall. For example, a probe 100 pixels high
  // raises the gap by 12, giving 112. A probe taller than 112 fails the assertion, because the gap
  // would have to shrink. The gap is class-wide, so callers keep a PhotoGeometryGuard alive.
  uPhoto* probe = uPhoto::NewPhoto(tray->mSubwindow, "/nonexistent/tray/p1.jpg", 0);
  GtkRequisition r;
  probe->SizeRequest(&r);
  delete probe;
  ASSERT_LE(r.height, 112);
  uPhoto::SetLabelGap(uPhoto::gLabelGap + 112 - r.height);
}

Strings SelectionNames(uPhotoTray* tray) {
  Strings r;
  // The selection list holds the most recently selected photo first, so this returns file names in
  // that order, as uTail gives them, e.g. {"p7.jpg", "p5.jpg"} after p5 and then p7.
  for (GList* l = tray->mSelection; l; l = l->next) r.push_back(uTail(((uPhoto*)l->data)->mPath));
  return r;
}

bool PopupShown(uPhotoTray* tray) {
  // The popup window is made lazily, so a null mPopup also means nothing is shown.
  return tray->mPopup && GTK_WIDGET_VISIBLE(tray->mPopup);
}

}  // namespace

TEST(uPhotoTrayTest, IsAContainerTypeWithThreeSignalsAndTwoInternalChildren) {
  REQUIRE_DISPLAY();
  GtkType type = uPhotoTray::GetType();
  EXPECT_STREQ(g_type_name(type), "uPhotoTray");
  EXPECT_EQ(g_type_parent(type), GTK_TYPE_CONTAINER);
  // A second call returns the same type, so the type is registered once only.
  EXPECT_EQ(uPhotoTray::GetType(), type);

  uPhotoTray* tray = uPhotoTray::NewPhotoTray(nullptr);
  // Sinks the floating reference so the test owns the parentless tray until the destroy and unref
  // at the end.
  g_object_ref_sink(tray);
  // Each of the three signals takes no parameters, returns nothing, runs its class handler first
  // and can be emitted as an action.
  for (const char* name : {"photo_selected", "photo_deselected", "photo_selected_double_click"}) {
    guint id = g_signal_lookup(name, type);
    ASSERT_NE(id, 0u) << name;
    GSignalQuery q;
    g_signal_query(id, &q);
    EXPECT_EQ(q.n_params, 0u);
    EXPECT_EQ(q.return_type, G_TYPE_NONE);
    EXPECT_TRUE(q.signal_flags & G_SIGNAL_RUN_FIRST);
    EXPECT_TRUE(q.signal_flags & G_SIGNAL_ACTION);
  }

  Strings internals, children;
  // Records each child's composite name, or "?" when it has none, so the expected list tells
  // internal children apart by name.
  auto collect = [](GtkWidget* w, gpointer data) {
    gchar* name = gtk_widget_get_composite_name(w);
    ((Strings*)data)->push_back(name ? name : "?");
    g_free(name);
  };
  // forall also visits internal children, while foreach visits only the ones a caller added: the
  // scrollbar and the drawing area are internal, and no other children exist.
  gtk_container_forall(GTK_CONTAINER(tray), collect, &internals);
  gtk_container_foreach(GTK_CONTAINER(tray), collect, &children);
  EXPECT_EQ(internals, (Strings{"mVertScroller", "subwindow"}));
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(tray->GetDragWindow(), tray->mSubwindow);
  EXPECT_TRUE(GTK_IS_DRAWING_AREA(tray->mSubwindow));
  EXPECT_TRUE(GTK_IS_VSCROLLBAR(tray->mVertScroller));
  EXPECT_EQ(tray->mSpacing, 4);
  EXPECT_EQ(gtk_container_child_type(GTK_CONTAINER(tray)), GTK_TYPE_WIDGET);

  // An adjustment of the caller's: used as given, and left alone by the tray's end.
  GtkAdjustment* a = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 100, 1, 10, 10));
  // Sinking gives the test its own reference, so the adjustment outlives the tray that was using
  // it.
  g_object_ref_sink(a);
  tray->SetVAdjustment(a);
  EXPECT_EQ(tray->GetVAdjustment(), a);
  // Setting the same adjustment a second time must keep it working and must not drop the tray's
  // hold on it.
  tray->SetVAdjustment(a);
  gtk_object_destroy(GTK_OBJECT(tray));
  g_object_unref(tray);
  // A value-changed handler still connected to the destroyed tray would run on freed memory here.
  gtk_adjustment_set_value(a, 50);  // no handler of the departed tray may run
  g_object_unref(a);
}

TEST(uPhotoTrayTest, BadArgumentsAreReportedAsAssertions) {
  REQUIRE_DISPLAY();
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  // A label serves as an object of the wrong type for the type-check assertions; it is sunk so it
  // lives until the unref at the end.
  GtkWidget* label = gtk_label_new("x");
  g_object_ref_sink(label);
  // The zeroed events fill the arguments that are not under test, so the only thing wrong in each
  // call is the argument named in its case.
  GdkEventExpose expose;
  memset(&expose, 0, sizeof expose);
  GdkEventButton button;
  memset(&button, 0, sizeof button);

  struct Case {
    const char* expression;
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"GTK_IS_ADJUSTMENT(vadjustment)", "uPhotoTray::NewPhotoTray",
       [&] { EXPECT_EQ(uPhotoTray::NewPhotoTray((GtkAdjustment*)label), nullptr); }},
      {"aPath != NULL", "uPhotoTray::Add",
       [&] { EXPECT_EQ(tray->Add((const char*)NULL), nullptr); }},
      {"aPaths != NULL", "uPhotoTray::Add", [&] { tray->Add((char**)NULL, 3, 0); }},
      {"aSpacing >= 0", "uPhotoTray::SetSpacing", [&] { tray->SetSpacing(-1); }},
      {"widget != NULL", "uPhotoTray::DAExposeCB",
       [&] { uPhotoTray::DAExposeCB(nullptr, &expose, tray); }},
      {"IS_PHOTO_TRAY(data)", "uPhotoTray::DAButtonPressCB",
       [&] { uPhotoTray::DAButtonPressCB(tray->mSubwindow, &button, label); }},
      {"event != NULL", "uPhotoTray::DAMotionNotifyCB",
       [&] { uPhotoTray::DAMotionNotifyCB(tray->mSubwindow, nullptr, tray); }},
      {"IS_PHOTO_TRAY(widget)", "uPhotoTray::MapCB", [&] { uPhotoTray::MapCB(label); }},
  };
  // Each bad call must log exactly one critical message of the form "file uPhotoTray: line N
  // (Function(...)): assertion `expr' failed.", so the head, the tail and the function name are
  // checked separately.
  for (const Case& c : cases) {
    CriticalLog log;
    c.call();
    ASSERT_EQ(log.mMessages.size(), 1u) << c.expression;
    const std::string& m = log.mMessages[0];
    std::string head = "file uPhotoTray: line ";
    std::string tail = std::string("): assertion `") + c.expression + "' failed.";
    EXPECT_EQ(m.compare(0, head.size(), head), 0) << m;
    ASSERT_GE(m.size(), tail.size());
    EXPECT_EQ(m.compare(m.size() - tail.size(), tail.size(), tail), 0) << m;
    EXPECT_NE(m.find(std::string(c.function) + "("), std::string::npos) << m;
  }
  // The rejected calls leave the tray as it was: spacing at its default of 4 and no photo added.
  EXPECT_EQ(tray->mSpacing, 4);
  EXPECT_EQ(tray->mPhotoCount, 0);
  g_object_unref(label);
}

TEST(uPhotoTrayTest, ColumnsFollowTheWidth) {
  REQUIRE_DISPLAY();
  PhotoGeometryGuard guard;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  MakeCells88x112(tray);
  AddAll(tray, MissingFiles(9));
  w.Settle();
  EXPECT_EQ(tray->mMaxWidth, 88);
  EXPECT_EQ(tray->mMaxHeight, 112);
  int sw = ScrollbarWidth(tray);
  // Columns are the usable width, 400 less the scrollbar and 3 more pixels, divided by a cell plus
  // the spacing (88 + 4 = 92). For example, with a 15-pixel scrollbar that is 382 / 92 = 4.
  EXPECT_EQ(tray->mColumns, (400 - (sw + 3)) / 92);
  EXPECT_EQ(tray->mColumns, 4);

  // Row by row from half the spacing in, one cell plus the spacing apart.
  uPhoto* fifth = PhotoAt(tray, 4);
  // The fifth photo starts row two: x is half the spacing, and y is 2 plus one row step of 112 +
  // 4.
  EXPECT_EQ(fifth->mX, 2);
  EXPECT_EQ(fifth->mY, 2 + 116);
  uPhoto* seventh = PhotoAt(tray, 6);
  // The seventh photo sits in the third column, two steps of 92 in from the first.
  EXPECT_EQ(seventh->mX, 2 + 2 * 92);
  EXPECT_EQ(seventh->mWidth, 88);
  EXPECT_EQ(seventh->mHeight, 112);

  // All photos in one column, as the request.
  GtkRequisition r;
  gtk_widget_size_request(GTK_WIDGET(tray), &r);
  // The requested size fits one column: a cell of 88, plus 3, the scrollbar and the spacing
  // across; and nine rows of 116 down.
  EXPECT_EQ(r.width, 88 + 3 + sw + 4);
  EXPECT_EQ(r.height, 9 * 116);

  // Even a window too narrow for one cell still yields one column rather than zero.
  w.Resize(50, 300);  // narrower than one cell
  EXPECT_EQ(tray->mColumns, 1);
  EXPECT_EQ(PhotoAt(tray, 1)->mX, 2);
  EXPECT_EQ(PhotoAt(tray, 1)->mY, 2 + 116);

  // Wider spacing: fewer columns.
  w.Resize(400, 300);
  // With spacing 40 the step grows to 88 + 40 = 128 and the first column starts at half the
  // spacing, 20.
  tray->SetSpacing(40);
  w.Settle();
  EXPECT_EQ(tray->mColumns, (400 - (sw + 3)) / 128);
  EXPECT_EQ(PhotoAt(tray, 0)->mX, 20);
}

TEST(uPhotoTrayTest, ScrollbarAppearsWhenRowsDoNotFitAndGoesWhenTheyDo) {
  REQUIRE_DISPLAY();
  PhotoGeometryGuard guard;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  MakeCells88x112(tray);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  AddAll(tray, MissingFiles(9));
  w.Settle();
  int sw = ScrollbarWidth(tray);
  GtkAdjustment* a = tray->GetVAdjustment();
  // Nine photos in four columns make three rows, and 3 x 116 = 348 is more than the 300 shown, so
  // a scrollbar is needed.
  ASSERT_EQ(tray->mColumns, 4);  // 3 rows: T = 3 x 116 = 348
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  EXPECT_TRUE(tray->mTrayFlags & uPhotoTray::kScrollerShown);
  EXPECT_EQ(a->upper, 348);
  // The page is the visible height, the page increment half of it (150), and the step increment
  // fixed at 10.
  EXPECT_EQ(a->page_size, 300);
  EXPECT_EQ(a->page_increment, 150);
  EXPECT_EQ(a->step_increment, 10);
  EXPECT_EQ(a->lower, 0);
  EXPECT_EQ(a->value, 0);
  // The scrollbar takes its width from the right edge, and the drawing area gets the rest at full
  // height.
  EXPECT_EQ(tray->mSubwindow->allocation.width, 400 - sw);
  EXPECT_EQ(tray->mSubwindow->allocation.height, 300);
  EXPECT_EQ(tray->mVertScroller->allocation.x, 400 - sw);
  EXPECT_EQ(tray->mVertScroller->allocation.height, 300);

  gtk_adjustment_set_value(a, 48);
  // The tray follows a value change at once, without waiting for the main loop.
  EXPECT_EQ(tray->mScrollTop, 48);
  // Taller: the value is pulled back to the new end.
  w.Resize(400, 330);
  // At 330 pixels high the largest value is 348 - 330 = 18, so the earlier value of 48 is clamped
  // to it.
  EXPECT_EQ(a->value, 18);
  EXPECT_EQ(tray->mScrollTop, 18);

  // Everything fits: no scrollbar, and the view is back at the top.
  w.Resize(400, 400);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  EXPECT_FALSE(tray->mTrayFlags & uPhotoTray::kScrollerShown);
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(tray->mScrollTop, 0);
  EXPECT_EQ(tray->mSubwindow->allocation.width, 400);

  // Needed again: it starts at the top.
  w.Resize(400, 200);
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(a->upper, 348);
}

TEST(uPhotoTrayTest, RemovingTheLastPhotoHidesTheScrollbarAndClearsTheCursor) {
  REQUIRE_DISPLAY();
  // Only 150 pixels high, so six photos already need the scrollbar, as asserted after the settle.
  TrayWindow w(400, 150);
  uPhotoTray* tray = w.mTray;
  SignalLog signals(tray);
  auto paths = MissingFiles(6);
  AddAll(tray, paths);
  // The busy cursor goes on as soon as photos are added whose thumbnails have not arrived yet.
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), tray->mBusyCursor);
  w.Settle();
  ASSERT_TRUE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  gtk_adjustment_set_value(tray->GetVAdjustment(), 20);
  tray->AddSelection(PhotoAt(tray, 5), 1);

  tray->Remove("/nonexistent/tray/none.jpg");  // not in the tray: nothing at all
  EXPECT_EQ(tray->mPhotoCount, 6);
  EXPECT_TRUE(signals.Take().empty());

  // Removes from the last photo back to the first; each removal is expected to emit exactly one
  // "deselected", including the removals of photos that were never selected.
  for (int i = 5; i >= 0; i--) {
    tray->Remove(paths[i].c_str());
    EXPECT_EQ(tray->mPhotoCount, i);
    EXPECT_EQ(g_list_length(tray->mPhotos), (guint)i);
    EXPECT_EQ(signals.Take(), Strings{"deselected"});
  }
  EXPECT_EQ(tray->mSelection, nullptr);
  w.Settle();
  // An empty tray hides the scrollbar, returns the view to the top and clears the cursor.
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(tray->mVertScroller));
  EXPECT_EQ(tray->GetVAdjustment()->value, 0);
  EXPECT_EQ(tray->mScrollTop, 0);
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), nullptr);
}

TEST(uPhotoTrayTest, LoadProgressIsReportedAndTheBusyCursorClearedAtTheEnd) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  struct Report {
    int loaded, total;
    bool busy;
  };
  std::vector<Report> reports;
  tray->mLoadStatusData = &reports;
  // Records, for each report, the counts and whether the busy cursor was still set while the
  // callback ran.
  tray->mLoadStatusCB = [](uPhotoTray* t, int loaded, int total, void* data) {
    bool busy = gdk_window_get_cursor(GTK_WIDGET(t)->window) == t->mBusyCursor;
    ((std::vector<Report>*)data)->push_back({loaded, total, busy});
  };
  char* paths[5];
  for (int i = 0; i < 5; i++) {
    std::string path = dir.File("load" + std::to_string(i) + ".jpg");
    testsupport::MakeImage(path, "-size 96x64 gradient:red-blue");
    // Real images this time, so the loader actually decodes them and the reports come one by one.
    paths[i] = uCopyString(path.c_str());
  }
  tray->Add(paths, 5, 0);  // copied: the tray releases the strings
  // The tray clears each slot of the caller's array as it takes the string over.
  for (char* p : paths) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tray->mPhotoCount, 5);
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), tray->mBusyCursor);
  ASSERT_TRUE(PumpUntil([&] { return reports.size() == 5; }, 20000));
  for (int i = 0; i < 5; i++) {
    // Reports count up 1 to 5 in that order, each with the total of 5.
    EXPECT_EQ(reports[i].loaded, i + 1);
    EXPECT_EQ(reports[i].total, 5);
    EXPECT_TRUE(reports[i].busy) << i;  // cleared only after the last report
  }
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), nullptr);
  EXPECT_STREQ(uTail(PhotoAt(tray, 0)->mPath), "load0.jpg");
  EXPECT_STREQ(uTail(PhotoAt(tray, 4)->mPath), "load4.jpg");
}

TEST(uPhotoTrayTest, RemovedPhotosLeaveTheLoadCountInStep) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  std::string good = dir.File("good.jpg"), later = dir.File("later.jpg");
  testsupport::MakeImage(good, "-size 32x32 xc:green");
  testsupport::MakeImage(later, "-size 32x32 xc:blue");
  tray->Add("/nonexistent/tray/failed.jpg");
  tray->Add(good.c_str());
  // One failed and one good thumbnail: once both have arrived, both are counted.
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));

  // A failed photo was counted when it completed, so it is uncounted when it goes.
  tray->Remove("/nonexistent/tray/failed.jpg");
  EXPECT_EQ(tray->mLoadedCount, 1);
  EXPECT_EQ(tray->mPhotoCount, 1);
  std::vector<std::pair<int, int>> reports;
  tray->mLoadStatusData = &reports;
  tray->mLoadStatusCB = [](uPhotoTray*, int loaded, int total, void* data) {
    ((std::vector<std::pair<int, int>>*)data)->push_back({loaded, total});
  };
  tray->Add(later.c_str());
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));
  // Adding one photo raises the total to 2, and its arrival raises the loaded count to 2, so the
  // callback reports exactly once with {2, 2}.
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), nullptr);

  // Removing the only photo still loading ends the wait as well.
  std::string third = dir.File("third.jpg");
  testsupport::MakeImage(third, "-size 32x32 xc:red");
  tray->Add(third.c_str());
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), tray->mBusyCursor);
  // Removing a photo still waiting lowers the total without a report. Because loaded then equals
  // the total, the busy cursor goes at once.
  tray->Remove(third.c_str());  // before its thumbnail is delivered
  EXPECT_EQ(tray->mPhotoCount, 2);
  EXPECT_EQ(tray->mLoadedCount, 2);
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), nullptr);
  // Gives a late delivery of the removed photo's thumbnail time to arrive; it must not be counted.
  PumpEvents(100);
  EXPECT_EQ(tray->mLoadedCount, 2);
}

// Ten photos in four columns: rows p1-p4, p5-p8, p9-p10.
class TrayPointerTest : public ::testing::Test {
 protected:
  // A skip in SetUp also skips the test body. TearDown still runs, and deleting the null pointers
  // does nothing.
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    mWindow = new TrayWindow(400, 400);
    mTray = mWindow->mTray;
    MakeCells88x112(mTray);
    AddAll(mTray, MissingFiles(10));
    mWindow->Settle();
    ASSERT_EQ(mTray->mColumns, 4);
    // Every failure is delivered before the test starts, so no late load changes the layout or
    // state under the clicks.
    ASSERT_TRUE(PumpUntil([&] { return AllLoaded(mTray); }));
    // Connected only after the photos are in, so adding and loading leave nothing in the log.
    mSignals = new SignalLog(mTray);
  }
  void TearDown() override {
    delete mSignals;
    delete mWindow;
  }
  // The empty place after the last photo (row 3, column 4).
  void EmptySpot(int* x, int* y) {
    // p10 is in the second column of the last row, so two cell steps to the right land 10 pixels
    // inside the empty fourth column.
    uPhoto* last = PhotoAt(mTray, 9);
    *x = last->mX + 2 * (last->mWidth + mTray->mSpacing) + 10;
    *y = last->mY + 10;
  }

  // Declared first, so it captures the geometry before SetUp changes the label gap and restores it
  // only when the fixture is destroyed, after TearDown.
  PhotoGeometryGuard mGuard;
  TrayWindow* mWindow = nullptr;
  uPhotoTray* mTray = nullptr;
  SignalLog* mSignals = nullptr;
};

// Each step clicks and then expects the exact signals in order and the selection with the most
// recent photo first. A plain click on a photo that is already selected keeps the whole selection.
// Clicks with control or shift on empty space change nothing. A plain click there clears the
// selection with one "deselected", however many photos were selected.
TEST_F(TrayPointerTest, PlainAndControlClicksSelectAndSignalInOrder) {
  struct Step {
    const char* what;
    int photo;  // -1: empty space
    guint state;
    Strings signals;
    Strings selection;
  } steps[] = {
      {"plain on p2", 1, 0, {"selected"}, {"p2.jpg"}},
      {"plain on p2 again", 1, 0, {}, {"p2.jpg"}},
      {"plain on p5", 4, 0, {"deselected", "selected"}, {"p5.jpg"}},
      {"control on p7", 6, GDK_CONTROL_MASK, {"selected"}, {"p7.jpg", "p5.jpg"}},
      {"control on p1", 0, GDK_CONTROL_MASK, {"selected"}, {"p1.jpg", "p7.jpg", "p5.jpg"}},
      {"plain on selected p7", 6, 0, {}, {"p1.jpg", "p7.jpg", "p5.jpg"}},
      {"control on p7 again", 6, GDK_CONTROL_MASK, {"deselected"}, {"p1.jpg", "p5.jpg"}},
      {"control on empty", -1, GDK_CONTROL_MASK, {}, {"p1.jpg", "p5.jpg"}},
      {"shift on empty", -1, GDK_SHIFT_MASK, {}, {"p1.jpg", "p5.jpg"}},
      {"button 3 on p9", 8, 0, {}, {"p1.jpg", "p5.jpg"}},
      {"plain on empty", -1, 0, {"deselected"}, {}},
      {"plain on empty again", -1, 0, {}, {}},
      {"shift without selection", 3, GDK_SHIFT_MASK, {}, {}},
  };
  for (const Step& s : steps) {
    // The button-3 step is recognised by its label; it must leave selection and signals alone.
    if (std::string(s.what).find("button 3") != std::string::npos) {
      ClickPhoto(mTray, s.photo, s.state, 3);
    } else if (s.photo < 0) {
      int x, y;
      EmptySpot(&x, &y);
      Click(mTray, x, y, s.state);
    } else {
      ClickPhoto(mTray, s.photo, s.state);
    }
    EXPECT_EQ(mSignals->Take(), s.signals) << s.what;
    EXPECT_EQ(SelectionNames(mTray), s.selection) << s.what;
    // Each photo's selected flag must agree with its presence in the selection list after every
    // step.
    for (GList* l = mTray->mPhotos; l; l = l->next) {
      uPhoto* p = (uPhoto*)l->data;
      EXPECT_EQ(!!(p->mFlags & uPhoto::kSelected), !!g_list_find(mTray->mSelection, p))
          << s.what << " " << p->mPath;
    }
  }
}

TEST_F(TrayPointerTest, ShiftClickAddsTheRangeFromTheMostRecentSelection) {
  // Shift-click selects the whole range, but each click emits one "selected" for all the photos it
  // adds.
  ClickPhoto(mTray, 1);                  // p2
  ClickPhoto(mTray, 8, GDK_SHIFT_MASK);  // p9
  EXPECT_EQ(mSignals->Take(), (Strings{"selected", "selected"}));
  // p3 to p9 are added from the lower end upward and each goes to the front, so p9 ends up first
  // and p2 last.
  EXPECT_EQ(SelectionNames(mTray), (Strings{"p9.jpg", "p8.jpg", "p7.jpg", "p6.jpg", "p5.jpg",
                                            "p4.jpg", "p3.jpg", "p2.jpg"}));
  // From p9, the most recently selected, back to p5: all there already.
  ClickPhoto(mTray, 4, GDK_SHIFT_MASK);
  EXPECT_EQ(mSignals->Take(), Strings{"selected"});
  EXPECT_EQ(SelectionNames(mTray).size(), 8u);
  EXPECT_EQ(SelectionNames(mTray)[0], "p9.jpg");

  // Backwards, from a later photo to an earlier one.
  mTray->Deactivate();
  EXPECT_TRUE(mSignals->Take().empty());  // Deactivate emits nothing
  EXPECT_EQ(mTray->mSelection, nullptr);
  ClickPhoto(mTray, 9);                  // p10
  ClickPhoto(mTray, 6, GDK_SHIFT_MASK);  // p7
  // Added from the earlier end on; p10 was there already.
  EXPECT_EQ(SelectionNames(mTray), (Strings{"p9.jpg", "p8.jpg", "p7.jpg", "p10.jpg"}));
}

// The first click of the double click selects p3, and the double press then reports "double".
TEST_F(TrayPointerTest, DoubleClickIsReportedOnASelectedPhotoAndTheGrabFollowsButtonOne) {
  DoubleClickPhoto(mTray, 2);
  EXPECT_EQ(mSignals->Take(), (Strings{"selected", "double"}));
  EXPECT_EQ(SelectionNames(mTray), Strings{"p3.jpg"});

  // The pointer is held by the drawing area from the press to the release of button 1.
  int x, y;
  CellCentre(mTray, PhotoAt(mTray, 3), &x, &y);
  // A button-1 press grabs the pointer for the drawing area and selects the photo, replacing p3;
  // the release lets the grab go.
  Button(mTray, GDK_BUTTON_PRESS, x, y, 0);
  EXPECT_EQ(gtk_grab_get_current(), mTray->mSubwindow);
  EXPECT_EQ(mSignals->Take(), (Strings{"deselected", "selected"}));
  Button(mTray, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);

  // Button 3 takes no grab and emits nothing.
  Button(mTray, GDK_BUTTON_PRESS, x, y, 0, 3);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
  Button(mTray, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON3_MASK, 3);
  EXPECT_TRUE(mSignals->Take().empty());

  // A double click on a photo that was already selected: only the double click.
  DoubleClickPhoto(mTray, 3);
  EXPECT_EQ(mSignals->Take(), Strings{"double"});
}

// The application makes the drawing area a drag source: a press and a move past the drag
// threshold start a drag of the photo just selected, and once the drag is over the tray
// holds the pointer no more, although the release went to the drag machinery.
TEST_F(TrayPointerTest, ADragStartsFromTheDrawingAreaAndLeavesNoGrabBehind) {
  GtkWidget* area = mTray->GetDragWindow();
  GtkTargetEntry target = {(gchar*)"text/plain", 0, 0};
  // The drawing area becomes a drag source for button 1, as the application would set it up.
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  struct Seen {
    int begun = 0, ended = 0;
  } seen;
  g_signal_connect(
      area, "drag_begin",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { ((Seen*)d)->begun++; }), &seen);
  g_signal_connect(
      area, "drag_end",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { ((Seen*)d)->ended++; }), &seen);

  int x, y, ox = 0, oy = 0;
  CellCentre(mTray, PhotoAt(mTray, 1), &x, &y);
  gdk_window_get_origin(area->window, &ox, &oy);
  Button(mTray, GDK_BUTTON_PRESS, x, y, 0);
  EXPECT_EQ(mSignals->Take(), Strings{"selected"});
  int threshold = 0;
  // The threshold is read from the settings, so the second move passes it whatever its value.
  g_object_get(gtk_widget_get_settings(area), "gtk-dnd-drag-threshold", &threshold, nullptr);
  Motion(mTray, x + 1, y, ox + x + 1, oy + y, GDK_BUTTON1_MASK);
  EXPECT_EQ(seen.begun, 0);  // within the threshold: still a click
  Motion(mTray, x + threshold + 5, y, ox + x + threshold + 5, oy + y, GDK_BUTTON1_MASK);
  // Lets the drag machinery run whatever it queued when the drag began.
  PumpEvents();
  ASSERT_EQ(seen.begun, 1);
  EXPECT_EQ(SelectionNames(mTray), Strings{"p2.jpg"});

  // The drag machinery holds the pointer now; Escape cancels the drag.
  GtkWidget* dragGrab = gtk_grab_get_current();
  ASSERT_NE(dragGrab, nullptr);
  ASSERT_NE(dragGrab, area);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // The Escape event carries the keycode the keymap gives, as a real key press would.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(nullptr, GDK_Escape, &keys, &n) && n > 0);
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = (GdkWindow*)g_object_ref(dragGrab->window);
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = GDK_Escape;
  e->key.hardware_keycode = (guint16)keys[0].keycode;
  g_free(keys);
  Dispatch(e);
  ASSERT_TRUE(PumpUntil([&] { return seen.ended == 1; }, 3000));
  // After the cancelled drag no grab remains, neither the drag's nor the tray's from the press.
  EXPECT_EQ(gtk_grab_get_current(), nullptr);

  // Clicks behave as before the drag.
  ClickPhoto(mTray, 4);
  EXPECT_EQ(mSignals->Take(), (Strings{"deselected", "selected"}));
  EXPECT_EQ(SelectionNames(mTray), Strings{"p5.jpg"});
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
  gtk_drag_source_unset(area);
}

TEST_F(TrayPointerTest, RemoveAllEmptiesTheTrayAndTheSelection) {
  ClickPhoto(mTray, 0);
  // Selects p1 to p6, then discards their signals so that only RemoveAll's emissions are checked.
  ClickPhoto(mTray, 5, GDK_SHIFT_MASK);
  mSignals->Take();
  int x, y;
  CellCentre(mTray, PhotoAt(mTray, 2), &x, &y);
  Crossing(mTray, GDK_ENTER_NOTIFY, x, y);
  EXPECT_EQ(mTray->mHovered, PhotoAt(mTray, 2));

  mTray->RemoveAll();
  // Removing everything emits a single "deselected" for the whole selection and clears the hover
  // and the pending popup timer along with the photos.
  EXPECT_EQ(mSignals->Take(), Strings{"deselected"});
  EXPECT_EQ(mTray->mPhotos, nullptr);
  EXPECT_EQ(mTray->mSelection, nullptr);
  EXPECT_EQ(mTray->mHovered, nullptr);
  EXPECT_EQ(mTray->mPhotoCount, 0);
  EXPECT_EQ(mTray->mLoadedCount, 0);
  EXPECT_EQ(mTray->mPopupTimer, 0);
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(mTray)->window), nullptr);
  mWindow->Settle();
  // Once the layout has run again, nothing is found where p3 used to be.
  EXPECT_EQ(mTray->FindChildAt(x, y), nullptr);
}

TEST_F(TrayPointerTest, RenameChangesOnlyTheNamedPhoto) {
  // An old name that no photo has changes nothing.
  mTray->Rename("/nonexistent/tray/none.jpg", "/nonexistent/tray/new.jpg");
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(uTail(PhotoAt(mTray, i)->mPath), "p" + std::to_string(i + 1) + ".jpg");
  // A null new name leaves the photo's path as it was.
  mTray->Rename("/nonexistent/tray/p3.jpg", nullptr);
  EXPECT_STREQ(uTail(PhotoAt(mTray, 2)->mPath), "p3.jpg");
  mTray->Rename("/nonexistent/tray/p3.jpg", "/elsewhere/renamed.jpg");
  EXPECT_STREQ(PhotoAt(mTray, 2)->mPath, "/elsewhere/renamed.jpg");
  // The rename reaches the photo's image too, and the photo is then found by its new name.
  EXPECT_STREQ(PhotoAt(mTray, 2)->mImage->mPath, "/elsewhere/renamed.jpg");
  mTray->Remove("/elsewhere/renamed.jpg");
  EXPECT_EQ(mTray->mPhotoCount, 9);
}

// A new name wide enough to widen every cell changes the picture of every cell, although
// the number of columns stays: the whole tray is repainted.
TEST(uPhotoTrayTest, CellSizeFollowsTheWidestPhotoAsPhotosComeAndGo) {
  REQUIRE_DISPLAY();
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  AddAll(tray, MissingFiles(3));
  w.Settle();
  int narrow = tray->mMaxWidth;
  // Default geometry here: names as short as "p1.jpg" give cells 88 wide.
  EXPECT_EQ(narrow, 88);
  const char* wide = "/nonexistent/tray/WWWWWWWWWWWWWWWWWWWWWWW.jpg";
  tray->Add(wide);
  w.Settle();
  int widest = tray->mMaxWidth;
  EXPECT_GT(widest, narrow);
  char* many[] = {uCopyString("/nonexistent/tray/q1.jpg"), uCopyString("/nonexistent/tray/q2.jpg")};
  // The shorter names of the batch do not narrow the cells, and neither does removing a
  // short-named photo.
  tray->Add(many, 2, 1);
  w.Settle();
  EXPECT_EQ(tray->mMaxWidth, widest);
  tray->Remove("/nonexistent/tray/p2.jpg");
  w.Settle();
  EXPECT_EQ(tray->mMaxWidth, widest);
  tray->Remove(wide);
  w.Settle();
  // Only when the widest name goes do the cells shrink back, and every photo takes the narrow
  // width again.
  EXPECT_EQ(tray->mMaxWidth, narrow);
  EXPECT_EQ(PhotoAt(tray, 0)->mWidth, narrow);
}

TEST(uPhotoTrayTest, RenamingToAWiderNameRepaintsEveryCell) {
  REQUIRE_DISPLAY();
  // A tray 200 wide keeps one column both before and after the rename, so only the cell width
  // changes.
  TrayWindow w(200, 400);
  uPhotoTray* tray = w.mTray;
  AddAll(tray, MissingFiles(3));
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));
  w.Settle();
  ASSERT_EQ(tray->mColumns, 1);
  int width = tray->mMaxWidth;
  tray->Rename(PhotoAt(tray, 0)->mPath, "/elsewhere/WWWWWWWWWWWWWWWWWWWW");
  w.Settle();
  ASSERT_GT(tray->mMaxWidth, width);
  ASSERT_EQ(tray->mColumns, 1);
  const GtkAllocation& a = tray->mSubwindow->allocation;
  // The flush makes sure all drawing requests have reached the server before the pixels are read.
  gdk_flush();
  Pixels shown(tray->mSubwindow->window, a.width, a.height);
  gtk_widget_queue_draw(tray->mSubwindow);
  w.Settle();
  gdk_flush();
  Pixels fresh(tray->mSubwindow->window, a.width, a.height);
  int bx = -1, by = -1;
  // Compares the picture the tray painted on its own with a full repaint; any cell left
  // unrepainted after the width change shows up as a difference.
  EXPECT_TRUE(shown.Same(fresh, &bx, &by)) << "stale at " << bx << "," << by;
}

TEST_F(TrayPointerTest, HoverHighlightsThePhotoUnderThePointer) {
  int x, y;
  CellCentre(mTray, PhotoAt(mTray, 1), &x, &y);
  Crossing(mTray, GDK_ENTER_NOTIFY, x, y);
  EXPECT_EQ(mTray->mHovered, PhotoAt(mTray, 1));
  // Entering a photo starts the popup timer as well as highlighting it.
  EXPECT_NE(mTray->mPopupTimer, 0);
  uPhoto* p2 = PhotoAt(mTray, 1);
  mWindow->Settle();
  GtkStyle* style = mTray->mSubwindow->style;
  {
    gdk_flush();
    Pixels px(mTray->mSubwindow->window, 400, 400);
    // Three pixels into a cell, the hovered photo shows the style's prelight background and its
    // unhovered neighbour the normal one.
    EXPECT_EQ(px.At(p2->mX + 3, p2->mY + 3), ToRgb(style->bg[GTK_STATE_PRELIGHT]));
    uPhoto* p1 = PhotoAt(mTray, 0);
    EXPECT_EQ(px.At(p1->mX + 3, p1->mY + 3), ToRgb(style->bg[GTK_STATE_NORMAL]));
  }
  // Selected wins over hovered.
  ClickPhoto(mTray, 1);
  mWindow->Settle();
  {
    gdk_flush();
    Pixels px(mTray->mSubwindow->window, 400, 400);
    // A selected photo is filled with this fixed colour, even while it is hovered.
    EXPECT_EQ(px.At(p2->mX + 3, p2->mY + 3), (Rgb{0x44, 0x77, 0xDD}));
  }
  int ex, ey;
  EmptySpot(&ex, &ey);
  // Motion over the empty cell drops the hover and stops the popup timer; moving back onto p2
  // hovers it again.
  Motion(mTray, ex, ey, ex, ey);
  EXPECT_EQ(mTray->mHovered, nullptr);
  EXPECT_EQ(mTray->mPopupTimer, 0);
  Motion(mTray, x + 1, y, x + 1, y);
  EXPECT_EQ(mTray->mHovered, p2);
  Crossing(mTray, GDK_LEAVE_NOTIFY, x, y);
  EXPECT_EQ(mTray->mHovered, nullptr);
  EXPECT_EQ(mTray->mPopupTimer, 0);

  // The photo under the pointer goes: nothing may point at it any more.
  Crossing(mTray, GDK_ENTER_NOTIFY, x, y);
  EXPECT_EQ(mTray->mHovered, p2);
  // Removing the hovered photo must clear the hover and its timer together.
  mTray->Remove(p2->mPath);
  EXPECT_EQ(mTray->mHovered, nullptr);
  EXPECT_EQ(mTray->mPopupTimer, 0);
  mWindow->Settle(600);  // a popup timer left behind would fire here
  EXPECT_FALSE(PopupShown(mTray));
}

TEST(uPhotoTrayTest, PopupDescribesTheRestingPhotoAndHidesOnMotion) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  std::string path = dir.File("IMG_0042.jpg");
  testsupport::MakeImage(path, "-size 160x120 xc:orange");
  struct stat st;
  // The file size is read here because the popup reports it in bytes.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  uPhoto* p = tray->Add(path.c_str());
  tray->Add("/nonexistent/tray/second.jpg");
  uPhotoProperties props;
  props.SetTitle("Beach");
  props.SetBackPrint("Summer", "2000");
  // The back print's two parts appear joined by "/" as the description.
  p->SetProperties(&props);
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));
  w.Settle();

  int x, y;
  CellCentre(tray, p, &x, &y);
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  // The root coordinates are what the popup is placed by; the window coordinates find the photo.
  Motion(tray, x, y, 500, 500);
  PumpEvents(250);
  EXPECT_FALSE(PopupShown(tray));  // not before half a second of rest
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  // Once the popup has opened, the timer is cleared.
  EXPECT_EQ(tray->mPopupTimer, 0);

  EXPECT_STREQ(gtk_widget_get_name(tray->mPopup), "photo-tray-tooltips");
  std::string expected = "IMG_0042.jpg size: " + std::to_string((long long)st.st_size) +
                         " bytes, dimensions: 160x120, title: Beach, description: Summer/2000";
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(tray->mPopupLabel)), expected);
  EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(tray->mPopupLabel)));
  int uw = 0, uh = 0;
  gtk_widget_get_size_request(tray->mPopupLabel, &uw, &uh);
  // The label is fixed at 300 pixels wide so long text wraps, while its height follows the text.
  EXPECT_EQ(uw, 300);
  EXPECT_EQ(uh, -1);

  // Centred just above the pointer, as it was when the popup opened.
  GtkRequisition r;
  gtk_widget_size_request(tray->mPopupLabel, &r);
  // The popup is 4 pixels larger than its label in each direction.
  int pw = r.width + 4, ph = r.height + 4;
  int px = tray->mPopupPointerX, py = tray->mPopupPointerY;
  // Centred on the pointer and kept on the 1280-pixel-wide screen: e.g. a pointer at x 500 and a
  // popup 200 wide give 400. Vertically its bottom sits one pixel above the pointer, clamped at 0:
  // a pointer at y 500 and a popup 40 high give 459.
  EXPECT_EQ(tray->mPopupX, std::max(0, std::min(px - pw / 2, 1280 - pw)));
  EXPECT_EQ(tray->mPopupY, std::max(0, py - ph - 1));
  int ww = 0, wh = 0;
  gtk_widget_get_size_request(tray->mPopup, &ww, &wh);
  EXPECT_EQ(ww, pw);
  EXPECT_EQ(wh, ph);
  // Lets the popup window be moved and mapped before its origin is read.
  PumpEvents(30);
  int ox = -1, oy = -1;
  gdk_window_get_origin(tray->mPopup->window, &ox, &oy);
  EXPECT_EQ(ox, tray->mPopupX);
  EXPECT_EQ(oy, tray->mPopupY);

  // A small motion keeps it; six pixels or more hide it.
  Motion(tray, x + 1, y, px + 5, py - 5);
  EXPECT_TRUE(PopupShown(tray));
  Motion(tray, x + 2, y, px + 6, py);
  EXPECT_FALSE(PopupShown(tray));
  // The next motion starts the wait again.
  Motion(tray, x + 3, y, px + 7, py);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  // Empty space hides it.
  Motion(tray, 395, 295, 395, 295);
  EXPECT_FALSE(PopupShown(tray));
  Motion(tray, x, y, 500, 500);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  // So does leaving the drawing area.
  Crossing(tray, GDK_LEAVE_NOTIFY, 0, 0);
  EXPECT_FALSE(PopupShown(tray));

  // A long text is wrapped at 300 pixels.
  props.SetTitle(std::string(150, 'w').c_str());
  p->SetProperties(&props);
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  gtk_widget_size_request(tray->mPopupLabel, &r);
  EXPECT_LE(r.width, 300);
  // One line's height comes from a layout of a single character; at least three lines' worth shows
  // the 150-character title was wrapped.
  PangoLayout* one = gtk_widget_create_pango_layout(tray->mPopupLabel, "x");
  int lineW = 0, lineH = 0;
  pango_layout_get_pixel_size(one, &lineW, &lineH);
  g_object_unref(one);
  EXPECT_GE(r.height, 3 * lineH);

  // A photo without properties: name, size and dimensions only.
  Crossing(tray, GDK_LEAVE_NOTIFY, 0, 0);
  uPhoto* second = PhotoAt(tray, 1);
  CellCentre(tray, second, &x, &y);
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  // A missing file reports size 0 and dimensions 0x0, and without properties the text stops there.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tray->mPopupLabel)),
               "second.jpg size: 0 bytes, dimensions: 0x0");

  // A photo whose upload failed says why.
  Crossing(tray, GDK_LEAVE_NOTIFY, 0, 0);
  // A failure reason is added after the dimensions.
  second->SetFailed("could not be read");
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tray->mPopupLabel)),
               "second.jpg size: 0 bytes, dimensions: 0x0, upload failed: could not be read");
}

TEST(uPhotoTrayTest, PopupTellsThePrintResolutionOfTheStoredCrop) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  std::string path = dir.File("wide.jpg");
  testsupport::MakeImage(path, "-size 1200x800 xc:orange");
  uPhoto* p = tray->Add(path.c_str());
  // A 4x6 over the whole photo, turned upright: 800 x 1200 pixels of the file.
  uPhotoProperties props;
  props.mCropX1 = props.mCropY1 = 1;
  props.mCropAspect = 1.5f;
  props.mCropShape = uCropShape4x6;
  props.mRotation = uRotationRight;
  p->SetProperties(&props);
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));
  w.Settle();
  int x, y;
  CellCentre(tray, p, &x, &y);
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  std::string text = gtk_label_get_text(GTK_LABEL(tray->mPopupLabel));
  // The crop turned upright covers 800 x 1200 pixels of the file. On a 4 x 6 inch print that is
  // 800 / 4 = 1200 / 6 = 200 dpi, reported on a second line.
  EXPECT_NE(text.find(", dimensions: 1200x800\n4x6 in: 800\xC3\x97"
                      "1200 px, 200 dpi"),
            std::string::npos)
      << text;
}

// Sends a crossing or button event to the popup window itself, as the display would when
// the pointer is over it.
void PopupEvent(uPhotoTray* tray, GdkEventType type, int xRoot, int yRoot) {
  // Positions are given in root coordinates and made relative to the popup by subtracting its
  // origin. Any type other than the two crossings is filled in as a button-1 event.
  GdkEvent* e = gdk_event_new(type);
  GdkWindow* w = tray->mPopup->window;
  int ox = 0, oy = 0;
  gdk_window_get_origin(w, &ox, &oy);
  if (type == GDK_LEAVE_NOTIFY || type == GDK_ENTER_NOTIFY) {
    e->crossing.window = (GdkWindow*)g_object_ref(w);
    e->crossing.send_event = TRUE;
    e->crossing.time = GDK_CURRENT_TIME;
    e->crossing.x = xRoot - ox;
    e->crossing.y = yRoot - oy;
    e->crossing.x_root = xRoot;
    e->crossing.y_root = yRoot;
    e->crossing.mode = GDK_CROSSING_NORMAL;
    e->crossing.detail = GDK_NOTIFY_NONLINEAR;
  } else {
    e->button.window = (GdkWindow*)g_object_ref(w);
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = xRoot - ox;
    e->button.y = yRoot - oy;
    e->button.x_root = xRoot;
    e->button.y_root = yRoot;
    e->button.button = 1;
    e->button.device = gdk_device_get_core_pointer();
  }
  Dispatch(e);
}

// The tray stands at the top of the screen, so the popup of a photo in its first row is
// pushed down under the pointer.
TEST(uPhotoTrayTest, APopupUnderThePointerGoesWhenThePointerLeavesItOrClicks) {
  REQUIRE_DISPLAY();
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  AddAll(tray, MissingFiles(6));
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }));
  w.Settle();
  GdkWindow* area = tray->mSubwindow->window;
  int ox = 0, oy = 0;
  gdk_window_get_origin(area, &ox, &oy);
  uPhoto* p = PhotoAt(tray, 1);
  int x, y;
  CellCentre(tray, p, &x, &y);
  // So close to the top of the screen the popup cannot fit above the pointer, so it opens under
  // it.
  y = p->mY + 4;  // near the top of the screen
  auto openUnderPointer = [&] {
    // The real pointer is moved there, so it actually lies inside the popup once the popup opens.
    gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), ox + x, oy + y);
    gdk_flush();
    Crossing(tray, GDK_ENTER_NOTIFY, x, y);
    Motion(tray, x, y, ox + x, oy + y);
    ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
    ASSERT_TRUE(tray->mTrayFlags & uPhotoTray::kPointerInPopup);
    // The drawing area sees the pointer go into the popup: that alone keeps it.
    Crossing(tray, GDK_LEAVE_NOTIFY, x, y);
    ASSERT_TRUE(PopupShown(tray));
  };

  // Leaving through the popup, away from the tray.
  ASSERT_NO_FATAL_FAILURE(openUnderPointer());
  // Leaving the popup for a point outside it hides the popup and leaves no timer behind.
  PopupEvent(tray, GDK_LEAVE_NOTIFY, ox + 395, oy + 290);
  EXPECT_FALSE(PopupShown(tray));
  EXPECT_EQ(tray->mPopupTimer, 0);

  // A click on the popup hides it and reaches the photo beneath.
  ASSERT_NO_FATAL_FAILURE(openUnderPointer());
  SignalLog signals(tray);
  // The press on the popup hides it and is handed on to the photo beneath, which becomes selected.
  PopupEvent(tray, GDK_BUTTON_PRESS, ox + x, oy + y);
  EXPECT_FALSE(PopupShown(tray));
  EXPECT_EQ(SelectionNames(tray), Strings{"p2.jpg"});
  EXPECT_EQ(signals.Take(), Strings{"selected"});
  // Releases button 1 on the drawing area, so the grab the forwarded press took is let go.
  Button(tray, GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_EQ(gtk_grab_get_current(), nullptr);

  // Any press on the photos hides an open popup, whichever button.
  Motion(tray, x + 1, y, ox + x + 1, oy + y);
  ASSERT_TRUE(PumpUntil([&] { return PopupShown(tray); }, 3000));
  // A button-3 press on a photo also hides the popup.
  Button(tray, GDK_BUTTON_PRESS, x, y, 0, 3);
  EXPECT_FALSE(PopupShown(tray));
}

// Forty photos in a 400 x 300 tray, every thumbnail settled.
class TrayScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    mWindow = new TrayWindow(400, 300);
    mTray = mWindow->mTray;
    // Forty failing photos need more rows than 300 pixels show, so the scrollbar is on, as
    // asserted.
    AddAll(mTray, MissingFiles(40));
    ASSERT_TRUE(PumpUntil([&] { return AllLoaded(mTray); }));
    mWindow->Settle();
    ASSERT_TRUE(mTray->mTrayFlags & uPhotoTray::kScrollerShown);
    // The drawing area's width with the scrollbar shown, used for every pixel snapshot.
    mWidth = mTray->mSubwindow->allocation.width;
  }
  void TearDown() override { delete mWindow; }

  GdkWindow* Area() { return mTray->mSubwindow->window; }
  // Draws a magenta point straight onto the window; only a repaint or a scroll copy moves or
  // erases it, which is what the scroll tests detect.
  void Mark(int x, int y) {
    GdkGC* gc = gdk_gc_new(Area());
    GdkColor magenta = {0, 0xffff, 0, 0xffff};
    gdk_gc_set_rgb_fg_color(gc, &magenta);
    gdk_draw_point(Area(), gc, x, y);
    g_object_unref(gc);
    gdk_flush();
  }
  Rgb At(int x, int y) {
    gdk_flush();
    Pixels px(Area(), mWidth, 300);
    return px.At(x, y);
  }

  // Rests the real pointer on a photo in the middle of the tray until the popup stands
  // above it, covering photos of the row above.
  void OpenPopupOverTheTray() {
    int ox = 0, oy = 0;
    gdk_window_get_origin(Area(), &ox, &oy);
    // A point in the middle of the tray, low enough for the popup to open above it over the row
    // above.
    int x = 150, y = 200;
    uPhoto* p = mTray->FindChildAt(x, y);
    ASSERT_NE(p, nullptr);
    gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), ox + x, oy + y);
    gdk_flush();
    PumpEvents(30);
    Motion(mTray, x, y, ox + x, oy + y);
    ASSERT_TRUE(PumpUntil([&] { return PopupShown(mTray); }, 3000));
    PumpEvents(50);  // let the popup paint itself
    gdk_window_process_all_updates();
    gdk_flush();
    // The popup's top, in area coordinates, lies above the pointer, so it really covers photos.
    ASSERT_LT(mTray->mPopupY - oy, y);
  }

  TrayWindow* mWindow = nullptr;
  uPhotoTray* mTray = nullptr;
  int mWidth = 0;
};

TEST_F(TrayScrollTest, ScrollingMovesThePixelsAndRepaintsOnlyTheStrip) {
  const Rgb magenta{255, 0, 255};
  Mark(1, 250);  // in the margin left of the first column: no cell paints it
  // Scrolling down by 40 copies the pixels up by 40, so the mark moves from 250 to 210 at once,
  // before the main loop runs.
  gtk_adjustment_set_value(mTray->GetVAdjustment(), 40);
  EXPECT_EQ(mTray->mScrollTop, 40);
  EXPECT_EQ(At(1, 210), magenta);
  mWindow->Settle();
  EXPECT_EQ(At(1, 210), magenta);  // copied along, never repainted
  EXPECT_NE(At(1, 250), magenta);

  Mark(1, 20);
  // Scrolling back up by 30 moves the mark down from 20 to 50.
  gtk_adjustment_set_value(mTray->GetVAdjustment(), 10);
  mWindow->Settle();
  EXPECT_EQ(At(1, 50), magenta);

  // A whole window or more at once: everything is repainted.
  gtk_adjustment_set_value(mTray->GetVAdjustment(), 400);
  mWindow->Settle();
  gdk_flush();
  Pixels px(Area(), mWidth, 300);
  for (int y = 0; y < 300; y++) EXPECT_NE(px.At(1, y), magenta) << y;
}

TEST_F(TrayScrollTest, AScrolledPictureEqualsAFreshlyPaintedOne) {
  GtkAdjustment* a = mTray->GetVAdjustment();
  // The largest value; the list mixes small steps, jumps beyond a page and both ends.
  int end = (int)(a->upper - a->page_size);
  int step = 0;
  for (int value : {37, 5, 290, 289, 600, end, end - 299, end - 150, 0, 1}) {
    // Every other scroll starts with the hover popup open over the photos: the scroll
    // hides it, and none of its pixels may be carried along or left behind.
    if (step++ % 2 == 0) {
      ASSERT_NO_FATAL_FAILURE(OpenPopupOverTheTray());
    }
    gtk_adjustment_set_value(a, value);
    // The scroll hides the popup at once, before anything is repainted.
    EXPECT_FALSE(PopupShown(mTray));
    mWindow->Settle();
    gdk_flush();
    Pixels scrolled(Area(), mWidth, 300);
    gtk_widget_queue_draw(mTray->mSubwindow);
    mWindow->Settle();
    gdk_flush();
    Pixels fresh(Area(), mWidth, 300);
    int bx = -1, by = -1;
    EXPECT_TRUE(scrolled.Same(fresh, &bx, &by)) << "value " << value << " at " << bx << "," << by;
  }
}

TEST_F(TrayScrollTest, PaintingAnAreaRedrawsOnlyTheCellsThatMeetIt) {
  uPhoto* a = PhotoAt(mTray, 0);
  uPhoto* b = PhotoAt(mTray, 1);
  uPhoto* below = PhotoAt(mTray, 4);
  const Rgb magenta{255, 0, 255};
  Mark(a->mX + 3, a->mY + 3);
  Mark(b->mX + 3, b->mY + 3);
  Mark(below->mX + 3, below->mY + 3);
  GdkRectangle area = {a->mX + 40, a->mY + 40, 2, 2};
  // Repaints only the 2 x 2 square inside photo a: a's mark is painted over, while b beside it and
  // the photo below keep theirs.
  mTray->DrawPhotos(&area);
  EXPECT_NE(At(a->mX + 3, a->mY + 3), magenta);
  EXPECT_EQ(At(b->mX + 3, b->mY + 3), magenta);
  EXPECT_EQ(At(below->mX + 3, below->mY + 3), magenta);

  // The hit test agrees with the cells, and the spacing between them is no photo.
  EXPECT_EQ(mTray->FindChildAt(a->mX, a->mY), a);
  EXPECT_EQ(mTray->FindChildAt(a->mX + a->mWidth - 1, a->mY + a->mHeight - 1), a);
  // The first pixel past a cell's right edge is spacing, not photo.
  EXPECT_EQ(mTray->FindChildAt(a->mX + a->mWidth, a->mY), nullptr);
  EXPECT_EQ(mTray->FindChildAt(1, 1), nullptr);
  // After scrolling, hit testing adds the scroll offset, so the photo scrolled to the top is found
  // at y 1.
  gtk_adjustment_set_value(mTray->GetVAdjustment(), below->mY);
  EXPECT_EQ(mTray->FindChildAt(below->mX + 1, 1), below);
}

TEST_F(TrayScrollTest, TheWheelOverThePhotosTurnsTheScrollbar) {
  GdkEvent* e = gdk_event_new(GDK_SCROLL);
  e->scroll.window = (GdkWindow*)g_object_ref(Area());
  e->scroll.send_event = TRUE;
  e->scroll.time = GDK_CURRENT_TIME;
  e->scroll.x = 100;
  e->scroll.y = 100;
  e->scroll.direction = GDK_SCROLL_DOWN;
  e->scroll.device = gdk_device_get_core_pointer();
  Dispatch(e);
  GtkAdjustment* a = mTray->GetVAdjustment();
  // One notch down moves the adjustment, and the tray's scroll top follows it.
  EXPECT_GT(a->value, 0);
  EXPECT_EQ(mTray->mScrollTop, (int)a->value);
}

TEST_F(TrayScrollTest, ScrollingDropsTheHoverSoNoPopupNamesAPhotoScrolledAway) {
  uPhoto* p = PhotoAt(mTray, 0);
  Motion(mTray, p->mX + 5, p->mY + 5, p->mX + 5, p->mY + 5);
  ASSERT_EQ(mTray->mHovered, p);
  ASSERT_NE(mTray->mPopupTimer, 0);
  // Scrolling drops the hover and its timer, even though the pointer has not moved.
  gtk_adjustment_set_value(mTray->GetVAdjustment(), 200);
  EXPECT_EQ(mTray->mHovered, nullptr);
  EXPECT_EQ(mTray->mPopupTimer, 0);
  mWindow->Settle(600);  // a popup timer left behind would fire here
  EXPECT_FALSE(PopupShown(mTray));
}

TEST(uPhotoTrayTest, AFolderOfFiveThousandPhotosLaysOutAndScrolls) {
  REQUIRE_DISPLAY();
  PhotoGeometryGuard guard;
  TrayWindow w(400, 300);
  uPhotoTray* tray = w.mTray;
  MakeCells88x112(tray);
  const int n = 5000;
  char** paths = new char*[n];
  for (int i = 0; i < n; i++) {
    char name[64];
    // Names repeat p1 to p9, so every cell is the same width as in the 88 x 112 examples.
    snprintf(name, sizeof name, "/nonexistent/tray/p%d.jpg", i % 9 + 1);
    paths[i] = uCopyString(name);
  }
  tray->Add(paths, n, 1);
  delete[] paths;
  EXPECT_EQ(tray->mPhotoCount, n);

  GtkRequisition r;
  gtk_widget_size_request(GTK_WIDGET(tray), &r);
  // 5000 x 116 = 580000, so the request is capped at 32767, the largest signed 16-bit value.
  EXPECT_EQ(r.height, 32767);  // 5000 x 116 would not fit
  w.Settle();
  ASSERT_EQ(tray->mColumns, 4);
  GtkAdjustment* a = tray->GetVAdjustment();
  // The adjustment is not capped: 5000 / 4 = 1250 rows of 116 give 145000.
  EXPECT_EQ(a->upper, 1250 * 116);
  EXPECT_EQ(a->page_size, 300);
  uPhoto* last = PhotoAt(tray, n - 1);
  // The last photo is in row 1250 (1249 row steps down) and in the fourth column.
  EXPECT_EQ(last->mY, 2 + 1249 * 116);
  EXPECT_EQ(last->mX, 2 + 3 * 92);

  gtk_adjustment_set_value(a, a->upper - a->page_size);
  w.Settle();
  // At the end the scroll top is 145000 - 300 = 144700, and the last cell's centre is on screen
  // and found by the hit test.
  EXPECT_EQ(tray->mScrollTop, 1250 * 116 - 300);
  int x, y;
  CellCentre(tray, last, &x, &y);
  EXPECT_GT(y, 0);
  EXPECT_LT(y, 300);
  EXPECT_EQ(tray->FindChildAt(x, y), last);
  // Five thousand failures take a while to be delivered; the busy cursor must clear when they all
  // have.
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }, 60000));
  EXPECT_EQ(gdk_window_get_cursor(GTK_WIDGET(tray)->window), nullptr);
}

TEST(uPhotoTrayTest, Screenshot) {
  REQUIRE_DISPLAY();
  testsupport::TempDir dir;
  TrayWindow w(480, 320);
  uPhotoTray* tray = w.mTray;
  const char* looks[] = {
      "-size 160x120 gradient:sienna-khaki", "-size 120x160 plasma:green-blue",
      "-size 160x100 gradient:navy-skyblue", "-size 200x120 radial-gradient:yellow-red",
      "-size 160x120 pattern:checkerboard",  "-size 100x100 xc:teal",
      "-size 160x120 gradient:gray90-gray30"};
  std::vector<std::string> names = {
      "beach.jpg", "forest_walk_in_autumn.jpg", "harbour.jpg", "sunset.jpg", "tiles.jpg",
      "teal.jpg",  "still_loading.jpg"};
  for (size_t i = 0; i < names.size(); i++) testsupport::MakeImage(dir.File(names[i]), looks[i]);
  for (const std::string& n : names) tray->Add(dir.File(n).c_str());
  tray->Add("/nonexistent/tray/broken.jpg");
  ASSERT_TRUE(PumpUntil([&] { return AllLoaded(tray); }, 20000));
  // The settle covers thumbnails that arrived before the first layout.
  w.Settle();  // the thumbnails may all be in before the tray was laid out

  uPhotoProperties cropped;
  cropped.mCropAspect = 1.5f;
  cropped.mCropX0 = 0.15f;
  cropped.mCropY0 = 0.2f;
  cropped.mCropX1 = 0.85f;
  cropped.mCropY1 = 0.8f;
  PhotoAt(tray, 2)->SetProperties(&cropped);
  uPhotoProperties turned;
  turned.mRotation = uRotationRight;
  PhotoAt(tray, 3)->SetProperties(&turned);
  tray->AddSelection(PhotoAt(tray, 1), 1);
  tray->AddSelection(PhotoAt(tray, 5), 1);
  // Sets the loading flag by hand, so one cell is drawn as if still on its way.
  PhotoAt(tray, 6)->mFlags |= uPhoto::kLoading;  // shown as still on its way
  int x, y;
  CellCentre(tray, PhotoAt(tray, 4), &x, &y);
  Crossing(tray, GDK_ENTER_NOTIFY, x, y);
  // Hovers p5 for the highlight but turns the popup off, so it cannot cover the picture.
  tray->DisablePopup();
  // Scrolled to the end, so the last row shows whole.
  GtkAdjustment* a = tray->GetVAdjustment();
  ASSERT_TRUE(tray->mTrayFlags & uPhotoTray::kScrollerShown);
  gtk_adjustment_set_value(a, a->upper - a->page_size);
  gtk_widget_queue_draw(tray->mSubwindow);
  w.Settle(100);
  gdk_flush();

  GdkWindow* top = w.mWindow->window;
  int ww = 0, wh = 0;
  gdk_drawable_get_size(top, &ww, &wh);
  Pixels shot(top, ww, wh);
  // A failed read of the window gives no pixbuf, and nothing is saved then.
  ASSERT_NE(shot.mPixbuf, nullptr);
  std::string out = testsupport::BinaryDir() + "/tray-screenshot.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot.mPixbuf, out.c_str(), "png", nullptr, nullptr)) << out;
}
