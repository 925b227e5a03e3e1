#ifndef SENDRIFT_APP_UUPLOADERAPP_H
#define SENDRIFT_APP_UUPLOADERAPP_H

#include <cstdio>

#include <glib.h>
#include <gtk/gtk.h>

#include "dialogs/uDialog.h"
#include "protocol/uUploadService.h"

// Set once at start and never freed.
extern const char* gApplicationName;   // last component of argv[0]
extern const char* gApplicationTitle;  // first half of every window title

class uUploaderApp;
class uDirectoryViewer;
class uImageViewer;
class uPhoto;
class uPhotoTray;
class uImage;
class uProgressDialog;
class uUploadData;
class uLoginDialog;
class uPrefsDialog;
class uAlbumNameDialog;
class uPictureInfoDialog;
class uImage;
enum uRotation : int;

// The logo drawn in the main window, made from the built-in pixels when the window is
// built; main releases it after the application is gone.
extern uImage* gLogoImage;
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
  // Paths given after the options (a file manager's "Open with"): a folder to browse, or
  // photos whose folder is browsed with those photos selected (app/uUploaderAppArgs.cpp).
  void TakePathArguments(int count, char** paths);
  // Selects the photos named by TakePathArguments once the browser tray holds the folder.
  void SelectStartFiles();
  void FreeStartFiles();
  // Opens (truncating) the -l log, created readable by the user alone; null on failure.
  static FILE* OpenLogFile(const char* path);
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

  // New string "$HOME/.lmupl" (".lmuplplug" in plug-in mode), or null without HOME.
  char* GetStateFileName();
  // Reads the file; stored uploads wait in mSavedUploadList until the user answers the
  // restore question.
  void LoadAppState();
  // Rewrites the whole file through a temporary file in the same directory, so that the
  // old file stays intact until the new one is complete.
  void SaveAppState();
  // Asks whether to put the stored uploads back into the upload tray (when there are any).
  void ShowSavedUploadListDialog();
  static void DoRestoreUploadTrayCB(uDialog* dialog, uDialog::DialogStatus status, void* app);

  // --- Main window (app/uUploaderAppWindow.cpp, app/uUploaderAppMenu.cpp) ---

  int CreateMainWindow();
  // New string "<application title>: <current directory>", at most 199 characters.
  char* GetTitle();
  // The menu bar; null when embedded (no menus then).
  GtkWidget* MakeMenus();
  // The upload area; *dropBox receives the box that takes drops.
  GtkWidget* MakeUploadTray(GtkWidget** dropBox);
  // A flat button with the picture above the label; never takes the focus.
  GtkWidget* MakeIconButton(GdkPixmap* pixmap, GdkBitmap* mask, const char* label);

  // Runs the command of a menu action id (the ids are fixed: see MenuAction).
  void MenuAction(int action);
  static void MenuActionCB(gpointer app, guint action, GtkWidget* widget);
  void Click(GtkWidget* widget);
  static void ClickCB(GtkWidget* widget, gpointer app);
  // Which commands are available for the selection, the queue, the upload and the login.
  void AdjustMenuSensitivities();

  // The two trays: one selection at a time, double click opens viewers.
  void PhotoClick(GtkWidget* widget);
  static void PhotoClickCB(GtkWidget* widget, gpointer app);
  void PhotoDoubleClick(GtkWidget* widget);
  static void PhotoDoubleClickCB(GtkWidget* widget, gpointer app);
  void DoViewImage();
  void DoCloseAll();

  // Changing directory; with `force` 0 the directory already shown is left alone.
  void DirChanged(uDirectoryViewer* viewer, const char* path, int force);
  // Reads the current directory again (a file was written into it) and selects again the
  // photos of the browser tray that were selected, in the same order.
  void RereadDirectoryKeepingSelection();
  static void DirChangedCB(uDirectoryViewer* viewer, const char* path, void* app);
  int DirectoryFileFilter(uDirectoryViewer* viewer, const char* path);
  static int DirectoryFileFilterCB(uDirectoryViewer* viewer, const char* path, void* app);
  int ImageFileFilter(uDirectoryViewer* viewer, const char* path);
  static int ImageFileFilterCB(uDirectoryViewer* viewer, const char* path, void* app);
  void LoadStatus(uPhotoTray* tray, int loaded, int total);
  static void LoadStatusCB(uPhotoTray* tray, int loaded, int total, void* app);

  // Drag and drop: the browser tray is the source, the drop box and the tree the targets.
  void DragDataGet(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                   guint time);
  static void DragDataGetCB(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                            guint info, guint time, gpointer app);
  static void DragDataDeleteCB(GtkWidget* widget, GdkDragContext* context, gpointer app);

  // The logo area.
  void DrawLogo();
  static gint DrawLogoCB(GtkWidget* widget, GdkEventExpose* event, gpointer app);
  void LogoSizeRequestEvent(GtkWidget* widget, GtkRequisition* requisition);
  static void LogoSizeRequestEventCB(GtkWidget* widget, GtkRequisition* requisition, gpointer app);

  // Commands the menu and the buttons reach whose bodies live with their own concerns.
  void DoLogin();
  void DoLogout();
  void DoSignup();
  void DoForgotPassword();
  void DoEditPrefs();
  void DoPictureInfo();
  void DoGotoAlbums();
  void DoGotoPhotos();  // the upload-complete dialog's "Ok"
  void DoAbout();
  void DoPrint();
  void DoSaveAs();
  void DoRotate(uRotation rotation);
  void DoRename();
  void DoSetPictureInfo();

  // --- Upload state machine (upload/uUploaderAppMachine.cpp) ---

  // Start Upload: marks the batch running and runs the machine.
  void DoStartUpload();
  // Start Upload's one question about queued photos whose crop has too few pixels for its
  // print: 1 when the start waits for the answer (upload/uUploaderAppResolution.cpp).
  int AskAboutLowResolution();
  void LowResolutionAnswer(uDialog* dialog, uDialog::DialogStatus status);
  static void LowResolutionAnswerCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // Cancel Upload (also quitting and failures): drops the connection, leaves the machine
  // idle in state 0 or 10. The image being sent keeps an id whose header the service
  // accepted, to be checked by the next batch (it may hold every part); otherwise it starts
  // again from its first byte.
  void DoCancelUpload();
  // Runs the numbered states until one must wait for an answer or the user.
  void ContinueUpload();
  void CreateUploadService();
  void ServiceEvent(uUploadService* service, uUploadServiceEvent* event);
  static void ServiceEventCB(uUploadService* service, uUploadServiceEvent* event, void* app);
  // The service says which socket to watch and for what.
  void SelectUpdate(uUploadService* service, int fd, uUploadService::SelectHow how);
  static void SelectUpdateCB(uUploadService* service, int fd, uUploadService::SelectHow how,
                             void* app);
  void IOReady(gint fd, GdkInputCondition condition);
  static void IOReadyCB(gpointer app, gint fd, GdkInputCondition condition);
  // The service asks for its time-out timer (upload/uUploaderAppConnection.cpp).
  void TimerUpdate(uUploadService* service, int milliseconds);
  static void TimerUpdateCB(uUploadService* service, int milliseconds, void* app);
  static gint ServiceTimeoutCB(gpointer app);
  // A part was acknowledged.
  void CompleteUploadPiece();
  // The image cannot be sent in this batch: it is marked failed with `reason` and stays
  // queued; an upload the service has begun for it is cancelled (the machine waits for that
  // answer in state 40) and the batch goes on with the next image.
  void AbortUpload(uUploadData* image, const char* reason);
  // The image has reached the service: out of the queue and the tray, counted for the
  // completion message; the batch ends after the last one.
  void FinishOneUpload(uUploadData* image);
  // The first queued image that has not failed in this batch, or null.
  uUploadData* CurrentUpload();
  // The first queued image whose remembered upload id the service has yet to be asked
  // about, or null.
  uUploadData* NextIDToCheck();
  // The service's answer about a remembered upload id (state 20).
  void UploadDetails(uUploadServiceEvent* event);
  void FinishUpload();
  void ShowUploadCompleteDialog();
  void DoUploadComplete(uDialog* dialog, uDialog::DialogStatus status);
  static void DoUploadCompleteCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // Cancels the batch and shows the malfunction message for the event.
  void BadUploadService(uUploadServiceEvent* event);
  // Cancels the uploads the service still holds for this installation (records of another
  // client id are left alone), except those that queued images resume; every other image
  // starts afresh with an id from a new block.
  void ValidateOutstandingUploads(int count, uUploadServiceEvent::OutstandingUpload* list);
  // Takes a command method's result: a request that could not even start its connection
  // would wait for ever, so it counts as a malfunction of that request. True when sent.
  bool RequestIssued(int result, uUploadServiceEvent::EventType type);

  // --- Login, album, preferences, status (upload/uUploaderAppLogin.cpp,
  //     upload/uUploaderAppStatus.cpp) ---

  void ShowLoginPrompt();
  void DoLogin(uDialog* dialog, uDialog::DialogStatus status);
  static void DoLoginCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  void DoLoginFailed(uDialog* dialog, uDialog::DialogStatus status);
  static void DoLoginFailedCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // Asks for the batch's album name, proposing the last one or today's date (UTC).
  void ShowAlbumNamePrompt();
  void DoAlbumName(uDialog* dialog, uDialog::DialogStatus status);
  static void DoAlbumNameCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // Gives every queued image the batch's album name (null clears it).
  void FixAlbumNames();
  void ShowPrefs();
  void DoPrefs(uDialog* dialog, uDialog::DialogStatus status);
  static void DoPrefsCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // The status line: the batch's progress, the selection's or the queue's totals.
  void UpdateStatusArea();
  // A step text of the machine into the status line (at most 999 characters).
  void SetStatusText(const char* text);
  // Fraction 0..1, out of activity mode.
  void SetProgressBar(float fraction);
  // Bytes sent over bytes queued while a batch runs, else 0.
  void UpdateProgressBar();
  // "; 1.2 MB/s, 0:42 left" for the status line: the rate and the time the rest of the
  // batch takes at that rate. Empty text for a rate of 0 or less.
  static void FormatTransferRate(double bytesPerSecond, long long bytesLeft, char* out, int size);
  // Every 500 ms while a batch runs: the status line follows a part that takes long.
  static gboolean RateTimerCB(gpointer app);
  // Releases what the machine and the login keep (called by the destructor).
  void FreeUploadMachine();

  // --- Upload queue (upload/uUploaderAppQueue.cpp, upload/uUploaderAppConvert.cpp) ---

  uUploadData* FindUpload(const char* path);
  uUploadData* FindUploadByID(const char* uploadID);
  // Queues the image (or finds it queued) and returns its record; null when the file
  // cannot be opened. `complain`: say so when the image is queued already.
  uUploadData* AddUpload(const char* path, int complain);
  // Takes the image out of the queue and the upload tray. Does not save the state file.
  void RemoveUpload(const char* path);
  // Deletes every record of the list, then the list.
  static void FreeUploadList(GList* list);
  // Puts a record at the end of mUploadList without walking it, and takes one out (at
  // once for the head, the record being sent). Every change of the list goes through them.
  void AppendUpload(uUploadData* u);
  void UnlinkUpload(uUploadData* u);
  // Gives a queued record a new image path (a rename), keeping FindUpload's index.
  void SetUploadPath(uUploadData* u, const char* path);
  // Brackets a run of AddUpload calls: the last End saves what the adds changed.
  void BeginAddingMany();
  void EndAddingMany();
  void DoAddUpload();
  void DoRemoveUpload();
  static void DoTIFFNoticeCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  // Tells that a queued image will be converted to JPEG, unless the user turned the notice
  // off or it is open already (one notice stands for every image queued while it shows).
  void ShowTIFFNotice();
  // Quality level 0..3 of the preferences to the JPEG encoder's 70, 80, 90, 100.
  static int Quality2JPEGLibQuality(int level);
  // Save-as steps: the encoder quality, then the writing of the file.
  void DetermineJPEGQuality();
  void FinishSaveAs();
  // Writes `image` as `type` (JPEG or TIFF) into a new file beside `target`, then renames it
  // over the target. Returns an error text (owned by the caller) or null.
  char* SaveBesideAndReplace(uImage* image, const char* target, int type, int quality);
  // Drops onto the upload area: the browser tray's own drag queues its selection, other
  // sources give text with one "file:" line per image.
  void DragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* data, guint info, guint time);
  static void DragDataReceivedCB(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer app);

  // Conversion of a queued image that is not a JPEG into a temporary JPEG, started by the
  // upload state machine just before the image's header is sent. StartConversion creates
  // the temporary file, makes it the record's descriptor and starts loading the image:
  // returns 1 with mUploadState 34 (wait for UploadConversionImageReady, which ends in
  // state 35 and calls ContinueUpload). When it cannot start (no temporary file, no image
  // loader) it tells the user, sets the record's mConversionFailed, sets state 35 and
  // returns 0 (go on at once). In state 35 the machine must drop a record whose mConversionFailed
  // is set instead of sending it; a failed load or encode ends the same way.
  int StartConversion(uUploadData* image);
  void UploadConversionImageReady(uImage* image, int failed);
  static void UploadConversionImageReadyCB(uImage* image, int failed, void* app);
  void UploadConversionProgress(uImage* image, float fraction);
  static void UploadConversionProgressCB(uImage* image, float fraction, void* app);
  // Stops a conversion whose image is still loading (cancel): no completion will arrive.
  // The record keeps its temporary file; its owner discards it (uUploadData::DiscardTempFile).
  void CancelConversion();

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
  int mInputTag = -1;     // input watch on the service socket; -1 when none
  guint mTimeoutTag = 0;  // the service's time-out timer; 0 when none
  static constexpr int kDefaultRequestTimeout = 60;
  // Seconds a request may make no progress; state file (written when not the default).
  int mRequestTimeout = kDefaultRequestTimeout;
  int mUploading = 0;  // a batch is running
  char* mUser = nullptr;
  char* mClientID = nullptr;      // this installation's id; kept in the state file
  char* mUploadIDBase = nullptr;  // current block of upload ids; kept in the state file
  int mUploadIDNext = 0;
  int mUploadIDLimit = 0;
  char* mAlbumName = nullptr;  // album of the running batch; null for the default
  int mAutoUpload = 0;         // preference: start at once when the queue was empty
  int mLogoutAfterUpload = 0;  // preference

  // --- Upload state machine: fields ---

  uUploadService* mService = nullptr;  // created on first use, kept for the run
  char* mPassword = nullptr;           // never saved; erased before it is freed
  char* mConfirmedClientID = nullptr;  // the client id once the service confirmed it
  char* mAuthID = nullptr;             // proof of login; never saved
  char* mServerID = nullptr;           // upload server the service assigned
  char* mSignupPath = nullptr;         // site paths for the browser commands
  char* mForgotPasswordPath = nullptr;
  char* mAlbumsPath = nullptr;
  char* mPhotosPath = nullptr;
  uDialog* mLowResolutionDialog = nullptr;  // the open low-resolution question
  int mLowResolutionAccepted = 0;           // "Upload anyway" was answered for this start
  char* mDefaultAlbumName = nullptr;        // today's date (UTC), computed once per run
  int mCancelsPending = 0;                  // cancels sent and not yet answered
  int mRejectedHeaders = 0;                 // image headers refused in a row (error 19)
  int mBatchUploaded = 0;                   // images of the running batch that reached the service
  int mPhotosPageFailed = 0;                // the destination page could not be had: none offered
  int mCompletionOffersPage = 0;  // the open completion message's Ok opens the photos page
  // The transfer rate shown in the status line: measured from the first header or part of
  // the batch (monotonic microseconds, 0 before), recomputed at most twice a second.
  gint64 mTransferStart = 0;
  long long mTransferStartBytes = 0;
  gint64 mRateShownAt = 0;
  char mRateText[80] = "";
  guint mRateTimer = 0;  // RateTimerCB's source while a batch runs
  // The request the machine sent last: names it when an answer comes back without status.
  uUploadServiceEvent::EventType mLastRequest = uUploadServiceEvent::GetCurrentVersion;

  // --- Login, album, preferences, status: fields ---

  uDialog* mLoginFailedDialog = nullptr;  // the open "Login failed" message
  uLoginDialog* mLoginDialog = nullptr;   // each null when that dialog is not open
  uPrefsDialog* mPrefsDialog = nullptr;
  uAlbumNameDialog* mAlbumNameDialog = nullptr;

  // --- Upload queue ---

  GList* mUploadList = nullptr;        // of uUploadData*, owned; the head is being sent
  GList* mUploadTail = nullptr;        // the last node of mUploadList
  int mUploadCount = 0;                // the records in mUploadList
  GHashTable* mUploadIndex = nullptr;  // image path -> its record of mUploadList
  // Adds made one after another (a selection, a drop): the state file is saved and the
  // commands' availability recomputed once, after the last.
  int mAddingMany = 0;
  int mAddsToSave = 0;
  GList* mSavedUploadList = nullptr;  // read from the state file, not yet restored; owned
  int mBatchCount = 0;                // images in the current batch
  // 64-bit: a batch of many photos passes 2 GiB easily.
  long long mBytesTotal = 0;                     // bytes of the images added since the last batch
  long long mBytesSent = 0;                      // bytes sent in the running batch
  uImage* mConversionImage = nullptr;            // being loaded for a conversion
  uProgressDialog* mConversionDialog = nullptr;  // open while a conversion encodes

  // --- Main window ---

  GtkWidget* mMainWindow = nullptr;
  GtkWidget* mMainBox = nullptr;           // vertical box filling the main window
  GtkWidget* mTitleLabel = nullptr;        // window title shown inside the window when embedded
  GdkCursor* mBusyCursor = nullptr;        // over the directory tree while a directory is read
  GtkItemFactory* mItemFactory = nullptr;  // one extra reference; null when embedded
  GtkWidget* mWindowMenu = nullptr;        // viewer entries are inserted here
  GtkWidget* mAddButton = nullptr;
  GtkWidget* mRemoveButton = nullptr;
  GtkWidget* mLogoButton = nullptr;
  GtkWidget* mLogoArea = nullptr;
  GtkWidget* mDirScroller = nullptr;
  uDirectoryViewer* mDirViewer = nullptr;  // owned
  GtkWidget* mDirLabel = nullptr;
  GtkWidget* mLoadLabel = nullptr;    // "(n/m loaded)"
  uPhotoTray* mPhotoTray = nullptr;   // the current directory's images
  GtkWidget* mDragWindow = nullptr;   // drag source of mPhotoTray (stand-alone only)
  GtkWidget* mVPane = nullptr;        // browser above, upload area below
  uPhotoTray* mUploadTray = nullptr;  // queued images; extra reference held
  GtkWidget* mDropHint = nullptr;     // shown instead of an empty upload tray; extra reference
  int mDropHintShown = 0;
  GtkWidget* mStartButton = nullptr;
  GtkWidget* mCancelButton = nullptr;
  GtkWidget* mConnectedPixmap = nullptr;
  GtkWidget* mDisconnectedPixmap = nullptr;
  GtkWidget* mProgressBar = nullptr;
  GtkWidget* mStatusLabel = nullptr;
  // The selection of the tray last clicked (the tray's own list, not a copy) and that tray;
  // both null until something is clicked.
  GList* mSelection = nullptr;
  uPhotoTray* mSelectionTray = nullptr;
  GList* mImageViewers = nullptr;  // of ViewerEntry, owned with their viewers
  int mHPanePos = 0;               // width of the directory tree; 0 for the default
  int mVPanePos = 0;               // divider of mVPane; 0 for the default

  // --- Photo commands, viewers, browser (app/uUploaderAppViewers.cpp,
  //     app/uUploaderAppCommands.cpp, app/uUploaderAppSaveAs.cpp,
  //     app/uUploaderAppBrowser.cpp) ---

  // One open image viewer and its item in the Window menu (null when there is no menu).
  struct ViewerEntry {
    uUploaderApp* mApp;
    uImageViewer* mViewer;
    GtkWidget* mMenuItem;
  };
  // One open picture-information dialog.
  struct PictureInfoEntry {
    uPictureInfoDialog* mDialog;
  };

  // Viewers: one per path, listed in the Window menu.
  ViewerEntry* FindOpenImageViewer(const char* path);
  // Brings the viewer's window up (rebuilding one closed with its own File/Close).
  void RaiseImageViewer(ViewerEntry* entry);
  void RemoveOpenImageViewer(uImageViewer* viewer);
  gint DeleteImageViewerWindow(GtkWidget* widget, GdkEvent* event);
  static gint DeleteImageViewerWindowEventCB(GtkWidget* widget, GdkEvent* event, gpointer app);
  static void WindowMenuActionCB(GtkWidget* item, gpointer entry);
  // The viewer's add-to-upload and its change report: the queued record follows the viewer.
  void Upload(uImageViewer* viewer);
  static void UploadCB(uImageViewer* viewer, void* app);
  void ImageChange(uImageViewer* viewer);
  static void ImageChangeCB(uImageViewer* viewer, void* app);
  // A viewer whose file gave no picture: the user is told why, and the viewer goes.
  void ImageViewerFailed(uImageViewer* viewer);
  static void ImageViewerFailedCB(uImageViewer* viewer, void* app);

  // Photo commands.
  // New string: the path a rename gives `oldPath` (base, number zero-padded to `digits`,
  // the old extension, in the old directory); null for a name without an extension.
  static char* RenamedPath(const char* oldPath, const char* base, int digits, long long number);
  void RenameDialog(uDialog* dialog, uDialog::DialogStatus status);
  static void RenameDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  void ImageInfoDialog(uDialog* dialog, uDialog::DialogStatus status);
  static void ImageInfoDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  void UpdatePhotoProperties(uPhoto* photo, const char* title, const char* line1,
                             const char* line2);
  static void DoPictureInfoCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  PictureInfoEntry* FindOpenPictureInfo(const char* path);
  void RemoveOpenPictureInfo(uPictureInfoDialog* dialog);

  // Save as.
  void SaveAsLoadImageComplete(uImage* image, int failed);
  static void SaveAsLoadImageCompleteCB(uImage* image, int failed, void* app);
  void SaveAsFileSelection(GtkWidget* button);
  static void SaveAsFileSelectionCB(GtkWidget* button, void* app);
  static void DeleteSaveAsFileSelectionCB(GtkWidget* widget, void* app);
  void DetermineSaveAsFileNames(const char* name);
  static void SaveAsProgressCB(uImage* image, float fraction, void* app);
  void SaveAsDialog(uDialog* dialog, uDialog::DialogStatus status);
  static void DoSaveAsDialogCB(uDialog* dialog, uDialog::DialogStatus status, void* app);
  void ShowErrorDialog(const char* text);

  // Browser, print, about.
  // The service's home page: the compiled-in site, or the server named with -s.
  const char* GetHomePage();
  // New string: the home page joined with a site path (one leading "/" skipped); the
  // home page itself for a null or empty path.
  char* PageAddress(const char* path);
  // Starts the browser command and returns; a command that cannot start or ends with a
  // failure is reported when the main loop hears of its end (BrowserExitedCB).
  void TellBrowser(const char* url);
  // New string: the shell command for the template with "%u" standing for `url`.
  static char* MakeBrowserCommand(const char* browser, const char* url);
  // Says that the page at `url` could not be shown, and where the command is set.
  void BrowserFailed(const char* url);
  static void BrowserExitedCB(GPid pid, gint status, gpointer run);
  // A message over the main window, with the program's icon, that closes itself.
  void ShowMessage(const char* text);
  // Says that lpr could not print the selected photos, and why.
  void PrintFailed(const char* reason);
  // Browser commands still running outlive the application: their ends are then ignored.
  void ForgetBrowserRuns();

  // A message or question of these commands whose callback reaches the application.
  void KeepDialog(uDialog* dialog);
  void ForgetDialog(uDialog* dialog);
  // Releases viewers, dialogs and save-as objects (called by the destructor).
  void FreePhotoCommands();

  GtkWidget* mSaveAsSelector = nullptr;        // the open "Save as..." chooser
  uImage* mSaveAsImage = nullptr;              // the photo being saved, at full size
  int mSaveAsImageReady = 0;                   // its load has completed
  char* mSaveAsTarget = nullptr;               // file name to write
  char* mSaveAsSource = nullptr;               // path of the photo being saved
  int mSaveAsStep = 0;                         // 0: no save-as in progress
  uProgressDialog* mSaveAsProgress = nullptr;  // while a save runs
  GList* mPictureInfoDialogs = nullptr;        // of PictureInfoEntry, owned
  GList* mCommandDialogs = nullptr;            // of uDialog*: open, self-deleting
  uDialog* mTIFFNotice = nullptr;              // the open TIFF notice (also in mCommandDialogs)
  int mServerFromOption = 0;                   // -s was given: its pages are the service's
  char* mHomePage = nullptr;                   // made by GetHomePage
  GList* mStartFiles = nullptr;                // owned names to select at start
  GList* mBrowserRuns = nullptr;               // browser commands not yet ended
};

#endif
