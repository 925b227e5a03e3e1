#include "app/uUploaderApp.h"

#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "art/uArt.h"
#include "tray/uPhoto.h"
#include "tray/uPhotoTray.h"
#include "util/uStringUtil.h"

// The service's web pages in the user's browser, printing with lpr, and the About box.

namespace {

// The service's home page, when no server was named on the command line.
const char kHomePage[] = "http://www.lumiroll.example";

// Both the template's escapes and the address's are written with lower-case digits.
const char kHex[] = "0123456789abcdef";

// Bytes of a page address that mean the same to the browser and to the shell: anything
// else is percent-encoded, so that an address the server sent can neither run commands
// nor split the argument list of a remote-control command.
bool SafeInAddress(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c && strchr("/:._-~%?=#+@", c) != nullptr;
}

// The template characters the shell would take as its own operators.
bool ShellOperator(char c) {
  return c == '&' || c == '*' || c == '|' || c == '<' || c == '>';
}

// Appends one escape "%xx"; false when it does not fit whole.
bool PutEscape(char* out, size_t* at, size_t limit, unsigned char c) {
  if (*at + 3 > limit) return false;
  out[(*at)++] = '%';
  out[(*at)++] = kHex[c >> 4];
  out[(*at)++] = kHex[c & 15];
  return true;
}

// The address as the browser command receives it: what the user can paste by hand.
std::string EncodedAddress(const char* url) {
  std::string address;
  for (const unsigned char* u = (const unsigned char*)(url ? url : ""); *u; u++) {
    if (SafeInAddress(*u)) {
      address += (char)*u;
    } else {
      address += '%';
      address += kHex[*u >> 4];
      address += kHex[*u & 15];
    }
  }
  return address;
}

GtkWindow* Parent(GtkWidget* window) {
  return window ? GTK_WINDOW(window) : nullptr;
}

}  // namespace

// A browser command or a print on its way: the main loop hears of its end, and the
// application forgets it when the application ends first. A print has no address.
struct BrowserRun {
  uUploaderApp* mApp;
  char* mAddress;
};

const char* uUploaderApp::GetHomePage() {
  // A server named with -s (a test or staging service) serves the pages as well.
  if (!mServerFromOption || !mServer || !*mServer) return kHomePage;
  if (!mHomePage) {
    // The pages come over the same kind of connection as the uploads.
    bool schemed =
        strncasecmp(mServer, "https://", 8) == 0 || strncasecmp(mServer, "http://", 7) == 0;
    std::string page = schemed ? std::string(mServer) : std::string("http://") + mServer;
    while (!page.empty() && page.back() == '/') page.pop_back();
    mHomePage = uCopyString(page.c_str());
  }
  return mHomePage;
}

char* uUploaderApp::PageAddress(const char* path) {
  const char* home = GetHomePage();
  if (!path || !*path) return uCopyString(home);
  if (*path == '/') path++;
  char address[1000];
  snprintf(address, sizeof address, "%s/%s", home, path);
  return uCopyString(address);
}

char* uUploaderApp::MakeBrowserCommand(const char* browser, const char* url) {
  if (!browser) return nullptr;
  if (!url) url = "";
  char command[1000];
  const size_t limit = sizeof command - 1;
  size_t at = 0;
  bool full = false;
  for (const char* t = browser; *t && !full; t++) {
    if (*t == '%') {
      if (t[1] == 'u') {
        t++;
        for (const unsigned char* u = (const unsigned char*)url; *u && !full; u++) {
          if (SafeInAddress(*u)) {
            if (at < limit)
              command[at++] = (char)*u;
            else
              full = true;
          } else if (!PutEscape(command, &at, limit, *u)) {
            full = true;
          }
        }
        continue;
      }
      // "%" and any other character: the "%" goes, the character counts as usual.
      if (!t[1]) break;
      continue;
    }
    if (ShellOperator(*t)) {
      if (!PutEscape(command, &at, limit, (unsigned char)*t)) full = true;
    } else if (at < limit) {
      command[at++] = *t;
    } else {
      full = true;
    }
  }
  command[at] = 0;
  return uCopyString(command);
}

void uUploaderApp::TellBrowser(const char* url) {
  if (!mBrowser || !*mBrowser) {
    uDialog* d = uDialog::NewDialog(gApplicationIcon, "No web browser set in preferences.");
    d->Show(Parent(mMainWindow), 1);
    d->SetSelfDelete(1);
    return;
  }
  char* command = MakeBrowserCommand(mBrowser, url);
  if (!command) return;
  // A browser that stays up must not hold the program: the command runs as a child that
  // nobody waits for, and the main loop hears when it ends. The child gets no terminal
  // input (a text-mode browser would wait on it) and none of the program's descriptors.
  char shell[] = "/bin/sh", dashC[] = "-c";
  char* argv[] = {shell, dashC, command, nullptr};
  GPid pid = 0;
  gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                   nullptr, &pid, nullptr);
  delete[] command;
  if (!started) {
    BrowserFailed(url);
    return;
  }
  BrowserRun* run = new BrowserRun{this, uCopyString(url)};
  mBrowserRuns = g_list_prepend(mBrowserRuns, run);
  g_child_watch_add(pid, BrowserExitedCB, run);
}

void uUploaderApp::BrowserExitedCB(GPid pid, gint status, gpointer data) {
  g_spawn_close_pid(pid);
  BrowserRun* run = (BrowserRun*)data;
  uUploaderApp* app = run->mApp;
  if (app) {
    app->mBrowserRuns = g_list_remove(app->mBrowserRuns, run);
    // The shell says 127 for a command it cannot find and 126 for one it cannot run; a
    // browser killed by a signal was most likely closed by its user.
    if (!run->mAddress) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char reason[64];
        if (WIFEXITED(status))
          snprintf(reason, sizeof reason, "it ended with status %d", WEXITSTATUS(status));
        else
          snprintf(reason, sizeof reason, "it was stopped by signal %d", WTERMSIG(status));
        app->PrintFailed(reason);
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      app->BrowserFailed(run->mAddress);
    }
  }
  delete[] run->mAddress;
  delete run;
}

void uUploaderApp::ForgetBrowserRuns() {
  for (GList* l = mBrowserRuns; l; l = l->next) ((BrowserRun*)l->data)->mApp = nullptr;
  g_list_free(mBrowserRuns);
  mBrowserRuns = nullptr;
}

void uUploaderApp::BrowserFailed(const char* url) {
  // Blank lines set the address apart: it wraps at its slashes and would otherwise run
  // into the sentences around it.
  std::string text = "The web browser could not show this page:\n\n" + EncodedAddress(url) +
                     "\n\nOpen the address in your browser yourself, or set the command that "
                     "starts your browser under \"Web Browser:\" in File > Edit Preferences.";
  ShowMessage(text.c_str());
}

void uUploaderApp::DoSignup() {
  if (!mSignupPath || !*mSignupPath) return;
  char* address = PageAddress(mSignupPath);
  TellBrowser(address);
  delete[] address;
}

void uUploaderApp::DoForgotPassword() {
  if (!mForgotPasswordPath || !*mForgotPasswordPath) return;
  char* address = PageAddress(mForgotPasswordPath);
  TellBrowser(address);
  delete[] address;
}

void uUploaderApp::DoGotoAlbums() {
  char* address = PageAddress(mAlbumsPath);
  TellBrowser(address);
  delete[] address;
}

void uUploaderApp::DoGotoPhotos() {
  char* address = PageAddress(mPhotosPath);
  TellBrowser(address);
  delete[] address;
}

void uUploaderApp::DoPrint() {
  if (!mSelection || !mSelectionTray) return;
  // The files go to lpr as words of their own, so no name is ever read by a shell, in the
  // order the tray shows the photos.
  std::vector<char*> argv;
  char lpr[] = "lpr";
  argv.push_back(lpr);
  GList* photos = mSelectionTray->SelectionInTrayOrder();
  for (GList* l = photos; l; l = l->next) {
    uPhoto* photo = (uPhoto*)l->data;
    if (photo && photo->mPath) argv.push_back(photo->mPath);
  }
  g_list_free(photos);
  if (argv.size() == 1) return;
  argv.push_back(nullptr);
  // A spooler that is slow to answer must not hold the window: lpr runs as a child and the
  // main loop hears how it ended. Its input is /dev/null.
  GPid pid = 0;
  GError* error = nullptr;
  gboolean started = g_spawn_async(nullptr, argv.data(), nullptr,
                                   (GSpawnFlags)(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                   nullptr, nullptr, &pid, &error);
  if (!started) {
    PrintFailed(error && error->message ? error->message : "it could not be started");
    if (error) g_error_free(error);
    return;
  }
  BrowserRun* run = new BrowserRun{this, nullptr};
  mBrowserRuns = g_list_prepend(mBrowserRuns, run);
  g_child_watch_add(pid, BrowserExitedCB, run);
}

void uUploaderApp::PrintFailed(const char* reason) {
  std::string text =
      std::string("The photos were not printed: the print command 'lpr' failed (") + reason + ").";
  ShowMessage(text.c_str());
}

void uUploaderApp::DoAbout() {
  uDialog* about = uDialog::NewDialog(gAboutIcon, nullptr);
  about->SetIconMask(gAboutIconMask);
  GdkColor white;
  white.pixel = 0;
  white.red = 65535;
  white.green = 65535;
  white.blue = 65535;
  about->SetBackgroundColor(white);
  about->Show(Parent(mMainWindow), 1);
  about->SetSelfDelete(1);
}
