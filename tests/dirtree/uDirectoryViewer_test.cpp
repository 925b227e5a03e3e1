/*
 * Tests uDirectoryViewer: how it reads and filters a directory, how it fills its tree lazily, how
 * it cleans up the start path, and how it handles names that are not UTF-8. SetUp builds a small
 * tree under "t" with directories, a file and a symlink, and creates a top-level window. Start
 * then wires the test filter and change recorder into a new viewer, puts its tree in a scrolled
 * window and pumps events. The helpers walk the resulting GtkCTree by the names it displays.
 * TearDown deletes the viewer first and then destroys the window.
 */
#include "dirtree/uDirectoryViewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using testsupport::PumpEvents;
using testsupport::TempDir;

namespace {

// The application's filter: directories only, hidden ones only when asked for.
struct Filter {
  // When zero, any name starting with '.' is rejected, which includes "..data" as well as
  // ".config".
  int showDotFiles = 0;
  // Returns nonzero to keep a path. The name checked is the part after the last slash, and only
  // entries that stat as directories pass. Because stat follows symlinks, "link" (to c) is kept
  // and "file.txt" is not, and a path stat cannot read is dropped.
  static int CB(uDirectoryViewer*, const char* path, void* data) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (name[0] == '.' && !((Filter*)data)->showDotFiles) return 0;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
};

// Records every path given to the directory-changed callback, in order, so tests compare the whole
// sequence; tests clear it before the action they check.
struct Changes {
  std::vector<std::string> paths;
  static void CB(uDirectoryViewer*, const char* path, void* data) {
    ((Changes*)data)->paths.push_back(path);
  }
};

// Directories are made in the order listed, so a parent must come before its children; a name that
// already exists fails the assertion and is printed.
void MakeDirs(const std::string& base, std::initializer_list<const char*> dirs) {
  for (const char* d : dirs) ASSERT_EQ(mkdir((base + "/" + d).c_str(), 0755), 0) << d;
}

class DirectoryViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display every test using the fixture is skipped, since Start needs GTK widgets.
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
    ASSERT_FALSE(mDir.path().empty());
    // Inside a sub-directory so that the tree's own names are predictable.
    mBase = mDir.path() + "/t";
    MakeDirs(mDir.path(), {"t"});
    // "B" sorts before the lowercase names in byte order, the deep chain shows how far filling
    // goes, and ".config" and "..data" are hidden from the default filter.
    MakeDirs(mBase,
             {"B", "a", "a/x", "a/x/deep", "a/x/deep/deeper", "a/x/deep/deeper/deepest", "a/x/side",
              "c", "c/c1", "c/c1/c2", ".config", ".config/inner", ".config/inner/in2", "..data"});
    testsupport::WriteFile(mBase + "/file.txt", "not a directory");
    // The symlink points at a directory, so the test filter keeps it like a real directory.
    ASSERT_EQ(symlink((mBase + "/c").c_str(), (mBase + "/link").c_str()), 0);
    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  void TearDown() override {
    // The viewer is deleted before its window is destroyed, then pending events are run.
    delete mViewer;
    if (mWindow) gtk_widget_destroy(mWindow);
    PumpEvents();
  }
  // The callbacks are set before Init because Init already reports the start directory and applies
  // the filter; the tests expect exactly one reported path right after Start.
  GtkCTree* Start(const std::string& dir, int showDotFiles = 0) {
    mFilter.showDotFiles = showDotFiles;
    mViewer = new uDirectoryViewer();
    mViewer->mFilterCB = Filter::CB;
    mViewer->mFilterData = &mFilter;
    mViewer->mDirChangedCB = Changes::CB;
    mViewer->mDirChangedData = &mChanges;
    GtkWidget* tree = mViewer->Init(mWindow, dir.c_str());
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), tree);
    gtk_container_add(GTK_CONTAINER(mWindow), scroller);
    gtk_widget_set_usize(mWindow, 300, 400);
    gtk_widget_show_all(mWindow);
    // Lets the window be realised and shown before the test inspects the tree.
    PumpEvents(30);
    return GTK_CTREE(tree);
  }
  // Returns the first column's display text, copied into a string; a null text gives "".
  std::string Name(GtkCTreeNode* node) {
    gchar* text = nullptr;
    gtk_ctree_get_node_info(GTK_CTREE(mViewer->mTree), node, &text, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    return text ? text : "";
  }
  // A null node yields a marker entry, so comparing against an expected list fails readably
  // instead of crashing.
  std::vector<std::string> Children(GtkCTreeNode* node) {
    std::vector<std::string> names;
    if (!node) return {"(no such node)"};
    for (GtkCTreeNode* c = GTK_CTREE_ROW(node)->children; c; c = GTK_CTREE_ROW(c)->sibling)
      names.push_back(Name(c));
    return names;
  }
  // Matches the displayed name exactly, which can differ from the name on disk (see the Latin-1
  // test).
  GtkCTreeNode* Child(GtkCTreeNode* node, const std::string& name) {
    if (!node) return nullptr;
    for (GtkCTreeNode* c = GTK_CTREE_ROW(node)->children; c; c = GTK_CTREE_ROW(c)->sibling)
      if (Name(c) == name) return c;
    return nullptr;
  }
  // The node of an absolute path, walking from the root.
  GtkCTreeNode* Find(const std::string& path) {
    // The walk starts at the root node, which stands for "/", and position 1 skips the leading
    // slash. For example "/tmp/t/a" descends through "tmp", "t" and "a". If any component has no
    // child of that displayed name, the result is null.
    GtkCTreeNode* node = mViewer->mRootNode;
    size_t at = 1;
    while (node && at < path.size()) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      node = Child(node, path.substr(at, end - at));
      at = end + 1;
    }
    return node;
  }
  GtkCTreeNode* Selected() {
    // The first entry of the list's selection, or null when nothing is selected.
    GList* sel = GTK_CLIST(mViewer->mTree)->selection;
    return sel ? GTK_CTREE_NODE(sel->data) : nullptr;
  }
  std::string SelectedPath() {
    // GetPath returns a new[] buffer, so it is freed with delete[]; a null result reads as
    // "(null)".
    char* p = mViewer->GetPath(GTK_CTREE(mViewer->mTree), Selected());
    std::string s = p ? p : "(null)";
    delete[] p;
    return s;
  }
  std::vector<std::string> List(const std::string& dir, Filter* filter) {
    uDirectoryViewer v;
    // Starts at -1 so a call that never sets the count would show up in the results.
    int count = -1;
    // Uses a separate viewer; ReadDirectory returns full paths, which FreeDirectory releases
    // together with their count.
    char** list = v.ReadDirectory(dir.c_str(), filter ? Filter::CB : nullptr, filter, &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(list[i]);
    uDirectoryViewer::FreeDirectory(list, count);
    return names;
  }

  TempDir mDir;
  std::string mBase;
  GtkWidget* mWindow = nullptr;
  uDirectoryViewer* mViewer = nullptr;
  Filter mFilter;
  Changes mChanges;
};

TEST_F(DirectoryViewerTest, ReadDirectoryListsFullPathsInByteOrderThroughTheFilter) {
  const std::string b = mBase + "/";
  // Byte order puts "..data" before ".config" ('.' 0x2E before 'c') and "B" (0x42) before "a"
  // (0x61).
  EXPECT_EQ(List(mBase, nullptr),
            (std::vector<std::string>{b + "..data", b + ".config", b + "B", b + "a", b + "c",
                                      b + "file.txt", b + "link"}));
  Filter dirs;
  EXPECT_EQ(List(mBase, &dirs), (std::vector<std::string>{b + "B", b + "a", b + "c", b + "link"}));
  dirs.showDotFiles = 1;
  EXPECT_EQ(List(mBase, &dirs), (std::vector<std::string>{b + "..data", b + ".config", b + "B",
                                                          b + "a", b + "c", b + "link"}));
  EXPECT_EQ(List(mBase + "/B", nullptr), std::vector<std::string>{});

  uDirectoryViewer v;
  // Preset to 7 to show that a failed read, whether the path is missing or not a directory, writes
  // 0 back.
  int count = 7;
  EXPECT_EQ(v.ReadDirectory((mBase + "/missing").c_str(), nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = 7;
  EXPECT_EQ(v.ReadDirectory((mBase + "/file.txt").c_str(), nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(DirectoryViewerTest, ReadDirectoryGrowsPastItsFirstBlock) {
  std::string big = mDir.path() + "/big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  // 1300 entries, enough to need more than the first block the test name refers to.
  for (int i = 0; i < 1300; i++) testsupport::WriteFile(big + "/f" + std::to_string(i), "");
  std::vector<std::string> names = List(big, nullptr);
  ASSERT_EQ(names.size(), 1300u);
  // Strictly increasing means the list is sorted with no duplicates; in byte order "f10" < "f100"
  // < "f1000" < "f101".
  for (size_t i = 1; i < names.size(); i++) EXPECT_LT(names[i - 1], names[i]);
}

TEST_F(DirectoryViewerTest, StartsAtANestedPathOpenedAndSelected) {
  GtkCTree* tree = Start(mBase + "/a/x");
  EXPECT_STREQ(mViewer->mCurrentDir, (mBase + "/a/x").c_str());
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/a/x"});
  GtkCTreeNode* x = Find(mBase + "/a/x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Selected(), x);
  EXPECT_EQ(SelectedPath(), mBase + "/a/x");
  // Every ancestor up to the root must be expanded so the start node is visible.
  for (GtkCTreeNode* n = x; n; n = GTK_CTREE_ROW(n)->parent)
    EXPECT_TRUE(GTK_CTREE_ROW(n)->expanded) << Name(n);

  // Byte order among the siblings, files and links as the filter decides.
  EXPECT_EQ(Children(Find(mBase)), (std::vector<std::string>{"B", "a", "c", "link"}));
  // One level ahead of what is shown: the start directory's children are filled so that
  // they show whether they have children, but no deeper.
  EXPECT_EQ(Children(x), (std::vector<std::string>{"deep", "side"}));
  // "deep" has been filled with "deeper", but "deeper" itself has not been filled yet.
  EXPECT_EQ(Children(Child(x, "deep")), std::vector<std::string>{"deeper"});
  EXPECT_TRUE(Children(Find(mBase + "/a/x/deep/deeper")).empty());
  EXPECT_EQ(Children(Find(mBase + "/c")), std::vector<std::string>{"c1"});
  EXPECT_TRUE(Children(Find(mBase + "/c/c1")).empty());
  ASSERT_NE(Find(mBase + "/c/c1"), nullptr);
  // "c" is filled but stays collapsed; "c1" has no rows yet but is not a leaf, so it still shows
  // an expander.
  EXPECT_FALSE(GTK_CTREE_ROW(Find(mBase + "/c"))->expanded);
  EXPECT_FALSE(GTK_CTREE_ROW(Find(mBase + "/c/c1"))->is_leaf);

  // Every node carries both folder pictures.
  ASSERT_NE(uDirectoryViewer::gFolderClosed, nullptr);
  ASSERT_NE(uDirectoryViewer::gFolderOpen, nullptr);
  GdkPixmap *closed = nullptr, *open = nullptr;
  guint8 spacing = 0;
  gtk_ctree_get_node_info(tree, x, nullptr, &spacing, &closed, nullptr, &open, nullptr, nullptr,
                          nullptr);
  EXPECT_EQ(closed, uDirectoryViewer::gFolderClosed);
  EXPECT_EQ(open, uDirectoryViewer::gFolderOpen);
  // Spacing between the pixmap and the text.
  EXPECT_EQ(spacing, 3);
  int w, h;
  gdk_drawable_get_size(closed, &w, &h);
  // Both sides packed into one number: 16 * 100 + 16 = 1616 for a 16 by 16 picture.
  EXPECT_EQ(w * 100 + h, 1616);
}

TEST_F(DirectoryViewerTest, ExpandingAndSelectingFillLazily) {
  GtkCTree* tree = Start(mBase + "/a/x");
  GtkCTreeNode* deep = Find(mBase + "/a/x/deep");
  ASSERT_NE(deep, nullptr);
  // Expanding "deep" fills its unfilled child "deeper", which gives "deeper" the child "deepest";
  // "deepest" itself stays empty.
  gtk_ctree_expand(tree, deep);
  PumpEvents();
  EXPECT_EQ(Children(Find(mBase + "/a/x/deep/deeper")), std::vector<std::string>{"deepest"});
  EXPECT_TRUE(Children(Find(mBase + "/a/x/deep/deeper/deepest")).empty());
  // Collapsing changes nothing.
  gtk_ctree_collapse(tree, deep);
  EXPECT_EQ(Children(deep), std::vector<std::string>{"deeper"});

  // Selecting a node that was never filled fills it and reports its path.
  GtkCTreeNode* c1 = Find(mBase + "/c/c1");
  ASSERT_NE(c1, nullptr);
  mChanges.paths.clear();
  gtk_ctree_select(tree, c1);
  PumpEvents();
  EXPECT_EQ(Children(c1), std::vector<std::string>{"c2"});
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/c/c1"});
  // Selecting it again does not fill it twice.
  gtk_ctree_select(tree, Find(mBase + "/B"));
  gtk_ctree_select(tree, c1);
  EXPECT_EQ(Children(c1), std::vector<std::string>{"c2"});
}

TEST_F(DirectoryViewerTest, VanishedDirectoryIsStillReported) {
  GtkCTree* tree = Start(mBase);
  GtkCTreeNode* b = Find(mBase + "/B");
  ASSERT_NE(b, nullptr);
  // The directory is removed after the tree was built, so its node still exists while the disk
  // entry is gone.
  ASSERT_EQ(rmdir((mBase + "/B").c_str()), 0);
  mChanges.paths.clear();
  gtk_ctree_select(tree, b);
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/B"});
  EXPECT_TRUE(Children(b).empty());
}

TEST_F(DirectoryViewerTest, StartsAtTheRoot) {
  Start("/");
  EXPECT_STREQ(mViewer->mCurrentDir, "/");
  EXPECT_EQ(Selected(), mViewer->mRootNode);
  EXPECT_EQ(SelectedPath(), "/");
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{"/"});
  std::vector<std::string> expected;
  // Uses the fixture filter with dot files off and keeps only stat-able directories; substr(1)
  // drops the leading slash of "/name" to get the displayed name.
  for (const std::string& p : List("/", &mFilter)) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) expected.push_back(p.substr(1));
  }
  EXPECT_EQ(Children(mViewer->mRootNode), expected);
  EXPECT_NE(Child(mViewer->mRootNode, "tmp"), nullptr);
}

TEST_F(DirectoryViewerTest, TrailingSlashAndRelativeStartAreCleaned) {
  // Doubled slashes, "/./" and the trailing slash are all expected to collapse.
  Start(mBase + "//a/./x/");
  EXPECT_STREQ(mViewer->mCurrentDir, (mBase + "/a/x").c_str());
  EXPECT_EQ(SelectedPath(), mBase + "/a/x");
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/a/x"});
  char* current = mViewer->GetCurrentDir();
  EXPECT_STREQ(current, (mBase + "/a/x").c_str());
  // GetCurrentDir hands out a separate copy, which the caller frees with delete[].
  EXPECT_NE(current, mViewer->mCurrentDir);
  delete[] current;

  uDirectoryViewer relative;
  // Without a parent window; "." is expected to resolve to the working directory. The tree is
  // destroyed directly because it was never added to a container.
  GtkWidget* tree = relative.Init(nullptr, ".");
  char* cwd = getcwd(nullptr, 0);
  EXPECT_STREQ(relative.mCurrentDir, cwd);
  free(cwd);
  gtk_widget_destroy(tree);
}

TEST_F(DirectoryViewerTest, DotDirectoriesOnlyWhenTheFilterLetsThemThrough) {
  Start(mBase);
  EXPECT_EQ(Children(Find(mBase)), (std::vector<std::string>{"B", "a", "c", "link"}));
  delete mViewer;
  mViewer = nullptr;
  // A GtkWindow holds a single child, so the second Start needs a fresh window as well as a fresh
  // viewer.
  gtk_widget_destroy(mWindow);
  mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Start(mBase, 1);
  EXPECT_EQ(Children(Find(mBase)),
            (std::vector<std::string>{"..data", ".config", "B", "a", "c", "link"}));
}

// The start directory lies under a directory the filter hides: the tree still shows the
// way down to it, with true paths, and nothing from the hidden directory lands elsewhere.
TEST_F(DirectoryViewerTest, StartBelowAHiddenDirectory) {
  Start(mBase + "/.config/inner");
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/.config/inner"});
  EXPECT_EQ(SelectedPath(), mBase + "/.config/inner");
  // ".config" appears because the start lies below it, while "..data" stays filtered out.
  EXPECT_EQ(Children(Find(mBase)), (std::vector<std::string>{".config", "B", "a", "c", "link"}));
  EXPECT_EQ(Children(Find(mBase + "/.config")), std::vector<std::string>{"inner"});
  EXPECT_EQ(Children(Find(mBase + "/.config/inner")), std::vector<std::string>{"in2"});
  // A start directory that does not exist opens its nearest existing parent.
  delete mViewer;
  mViewer = nullptr;
  gtk_widget_destroy(mWindow);
  mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  mChanges.paths.clear();
  // "gone" does not exist, so the nearest existing parent "a" is opened and reported instead.
  Start(mBase + "/a/gone/further");
  EXPECT_EQ(SelectedPath(), mBase + "/a");
  EXPECT_EQ(Children(Find(mBase + "/a")), std::vector<std::string>{"x"});
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/a"});
}

TEST_F(DirectoryViewerTest, GetPathOfTheRootAndBelow) {
  GtkCTree* tree = Start(mBase + "/a");
  char* root = mViewer->GetPath(tree, mViewer->mRootNode);
  EXPECT_STREQ(root, "/");
  delete[] root;
  char* x = mViewer->GetPath(tree, Find(mBase + "/a/x"));
  EXPECT_STREQ(x, (mBase + "/a/x").c_str());
  delete[] x;
}

}  // namespace

// Old cameras and systems wrote Latin-1 names: the tree shows them as best it can, but the
// path it reports must carry the very bytes on disk, or the directory reads as empty.
TEST_F(DirectoryViewerTest, NamesThatAreNotUTF8KeepTheirBytes) {
  // A name that is not valid UTF-8; the reported paths must keep these exact bytes.
  const std::string name = "caf\xE9";
  MakeDirs(mBase, {"caf\xE9", "caf\xE9/sub"});
  GtkCTree* tree = Start(mBase + "/" + name);
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/" + name});
  EXPECT_EQ(SelectedPath(), mBase + "/" + name);
  // "sub" is plain ASCII, so it can be found by its displayed name.
  GtkCTreeNode* sub = Child(Selected(), "sub");
  ASSERT_NE(sub, nullptr);
  mChanges.paths.clear();
  gtk_ctree_select(tree, sub);
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/" + name + "/sub"});
}

namespace {

// Every warning or critical the toolkit logs while it is installed, whatever the domain.
// The libraries log through the structured writer, which a process may set only once, so the
// writer stays and hands everything on to the default one when no catcher listens.
struct LogCatcher {
  std::vector<std::string> messages;
  // A single pointer shared by the writer and each catcher's constructor and destructor; a newer
  // catcher replaces an older one.
  static LogCatcher*& Current() {
    static LogCatcher* current = nullptr;
    return current;
  }
  LogCatcher() {
    static bool installed = false;
    // GLib lets a process set the writer only once, so it is installed by the first catcher and
    // never removed.
    if (!installed) g_log_set_writer_func(Writer, nullptr, nullptr);
    installed = true;
    Current() = this;
  }
  // Later logging goes back to the default writer.
  ~LogCatcher() { Current() = nullptr; }
  static GLogWriterOutput Writer(GLogLevelFlags level, const GLogField* fields, gsize n,
                                 gpointer data) {
    LogCatcher* catcher = Current();
    // Messages other than warnings and criticals, and anything logged while no catcher is set, are
    // passed to the default writer unchanged.
    if (!catcher || !(level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)))
      return g_log_writer_default(level, fields, n, data);
    std::string text;
    // Joins the domain and message fields, each followed by a space; a negative length marks a
    // nul-terminated value.
    for (gsize i = 0; i < n; i++)
      if (!strcmp(fields[i].key, "GLIB_DOMAIN") || !strcmp(fields[i].key, "MESSAGE"))
        text +=
            (fields[i].length < 0 ? std::string((const char*)fields[i].value)
                                  : std::string((const char*)fields[i].value, fields[i].length)) +
            " ";
    catcher->messages.push_back(text);
    // Reported as handled, so the default writer does not also print it.
    return G_LOG_WRITER_HANDLED;
  }
};

}  // namespace

// A Latin-1 name reads as its letters in the tree, without the toolkit complaining, while
// everything the tree opens or reports still goes by the bytes on disk.
TEST_F(DirectoryViewerTest, LatinOneNamesShowAsLettersAndKeepTheirBytes) {
  // Split into two literals because a hex escape would otherwise also take the following "e" as a
  // hex digit.
  const std::string name =
      "Gr\xF6\xDF"
      "e";
  for (const char* d : {"", "/Unter", "/Unter/tief", "/Unter/tief/unten"})
    ASSERT_EQ(mkdir((mBase + "/" + name + d).c_str(), 0755), 0) << d;
  // Created before Start, so warnings raised while Init builds the tree are caught too.
  LogCatcher log;
  // The start lies below the odd name: the tree still opens down to it.
  GtkCTree* tree = Start(mBase + "/" + name + "/Unter");
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/" + name + "/Unter"});
  // The displayed name is this UTF-8 text, while the name on disk is the byte string in name.
  GtkCTreeNode* grosse = Child(Find(mBase), u8"Gr\u00F6\u00DFe");
  ASSERT_NE(grosse, nullptr) << ::testing::PrintToString(Children(Find(mBase)));
  EXPECT_TRUE(g_utf8_validate(Name(grosse).c_str(), -1, nullptr));
  GtkCTreeNode* unter = Child(grosse, "Unter");
  ASSERT_NE(unter, nullptr);
  EXPECT_EQ(Selected(), unter);
  EXPECT_EQ(SelectedPath(), mBase + "/" + name + "/Unter");

  // Expanding fills the children from the true path, selecting reports it.
  GtkCTreeNode* tief = Child(unter, "tief");
  ASSERT_NE(tief, nullptr);
  gtk_ctree_expand(tree, tief);
  // Filling must have read the directory through its on-disk bytes, or "unten" would be missing.
  EXPECT_EQ(Children(tief), std::vector<std::string>{"unten"});
  mChanges.paths.clear();
  gtk_ctree_select(tree, grosse);
  EXPECT_EQ(mChanges.paths, std::vector<std::string>{mBase + "/" + name});
  char* path = mViewer->GetPath(tree, grosse);
  EXPECT_STREQ(path, (mBase + "/" + name).c_str());
  delete[] path;
  // Lets pending redraws run, since they could also log, before the log is checked.
  PumpEvents(10);
  EXPECT_TRUE(log.messages.empty()) << ::testing::PrintToString(log.messages);
}
