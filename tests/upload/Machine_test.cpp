#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/uLoginDialog.h"
#include "tests/upload/MachineTestUtil.h"
#include "tray/uPhoto.h"
#include "upload/uUploadData.h"

using machinetest::kComplete;
using machinetest::kMalfunction;
using machinetest::kPassword;
using machinetest::kUser;
using machinetest::LogLine;
using testsupport::PumpEvents;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

typedef std::vector<std::string> Strings;

std::string Today() {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  return text;
}

// Every text the status line shows, in order.
void RecordLabel(GObject* label, GParamSpec*, gpointer texts) {
  static_cast<Strings*>(texts)->push_back(gtk_label_get_text(GTK_LABEL(label)));
}

// Every fraction the progress bar shows, in order.
void RecordProgress(GtkAdjustment*, gpointer bar) {
  std::vector<double>* values =
      static_cast<std::vector<double>*>(g_object_get_data(G_OBJECT(bar), "values"));
  values->push_back(gtk_progress_get_current_percentage(GTK_PROGRESS(bar)));
}

class UploadMachineTest : public machinetest::MachineTest {
 protected:
  // Skips the login prompt, as after a first login in this run.
  void KnowPassword() { mApp->mPassword = uCopyString(kPassword); }

  std::vector<LogLine> Lines(const std::string& command, size_t from = 0) const {
    std::vector<LogLine> out;
    std::vector<LogLine> log = Log();
    for (size_t i = from; i < log.size(); i++)
      if (log[i].Command() == command) out.push_back(log[i]);
    return out;
  }
  uUploadData* Head() const {
    return mApp->mUploadList ? static_cast<uUploadData*>(mApp->mUploadList->data) : nullptr;
  }
  bool LoggedPart(int sequence) const {
    for (const LogLine& l : Lines("UploadPart"))
      if (l.Num("Image.SequenceNum") == sequence) return true;
    return false;
  }
  // The sequence numbers of the parts logged from `from` on.
  std::vector<long> PartsSent(size_t from) const {
    std::vector<long> out;
    std::vector<LogLine> log = Log();
    for (size_t i = from; i < log.size(); i++)
      if (log[i].Command() == "UploadPart") out.push_back(log[i].Num("Image.SequenceNum"));
    return out;
  }
  // Holds every part's answer and lets them go one by one until part `stop` has reached
  // the service, whose answer stays held.
  void SendPartsUntil(int stop) {
    mService.Control("stall=100:UploadPart");
    for (int part = 1; part < stop; part++) {
      ASSERT_TRUE(Pump([&] { return LoggedPart(part); })) << part;
      mService.Control("release=1");
    }
    ASSERT_TRUE(Pump([&] { return LoggedPart(stop); })) << stop;
    PumpEvents(50);
  }
  // The program ends as a killed one does: only what the state file holds survives. The
  // next run restores the queue and knows the password.
  void CrashAndRestart(bool answerRestore = true) {
    apptest::CloseAllDialogs();
    delete mApp;
    mApp = nullptr;
    PumpEvents();
    mService.Control("reset=1");
    mApp = new uUploaderApp();
    mApp->LoadAppState();
    delete[] mApp->mServer;
    mApp->mServer = uCopyString(mService.Address().c_str());
    delete[] mApp->mCurrentDir;
    mApp->mCurrentDir = uCopyString(mPhotos.c_str());
    ASSERT_EQ(mApp->CreateMainWindow(), 1);
    if (answerRestore) {
      ASSERT_TRUE(AnswerDialog("Restore these items to the upload tray?", "Ok"));
    }
    KnowPassword();
  }
  // The first-batch steps of a run before the checks of remembered ids.
  Strings SetUpSteps() const {
    return {"GetPartnerPath(SignUp)", "GetPartnerPath(ForgotPassword)", "ClientID",
            "GetAuthenticationID", "GetPartnerPath(UploadedPhotos)"};
  }
};

// The first batch of a first run goes through every set-up step in order, with the login
// and album questions in their places; a second batch in the same run only asks the album
// name, checks for stale uploads and sends, on the same connection and from the same block.
TEST_F(UploadMachineTest, FirstAndSecondBatchOfARun) {
  Start();
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  mApp->mLogFile = log;  // released by the application
  std::string a = MakePhoto("a.jpg", 70000, 1);
  Queue(a);

  Strings status;
  g_signal_connect(mApp->mStatusLabel, "notify::label", G_CALLBACK(RecordLabel), &status);
  std::vector<double> progress;
  g_object_set_data(G_OBJECT(mApp->mProgressBar), "values", &progress);
  g_signal_connect(GTK_PROGRESS(mApp->mProgressBar)->adjustment, "value_changed",
                   G_CALLBACK(RecordProgress), mApp->mProgressBar);

  mApp->DoStartUpload();
  ASSERT_TRUE(Pump([&] { return mApp->mLoginDialog && mApp->mLoginDialog->mWindow; }));
  EXPECT_EQ(Names(), (Strings{"GetPartnerPath(SignUp)", "GetPartnerPath(ForgotPassword)"}));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mLoginDialog->mEmailEntry)), kUser);
  ASSERT_TRUE(AnswerLogin(kUser, kPassword));
  ASSERT_TRUE(Pump([&] { return mApp->mAlbumNameDialog != nullptr; }));
  EXPECT_EQ(Names(),
            (Strings{"GetPartnerPath(SignUp)", "GetPartnerPath(ForgotPassword)", "ClientID",
                     "GetAuthenticationID", "GetPartnerPath(UploadedPhotos)"}));
  EXPECT_EQ(AnswerAlbum("Holiday"), Today());
  ASSERT_TRUE(AnswerDialog(kComplete, "Ok"));
  PumpEvents();

  EXPECT_EQ(Names(),
            (Strings{"GetPartnerPath(SignUp)", "GetPartnerPath(ForgotPassword)", "ClientID",
                     "GetAuthenticationID", "GetPartnerPath(UploadedPhotos)",
                     "RetrieveOutstandingUploads", "ServerID", "UploadIDBlock", "ImageHeader",
                     "UploadPart", "UploadPart", "UploadPart", "GetPartnerPath(UploadedPhotos)"}));
  std::vector<LogLine> lines = Log();
  ASSERT_EQ(lines.size(), 13u);
  // The first run has no client id yet: the service hands one out.
  EXPECT_FALSE(lines[2].HasParam("ClientID"));
  std::string base = lines[7].Str("UploadIDBlock");
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(lines[8].Str("Image.UploadID"), base + "000.UPD");
  EXPECT_EQ(lines[8].Str("Image.AlbumName"), "Holiday");
  EXPECT_EQ(lines[8].Num("Image.Raw.Size"), 70000);
  long sizes[] = {32768, 32768, 4464};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lines[9 + i].Num("Image.SequenceNum"), i + 1);
    EXPECT_EQ(lines[9 + i].Num("Image.Data"), sizes[i]);
  }
  EXPECT_EQ(lines[12].Str("AlbumName"), "Holiday");
  EXPECT_EQ(StoredPhotos(), (Strings{"test@example.com/Holiday/0001-a.jpg"}));
  EXPECT_EQ(Stored("test@example.com/Holiday/0001-a.jpg"), testsupport::ReadFile(a));

  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);
  EXPECT_EQ(mApp->mUploadList, nullptr);
  EXPECT_STREQ(mApp->mPhotosPath, "/albums/test@example.com/Holiday");
  EXPECT_STREQ(mApp->mClientID, mApp->mConfirmedClientID);
  EXPECT_EQ(StatusText(), "");

  // The set-up steps, then the bytes of each part over the batch's total, then 0 again.
  std::vector<double> expected = {
      0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0, 32768 / 70000.0, 65536 / 70000.0, 1, 0};
  ASSERT_EQ(progress.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_NEAR(progress[i], expected[i], 1e-3) << i;

  for (const char* step :
       {"get signup path", "get forgot password path", "waiting for login", "get client id",
        "verify login", "get albums path", "get album name", "check pending uploads",
        "get server id", "get upload id block", "get upload destination"})
    EXPECT_NE(std::find(status.begin(), status.end(), step), status.end()) << step;
  EXPECT_NE(std::find(status.begin(), status.end(), a + ": image 1/1; 32768/70000 bytes"),
            status.end());

  std::string state = testsupport::ReadFile(mHome + "/.lmupl");
  EXPECT_NE(state.find(std::string("clientID=") + mApp->mClientID + "\n"), std::string::npos);
  EXPECT_NE(state.find("uploadID=" + base + ";1;1000\n"), std::string::npos);

  fflush(log);
  rewind(log);
  std::string logged;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, log)) > 0) logged.append(buffer, n);
  EXPECT_EQ(logged.find("uUploaderApp::ContinueUpload: state = 0\n"), 0u);
  EXPECT_NE(logged.find("uUploaderApp::ServiceEvent: type=GetServerID status='ok'(0) "
                        "errorCode='(null)'(0)\n"),
            std::string::npos);
  EXPECT_NE(logged.find("uUploadService: Queue; queue now: "), std::string::npos);

  // The second batch of the run.
  std::string b = MakePhoto("b.jpg", 1000, 2);
  Queue(b);
  size_t mark = Log().size();
  mApp->DoStartUpload();
  EXPECT_EQ(AnswerAlbum(Today().c_str()), "Holiday");  // the first batch's name comes back
  ASSERT_TRUE(AnswerDialog(kComplete, "Cancel"));
  PumpEvents();
  EXPECT_EQ(Names(mark), (Strings{"RetrieveOutstandingUploads", "ImageHeader", "UploadPart",
                                  "GetPartnerPath(UploadedPhotos)"}));
  lines = Log();
  ASSERT_EQ(lines.size(), mark + 4);
  EXPECT_EQ(lines[mark + 1].Str("Image.UploadID"), base + "001.UPD");
  // The date kept: no album name anywhere, the service picks the album.
  EXPECT_FALSE(lines[mark + 1].Has("Image.AlbumName"));
  EXPECT_FALSE(lines[mark + 3].Has("AlbumName"));
  for (size_t i = mark; i < lines.size(); i++)
    EXPECT_EQ(lines[i].Num("conn"), lines[0].Num("conn"));
  EXPECT_EQ(Stored("test@example.com/_no_album/0001-b.jpg"), testsupport::ReadFile(b));
  EXPECT_EQ(mApp->mUploading, 0);
}

// Stale uploads of this installation on the service are cancelled one by one (the status
// line counts them down) and the images then take ids from a new block.
TEST_F(UploadMachineTest, StaleUploadsAreCancelledAndANewBlockIsTaken) {
  Start({"--stale", "2"});
  KnowPassword();
  mApp->mClientID = uCopyString("STALECLIENT");  // the client id of the stale records
  mApp->mUploadIDBase = uCopyString("Uold");
  mApp->mUploadIDNext = 5;
  mApp->mUploadIDLimit = 1000;
  std::string a = MakePhoto("a.jpg", 5000);
  Queue(a);
  Strings status;
  g_signal_connect(mApp->mStatusLabel, "notify::label", G_CALLBACK(RecordLabel), &status);

  RunBatch();

  Strings names = Names();
  auto at = std::find(names.begin(), names.end(), "RetrieveOutstandingUploads");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(
      Strings(at, names.end()),
      (Strings{"RetrieveOutstandingUploads", "CancelUpload", "CancelUpload", "ServerID",
               "UploadIDBlock", "ImageHeader", "UploadPart", "GetPartnerPath(UploadedPhotos)"}));
  std::vector<LogLine> cancels = Lines("CancelUpload");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_NE(cancels[0].Str("Image.UploadID"), cancels[1].Str("Image.UploadID"));
  auto two = std::find(status.begin(), status.end(), "cancel upload 2");
  auto one = std::find(status.begin(), status.end(), "cancel upload 1");
  EXPECT_NE(two, status.end());
  EXPECT_NE(one, status.end());
  EXPECT_LT(two, one);
  std::string base = Lines("UploadIDBlock")[0].Str("UploadIDBlock");
  EXPECT_EQ(Lines("ImageHeader")[0].Str("Image.UploadID"), base + "000.UPD");
  EXPECT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(mApp->mCancelsPending, 0);
}

// A refused upload id (error 19) costs a new block and a new header, and nothing is shown.
TEST_F(UploadMachineTest, RefusedUploadIDGetsANewBlock) {
  Start({"--reject-header", "1"});
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 40000);
  Queue(a);
  RunBatch();
  Strings names = Names();
  auto at = std::find(names.begin(), names.end(), "UploadIDBlock");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(Strings(at, names.end()),
            (Strings{"UploadIDBlock", "ImageHeader", "UploadIDBlock", "ImageHeader", "UploadPart",
                     "UploadPart", "GetPartnerPath(UploadedPhotos)"}));
  std::vector<LogLine> headers = Lines("ImageHeader");
  std::vector<LogLine> blocks = Lines("UploadIDBlock");
  EXPECT_EQ(headers[0].Num("ErrCode"), 19);
  EXPECT_EQ(headers[1].Str("Image.UploadID"), blocks[1].Str("UploadIDBlock") + "000.UPD");
  EXPECT_TRUE(apptest::DialogsWithText(kMalfunction).empty());
  EXPECT_EQ(Stored(StoredPhotos().at(0)), testsupport::ReadFile(a));
}

// A wrong password opens "Login failed"; its Cancel stops the batch, its Ok asks again with
// the address filled in, and the right password then lets the batch through.
TEST_F(UploadMachineTest, WrongPasswordThenTheRightOne) {
  Start();
  std::string a = MakePhoto("a.jpg", 3000);
  Queue(a);

  mApp->DoStartUpload();
  ASSERT_TRUE(AnswerLogin(kUser, "wrong"));
  // The message has only "Ok"; closing its window is the other answer.
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText("Login failed. Try again.").empty(); }));
  apptest::CloseByWindowManager(apptest::DialogsWithText("Login failed. Try again.").front());
  PumpEvents();
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mLoginFailedDialog, nullptr);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);

  mApp->DoStartUpload();
  ASSERT_TRUE(AnswerDialog("Login failed. Try again.", "Ok"));
  ASSERT_TRUE(Pump([&] { return mApp->mLoginDialog && mApp->mLoginDialog->mWindow; }));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mLoginDialog->mEmailEntry)), kUser);
  ASSERT_TRUE(AnswerLogin(kUser, kPassword));
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog(kComplete, "Ok"));

  std::vector<LogLine> logins = Lines("GetAuthenticationID");
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].Num("ErrCode"), 31);
  EXPECT_EQ(logins[1].Num("ErrCode"), 31);
  EXPECT_EQ(logins[2].Str("Status"), "ok");
  EXPECT_EQ(Lines("ClientID").size(), 1u);  // confirmed once per run
  EXPECT_EQ(StoredPhotos().size(), 1u);
}

// The block's last id has the index 999; the image after it takes the first id of a new
// block, which the state file then keeps with the next index.
TEST_F(UploadMachineTest, TheLastIdOfABlockThenANewBlock) {
  Start();
  KnowPassword();
  Queue(MakePhoto("a.jpg", 1000, 1));
  RunBatch();
  std::string first = Lines("UploadIDBlock").at(0).Str("UploadIDBlock");
  mApp->mUploadIDNext = 999;
  Queue(MakePhoto("b.jpg", 1000, 2));
  Queue(MakePhoto("c.jpg", 1000, 3));
  RunBatch();
  std::vector<LogLine> blocks = Lines("UploadIDBlock");
  ASSERT_EQ(blocks.size(), 2u);
  std::string second = blocks[1].Str("UploadIDBlock");
  std::vector<LogLine> headers = Lines("ImageHeader");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1].Str("Image.UploadID"), first + "999.UPD");
  EXPECT_EQ(headers[2].Str("Image.UploadID"), second + "000.UPD");
  EXPECT_EQ(StoredPhotos().size(), 3u);
  EXPECT_NE(testsupport::ReadFile(mHome + "/.lmupl").find("uploadID=" + second + ";1;1000\n"),
            std::string::npos);
}

// A failure answer ends the batch with the malfunction text naming the request, its status
// and its message; the queue stays as it was and the connection is dropped.
TEST_F(UploadMachineTest, FailingServerIDShowsTheMalfunction) {
  Start({"--fail", "ServerID"});
  KnowPassword();
  Queue(MakePhoto("a.jpg", 3000));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kMalfunction).empty(); }));
  std::string text = apptest::WindowText(apptest::DialogsWithText(kMalfunction).front());
  EXPECT_NE(text.find(std::string(kMalfunction) +
                      "\n\nRequest='GetServerID' Status='err' ErrMsg='Injected failure'"),
            std::string::npos)
      << text;
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
  EXPECT_EQ(mApp->mService->mFD, -1);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mConnectedPixmap));
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(mApp->mDisconnectedPixmap));
  apptest::CloseAllDialogs();

  // The message is cut at 999 characters, whatever the service said.
  uUploadServiceEvent event;
  event.mType = uUploadServiceEvent::UploadPart;
  event.mFailed = 1;
  event.mStatus = uCopyString("err");
  event.mErrMsg = uCopyString(std::string(3000, 'x').c_str());
  mApp->BadUploadService(&event);
  std::vector<GtkWidget*> open = apptest::DialogsWithText("Request='UploadPart' Status='err'");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(apptest::WindowText(open.front()).size(), 999u + strlen("\nOk"));
}

// Cancelling while the second part is on its way drops the connection; the image keeps
// its id, and the next batch asks the service what it holds and goes on from the next
// part, without cancelling that upload or sending the header again.
TEST_F(UploadMachineTest, CancelDuringTheSecondPartResumesTheUpload) {
  Start({"--stall", "2:UploadPart"});
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000, 3);
  Queue(a);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return LoggedPart(1); }));
  mService.Control("release=1");
  ASSERT_TRUE(Pump([&] { return LoggedPart(2); }));
  PumpEvents(50);
  uUploadData* head = Head();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->mPart, 1);
  std::string oldID = head->mUploadID;
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(mApp->mConnectedPixmap));

  mApp->DoCancelUpload();
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);
  EXPECT_EQ(head->mPart, 1);
  EXPECT_STREQ(head->mUploadID, oldID.c_str());
  EXPECT_EQ(head->mCheckID, 1);
  EXPECT_EQ(mApp->mService->mFD, -1);
  EXPECT_EQ(mApp->mService->mHead, nullptr);
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(mApp->mConnectedPixmap));
  mService.Control("reset=1");

  size_t mark = Log().size();
  RunBatch();
  EXPECT_EQ(Names(mark), (Strings{"RetrieveUploadDetails", "RetrieveOutstandingUploads",
                                  "UploadPart", "GetPartnerPath(UploadedPhotos)"}));
  std::vector<LogLine> lines = Log();
  ASSERT_EQ(lines.size(), mark + 4);
  EXPECT_EQ(lines[mark].Str("UploadID"), oldID);
  EXPECT_EQ(lines[mark + 2].Str("Image.UploadID"), oldID);
  EXPECT_EQ(lines[mark + 2].Num("Image.SequenceNum"), 3);  // part 2 was stored
  ASSERT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(Stored(StoredPhotos()[0]), testsupport::ReadFile(a));
}

// With log-out-after-upload on, the next batch asks for the password again, with the
// address filled in, and authenticates again (but does not confirm the client id again).
TEST_F(UploadMachineTest, LogoutAfterUploadAsksForThePasswordAgain) {
  Start();
  mApp->mLogoutAfterUpload = 1;
  Queue(MakePhoto("a.jpg", 2000));
  RunBatch(nullptr, true);
  EXPECT_EQ(mApp->mPassword, nullptr);
  EXPECT_EQ(mApp->mAuthID, nullptr);
  EXPECT_STREQ(mApp->mUser, kUser);

  Queue(MakePhoto("b.jpg", 2000, 1));
  size_t mark = Log().size();
  mApp->DoStartUpload();
  ASSERT_TRUE(Pump([&] { return mApp->mLoginDialog && mApp->mLoginDialog->mWindow; }));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mLoginDialog->mEmailEntry)), kUser);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(mApp->mLoginDialog->mPasswordEntry)), "");
  ASSERT_TRUE(AnswerLogin(kUser, kPassword));
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog(kComplete, "Ok"));
  EXPECT_EQ(Names(mark), (Strings{"GetAuthenticationID", "RetrieveOutstandingUploads",
                                  "ImageHeader", "UploadPart", "GetPartnerPath(UploadedPhotos)"}));
  EXPECT_EQ(StoredPhotos().size(), 2u);
}

// A service that has forgotten the login or the client id (restarted, or the session ran
// out) refuses with a code of its own (the reference service's 11 and 12 here): the batch
// ends with the malfunction message, and the next Start confirms the client id and logs in
// again, without asking the user, instead of sending the dead ids for the rest of the run.
TEST_F(UploadMachineTest, AForgottenLoginOrClientIDIsRenewedByTheNextBatch) {
  Start();
  Queue(MakePhoto("a.jpg", 2000));
  RunBatch(nullptr, true);
  int seed = 1;
  for (const char* fail : {"RetrieveOutstandingUploads:11", "UploadIDBlock:12"}) {
    SCOPED_TRACE(fail);
    delete[] mApp->mUploadIDBase;
    mApp->mUploadIDBase = nullptr;  // so that the id block is asked for in every batch
    ASSERT_NE(mService.Control(std::string("fail=") + fail), "");
    Queue(MakePhoto("p" + std::to_string(seed) + ".jpg", 2000, seed));
    seed++;
    mApp->DoStartUpload();
    AnswerAlbum(nullptr);
    ASSERT_TRUE(AnswerDialog(kMalfunction, "Ok"));
    EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);

    size_t mark = Log().size();
    mApp->DoStartUpload();
    AnswerAlbum(nullptr);
    ASSERT_TRUE(AnswerDialog(kComplete, "Ok"));
    EXPECT_EQ(mApp->mLoginDialog, nullptr);
    std::vector<std::string> names = Names(mark);
    names.resize(2);
    EXPECT_EQ(names, (Strings{"ClientID", "GetAuthenticationID"}));
    EXPECT_EQ(g_list_length(mApp->mUploadList), 0u);
  }
  EXPECT_EQ(StoredPhotos().size(), 3u);
}

// The service closing the connection in the middle of parts: up to five times in a row the
// part is sent again and the batch completes with every byte stored once; the sixth time
// it is a malfunction and the image waits in the queue.
TEST_F(UploadMachineTest, DroppedConnectionsDuringParts) {
  Start({"--close-next", "5:UploadPart"});
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000, 4);
  std::string b = MakePhoto("b.jpg", 33000, 5);
  Queue(a);
  Queue(b);
  RunBatch();
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(Stored(photos[0]), testsupport::ReadFile(a));
  EXPECT_EQ(Stored(photos[1]), testsupport::ReadFile(b));
  EXPECT_EQ(Lines("UploadPart").size(), 5u + 3u + 2u);

  mService.Control("close_next=6:UploadPart");
  Queue(MakePhoto("c.jpg", 1000, 6));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kMalfunction).empty(); }));
  EXPECT_NE(apptest::WindowText(apptest::DialogsWithText(kMalfunction).front())
                .find("Request='UploadPart'"),
            std::string::npos);
  EXPECT_EQ(mApp->mUploading, 0);
  ASSERT_NE(Head(), nullptr);
  EXPECT_EQ(Head()->mPart, 0);
  EXPECT_EQ(StoredPhotos().size(), 2u);
}

// An image that cannot be read any more is cancelled on the service, told about and kept
// in the queue marked as failed; a batch in which nothing reached the service ends with
// a message that says so and asks for no destination page. The next Start Upload tries
// the image again, and Remove from Upload drops a failed image.
TEST_F(UploadMachineTest, ReadErrorOnTheLastImageKeepsItQueuedAsFailed) {
  Start({"--stall", "1:ImageHeader"});
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000);
  std::string bytes = testsupport::ReadFile(a);
  uUploadData* data = Queue(a);
  ASSERT_NE(data, nullptr);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return !Lines("ImageHeader").empty(); }));
  ASSERT_EQ(truncate(a.c_str(), 10), 0);
  mService.Control("release=1");

  std::string message = "Error while reading image '" + a +
                        "' - it stays in the upload tray and the upload goes on without it";
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(message).empty(); }));
  std::string summary =
      "0 of 1 images uploaded; 1 could not be read:\n" + a + " (could not be read)";
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(summary).empty(); }));
  // Neither the album question again nor a page to view.
  EXPECT_EQ(mApp->mAlbumNameDialog, nullptr);
  EXPECT_EQ(apptest::FindButton(apptest::DialogsWithText(summary).front(), "Cancel"), nullptr);
  ASSERT_TRUE(AnswerDialog(summary, "Ok"));
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 10);
  EXPECT_EQ(Lines("GetPartnerPath").size(), 3u);  // sign-up, password, albums: no destination
  std::vector<LogLine> cancels = Lines("CancelUpload");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].Str("Image.UploadID"), Lines("ImageHeader")[0].Str("Image.UploadID"));
  EXPECT_TRUE(Lines("UploadPart").empty());
  EXPECT_TRUE(StoredPhotos().empty());

  ASSERT_EQ(Head(), data);
  EXPECT_EQ(data->mFailed, 1);
  ASSERT_NE(data->mPhoto, nullptr);
  EXPECT_TRUE(data->mPhoto->mFlags & uPhoto::kFailed);
  EXPECT_STREQ(data->mPhoto->mFailure, "could not be read");
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_WIDGET(mApp->mUploadTray)));
  EXPECT_EQ(apptest::StateUploadLines(testsupport::ReadFile(mHome + "/.lmupl")), (Strings{a}));

  // Readable again: the next batch sends it and clears the mark.
  testsupport::WriteFile(a, bytes);
  RunBatch();
  EXPECT_EQ(mApp->mUploadList, nullptr);
  ASSERT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(Stored(StoredPhotos()[0]), bytes);

  // A failed image leaves the queue by Remove from Upload.
  std::string b = MakePhoto("b.jpg", 5000);
  Queue(b);
  mService.Control("stall=1:ImageHeader");
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return Lines("ImageHeader").size() == 3; }));
  ASSERT_EQ(truncate(b.c_str(), 10), 0);
  mService.Control("release=1");
  ASSERT_TRUE(AnswerDialog("0 of 1 images uploaded", "Ok"));
  ASSERT_NE(Head(), nullptr);
  EXPECT_EQ(Head()->mFailed, 1);
  mApp->RemoveUpload(b.c_str());
  EXPECT_EQ(mApp->mUploadList, nullptr);
}

// A TIFF goes as the JPEG it is converted to, under its own name; one that cannot be
// converted is dropped with the converter's message and the batch goes on without it.
TEST_F(UploadMachineTest, ImagesThatAreNotJPEGsAreConvertedOrDropped) {
  Start();
  KnowPassword();
  mApp->mShowTIFFNotice = 0;
  std::string good = Photo("good.tif");
  testsupport::MakeImage(good, "-size 64x48 gradient:red-blue");
  // A TIFF header with a directory of one entry: it passes the check when queued, but
  // holds no picture to convert.
  std::string bad = Photo("bad.tif");
  testsupport::WriteFile(
      bad, std::string("II*\0\x08\0\0\0\x01\0\0\x01\x03\0\x01\0\0\0\x10\0\0\0\0\0\0\0", 26));
  std::string c = MakePhoto("c.jpg", 3000);
  Queue(good);
  uUploadData* failed = Queue(bad);
  Queue(c);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(
      AnswerDialog("2 of 3 images uploaded; 1 could not be read:\n" + bad +
                       " (could not be converted to JPEG)\n\nClick Ok to view upload images",
                   "Cancel"));
  PumpEvents();

  std::vector<LogLine> headers = Lines("ImageHeader");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].Str("Image.Name"), "good.tif");
  EXPECT_EQ(headers[1].Str("Image.Name"), "c.jpg");
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  std::string converted = Stored(photos[0]);
  EXPECT_EQ(photos[0], "test@example.com/_no_album/0001-good.tif.jpg");
  ASSERT_GT(converted.size(), 2u);
  EXPECT_EQ((unsigned char)converted[0], 0xFF);
  EXPECT_EQ((unsigned char)converted[1], 0xD8);
  EXPECT_EQ(headers[0].Num("Image.Raw.Size"), (long)converted.size());
  EXPECT_EQ(Stored(photos[1]), testsupport::ReadFile(c));
  EXPECT_FALSE(apptest::DialogsWithText("Unable to convert image '" + bad).empty());
  // The one that failed waits in the queue, marked, for the next batch.
  ASSERT_EQ(g_list_length(mApp->mUploadList), 1u);
  EXPECT_EQ(Head(), failed);
  EXPECT_EQ(failed->mFailed, 1);
  EXPECT_EQ(mApp->mUploading, 0);
  // No temporary file is left behind.
  EXPECT_EQ(testsupport::Run("ls -A " + testsupport::ShellQuote(mTmp) + " | grep -q lmrlsdsw"), 1);
}

// A server on a thread of its own that reads each request whole and answers it with the
// body `answer` gives for its command ("ClientID", "GetPartnerPath", ...), or resets the
// connection when that body is empty. One connection at a time: a new one replaces the old.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const std::string&)> answer) : mAnswer(answer) {
    mListen = testsupport::ListenOnLoopback(&mPort, 8);
    mThread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    mStop = true;
    mThread.join();
    close(mListen);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }
  int Resets() const { return mResets; }
  // The commands received, in order.
  Strings Commands() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands;
  }

 private:
  void Serve() {
    int fd = -1;
    std::string in;
    while (!mStop) {
      struct pollfd watch[2] = {{mListen, POLLIN, 0}, {fd, POLLIN, 0}};
      if (poll(watch, fd >= 0 ? 2 : 1, 20) <= 0) continue;
      if (watch[0].revents & POLLIN) {
        if (fd >= 0) close(fd);
        fd = accept(mListen, nullptr, nullptr);
        in.clear();
        continue;
      }
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      in.append(buffer, n);
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t body = 0;
      std::string head = in.substr(0, end);
      for (char& c : head) c = (char)tolower((unsigned char)c);
      size_t at = head.find("content-length:");
      if (at != std::string::npos) body = strtoul(head.c_str() + at + 15, nullptr, 10);
      if (in.size() < end + 4 + body) continue;
      // "POST /Command?query HTTP/1.1"
      size_t slash = in.find('/');
      std::string command = in.substr(slash + 1, in.find_first_of("? ", slash) - slash - 1);
      in.erase(0, end + 4 + body);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mCommands.push_back(command);
      }
      std::string answer = mAnswer(command);
      if (answer.empty()) {
        struct linger hard = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
        fd = -1;
        mResets++;
        continue;
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                          "\r\n\r\n" + answer;
      if (write(fd, reply.data(), reply.size()) < 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) close(fd);
  }

  std::function<std::string(const std::string&)> mAnswer;
  int mListen;
  int mPort;
  std::atomic<bool> mStop{false};
  std::atomic<int> mResets{0};
  std::mutex mMutex;
  Strings mCommands;
  std::thread mThread;
};

// A connection reset while the answer is awaited is a failed attempt like a premature end:
// the request is sent again, and after the sixth reset in a row the batch stops with the
// malfunction message instead of waiting for ever.
TEST_F(UploadMachineTest, ResetConnectionsEndInTheMalfunctionMessage) {
  ScriptedServer server([](const std::string&) { return std::string(); });
  StartApp(server.Address());
  Queue(MakePhoto("a.jpg", 1000));
  mApp->DoStartUpload();
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kMalfunction).empty(); }));
  EXPECT_NE(apptest::WindowText(apptest::DialogsWithText(kMalfunction).front())
                .find("Request='GetPartnerPath'"),
            std::string::npos);
  EXPECT_EQ(server.Resets(), 6);
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadState, 0);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
}

// A service that says "ok" without the page's path would give the same answer however often
// it is asked: the batch goes on without the path instead of asking for ever (sign-up and
// forgotten password, then the albums page). An "ok" without the server id is a malfunction.
TEST_F(UploadMachineTest, AnswersWithoutTheirValue) {
  ScriptedServer server([](const std::string& command) -> std::string {
    if (command == "ClientID") return "Status=ok\nClientID=C1\n";
    if (command == "GetAuthenticationID") return "Status=ok\nAuthenticationID=A1\n";
    return "Status=ok\n";
  });
  StartApp(server.Address());
  KnowPassword();
  Queue(MakePhoto("a.jpg", 1000));
  mApp->DoStartUpload();
  ASSERT_TRUE(Pump([&] { return mApp->mAlbumNameDialog != nullptr; }));
  EXPECT_EQ(server.Commands(), (Strings{"GetPartnerPath", "GetPartnerPath", "ClientID",
                                        "GetAuthenticationID", "GetPartnerPath"}));
  EXPECT_EQ(mApp->mSignupPath, nullptr);
  EXPECT_EQ(mApp->mAlbumsPath, nullptr);
  // Logged in: File/Logout is available while the album name is asked.
  EXPECT_TRUE(
      GTK_WIDGET_IS_SENSITIVE(gtk_item_factory_get_widget(mApp->mItemFactory, "/File/Logout")));

  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kMalfunction).empty(); }));
  EXPECT_NE(apptest::WindowText(apptest::DialogsWithText(kMalfunction).front())
                .find("Request='GetServerID' Status='ok' ErrMsg='(null)'"),
            std::string::npos);
  EXPECT_EQ(server.Commands().back(), "ServerID");
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 1u);
}

// Images queued while the completion message is open go as the next batch once it is
// answered, instead of waiting in a batch marked running with nothing sent. An answer given
// after Cancel Upload and a new Start leaves the new batch alone.
TEST_F(UploadMachineTest, ImagesQueuedDuringTheCompletionMessage) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 2000, 1);
  Queue(a);
  mApp->DoStartUpload();
  AnswerAlbum("Trip");
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kComplete).empty(); }));
  std::string b = MakePhoto("b.jpg", 3000, 2);
  Queue(b);
  ASSERT_TRUE(AnswerDialog(kComplete, "Cancel"));
  EXPECT_EQ(AnswerAlbum(nullptr), "Trip");
  ASSERT_TRUE(AnswerDialog(kComplete, "Cancel"));
  PumpEvents();
  EXPECT_EQ(Stored("test@example.com/Trip/0001-a.jpg"), testsupport::ReadFile(a));
  EXPECT_EQ(Stored("test@example.com/Trip/0002-b.jpg"), testsupport::ReadFile(b));
  EXPECT_EQ(mApp->mUploading, 0);
  EXPECT_EQ(mApp->mUploadList, nullptr);

  // Cancel Upload with the message open, a new image and a new batch: the old message is
  // answered while the new batch waits for the answer to its image header.
  std::string c = MakePhoto("c.jpg", 1000, 3);
  Queue(c);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText(kComplete).empty(); }));
  GtkWidget* old = apptest::DialogsWithText(kComplete).front();
  std::string d = MakePhoto("d.jpg", 1000, 4);
  Queue(d);
  mApp->DoCancelUpload();
  mService.Control("stall=1:ImageHeader");
  size_t headers = Lines("ImageHeader").size();
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return Lines("ImageHeader").size() > headers; }));
  ASSERT_TRUE(apptest::ClickButton(old, "Ok"));
  PumpEvents();
  EXPECT_EQ(mApp->mUploadState, 38);
  EXPECT_EQ(mApp->mAlbumNameDialog, nullptr);
  mService.Control("release=1");
  ASSERT_TRUE(AnswerDialog(kComplete, "Cancel"));
  PumpEvents();
  EXPECT_EQ(Stored("test@example.com/Trip/0003-c.jpg"), testsupport::ReadFile(c));
  EXPECT_EQ(Stored("test@example.com/Trip/0004-d.jpg"), testsupport::ReadFile(d));
  EXPECT_EQ(mApp->mUploading, 0);
}

// Killed after the service stored the last part and before its answer came: the next run
// asks about the id the state file remembers, finds every part there and counts the image
// as uploaded without sending anything of it again.
TEST_F(UploadMachineTest, CrashAfterTheLastPartIsStoredLeavesOneCopy) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000, 7);
  Queue(a);
  Queue(MakePhoto("b.jpg", 1000, 8));  // so that the queue is written to the state file
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  SendPartsUntil(3);
  std::string id = Lines("ImageHeader").at(0).Str("Image.UploadID");
  std::string state = testsupport::ReadFile(mHome + "/.lmupl");
  EXPECT_NE(state.find(";uploadID=" + id + ";parts=2;size=70000;sum="), std::string::npos) << state;

  CrashAndRestart();
  size_t mark = Log().size();
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog("Upload complete. 2 images uploaded.", "Cancel"));
  Strings expected = SetUpSteps();
  for (const char* n : {"RetrieveUploadDetails", "RetrieveOutstandingUploads", "ServerID",
                        "ImageHeader", "UploadPart", "GetPartnerPath(UploadedPhotos)"})
    expected.push_back(n);
  EXPECT_EQ(Names(mark), expected);
  EXPECT_EQ(Log().at(mark + 5).Str("UploadID"), id);
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(Stored(photos[0]), testsupport::ReadFile(a));
  EXPECT_EQ(mApp->mUploadList, nullptr);
}

// Killed with part 3 of 6 stored and unanswered: the next run goes on with part 4 under the
// same id; the service's file is the original, byte for byte.
TEST_F(UploadMachineTest, RestartResumesFromTheNextPart) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 180000, 9);  // 6 parts
  Queue(a);
  Queue(MakePhoto("b.jpg", 1000, 10));
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  SendPartsUntil(3);

  CrashAndRestart();
  size_t mark = Log().size();
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog("Upload complete. 2 images uploaded.", "Cancel"));
  EXPECT_TRUE(Lines("CancelUpload").empty());
  EXPECT_EQ(Lines("ImageHeader", mark).size(), 1u);  // b's only
  EXPECT_EQ(PartsSent(mark), (std::vector<long>{4, 5, 6, 1}));
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(Stored(photos[0]), testsupport::ReadFile(a));
}

// Killed mid-batch in album "Trip": the next run proposes "Trip", not today's date, so that
// keeping the proposal puts the resumed photo and the rest of the batch in one album.
TEST_F(UploadMachineTest, RestartProposesTheAlbumOfTheRestoredPhotos) {
  Start();
  KnowPassword();
  Queue(MakePhoto("a.jpg", 180000, 11));
  Queue(MakePhoto("b.jpg", 1000, 12));
  mApp->DoStartUpload();
  AnswerAlbum("Trip");
  SendPartsUntil(3);

  CrashAndRestart();
  mApp->DoStartUpload();
  EXPECT_EQ(AnswerAlbum(nullptr), "Trip");
  ASSERT_TRUE(AnswerDialog("Upload complete. 2 images uploaded.", "Cancel"));
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  for (const std::string& p : photos) EXPECT_NE(p.find("/Trip/"), std::string::npos) << p;
}

// A queued photo made unreadable while the program was not running comes back marked as
// failed instead of leaving the queue unseen; the batch says it could not be read.
TEST_F(UploadMachineTest, APhotoUnreadableAtRestartStaysQueuedAsFailed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 3000, 13);
  std::string b = MakePhoto("b.jpg", 3000, 14);
  Queue(a);
  Queue(b);
  ASSERT_EQ(chmod(b.c_str(), 0), 0);

  CrashAndRestart();
  ASSERT_EQ(g_list_length(mApp->mUploadList), 2u);
  uUploadData* locked = mApp->FindUpload(b.c_str());
  ASSERT_NE(locked, nullptr);
  ASSERT_NE(locked->mPhoto, nullptr);
  EXPECT_TRUE(locked->mPhoto->mFlags & uPhoto::kFailed);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  std::string summary =
      "1 of 2 images uploaded; 1 could not be read:\n" + b + " (could not be read)";
  ASSERT_TRUE(AnswerDialog(summary, "Cancel"));
  EXPECT_EQ(StoredPhotos().size(), 1u);
  ASSERT_EQ(Head(), locked);
  EXPECT_EQ(locked->mFailed, 1);
  chmod(b.c_str(), 0600);
}

// The connection dropped for good at part 3 of 6 (the malfunction message): the next batch
// resumes with part 3. When the service then refuses to go on, the old upload is cancelled
// and the image is sent whole under a new id, stored once.
TEST_F(UploadMachineTest, ResumeAfterADroppedConnectionAndARefusedResume) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 180000, 11);
  std::string b = MakePhoto("b.jpg", 100000, 12);  // 4 parts
  for (const std::string& photo : {a, b}) {
    SCOPED_TRACE(photo);
    Queue(photo);
    size_t start = Log().size();
    mService.Control("stall=2:UploadPart");
    mApp->DoStartUpload();
    AnswerAlbum(nullptr);
    ASSERT_TRUE(Pump([&] { return PartsSent(start).size() == 1; }));
    mService.Control("release=1");
    ASSERT_TRUE(Pump([&] { return PartsSent(start).size() == 2; }));
    mService.Control("close_next=6:UploadPart");
    mService.Control("release=1");
    ASSERT_TRUE(AnswerDialog(kMalfunction, "Ok"));
    ASSERT_NE(Head(), nullptr);
    EXPECT_EQ(Head()->mPart, 2);
    EXPECT_EQ(Head()->mCheckID, 1);
    mService.Control("reset=1");

    size_t mark = Log().size();
    if (photo == b) mService.Control("fail=UploadPart:21:1");
    RunBatch();
    if (photo == a) {
      EXPECT_EQ(PartsSent(mark), (std::vector<long>{3, 4, 5, 6}));
      EXPECT_TRUE(Lines("CancelUpload", mark).empty());
    } else {
      EXPECT_EQ(PartsSent(mark), (std::vector<long>{3, 1, 2, 3, 4}));
      std::vector<LogLine> cancels = Lines("CancelUpload", mark);
      ASSERT_EQ(cancels.size(), 1u);
      std::vector<LogLine> headers = Lines("ImageHeader");
      EXPECT_EQ(cancels[0].Str("Image.UploadID"),
                headers.at(headers.size() - 2).Str("Image.UploadID"));
      EXPECT_NE(headers.back().Str("Image.UploadID"), cancels[0].Str("Image.UploadID"));
    }
    EXPECT_EQ(mApp->mUploadList, nullptr);
  }
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(Stored(photos[0]), testsupport::ReadFile(a));
  EXPECT_EQ(Stored(photos[1]), testsupport::ReadFile(b));
}

// Cancel Upload while the answer to the last part is on its way: the service has the whole
// image, and the next batch finds that out instead of sending it again.
TEST_F(UploadMachineTest, CancelDuringTheLastPartLeavesOneCopy) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000, 13);
  Queue(a);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  SendPartsUntil(3);
  mApp->DoCancelUpload();
  mService.Control("reset=1");
  ASSERT_EQ(g_list_length(mApp->mUploadList), 1u);

  size_t mark = Log().size();
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog("Upload complete. 1 images uploaded.", "Cancel"));
  EXPECT_EQ(Names(mark), (Strings{"RetrieveUploadDetails", "RetrieveOutstandingUploads",
                                  "GetPartnerPath(UploadedPhotos)"}));
  ASSERT_EQ(StoredPhotos().size(), 1u);
  EXPECT_EQ(mApp->mUploadList, nullptr);
  EXPECT_EQ(mApp->mUploading, 0);
}

// An unfinished upload that another installation on the same account is sending is not
// cancelled; the batch goes on with its own.
TEST_F(UploadMachineTest, AnotherInstallationsUploadIsLeftAlone) {
  Start({"--stale", "1"});  // listed with the client id STALECLIENT
  KnowPassword();
  Queue(MakePhoto("a.jpg", 3000));
  RunBatch();
  EXPECT_TRUE(Lines("CancelUpload").empty());
  EXPECT_NE(mService.Control("").find("Outstanding=1"), std::string::npos);
  EXPECT_EQ(StoredPhotos().size(), 1u);
}

// The photos are stored but the destination page cannot be had (an error answer, or the
// connection failing for good): the batch is complete, without a page to offer and without
// the malfunction message.
TEST_F(UploadMachineTest, AFailedDestinationPageStillCompletes) {
  Start();
  KnowPassword();
  Queue(MakePhoto("a.jpg", 2000, 1));
  RunBatch();
  int seed = 2;
  for (const char* fault : {"fail=GetPartnerPath", "close_next=6:GetPartnerPath"}) {
    SCOPED_TRACE(fault);
    Queue(MakePhoto("p" + std::to_string(seed) + ".jpg", 2000, seed));
    seed++;
    mService.Control(fault);
    mApp->DoStartUpload();
    AnswerAlbum(nullptr);
    ASSERT_TRUE(Pump([&] { return !apptest::DialogsWithText("Upload complete.").empty(); }));
    GtkWidget* done = apptest::DialogsWithText("Upload complete.").front();
    EXPECT_EQ(apptest::WindowText(done), "Upload complete. 1 images uploaded.\nOk");
    EXPECT_TRUE(apptest::DialogsWithText(kMalfunction).empty());
    ASSERT_TRUE(apptest::ClickButton(done, "Ok"));
    PumpEvents();
    EXPECT_EQ(mApp->mUploading, 0);
    EXPECT_EQ(mApp->mUploadList, nullptr);
    mService.Control("reset=1");
  }
  EXPECT_EQ(StoredPhotos().size(), 3u);
}

// Files that are not decodable JPEGs or TIFFs are refused when queued, with a message that
// names the file and the reason; the good ones are queued.
TEST_F(UploadMachineTest, ContentIsCheckedWhenQueued) {
  Start();
  std::string jpeg = MakePhoto("good.jpg", 3000);
  std::string whole = testsupport::ReadFile(jpeg);
  std::string plain = Photo("plain.jpg");
  testsupport::MakeImage(plain, "-size 32x24 gradient:red-blue");
  std::string plainBytes = testsupport::ReadFile(plain);
  std::string tiff = Photo("good.tif");
  testsupport::MakeImage(tiff, "-size 16x16 xc:blue");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // null: queued
  } cases[] = {
      {"text.jpg", "Just some words, not a picture.\n", "it is not a JPEG image"},
      {"empty.jpg", "", "the file is empty"},
      {"head.jpg", whole.substr(0, 100), "the JPEG data is cut short"},
      {"cut.jpg", plainBytes.substr(0, plainBytes.size() - 40), "the JPEG data is cut short"},
      {"text.tif", std::string(5000, 'z'), "it is not a TIFF image"},
      {"cut.tif", testsupport::ReadFile(tiff).substr(0, 9), "the TIFF data is cut short"},
      {"padded.jpg", whole, nullptr},
      {"plain2.jpg", plainBytes, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Photo(c.name);
    testsupport::WriteFile(path, c.bytes);
    uUploadData* data = mApp->AddUpload(path.c_str(), 0);
    if (!c.reason) {
      EXPECT_NE(data, nullptr);
      continue;
    }
    EXPECT_EQ(data, nullptr);
    std::string message = "'" + path + "' cannot be uploaded: " + c.reason + ".";
    EXPECT_EQ(apptest::DialogsWithText(message).size(), 1u);
  }
  EXPECT_NE(mApp->AddUpload(tiff.c_str(), 0), nullptr);
  EXPECT_EQ(g_list_length(mApp->mUploadList), 3u);

  // Gone or not a file any more since the folder was listed: refused with the reason too.
  std::string gone = Photo("gone.jpg");
  ASSERT_EQ(symlink("nowhere.jpg", gone.c_str()), 0);
  std::string folder = Photo("folder.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string locked = Photo("locked.jpg");
  testsupport::WriteFile(locked, whole);
  chmod(locked.c_str(), 0);
  for (const std::string& path : {gone, folder, locked}) {
    SCOPED_TRACE(path);
    if (path == locked && geteuid() == 0) continue;  // root reads it anyway
    EXPECT_EQ(mApp->AddUpload(path.c_str(), 0), nullptr);
    std::string reason = path == gone     ? "the file cannot be read (No such file or directory)"
                         : path == folder ? "it is not a regular file"
                                          : "the file cannot be read (Permission denied)";
    std::string message = "'" + path + "' cannot be uploaded: " + reason + ".";
    EXPECT_EQ(apptest::DialogsWithText(message).size(), 1u);
  }
  EXPECT_EQ(g_list_length(mApp->mUploadList), 3u);
}

// While parts go out the status line also shows the transfer rate and the time the rest of
// the batch takes, once the transfer has run for 2 s, and changes those at most twice a
// second.
TEST_F(UploadMachineTest, StatusLineShowsRateAndTimeLeft) {
  Start({"--stall", "100:UploadPart", "--stall-seconds", "0.4"});
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 10 * 32768, 14);
  Queue(a);
  struct Shown {
    gint64 at;
    std::string text;
  };
  std::vector<Shown> shown;
  gint64 start = 0;
  auto record = [](GObject* label, GParamSpec*, gpointer data) {
    static_cast<std::vector<Shown>*>(data)->push_back(
        {g_get_monotonic_time(), gtk_label_get_text(GTK_LABEL(label))});
  };
  gulong handler =
      g_signal_connect(mApp->mStatusLabel, "notify::label", G_CALLBACK(+record), &shown);
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(AnswerDialog(kComplete, "Cancel"));
  g_signal_handler_disconnect(mApp->mStatusLabel, handler);

  std::string prefix = a + ": image 1/1; ";
  std::string lastRate;
  gint64 lastChange = 0;
  int withRate = 0;
  for (const Shown& s : shown) {
    if (s.text.compare(0, prefix.size(), prefix) != 0) continue;
    if (!start) start = s.at;
    size_t semi = s.text.find("; ", prefix.size());
    std::string rate = semi == std::string::npos ? "" : s.text.substr(semi);
    if (s.at - start < 1900000) {
      EXPECT_EQ(rate, "") << s.text;
      continue;
    }
    if (rate.empty()) continue;
    withRate++;
    EXPECT_NE(rate.find(" KB/s, 0:0"), std::string::npos) << s.text;
    EXPECT_EQ(rate.compare(rate.size() - 5, 5, " left"), 0) << s.text;
    if (rate != lastRate) {
      if (lastChange) {
        EXPECT_GE(s.at - lastChange, 450000) << s.text;
      }
      lastChange = s.at;
      lastRate = rate;
    }
  }
  EXPECT_GE(withRate, 2);
}

// The restore question answered while another batch runs: the restored image that the
// service holds in part is checked when its turn comes and goes on from the next part.
TEST_F(UploadMachineTest, ImagesRestoredIntoARunningBatchAreCheckedFirst) {
  Start();
  KnowPassword();
  std::string a = MakePhoto("a.jpg", 70000, 15);
  std::string b = MakePhoto("b.jpg", 70000, 16);
  Queue(a);
  Queue(b);
  mService.Control("stall=100:UploadPart");
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  // a whole; b's part 2 stored, its answer held.
  for (size_t sent = 1; sent < 5; sent++) {
    ASSERT_TRUE(Pump([&] { return PartsSent(0).size() == sent; })) << sent;
    mService.Control("release=1");
  }
  ASSERT_TRUE(Pump([&] { return PartsSent(0).size() == 5; }));
  PumpEvents(50);
  CrashAndRestart(false);

  std::string c = MakePhoto("c.jpg", 1000, 17);
  Queue(c);
  mService.Control("stall=1:UploadPart");
  size_t mark = Log().size();
  mApp->DoStartUpload();
  AnswerAlbum(nullptr);
  ASSERT_TRUE(Pump([&] { return PartsSent(mark).size() == 1; }));
  ASSERT_TRUE(AnswerDialog("Restore these items to the upload tray?", "Ok"));
  mService.Control("release=1");
  ASSERT_TRUE(AnswerDialog("Upload complete. 2 images uploaded.", "Cancel"));
  EXPECT_EQ(PartsSent(mark), (std::vector<long>{1, 3}));
  EXPECT_EQ(Lines("RetrieveUploadDetails", mark).size(), 1u);
  EXPECT_TRUE(Lines("CancelUpload").empty());
  Strings photos = StoredPhotos();
  ASSERT_EQ(photos.size(), 3u);
  EXPECT_TRUE(Stored(photos[0]) == testsupport::ReadFile(a));
  // c is sent first this run; b follows it.
  EXPECT_TRUE(Stored(photos[1]) == testsupport::ReadFile(c));
  EXPECT_TRUE(Stored(photos[2]) == testsupport::ReadFile(b));
}

}  // namespace
