#include "app/uUploaderApp.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/uStateFile.h"
#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "dialogs/uPrefsDialog.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

// The per-user state file. Loading runs from Init before the options are parsed, so that
// options win over stored values; saving runs on every orderly exit, when plug-in mode is
// ended by its signal, and after every change that must survive a crash.
//
// The file holds key=value lines (their escaped form is uStateFile's). Image paths in
// "upload=" lines have each ";" doubled so that a path containing one is read back whole;
// the properties text follows the first single ";".

namespace {

const char kStateVersion[] = "1.1.0";
const char kRestoreQuestion[] =
    "There were items in the upload tray that were not uploaded since this program was "
    "last run. Restore these items to the upload tray?";
// The default of earlier versions; no current system has that browser.
const char kOldDefaultBrowser[] = "netscape -remote \"openURL(%u,new-window)\"";

// Window sizes beyond what X can make stop the program at its start; what the screen can
// show is checked when the window is built.
const long long kMaxWindowSize = 32767;

void Replace(char** field, char* value) {
  delete[] * field;
  *field = value;
}

// The numeric keys. A value that is not a number or lies outside its range is ignored, so
// the field keeps what it had (its default, or an earlier line's value). Window and pane
// sizes apply only after a version line of this version.
const struct {
  const char* mKey;
  int uUploaderApp::*mField;
  long long mMin, mMax;
  bool mVersioned;
} kNumbers[] = {
    {"mainWidth", &uUploaderApp::mMainWidth, 1, kMaxWindowSize, true},
    {"mainHeight", &uUploaderApp::mMainHeight, 1, kMaxWindowSize, true},
    {"hpanePos", &uUploaderApp::mHPanePos, 0, kMaxWindowSize, true},
    {"vpanePos", &uUploaderApp::mVPanePos, 0, kMaxWindowSize, true},
    {"autoUpload", &uUploaderApp::mAutoUpload, 0, 1, false},
    {"logoutAfterUpload", &uUploaderApp::mLogoutAfterUpload, 0, 1, false},
    {"jpegQuality", &uUploaderApp::mJPEGQuality, 0, 3, false},
    {"showTIFFNotice", &uUploaderApp::mShowTIFFNotice, 0, 1, false},
    // Sizes the thumbnails accept (uPhoto::SetIconSize).
    {"thumbWidth", &uUploaderApp::mThumbWidth, 2, 1999, false},
    {"thumbHeight", &uUploaderApp::mThumbHeight, 2, 1999, false},
    // Seconds a request may go without progress before it counts as cut off.
    {"requestTimeout", &uUploaderApp::mRequestTimeout, 1, 3600, false},
};

// The keys with text values.
enum TextKey { kVersion, kCurrentDir, kUpload, kUser, kBrowser, kClientID, kUploadID };

const struct {
  const char* mKey;
  TextKey mWhich;
} kTexts[] = {
    {"version", kVersion}, {"currentDir", kCurrentDir}, {"upload", kUpload},     {"user", kUser},
    {"browser", kBrowser}, {"clientID", kClientID},     {"uploadID", kUploadID},
};

// One load: the lines of the file applied in order to the application.
struct Loader {
  uUploaderApp* mApp;
  bool mVersionMatches;  // a version line of this version came before

  static void LineCB(const char* key, char* value, void* loader) {
    ((Loader*)loader)->Line(key, value);
  }

  void Line(const char* key, char* value) {
    for (const auto& k : kNumbers) {
      if (strcmp(key, k.mKey) != 0) continue;
      long long n;
      if ((mVersionMatches || !k.mVersioned) && uStateReadNumber(value, k.mMin, k.mMax, &n))
        mApp->*k.mField = (int)n;
      return;
    }
    for (const auto& k : kTexts) {
      if (strcmp(key, k.mKey) == 0) {
        Text(k.mWhich, value);
        return;
      }
    }
  }

  void Text(TextKey which, const char* value) {
    uUploaderApp* a = mApp;
    switch (which) {
      case kVersion:
        mVersionMatches = strcmp(value, kStateVersion) == 0;
        break;
      case kCurrentDir: {
        char* dir = uSanitizePath(value);
        // "." (and an empty value, which would leave no directory at all) means the root.
        if (!dir || strcmp(dir, ".") == 0) {
          delete[] dir;
          dir = uCopyString("/");
        }
        Replace(&a->mSavedDir, dir);
        break;
      }
      case kUpload: {
        uUploadData* u = new uUploadData(value, (int)strlen(value) + 1);
        struct stat st;
        if (u->mFD == -1 && u->mImagePath && stat(u->mImagePath, &st) == 0 && S_ISREG(st.st_mode))
          // Still there but not readable now: it stays queued, marked, and the next Start
          // Upload tries it again, rather than leaving the queue without anyone seeing it.
          u->SetFailed("could not be read");
        if (u->mFD == -1 && !u->mFailed)
          delete u;  // the image is gone or no file at all: forgotten without a word
        else
          a->mSavedUploadList = g_list_append(a->mSavedUploadList, u);
        break;
      }
      case kUser:
        Replace(&a->mUser, uCopyString(value));
        break;
      case kBrowser:
        if (strcmp(value, kOldDefaultBrowser) == 0) value = uPrefsDialog::gDefaultBrowser;
        Replace(&a->mBrowser, uCopyString(value));
        break;
      case kClientID:
        Replace(&a->mClientID, uCopyString(value));
        break;
      case kUploadID: {
        char* base = nullptr;
        if (uStateReadUploadID(value, &base, &a->mUploadIDNext, &a->mUploadIDLimit))
          Replace(&a->mUploadIDBase, base);
        break;
      }
    }
  }
};

}  // namespace

char* uUploaderApp::GetStateFileName() {
  const char* home = getenv("HOME");
  if (!home) return nullptr;
  char name[1000];
  snprintf(name, sizeof name, "%s/.%s", home, mPluginMode ? "lmuplplug" : "lmupl");
  return uCopyString(name);
}

void uUploaderApp::LoadAppState() {
  char* name = GetStateFileName();
  if (!name) return;
  // A save killed half way leaves its temporary beside the file; each holds the user and
  // the client id. The saves write beside the file a link points to.
  char* target = realpath(name, nullptr);
  uStateRemoveLeftovers(target ? target : name);
  free(target);

  FILE* file = fopen(name, "rb");
  if (!file) {
    fprintf(stderr, "%s: unable to load app state from '%s'\n", gApplicationName, name);
    delete[] name;
    return;
  }
  Loader loader = {this, false};
  uStateReadLines(file, Loader::LineCB, &loader);
  fclose(file);
  delete[] name;
}

namespace {

void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = g_strdup_vprintf(format, args);
  va_end(args);
  out->append(text);
  g_free(text);
}

// True when the file at `path` holds exactly `text` and is private to the user.
bool FileHolds(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || (st.st_mode & 077) != 0) {
    fclose(f);
    return false;
  }
  std::string have(text.size() + 1, '\0');
  size_t got = fread(&have[0], 1, have.size(), f);
  fclose(f);
  return got == text.size() && have.compare(0, got, text) == 0;
}

// One queued image: its path with each ";" doubled, then its properties text.
void AppendUploadRecord(std::string* text, const uUploadData* u) {
  char* path = uPhotoProperties::Quote(u->mImagePath);
  std::string value = path;
  delete[] path;
  char* props = u->mProperties ? u->mProperties->ToString() : nullptr;
  // The upload under way, as items that readers of the properties skip.
  if (char* attempt = u->AttemptText()) {
    if (props && *props) uConcatString(&props, ";");
    uConcatString(&props, attempt);
    delete[] attempt;
  }
  if (props && *props) value.append(";").append(props);
  delete[] props;
  uStateAppendRecord(text, "upload", value.c_str());
}

}  // namespace

void uUploaderApp::SaveAppState() {
  char* name = GetStateFileName();
  if (!name) return;
  // A state file that is a link is kept a link: the new text replaces what it points to.
  char* target = realpath(name, nullptr);
  std::string dest = target ? target : name;
  free(target);

  int width = mMainWidth, height = mMainHeight;
  if (mMainWindow && GTK_WIDGET_REALIZED(mMainWindow)) {
    width = mMainWindow->allocation.width;
    height = mMainWindow->allocation.height;
  }
  std::string text;
  AppendF(&text, "version=%s\n", kStateVersion);
  AppendF(&text, "mainWidth=%d\nmainHeight=%d\n", width, height);
  uStateAppendRecord(&text, "currentDir", mCurrentDir ? mCurrentDir : "/");
  if (mDirViewer && mDirScroller) AppendF(&text, "hpanePos=%d\n", mDirScroller->allocation.width);
  int vpane = mVPanePos;
  if (mVPane && GTK_PANED(mVPane)->child1) vpane = GTK_PANED(mVPane)->child1->allocation.height;
  AppendF(&text, "vpanePos=%d\n", vpane);
  AppendF(&text, "iconWidth=%d\niconHeight=%d\n", mThumbWidth, mThumbHeight);
  if (mUser) uStateAppendRecord(&text, "user", mUser);
  if (mClientID) uStateAppendRecord(&text, "clientID", mClientID);
  if (mUploadIDBase) {
    std::string id;
    AppendF(&id, "%s;%d;%d", mUploadIDBase, mUploadIDNext, mUploadIDLimit);
    uStateAppendRecord(&text, "uploadID", id.c_str());
  }
  if (mBrowser) uStateAppendRecord(&text, "browser", mBrowser);
  AppendF(&text, "autoUpload=%d\n", mAutoUpload);
  AppendF(&text, "logoutAfterUpload=%d\n", mLogoutAfterUpload);
  AppendF(&text, "jpegQuality=%d\n", mJPEGQuality);
  AppendF(&text, "showTIFFNotice=%d\n", mShowTIFFNotice);
  if (mRequestTimeout != kDefaultRequestTimeout)
    AppendF(&text, "requestTimeout=%d\n", mRequestTimeout);
  // The uploads still waiting for the answer to the restore question follow the queue:
  // a save before the answer (an exit, a second image queued meanwhile) must not make the
  // user's pending images disappear from the file. Cancel forgets them.
  for (GList* list : {mUploadList, mSavedUploadList}) {
    for (GList* l = list; l; l = l->next) {
      uUploadData* u = (uUploadData*)l->data;
      if (!u->mImagePath) continue;
      if (list == mSavedUploadList && FindUpload(u->mImagePath)) continue;
      AppendUploadRecord(&text, u);
    }
  }

  // Many saves repeat the text of the one before (a menu command, a refused step): a file
  // that already holds it is not written and synced again.
  if (FileHolds(dest, text)) {
    delete[] name;
    return;
  }

  // The new text goes to a fresh file (mode 0600: it names the user and the installation)
  // beside the old one and replaces it only once it is complete on disk, so a crash or a
  // full disk leaves the previous file as it was.
  std::string temp = dest + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    fprintf(stderr, "%s: can't save app state into '%s'\n", gApplicationName, name);
    delete[] name;
    return;
  }
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = fflush(file) == 0 && !ferror(file) && ok;
  ok = fsync(fileno(file)) == 0 && ok;
  ok = fclose(file) == 0 && ok;
  ok = ok && rename(temp.c_str(), dest.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    fprintf(stderr, "%s: can't save app state into '%s'\n", gApplicationName, name);
  }
  delete[] name;
}

void uUploaderApp::ShowSavedUploadListDialog() {
  if (!mSavedUploadList) return;
  uDialog* d = uDialog::NewDialog(gApplicationIcon, kRestoreQuestion);
  d->SetIconMask(gApplicationIconMask);
  d->AddCancelButton();
  d->SetCallback(DoRestoreUploadTrayCB, this);
  d->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
  d->SetSelfDelete(1);
}

void uUploaderApp::DoRestoreUploadTrayCB(uDialog*, uDialog::DialogStatus status, void* app) {
  if (!app) return;
  uUploaderApp* self = (uUploaderApp*)app;
  GList* saved = self->mSavedUploadList;
  self->mSavedUploadList = nullptr;
  if (status == uDialog::DialogCancel) {
    FreeUploadList(saved);
    return;
  }

  for (GList* l = saved; l; l = l->next) {
    uUploadData* u = (uUploadData*)l->data;
    // The user may have queued the same image while the question was open; one record
    // per path, or the tray and the queue would disagree about which one goes.
    if (self->FindUpload(u->mImagePath)) {
      delete u;
      continue;
    }
    self->mBytesTotal += u->mSize;
    self->mBatchCount += 1;
    u->mPosition = self->mBatchCount;
    if (!u->mInTray && self->mUploadTray) {
      if (self->mDropHintShown) {
        if (self->mDropHint) gtk_widget_hide(self->mDropHint);
        gtk_widget_show(GTK_WIDGET(self->mUploadTray));
        self->mDropHintShown = 0;
      }
      u->mPhoto = self->mUploadTray->Add(u->mImagePath);
      if (u->mPhoto && u->mProperties) u->mPhoto->SetProperties(u->mProperties);
      if (u->mPhoto && u->mFailed) u->mPhoto->SetFailed(u->mFailure);
      u->mInTray = 1;
    }
    self->AppendUpload(u);
  }
  g_list_free(saved);

  if (self->mUploadList) {
    if (self->mDropHint) gtk_widget_hide(self->mDropHint);
    if (self->mUploadTray) gtk_widget_show(GTK_WIDGET(self->mUploadTray));
    self->mDropHintShown = 0;
  }
  self->AdjustMenuSensitivities();
}
