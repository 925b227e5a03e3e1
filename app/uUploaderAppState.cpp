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

#include "art/uArt.h"
#include "dialogs/uDialog.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

// The per-user state file. Loading runs from Init before the options are parsed, so that
// options win over stored values; saving runs on every orderly exit, when plug-in mode is
// ended by its signal, and after every change that must survive a crash.
//
// The file holds key=value lines. Image paths in "upload=" lines have each ";" doubled so
// that a path containing one is read back whole; the properties text follows the first
// single ";".

namespace {

const char kStateVersion[] = "1.1.0";
const char kRestoreQuestion[] =
    "There were items in the upload tray that were not uploaded since this program was "
    "last run. Restore these items to the upload tray?";

int Decimal(const char* value) {
  return (int)strtol(value, nullptr, 10);
}

void Replace(char** field, char* value) {
  delete[] * field;
  *field = value;
}

// Keys in the order they are tried; the first whose name (with its "=") starts the line
// decides.
enum Key {
  kVersion,
  kMainWidth,
  kMainHeight,
  kCurrentDir,
  kHPanePos,
  kVPanePos,
  kUpload,
  kUser,
  kBrowser,
  kAutoUpload,
  kLogoutAfterUpload,
  kJPEGQuality,
  kShowTIFFNotice,
  kThumbWidth,
  kThumbHeight,
  kClientID,
  kUploadID,
};

const struct {
  const char* mPrefix;
  Key mKey;
} kKeys[] = {
    {"version=", kVersion},
    {"mainWidth=", kMainWidth},
    {"mainHeight=", kMainHeight},
    {"currentDir=", kCurrentDir},
    {"hpanePos=", kHPanePos},
    {"vpanePos=", kVPanePos},
    {"upload=", kUpload},
    {"user=", kUser},
    {"browser=", kBrowser},
    {"autoUpload=", kAutoUpload},
    {"logoutAfterUpload=", kLogoutAfterUpload},
    {"jpegQuality=", kJPEGQuality},
    {"showTIFFNotice=", kShowTIFFNotice},
    {"thumbWidth=", kThumbWidth},
    {"thumbHeight=", kThumbHeight},
    {"clientID=", kClientID},
    {"uploadID=", kUploadID},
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
  FILE* file = fopen(name, "rb");
  if (!file) {
    fprintf(stderr, "%s: unable to load app state from '%s'\n", gApplicationName, name);
    delete[] name;
    return;
  }

  bool versionMatches = false;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  // Whole lines, however long; only the newline is taken off, so a last line without one
  // keeps all of its characters.
  while ((length = getline(&line, &capacity, file)) >= 0) {
    if (length > 0 && line[length - 1] == '\n') line[--length] = 0;

    const char* value = nullptr;
    Key key = kVersion;
    for (const auto& k : kKeys) {
      size_t n = strlen(k.mPrefix);
      if (strncmp(line, k.mPrefix, n) == 0) {
        key = k.mKey;
        value = line + n;
        break;
      }
    }
    if (!value) continue;

    switch (key) {
      case kVersion:
        versionMatches = strcmp(value, kStateVersion) == 0;
        break;
      case kMainWidth:
        if (versionMatches) mMainWidth = Decimal(value);
        break;
      case kMainHeight:
        if (versionMatches) mMainHeight = Decimal(value);
        break;
      case kCurrentDir: {
        char* dir = uSanitizePath(value);
        // "." (and an empty value, which would leave no directory at all) means the root.
        if (!dir || strcmp(dir, ".") == 0) {
          delete[] dir;
          dir = uCopyString("/");
        }
        Replace(&mSavedDir, dir);
        break;
      }
      case kHPanePos:
        if (versionMatches) mHPanePos = Decimal(value);
        break;
      case kVPanePos:
        if (versionMatches) mVPanePos = Decimal(value);
        break;
      case kUpload: {
        uUploadData* u = new uUploadData(value, (int)strlen(value) + 1);
        if (u->mFD == -1)
          delete u;  // the image is gone or unreadable: forgotten without a word
        else
          mSavedUploadList = g_list_append(mSavedUploadList, u);
        break;
      }
      case kUser:
        Replace(&mUser, uCopyString(value));
        break;
      case kBrowser:
        Replace(&mBrowser, uCopyString(value));
        break;
      case kAutoUpload:
        mAutoUpload = Decimal(value);
        break;
      case kLogoutAfterUpload:
        mLogoutAfterUpload = Decimal(value);
        break;
      case kJPEGQuality:
        mJPEGQuality = Decimal(value);
        break;
      case kShowTIFFNotice:
        mShowTIFFNotice = Decimal(value);
        break;
      case kThumbWidth:
        mThumbWidth = Decimal(value);
        break;
      case kThumbHeight:
        mThumbHeight = Decimal(value);
        break;
      case kClientID:
        Replace(&mClientID, uCopyString(value));
        break;
      case kUploadID: {
        const char* semi = strchr(value, ';');
        if (!semi) break;
        Replace(&mUploadIDBase, semi > value ? uCopyString(value, (int)(semi - value)) : nullptr);
        int next, limit;
        int got = sscanf(semi + 1, "%d;%d", &next, &limit);
        if (got >= 1) mUploadIDNext = next;
        if (got >= 2) mUploadIDLimit = limit;
        break;
      }
    }
  }
  free(line);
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
  AppendF(&text, "currentDir=%s\n", mCurrentDir ? mCurrentDir : "/");
  if (mDirViewer && mDirScroller) AppendF(&text, "hpanePos=%d\n", mDirScroller->allocation.width);
  int vpane = mVPanePos;
  if (mVPane && GTK_PANED(mVPane)->child1) vpane = GTK_PANED(mVPane)->child1->allocation.height;
  AppendF(&text, "vpanePos=%d\n", vpane);
  AppendF(&text, "iconWidth=%d\niconHeight=%d\n", mThumbWidth, mThumbHeight);
  if (mUser) AppendF(&text, "user=%s\n", mUser);
  if (mClientID) AppendF(&text, "clientID=%s\n", mClientID);
  if (mUploadIDBase)
    AppendF(&text, "uploadID=%s;%d;%d\n", mUploadIDBase, mUploadIDNext, mUploadIDLimit);
  if (mBrowser) AppendF(&text, "browser=%s\n", mBrowser);
  AppendF(&text, "autoUpload=%d\n", mAutoUpload);
  AppendF(&text, "logoutAfterUpload=%d\n", mLogoutAfterUpload);
  AppendF(&text, "jpegQuality=%d\n", mJPEGQuality);
  AppendF(&text, "showTIFFNotice=%d\n", mShowTIFFNotice);
  // The uploads still waiting for the answer to the restore question follow the queue:
  // a save before the answer (an exit, a second image queued meanwhile) must not make the
  // user's pending images disappear from the file. Cancel forgets them.
  for (GList* list : {mUploadList, mSavedUploadList}) {
    for (GList* l = list; l; l = l->next) {
      uUploadData* u = (uUploadData*)l->data;
      if (!u->mImagePath) continue;
      if (list == mSavedUploadList && FindUpload(u->mImagePath)) continue;
      char* path = uPhotoProperties::Quote(u->mImagePath);
      char* props = u->mProperties ? u->mProperties->ToString() : nullptr;
      // The upload under way, as items that readers of the properties skip.
      if (char* attempt = u->AttemptText()) {
        if (props && *props) uConcatString(&props, ";");
        uConcatString(&props, attempt);
        delete[] attempt;
      }
      if (props && *props)
        AppendF(&text, "upload=%s;%s\n", path, props);
      else
        AppendF(&text, "upload=%s\n", path);
      delete[] props;
      delete[] path;
    }
  }

  // The saves after every part of an upload repeat the same text: a file that already
  // holds it is not written and synced again.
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
      u->mInTray = 1;
    }
    self->mUploadList = g_list_append(self->mUploadList, u);
  }
  g_list_free(saved);

  if (self->mUploadList) {
    if (self->mDropHint) gtk_widget_hide(self->mDropHint);
    if (self->mUploadTray) gtk_widget_show(GTK_WIDGET(self->mUploadTray));
    self->mDropHintShown = 0;
  }
  self->AdjustMenuSensitivities();
}
