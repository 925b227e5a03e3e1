#include "app/uUploaderApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/uPrefsDialog.h"
#include "dialogs/uProgressDialog.h"
#include "dirtree/uDirectoryViewer.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

const char* gApplicationName = "lmrlsd";
const char* gApplicationTitle = "Lumiroll Sendrift software";
uUploaderApp* gTheApp = nullptr;

namespace {

const char kVersion[] = "1.1.0";
const char kRelease[] = "6";
const char kPluginName[] = "lmrlsdplug";
// The service's public upload endpoint; the upload service picks the port.
const char kDefaultServer[] = "upload.lumiroll.example";

// Reads an option value with "%i", so 0x and leading-0 forms are accepted.
bool ReadNumber(const char* text, int* value) {
  return sscanf(text, "%i", value) == 1;
}

void Replace(char** field, char* value) {
  delete[] * field;
  *field = value;
}

// Every queued image keeps its file open until it is sent, so a queue of a thousand photos
// would otherwise run into the usual soft limit of 1024 descriptors: further images would
// be silently left out of the queue (also when restored from the state file), and the
// upload connection and the thumbnails could no longer open anything.
// Capped, because some code walks every possible descriptor (closing them before an exec).
void RaiseDescriptorLimit() {
  const rlim_t kWanted = 65536;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
  limit.rlim_cur = limit.rlim_max < kWanted ? limit.rlim_max : kWanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

FILE* uUploaderApp::OpenLogFile(const char* path) {
  // Readable by the user alone: the log shows every request, and the requests carry the
  // user's photos, names and album titles.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077)) fchmod(fd, 0600);
  FILE* log = fdopen(fd, "w");
  if (!log) close(fd);
  return log;
}

uUploaderApp::uUploaderApp() {
  mServer = uCopyString(kDefaultServer);
  mSavedDir = uCopyString("/");
}

// Release order: busy cursor; owned strings; directory viewer; the dialogs kept open;
// image viewers; picture-information records; save-as objects; upload queue and saved
// uploads; upload service; extra widget references; log file; input watch; item factory.
uUploaderApp::~uUploaderApp() {
  if (mBusyCursor) gdk_cursor_unref(mBusyCursor);
  delete[] mServer;
  delete[] mCurrentDir;
  delete[] mSavedDir;
  delete[] mBrowser;
  delete[] mUser;
  delete[] mClientID;
  delete[] mUploadIDBase;
  delete[] mAlbumName;
  delete[] mAuthID;
  FreeStartFiles();
  FreeUploadMachine();
  delete mLowResolutionDialog;
  // The window goes before the objects its handlers reach.
  if (mMainWindow) gtk_widget_destroy(mMainWindow);
  delete mDirViewer;
  CancelConversion();
  delete mConversionDialog;
  FreePhotoCommands();
  ForgetBrowserRuns();
  FreeUploadList(mUploadList);
  if (mUploadIndex) g_hash_table_destroy(mUploadIndex);
  FreeUploadList(mSavedUploadList);
  if (mDropHint) gtk_widget_unref(mDropHint);
  if (mUploadTray) gtk_widget_unref(GTK_WIDGET(mUploadTray));
  if (mLogFile) fclose(mLogFile);
  if (mInputTag >= 0) gdk_input_remove(mInputTag);
  if (mItemFactory) g_object_unref(mItemFactory);
}

int uUploaderApp::Init(int argc, char** argv) {
  if (argc > 0 && argv[0] && argv[0][0]) gApplicationName = uTail(argv[0]);
  if (strcmp(gApplicationName, kPluginName) == 0) mPluginMode = 1;
  gApplicationTitle = "Lumiroll Sendrift software";
  gtk_set_locale();
  RaiseDescriptorLimit();
  // Without a display the program cannot run, but -v and -h should still answer, so the
  // options are read either way and the start stops silently afterwards.
  bool haveToolkit = gtk_init_check(&argc, &argv);
  if (haveToolkit) LoadAppState();

  bool gotDir = false;
  int c;
  optind = 0;  // a full restart of the scan, also for a second Init in one process
  while ((c = getopt(argc, argv, "had:p:W:H:s:l:v")) != -1) {
    int number;
    switch (c) {
      case 'h':
        Usage();
        return 0;
      case 'v':
        printf("%s: version %s-%s\n", gApplicationName, kVersion, kRelease);
        exit(0);
      case 'a':
        mShowDotFiles = 1;
        break;
      case 'd':
        if (optarg[0] != '/') {
          printf("%s: -d argument requires absolute pathname\n", gApplicationName);
          return 0;
        }
        Replace(&mCurrentDir, uSanitizePath((const char*)optarg));
        gotDir = true;
        break;
      case 'p':
        if (!ReadNumber(optarg, &number)) {
          Usage();
          return 0;
        }
        mEmbedWindow = (guint32)number;
        break;
      case 'W':
        if (!ReadNumber(optarg, &number)) {
          Usage();
          return 0;
        }
        mThumbWidth = number;
        break;
      case 'H':
        if (!ReadNumber(optarg, &number)) {
          Usage();
          return 0;
        }
        mThumbHeight = number;
        break;
      case 's':
        Replace(&mServer, uCopyString(optarg));
        mServerFromOption = 1;
        break;
      case 'l': {
        FILE* log = OpenLogFile(optarg);
        if (!log) {
          fprintf(stderr, "%s: unable to create log file '%s'\n", gApplicationName, optarg);
          return 0;
        }
        if (mLogFile) fclose(mLogFile);
        mLogFile = log;
        break;
      }
      default:
        Usage();
        return 0;
    }
  }
  if (!haveToolkit) return 0;

  if (optind < argc) {
    TakePathArguments(argc - optind, argv + optind);
    if (mCurrentDir) gotDir = true;
  }
  if (!gotDir) Replace(&mCurrentDir, uCopyString(mSavedDir));
  if (!mBrowser) mBrowser = uCopyString(uPrefsDialog::gDefaultBrowser);
  return 1;
}

void uUploaderApp::Usage() {
  const char* n = gApplicationName;
  printf("Usage: %s [gtk options] [options]\n", n);
  printf("options:\n");
  printf("-h                      Show this usage information\n");
  printf("-v                      Display the version number for this software\n");
  printf("-a                      Allow files starting with '.' in the directory view\n");
  printf("-d directory            The directory %s should start browsing from\n", n);
  printf("-p windowid             Embed under windowid; operate with lmplug plugin\n");
  printf("-W number               Set the thumbnail width\n");
  printf("-H number               Set the thumbnail height\n");
  printf("-s server               Set the upload server\n");
}

int uUploaderApp::Run() {
  // The image layer decodes on a thread of its own: thread support must be up before the
  // first window.
  g_thread_init(nullptr);
  if (!CreateMainWindow()) return 0;
  gtk_main();
  return 1;
}

void uUploaderApp::DoQuit() {
  DoCancelUpload();
  SaveAppState();
  gtk_main_quit();
}

gint uUploaderApp::DeleteWindowEvent(GtkWidget* widget) {
  if (widget && widget == mMainWindow) {
    DoCancelUpload();
    SaveAppState();
    gtk_main_quit();
  }
  return FALSE;
}

gint uUploaderApp::DeleteWindowEventCB(GtkWidget* widget, GdkEvent*, gpointer app) {
  if (!app) return FALSE;
  return ((uUploaderApp*)app)->DeleteWindowEvent(widget);
}

void uUploaderApp::SaveAndExitCB(int) {
  if (gTheApp) gTheApp->SaveAppState();
  // At once: no cancel, no clean-up, no toolkit exit. Only what stdio still buffers (the
  // log) is written out.
  fflush(nullptr);
  _exit(0);
}
