#ifndef SENDRIFT_TESTS_UPLOAD_MACHINETESTUTIL_H
#define SENDRIFT_TESTS_UPLOAD_MACHINETESTUTIL_H

// A fixture for tests that run whole uploads in-process: the application with its main
// window, a private HOME and TMPDIR, the reference upload service, and the answers to the
// dialogs the upload asks (login, album name, completion) given the way a user would,
// through the dialogs' own entries and buttons.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "dialogs/uAlbumNameDialog.h"
#include "dialogs/uLoginDialog.h"
#include "tests/support/ReferenceService.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "upload/uUploadData.h"
#include "util/uStringUtil.h"

namespace machinetest {

const char kUser[] = "test@example.com";
const char kPassword[] = "secret";
const char kComplete[] = "Upload complete.";
const char kMalfunction[] = "The upload service is malfunctioning right now. Try again later.";

// One line of the service's log.jsonl, read by key. Values are found by their "key": form,
// which is unique enough in these lines (parameters, data sizes and the answer are the only
// objects, and their keys do not repeat).
struct LogLine {
  std::string text;

  // A string value, or "" when absent.
  std::string Str(const std::string& key) const {
    std::string needle = "\"" + key + "\": \"";
    size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    std::string out;
    for (size_t i = at + needle.size(); i < text.size() && text[i] != '"'; i++) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        i++;
        out += text[i] == 'n' ? '\n' : text[i];
      } else {
        out += text[i];
      }
    }
    return out;
  }
  // A number value (also a number sent as a string), or -1 when absent.
  long Num(const std::string& key) const {
    std::string needle = "\"" + key + "\": ";
    size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    at += needle.size();
    if (text[at] == '"') at++;
    return strtol(text.c_str() + at, nullptr, 10);
  }
  bool Has(const std::string& key) const {
    return text.find("\"" + key + "\": ") != std::string::npos;
  }
  // Whether the request carried this parameter (the answer may hold the same name).
  bool HasParam(const std::string& key) const {
    size_t begin = text.find("\"params\": {");
    if (begin == std::string::npos) return false;
    size_t end = text.find('}', begin);
    return text.substr(begin, end - begin).find("\"" + key + "\": ") != std::string::npos;
  }
  std::string Command() const { return Str("command"); }
  // The command, with the page of GetPartnerPath: "GetPartnerPath(SignUp)".
  std::string Name() const {
    std::string c = Command();
    if (c == "GetPartnerPath") c += "(" + Str("Page") + ")";
    return c;
  }
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    if (!testsupport::ReferenceService::Available()) {
      GTEST_SKIP() << "no python3";
    }
    mHome = mDir.File("home");
    mPhotos = mDir.File("photos");
    mTmp = mDir.File("tmp");
    mkdir(mHome.c_str(), 0700);
    mkdir(mPhotos.c_str(), 0700);
    mkdir(mTmp.c_str(), 0700);
    mHomeGuard.reset(new apptest::EnvGuard("HOME", mHome.c_str()));
    mTmpGuard.reset(new apptest::EnvGuard("TMPDIR", mTmp.c_str()));
  }

  void TearDown() override {
    if (mApp) {
      apptest::CloseAllDialogs();
      delete mApp;
      mApp = nullptr;
      testsupport::PumpEvents();
    }
    mService.Stop();
  }

  // Starts the service with these switches, then the application with its window, a saved
  // user name and no password (the state at every start).
  void Start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(mService.Start(args)) << mService.error();
    StartApp(mService.Address());
  }

  // The application alone, talking to `server`.
  void StartApp(const std::string& server) {
    mApp = new uUploaderApp();
    delete[] mApp->mServer;
    mApp->mServer = uCopyString(server.c_str());
    mApp->mUser = uCopyString(kUser);
    mApp->mCurrentDir = uCopyString(mPhotos.c_str());
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
    testsupport::PumpEvents();
  }

  std::string Photo(const std::string& name) const { return mPhotos + "/" + name; }

  // A JPEG of exactly `size` bytes: a small real picture padded after its end marker, so
  // that the thumbnail still decodes.
  std::string MakePhoto(const std::string& name, size_t size, int seed = 0) {
    std::string path = Photo(name);
    testsupport::MakeImage(path, "-size 16x16 xc:red");
    std::string bytes = testsupport::ReadFile(path);
    EXPECT_LE(bytes.size(), size);
    unsigned value = 12345u + (unsigned)seed * 7919u;
    while (bytes.size() < size) {
      value = value * 1103515245u + 12345u;
      bytes += (char)(value >> 16);
    }
    testsupport::WriteFile(path, bytes);
    return path;
  }

  uUploadData* Queue(const std::string& path) {
    uUploadData* data = mApp->AddUpload(path.c_str(), 1);
    EXPECT_NE(data, nullptr) << path;
    return data;
  }

  bool Pump(std::function<bool()> done, int ms = 15000) { return testsupport::PumpUntil(done, ms); }

  // Waits for the login prompt and answers it with these texts and its "Login" button.
  bool AnswerLogin(const char* user, const char* password) {
    if (!Pump([&] { return mApp->mLoginDialog && mApp->mLoginDialog->mWindow; })) return false;
    uLoginDialog* login = mApp->mLoginDialog;
    gtk_entry_set_text(GTK_ENTRY(login->mEmailEntry), user);
    gtk_entry_set_text(GTK_ENTRY(login->mPasswordEntry), password);
    gtk_button_clicked(GTK_BUTTON(login->mOKButton));
    return true;
  }

  // Waits for the album-name question; returns the proposed name, then answers with
  // `name` (null keeps the proposal).
  std::string AnswerAlbum(const char* name) {
    if (!Pump([&] { return mApp->mAlbumNameDialog && mApp->mAlbumNameDialog->mWindow; }))
      return "<no album dialog>";
    uAlbumNameDialog* album = mApp->mAlbumNameDialog;
    std::string proposed = gtk_entry_get_text(GTK_ENTRY(album->mNameEntry));
    if (name) gtk_entry_set_text(GTK_ENTRY(album->mNameEntry), name);
    gtk_button_clicked(GTK_BUTTON(album->mOKButton));
    return proposed;
  }

  // Waits for a dialog holding `text` and presses its button `button`.
  bool AnswerDialog(const std::string& text, const std::string& button) {
    if (!Pump([&] { return !apptest::DialogsWithText(text).empty(); })) return false;
    return apptest::ClickButton(apptest::DialogsWithText(text).front(), button);
  }

  // Start Upload, the login when asked, the album name and the completion dialog.
  void RunBatch(const char* album = nullptr, bool login = false) {
    mApp->DoStartUpload();
    if (login) {
      ASSERT_TRUE(AnswerLogin(kUser, kPassword));
    }
    AnswerAlbum(album);
    ASSERT_TRUE(AnswerDialog(kComplete, "Ok"));
    testsupport::PumpEvents();
  }

  std::vector<LogLine> Log() const {
    std::vector<LogLine> lines;
    for (const std::string& l : mService.LogLines()) lines.push_back(LogLine{l});
    return lines;
  }
  std::vector<std::string> Names(size_t from = 0) const {
    std::vector<std::string> names;
    std::vector<LogLine> log = Log();
    for (size_t i = from; i < log.size(); i++) names.push_back(log[i].Name());
    return names;
  }

  // The stored photos (sidecars left out), relative to the store.
  std::vector<std::string> StoredPhotos() const {
    std::vector<std::string> out;
    for (const std::string& f : mService.StoredFiles())
      if (f.size() < 5 || f.compare(f.size() - 5, 5, ".json") != 0) out.push_back(f);
    return out;
  }
  std::string Stored(const std::string& relative) const {
    return testsupport::ReadFile(mService.StoreDir() + "/" + relative);
  }

  std::string StatusText() const {
    return mApp->mStatusLabel ? gtk_label_get_text(GTK_LABEL(mApp->mStatusLabel)) : "";
  }

  testsupport::TempDir mDir;
  std::string mHome, mPhotos, mTmp;
  std::unique_ptr<apptest::EnvGuard> mHomeGuard, mTmpGuard;
  testsupport::ReferenceService mService;
  uUploaderApp* mApp = nullptr;
};

}  // namespace machinetest

#endif
