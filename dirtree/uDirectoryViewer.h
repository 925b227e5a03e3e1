#ifndef SENDRIFT_DIRTREE_UDIRECTORYVIEWER_H
#define SENDRIFT_DIRTREE_UDIRECTORYVIEWER_H

#include <gtk/gtk.h>

// The directory pane: a one-column tree of directories rooted at "/", filled lazily one
// level ahead of what is shown, with the start directory opened and selected. Create it,
// set the callbacks, then call Init and pack the widget it returns.
class uDirectoryViewer {
 public:
  typedef void (*DirChangedFunc)(uDirectoryViewer* viewer, const char* path, void* data);
  // Non-zero keeps the entry `path` (a full path).
  typedef int (*FilterFunc)(uDirectoryViewer* viewer, const char* path, void* data);

  uDirectoryViewer();
  ~uDirectoryViewer();

  GtkWidget* Init(GtkWidget* widget, const char* startDir);
  void PopulateTree();
  // The full paths of the entries of `dir` that `filter` keeps (all but "." and ".." when
  // there is no filter), sorted by byte. The caller owns the array and its strings (all
  // new[]; FreeDirectory releases them). Null with *count 0 when `dir` cannot be opened.
  char** ReadDirectory(const char* dir, FilterFunc filter, void* data, int* count);
  static void FreeDirectory(char** list, int count);
  GtkCTreeNode* AddDirectoryEntries(GtkCTreeNode* parent, const char* dir, const char* selectName,
                                    int recurse);
  // A new string owned by the caller.
  char* GetPath(GtkCTree* tree, GtkCTreeNode* node);
  void ChangeDir(const char* path);
  // A copy of the start directory, owned by the caller.
  char* GetCurrentDir();

  static void TreeSelectRowCB(GtkCTree* tree, GtkCTreeNode* node, gint column, gpointer viewer);
  static void TreeExpandCB(GtkCTree* tree, GtkCTreeNode* node, gpointer viewer);
  static void TreeCollapseCB(GtkCTree* tree, GtkCTreeNode* node, gpointer viewer);

  GtkWidget* mTree;
  GtkCTreeNode* mRootNode;
  DirChangedFunc mDirChangedCB;
  void* mDirChangedData;
  FilterFunc mFilterCB;
  void* mFilterData;
  char* mCurrentDir;

  static GdkPixmap* gFolderClosed;
  static GdkBitmap* gFolderClosedMask;
  static GdkPixmap* gFolderOpen;
  static GdkBitmap* gFolderOpenMask;

  uDirectoryViewer(const uDirectoryViewer&) = delete;
  uDirectoryViewer& operator=(const uDirectoryViewer&) = delete;

 private:
  GtkCTreeNode* InsertNode(GtkCTreeNode* parent, const char* name, int expanded);
  void TreeSelectRow(GtkCTreeNode* node);
  void TreeExpand(GtkCTreeNode* node);
};

#endif
