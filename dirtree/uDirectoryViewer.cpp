/*
 * Shows the file system as a tree of folders rooted at "/", opened down to a start directory and
 * read lazily below that. Init makes the shared folder pictures once, turns the start path
 * absolute and builds the tree. PopulateTree then walks that path one component at a time,
 * descending into each matching node. Each node keeps its name as on disk in its row data, and
 * GetPath joins those names up to the root. Selecting a node reads its children if none are loaded
 * and hands its path to the directory-changed callback.
 */
#include "dirtree/uDirectoryViewer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/uStringUtil.h"
#include "util/uShownText.h"

// The folder pictures every node carries: closed, and open while the node is expanded.
static const char* kFolderClosedXpm[] = {
    "16 16 6 1",        "  c None",         ". c #6B4A10",      "h c #FCE8A8",
    "o c #F2C94C",      "s c #C9962A",      "t c #E0B040",      "                ",
    "                ", "  ....          ", " .tttt.         ", "............... ",
    ".hhhhhhhhhhhhh. ", ".hooooooooooos. ", ".hooooooooooos. ", ".hooooooooooos. ",
    ".hooooooooooos. ", ".hooooooooooos. ", ".hooooooooooos. ", ".hooooooooooos. ",
    ".sssssssssssss. ", "............... ", "                "};

static const char* kFolderOpenXpm[] = {
    "16 16 6 1",        "  c None",         ". c #6B4A10",      "h c #FCE8A8",
    "o c #F2C94C",      "s c #C9962A",      "t c #E0B040",      "                ",
    "                ", "  ....          ", " .tttt.         ", ".tttttt......   ",
    ".tssssssssss.   ", ".ts.............", ".ts.hhhhhhhhhhh.", ".t.hoooooooooo. ",
    ".t.hoooooooooo. ", "..hoooooooooo.  ", "..hoooooooooo.  ", ".hoooooooooo.   ",
    ".hoooooooooo.   ", ".............   ", "                "};

// Shared by every viewer and made by the first Init.
GdkPixmap* uDirectoryViewer::gFolderClosed = nullptr;
GdkBitmap* uDirectoryViewer::gFolderClosedMask = nullptr;
GdkPixmap* uDirectoryViewer::gFolderOpen = nullptr;
GdkBitmap* uDirectoryViewer::gFolderOpenMask = nullptr;

static const guint8 kIconSpacing = 3;

uDirectoryViewer::uDirectoryViewer()
    : mTree(nullptr),
      mRootNode(nullptr),
      mDirChangedCB(nullptr),
      mDirChangedData(nullptr),
      mFilterCB(nullptr),
      mFilterData(nullptr),
      mCurrentDir(nullptr) {}

uDirectoryViewer::~uDirectoryViewer() {
  delete[] mCurrentDir;
}

// With a realised widget the pictures are made for its window and transparent pixels take its
// normal background; without one they use the system colormap, since the GDK call needs a window
// or a colormap.
static void MakeIcons(GtkWidget* widget) {
  GdkWindow* window = nullptr;
  GdkColor* transparent = nullptr;
  if (widget) {
    // The main window hands itself over before it is shown; a top-level can be realised
    // on its own, anything else only inside one.
    if (!widget->window && GTK_WIDGET_TOPLEVEL(widget)) gtk_widget_realize(widget);
    window = widget->window;
    if (window) transparent = &widget->style->bg[GTK_STATE_NORMAL];
  }
  GdkColormap* colormap = window ? nullptr : gdk_colormap_get_system();
  uDirectoryViewer::gFolderClosed =
      gdk_pixmap_colormap_create_from_xpm_d(window, colormap, &uDirectoryViewer::gFolderClosedMask,
                                            transparent, (gchar**)kFolderClosedXpm);
  uDirectoryViewer::gFolderOpen = gdk_pixmap_colormap_create_from_xpm_d(
      window, colormap, &uDirectoryViewer::gFolderOpenMask, transparent, (gchar**)kFolderOpenXpm);
}

GtkWidget* uDirectoryViewer::Init(GtkWidget* widget, const char* startDir) {
  if (!gFolderClosed) MakeIcons(widget);

  delete[] mCurrentDir;
  mCurrentDir = nullptr;
  if (startDir && *startDir && *startDir != '/') {
    // The walk down the tree starts at "/", so a relative start is taken from the
    // working directory.
    char* cwd = getcwd(nullptr, 0);
    if (cwd) {
      char* full = uConcatNames(cwd, startDir);
      free(cwd);
      mCurrentDir = uSanitizePath(full);
    }
  } else {
    mCurrentDir = uSanitizePath(startDir);
  }
  // A null or empty start, or a null result from uSanitizePath, opens at "/".
  if (!mCurrentDir) mCurrentDir = uCopyString("/");

  mTree = gtk_ctree_new(1, 0);
  GtkCList* clist = GTK_CLIST(mTree);
  GtkCTree* ctree = GTK_CTREE(mTree);
  gchar* text[1] = {(gchar*)"/"};
  // The root carries no row data, so NodeName falls back to its text "/", which puts the leading
  // slash on every path.
  mRootNode = gtk_ctree_insert_node(ctree, nullptr, nullptr, text, kIconSpacing, gFolderClosed,
                                    gFolderClosedMask, gFolderOpen, gFolderOpenMask, FALSE, TRUE);
  gtk_clist_set_selection_mode(clist, GTK_SELECTION_BROWSE);
  gtk_clist_set_auto_sort(clist, TRUE);
  gtk_clist_set_sort_type(clist, GTK_SORT_ASCENDING);
  gtk_clist_set_column_auto_resize(clist, 0, TRUE);
  gtk_clist_columns_autosize(clist);
  gtk_ctree_set_line_style(ctree, GTK_CTREE_LINES_DOTTED);
  gtk_clist_set_reorderable(clist, FALSE);

  gtk_signal_connect(GTK_OBJECT(mTree), "tree_expand", GTK_SIGNAL_FUNC(TreeExpandCB), this);
  gtk_signal_connect(GTK_OBJECT(mTree), "tree_collapse", GTK_SIGNAL_FUNC(TreeCollapseCB), this);
  gtk_signal_connect(GTK_OBJECT(mTree), "tree_select_row", GTK_SIGNAL_FUNC(TreeSelectRowCB), this);
  gtk_widget_show(mTree);

  PopulateTree();
  return mTree;
}

static int ComparePaths(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

// Returns the full paths of the entries other than . and .. that the filter accepts, sorted
// bytewise, with their count; an unopenable or null directory gives null and 0. The caller frees
// the list and each path.
char** uDirectoryViewer::ReadDirectory(const char* dir, FilterFunc filter, void* data, int* count) {
  int dummy;
  if (!count) count = &dummy;
  *count = 0;
  DIR* d = dir ? opendir(dir) : nullptr;
  if (!d) return nullptr;
  int capacity = 512;
  char** list = new char*[capacity];
  int n = 0;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    char* path = uConcatNames(dir, e->d_name);
    if (filter && !filter(this, path, data)) {
      delete[] path;
      continue;
    }
    if (n == capacity) {
      // Grows tenfold: 512 slots, then 5120, then 51200.
      char** bigger = new char*[capacity * 10];
      memcpy(bigger, list, sizeof(char*) * n);
      delete[] list;
      list = bigger;
      capacity *= 10;
    }
    list[n++] = path;
  }
  closedir(d);
  qsort(list, n, sizeof(char*), ComparePaths);
  *count = n;
  return list;
}

void uDirectoryViewer::FreeDirectory(char** list, int count) {
  if (!list) return;
  for (int i = 0; i < count; i++) delete[] list[i];
  delete[] list;
}

// Frees a node's name when GTK drops its row data, so each name lives as long as its node.
static void FreeNameCB(gpointer data) {
  char* name = (char*)data;
  delete[] name;
}

GtkCTreeNode* uDirectoryViewer::InsertNode(GtkCTreeNode* parent, const char* name, int expanded) {
  char* shown = uShownText(name);
  gchar* text[1] = {shown};
  GtkCTreeNode* node = gtk_ctree_insert_node(GTK_CTREE(mTree), parent, nullptr, text, kIconSpacing,
                                             gFolderClosed, gFolderClosedMask, gFolderOpen,
                                             gFolderOpenMask, FALSE, expanded ? TRUE : FALSE);
  // The tree keeps its own copy of the cell text, so the shown form can go at once.
  delete[] shown;
  // The shown text may differ from the name, so paths are built from the name's own bytes.
  gtk_ctree_node_set_row_data_full(GTK_CTREE(mTree), node, uCopyString(name), FreeNameCB);
  return node;
}

// The node's name as on disk: its own bytes where it carries them (the root carries none).
static const char* NodeName(GtkCTree* tree, GtkCTreeNode* node) {
  const char* name = (const char*)gtk_ctree_node_get_row_data(tree, node);
  if (name) return name;
  gchar* text = nullptr;
  if (!gtk_ctree_get_node_info(tree, node, &text, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr))
    return nullptr;
  return text;
}

// Inserts a node for each subdirectory of `dir` that the filter passes; stat follows links, so a
// link to a folder counts. The node named `selectName` is inserted expanded and returned unfilled,
// since the caller descends into it; with `recurse` every other node gets one level of its own
// children so its expander shows. Returns null when no name matches.
GtkCTreeNode* uDirectoryViewer::AddDirectoryEntries(GtkCTreeNode* parent, const char* dir,
                                                    const char* selectName, int recurse) {
  int count = 0;
  char** list = ReadDirectory(dir, mFilterCB, mFilterData, &count);
  GtkCTreeNode* selected = nullptr;
  for (int i = 0; i < count; i++) {
    struct stat st;
    if (stat(list[i], &st) == 0 && S_ISDIR(st.st_mode)) {
      const char* name = uTail(list[i]);
      int isSelected = selectName && !strcmp(name, selectName);
      GtkCTreeNode* node = InsertNode(parent, name, isSelected);
      if (isSelected)
        selected = node;
      else if (recurse)
        AddDirectoryEntries(node, list[i], nullptr, 0);
    }
    delete[] list[i];
  }
  delete[] list;
  return selected;
}

// Prepends each ancestor's name up to the root: for nodes /, home and u the names join to /home/u.
// A trailing slash is dropped except on "/" itself, and a null node gives "/". The caller frees
// the result.
char* uDirectoryViewer::GetPath(GtkCTree* tree, GtkCTreeNode* node) {
  char* path = nullptr;
  for (; node; node = GTK_CTREE_ROW(node)->parent) {
    const char* name = NodeName(tree, node);
    if (!name) continue;
    char* longer = uConcatNames(name, path);
    delete[] path;
    path = longer;
  }
  if (!path) return uCopyString("/");
  size_t n = strlen(path);
  if (n >= 2 && path[n - 1] == '/') path[n - 1] = 0;
  return path;
}

void uDirectoryViewer::PopulateTree() {
  if (!mTree || !mCurrentDir) return;
  GtkCTree* ctree = GTK_CTREE(mTree);
  // Frozen so the many inserts redraw once, at the thaw.
  gtk_clist_freeze(GTK_CLIST(mTree));
  GtkCTreeNode* node = mRootNode;
  char* prefix = uCopyString("/");
  const char* p = mCurrentDir;
  while (*p == '/') p++;
  // Example: for /home/u/pics it lists / selecting home, then /home selecting u, then /home/u
  // selecting pics, each match becoming the node the next level hangs under.
  while (*p) {
    size_t len = strcspn(p, "/");
    char* component = uCopyString(p, (int)len);
    GtkCTreeNode* found = AddDirectoryEntries(node, prefix, component, 1);
    char* next = uConcatNames(prefix, component);
    if (!found) {
      // The filter hides this directory (a hidden one, say), but the start directory lies
      // below it: show it all the same, so that the nodes under it carry their true paths.
      struct stat st;
      if (stat(next, &st) == 0 && S_ISDIR(st.st_mode)) found = InsertNode(node, component, 1);
    }
    // A component that is not a directory leaves the node where it is, so later levels hang under
    // the last one found.
    if (found) node = found;
    delete[] prefix;
    prefix = next;
    delete[] component;
    p += len;
    if (*p != '/') break;
    p++;
  }
  delete[] prefix;
  // Lists the start directory's own subfolders, with one level below each, under its node.
  AddDirectoryEntries(node, mCurrentDir, nullptr, 1);
  gtk_clist_thaw(GTK_CLIST(mTree));
  // Selecting after the thaw fires TreeSelectRow, which reports the start path to the owner.
  gtk_ctree_select(ctree, node);
}

void uDirectoryViewer::ChangeDir(const char* path) {
  // Only notifies the owner; mCurrentDir is left as it is.
  if (mDirChangedCB) mDirChangedCB(this, path, mDirChangedData);
}

char* uDirectoryViewer::GetCurrentDir() {
  return uCopyString(mCurrentDir);
}

void uDirectoryViewer::TreeSelectRowCB(GtkCTree*, GtkCTreeNode* node, gint, gpointer data) {
  ((uDirectoryViewer*)data)->TreeSelectRow(node);
}

void uDirectoryViewer::TreeSelectRow(GtkCTreeNode* node) {
  GtkCTree* ctree = GTK_CTREE(mTree);
  char* path = GetPath(ctree, node);
  // A folder node with no children loaded is read now; one whose folder has no subfolders stays
  // childless and is read again on each selection.
  if (!GTK_CTREE_ROW(node)->is_leaf && !GTK_CTREE_ROW(node)->children) {
    gtk_clist_freeze(GTK_CLIST(mTree));
    AddDirectoryEntries(node, path, nullptr, 1);
    gtk_clist_thaw(GTK_CLIST(mTree));
  }
  ChangeDir(path);
  delete[] path;
}

void uDirectoryViewer::TreeExpandCB(GtkCTree*, GtkCTreeNode* node, gpointer data) {
  ((uDirectoryViewer*)data)->TreeExpand(node);
}

void uDirectoryViewer::TreeExpand(GtkCTreeNode* node) {
  GtkCTree* ctree = GTK_CTREE(mTree);
  char* path = GetPath(ctree, node);
  gtk_clist_freeze(GTK_CLIST(mTree));
  // Each child not yet read gets one level of its own, so its expander shows whether it has
  // subfolders; the path is built once for all of them.
  for (GtkCTreeNode* child = GTK_CTREE_ROW(node)->children; child;
       child = GTK_CTREE_ROW(child)->sibling) {
    if (GTK_CTREE_ROW(child)->is_leaf || GTK_CTREE_ROW(child)->children) continue;
    const char* name = NodeName(ctree, child);
    if (!name) continue;
    char* childPath = uConcatNames(path, name);
    AddDirectoryEntries(child, childPath, nullptr, 0);
    delete[] childPath;
  }
  gtk_clist_thaw(GTK_CLIST(mTree));
  delete[] path;
}

// Collapsing changes nothing: loaded children stay in the tree.
void uDirectoryViewer::TreeCollapseCB(GtkCTree*, GtkCTreeNode*, gpointer) {}
