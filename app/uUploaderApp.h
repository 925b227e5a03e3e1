#ifndef SENDRIFT_APP_UUPLOADERAPP_H
#define SENDRIFT_APP_UUPLOADERAPP_H

#include <cstdio>

#include <glib.h>
#include <gtk/gtk.h>

// Set once at start and never freed.
extern const char* gApplicationName;   // last component of argv[0]
extern const char* gApplicationTitle;  // first half of every window title

class uUploaderApp;
// The one application object, set by main after a successful Init; read by the
// termination-signal path only.
extern uUploaderApp* gTheApp;

// The application: owns the main window and everything the program keeps for a run. Its
// members are spread over several sources by concern:
//   app/uUploaderApp.cpp        construction, options, run and quit
//   app/uUploaderAppState.cpp   the per-user state file
//   app/uUploaderAppWindow.cpp  the main window
// and further app/uUploaderApp<Concern>.cpp or upload/uUploaderApp<Concern>.cpp files.
// State is read and written through the public fields.
class uUploaderApp {
 public:
  uUploaderApp();
  ~uUploaderApp();
  uUploaderApp(const uUploaderApp&) = delete;
  uUploaderApp& operator=(const uUploaderApp&) = delete;

  // --- Entry, options and lifecycle (app/uUploaderApp.cpp) ---

  // Names the program, starts the toolkit, loads the state file and parses the options.
  // Returns 1 to go on, 0 to stop (the process then exits with status 255). -v ends the
  // process from here.
  int Init(int argc, char** argv);
  void Usage();
  // Thread support, main window, main loop. Returns 1 after the loop ends, 0 when the main
  // window could not be built.
  int Run();
  void DoQuit();
  // The window manager closes a window: for the main window, saves and leaves the loop.
  // Never handles the event, so the toolkit goes on to destroy the window.
  gint DeleteWindowEvent(GtkWidget* widget);
  static gint DeleteWindowEventCB(GtkWidget* widget, GdkEvent* event, gpointer app);
  // Saves the state file and ends the process with status 0 at once (plug-in mode's end).
  static void SaveAndExitCB(int signal);

  // --- State file (app/uUploaderAppState.cpp) ---

  void LoadAppState();
  void SaveAppState();

  // --- Main window (app/uUploaderAppWindow.cpp) ---

  int CreateMainWindow();
  // New string "<application title>: <current directory>", at most 199 characters.
  char* GetTitle();

  // --- Upload state machine ---

  void DoCancelUpload();

  // --- Options and settings ---

  guint32 mEmbedWindow = 0;  // X window id to embed under (-p); 0 when stand-alone
  int mPluginMode = 0;       // started as "lmrlsdplug": selects the plug-in state file
  int mThumbWidth = 80;
  int mThumbHeight = 80;
  char* mServer = nullptr;  // "host" or "host:port"
  int mShowDotFiles = 0;
  char* mCurrentDir = nullptr;
  char* mSavedDir = nullptr;  // directory read from the state file
  int mMainWidth = 500;
  int mMainHeight = 380;
  int mJPEGQuality = 2;  // 0..3
  int mShowTIFFNotice = 1;
  char* mBrowser = nullptr;  // command template with "%u"
  FILE* mLogFile = nullptr;  // -l

  // --- Upload state ---

  int mUploadState = 0;
  int mInputTag = -1;  // input watch on the service socket; -1 when none

  // --- Main window ---

  GtkWidget* mMainWindow = nullptr;
  GtkWidget* mMainBox = nullptr;     // vertical box filling the main window
  GtkWidget* mTitleLabel = nullptr;  // window title shown inside the window when embedded
};

#endif
