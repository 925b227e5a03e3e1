#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/uUploaderApp.h"
#include "art/uArt.h"
#include "dialogs/uAlbumNameDialog.h"
#include "dialogs/uDialog.h"
#include "dialogs/uLoginDialog.h"
#include "dialogs/uPrefsDialog.h"
#include "image/uImage.h"
#include "protocol/uAdler32Checksum.h"
#include "protocol/uImageHeaderRequest.h"
#include "protocol/uUploadService.h"
#include "protocol/uUploadServiceEvent.h"
#include "tray/uPhotoTray.h"
#include "upload/uUploadData.h"
#include "util/uPhotoProperties.h"
#include "util/uStringUtil.h"

// The upload state machine. Each call of ContinueUpload does the steps that need no
// answer, sends at most one request and returns to the main loop; the answer comes back
// through ServiceEvent, which records it and runs the machine again. States 33 to 39 work
// on the head of the queue.

namespace {

const char kPartnerID[] = "LMRL";
const char kPartnerSubID[] = "ABO8";
const char kResolution[] = "Raw";
// Ids of one block: base + "000".."999" + ".UPD".
const int kUploadIDBlockSize = 1000;
// A service that refuses every header with a fresh id would otherwise be asked for new
// blocks for ever.
const int kMaxRejectedHeaders = 5;

void ReplaceString(char** field, const char* value) {
  delete[] * field;
  *field = uCopyString(value);
}

void FreeString(char** field) {
  delete[] * field;
  *field = nullptr;
}

// Whether the image's bytes are still those its accepted header announced, so that the
// parts the service holds and the ones still to come make one file.
bool StillAsAnnounced(uUploadData* image) {
  if (image->mFD < 0 || image->mSize != image->mAnnouncedSize) return false;
  uAdler32Checksum sum;
  char* buffer = new char[uUploadData::kUploadPartSize];
  bool ok = true;
  for (int at = 0; ok && at < image->mSize;) {
    int want = image->mSize - at;
    if (want > uUploadData::kUploadPartSize) want = uUploadData::kUploadPartSize;
    int got = 0;
    while (got < want) {
      ssize_t n = pread(image->mFD, buffer + got, want - got, (off_t)at + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += (int)n;
    }
    ok = got == want;
    if (ok) sum.Update(buffer, want);
    at += want;
  }
  delete[] buffer;
  return ok && sum.GetChecksum() == image->mAnnouncedSum;
}

// A part count as the service writes it: decimal digits only; -1 otherwise.
long PartCount(const char* text) {
  if (!text || !*text || strlen(text) > 9) return -1;
  for (const char* p = text; *p; p++)
    if (*p < '0' || *p > '9') return -1;
  return strtol(text, nullptr, 10);
}

// The batch goes on without the image, which stays queued and marked: the message says
// so rather than that the upload is cancelled.
void ShowReadError(GtkWidget* parent, const char* path) {
  char text[1000];
  snprintf(text, sizeof text,
           "Error while reading image '%s' - it stays in the upload tray and the upload goes "
           "on without it",
           path ? path : "");
  uDialog* dialog = uDialog::NewDialog(gApplicationIcon, text);
  dialog->SetIconMask(gApplicationIconMask);
  dialog->Show(parent ? GTK_WINDOW(parent) : nullptr, 1);
  dialog->SetSelfDelete(1);
}

}  // namespace

void uUploaderApp::DoStartUpload() {
  if (AskAboutLowResolution()) return;
  mUploading = 1;
  mBytesSent = 0;
  mRejectedHeaders = 0;
  mBatchUploaded = 0;
  mPhotosPageFailed = 0;
  mTransferStart = 0;
  mRateShownAt = 0;
  mRateText[0] = 0;
  // The images that failed in the last batch are tried again.
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    if (!data->mFailed) continue;
    data->SetFailed(nullptr);
    data->mConversionFailed = 0;
    if (data->mFD < 0 && data->ReopenPath()) mBytesTotal += data->mSize;
  }
  // A part that takes long still lets the rate and the time left move.
  if (!mRateTimer) mRateTimer = g_timeout_add(500, RateTimerCB, this);
  ContinueUpload();
  AdjustMenuSensitivities();
}

gboolean uUploaderApp::RateTimerCB(gpointer app) {
  uUploaderApp* self = static_cast<uUploaderApp*>(app);
  if (!self->mUploading) {
    self->mRateTimer = 0;
    return FALSE;
  }
  // Only while a part is on its way: other states show their step in the line.
  if (self->mUploadState == 38 && self->mTransferStart) self->UpdateStatusArea();
  return TRUE;
}

void uUploaderApp::CreateUploadService() {
  if (mService) return;
  // The service splits "host:port" itself, so a test server's address goes in whole; the
  // ServerID the service assigns later is compared in the same form.
  mService = uUploadService::NewUploadService(mServer, 0);
  mService->mSelectCallback = SelectUpdateCB;
  mService->mSelectData = this;
  mService->mEventCallback = ServiceEventCB;
  mService->mEventData = this;
  mService->mTimerCallback = TimerUpdateCB;
  mService->mTimerData = this;
  mService->mRequestTimeoutMs = mRequestTimeout * 1000;
  // A server id without a scheme keeps the one of -s (an encrypted service stays so).
  if (mServerID) mService->ChangeToServer(mServerID);
  mService->SetPartnerID(kPartnerID);
  mService->SetPartnerSubID(kPartnerSubID);
  if (mLogFile) {
    mService->mDebug = 1;
    mService->mLogFile = mLogFile;
  }
}

bool uUploaderApp::RequestIssued(int result, uUploadServiceEvent::EventType type) {
  mLastRequest = type;
  if (result >= 0) return true;
  uUploadServiceEvent failure;
  failure.mType = uUploadServiceEvent::ServerMalfunction;
  failure.mFailedType = type;
  BadUploadService(&failure);
  return false;
}

void uUploaderApp::ContinueUpload() {
  for (;;) {
    if (!mUploading) return;
    CreateUploadService();
    if (mLogFile) {
      fprintf(mLogFile, "uUploaderApp::ContinueUpload: state = %d\n", mUploadState);
      fflush(mLogFile);
    }
    uUploadData* current = CurrentUpload();
    if (!current && mUploadState >= 31 && mUploadState <= 39) {
      // The images of the batch are gone (an aborted last image): nothing left to send.
      FinishUpload();
      continue;
    }

    switch (mUploadState) {
      case 0:
        mUploadState = 1;
        continue;

      case 1:
        if (mSignupPath) {
          mUploadState = 2;
          continue;
        }
        if (!RequestIssued(mService->GetPartnerPath("SignUp", nullptr, nullptr),
                           uUploadServiceEvent::GetPartnerPath))
          return;
        SetProgressBar(0.1f);
        SetStatusText("get signup path");
        return;

      case 2:
        if (mForgotPasswordPath) {
          mUploadState = 10;
          continue;
        }
        if (!RequestIssued(mService->GetPartnerPath("ForgotPassword", nullptr, nullptr),
                           uUploadServiceEvent::GetPartnerPath))
          return;
        SetProgressBar(0.2f);
        SetStatusText("get forgot password path");
        return;

      case 10:
        mUploadState = 11;
        continue;

      case 11:
        if (mUser && mPassword) {
          mUploadState = 13;
          continue;
        }
        SetProgressBar(0.3f);
        ShowLoginPrompt();
        SetStatusText("waiting for login");
        mUploadState = 12;
        return;

      case 12:
        // Also without a complete login: the answer to the prompt runs the machine again.
        if (mLoginFailedDialog || !mUser || !mPassword) return;
        mUploadState = 13;
        continue;

      case 13:
        if (mConfirmedClientID) {
          mUploadState = 14;
          continue;
        }
        if (!RequestIssued(mService->GetClientID(mClientID), uUploadServiceEvent::GetClientID))
          return;
        SetProgressBar(0.4f);
        SetStatusText(mClientID ? "verifying client id" : "get client id");
        return;

      case 14:
        if (mAuthID) {
          mUploadState = 15;
          continue;
        }
        if (!RequestIssued(mService->GetAuthenticationID(mUser, mPassword),
                           uUploadServiceEvent::GetAuthenticationID))
          return;
        SetProgressBar(0.5f);
        SetStatusText("verify login");
        return;

      case 15:
        if (mAlbumsPath) {
          mUploadState = 16;
          continue;
        }
        if (!RequestIssued(mService->GetPartnerPath("UploadedPhotos", mAuthID, nullptr),
                           uUploadServiceEvent::GetPartnerPath))
          return;
        SetProgressBar(0.6f);
        SetStatusText("get albums path");
        return;

      case 16:
        ShowAlbumNamePrompt();
        SetStatusText("get album name");
        SetProgressBar(0.7f);
        return;

      case 20: {
        // Images that remember an upload id from an earlier run or a cancelled batch: the
        // service says how much of each it holds before the stale uploads are cancelled.
        uUploadData* check = NextIDToCheck();
        if (check) {
          if (!RequestIssued(mService->GetUploadDetails(mAuthID, check->mUploadID),
                             uUploadServiceEvent::GetUploadDetails))
            return;
          SetStatusText("check earlier uploads");
          return;
        }
        mUploadState = 21;
        continue;
      }

      case 21:
        mUploadState = 22;
        if (!RequestIssued(mService->GetOutstandingUploads(mAuthID),
                           uUploadServiceEvent::GetOutstandingUploads))
          return;
        SetProgressBar(0.8f);
        SetStatusText("check pending uploads");
        return;

      case 22:
        if (mCancelsPending > 0) {
          char text[100];
          snprintf(text, sizeof text, "cancel upload %d", mCancelsPending);
          SetStatusText(text);
          return;
        }
        SetProgressBar(0);
        mUploadState = 30;
        continue;

      case 30:
        if (!current) {
          // Nothing left to send (the last image failed or was removed): the batch ends.
          FinishUpload();
          continue;
        }
        if (current->mCheckID && current->mUploadID) {
          // Restored into a running batch with an id of its own: checked like the others.
          mUploadState = 20;
          continue;
        }
        current->mCheckID = 0;
        mUploadState = 31;
        continue;

      case 31:
        if (mServerID) {
          mUploadState = 33;
          if (!RequestIssued(mService->ChangeToServer(mServerID), uUploadServiceEvent::GetServerID))
            return;
          continue;
        }
        if (!RequestIssued(mService->GetServerID(), uUploadServiceEvent::GetServerID)) return;
        SetStatusText("get server id");
        return;

      case 32:
        mUploadState = 33;
        continue;

      case 33: {
        if (current->mUploadID) {
          mUploadState = 36;
          continue;
        }
        // A block is used up at its limit; a state file with numbers out of range counts
        // as used up too, so that every id keeps its three-digit form.
        bool usedUp = mUploadIDNext < 0 || mUploadIDNext >= mUploadIDLimit ||
                      mUploadIDLimit > kUploadIDBlockSize;
        if (mUploadIDBase && usedUp) FreeString(&mUploadIDBase);
        if (!mUploadIDBase) {
          mUploadState = 32;
          if (!RequestIssued(mService->GetUploadIDBlock(mAuthID, mClientID),
                             uUploadServiceEvent::GetUploadIDBlock))
            return;
          SetStatusText("get upload id block");
          return;
        }
        size_t size = strlen(mUploadIDBase) + 16;
        char* id = new char[size];
        snprintf(id, size, "%s%03d.UPD", mUploadIDBase, mUploadIDNext);
        delete[] current->mUploadID;
        current->mUploadID = id;
        mUploadIDNext += 1;
        mUploadState = 36;
        continue;
      }

      case 34:
        return;

      case 35:
        if (current->mConversionFailed) {
          // The user has been told; the image cannot be sent in this batch.
          AbortUpload(current, "could not be converted to JPEG");
          continue;
        }
        mUploadState = 37;
        continue;

      case 36:
        if (uImage::ImageType(current->mImagePath) != uImage::kTypeJPG && !current->mTempPath) {
          if (StartConversion(current)) return;
          continue;  // state 35: the conversion could not start
        }
        mUploadState = 37;
        continue;

      case 37: {
        if (current->mHeaderSent) {
          mUploadState = 38;
          continue;
        }
        // The parts must add up to the size the header announces: a file changed since it
        // was queued is measured again.
        if (current->mFD >= 0) {
          int before = current->mSize;
          current->Reopen(current->mFD);
          mBytesTotal += current->mSize - before;
        }
        // The service reads the whole file for its size and checksum; when it cannot, it
        // queues nothing, and that is a read error of the image, not of the service.
        uProtocolRequest* tail = mService->mTail;
        int result =
            mService->ImageHeader(mAuthID, mClientID, current->mUploadID, current->mFD,
                                  current->mImagePath, uTail(current->mImagePath),
                                  uUploadData::kUploadPartSize, kResolution, current->mProperties);
        if (result < 0 && mService->mTail == tail) {
          mLastRequest = uUploadServiceEvent::ImageHeader;
          ShowReadError(mMainWindow, current->mImagePath);
          // No header went out for this id, so there is nothing to cancel on the service.
          AbortUpload(current, "could not be read");
          continue;
        }
        // What the header announces is what a later run compares the file with before it
        // resumes the upload.
        if (mService->mTail && mService->mTail != tail &&
            mService->mTail->GetType() == uUploadServiceEvent::ImageHeader) {
          uImageHeaderRequest* header = static_cast<uImageHeaderRequest*>(mService->mTail);
          current->mAnnouncedSize = header->mSize;
          current->mAnnouncedSum = (unsigned)header->mChecksum;
        }
        mUploadState = 38;
        if (!RequestIssued(result, uUploadServiceEvent::ImageHeader)) return;
        if (!mTransferStart) {
          mTransferStart = g_get_monotonic_time();
          mTransferStartBytes = mBytesSent;
        }
        UpdateProgressBar();
        UpdateStatusArea();
        return;
      }

      case 38: {
        // At most the bytes the image was measured to have left, so that a file that grew
        // cannot make the transfer run on; one that shrank is a read error.
        int want = current->mSize - current->mOffset;
        if (want > uUploadData::kUploadPartSize) want = uUploadData::kUploadPartSize;
        if (want < 0) want = 0;
        char* buffer = new char[uUploadData::kUploadPartSize];
        int got = 0;
        bool failed = current->mFD < 0;
        while (!failed && got < want) {
          ssize_t n = pread(current->mFD, buffer + got, want - got, (off_t)current->mOffset + got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            failed = true;
            break;
          }
          got += (int)n;
        }
        if (failed) {
          delete[] buffer;
          ShowReadError(mMainWindow, current->mImagePath);
          // The machine goes on when the service answers the cancel.
          AbortUpload(current, "could not be read");
          continue;
        }
        current->mLastPartLength = got;
        int result = mService->UploadPart(mAuthID, current->mUploadID, kResolution,
                                          current->mPart + 1, buffer, got);
        delete[] buffer;
        if (!RequestIssued(result, uUploadServiceEvent::UploadPart)) return;
        if (!mTransferStart) {
          mTransferStart = g_get_monotonic_time();
          mTransferStartBytes = mBytesSent;
        }
        mBytesSent += got;
        UpdateProgressBar();
        UpdateStatusArea();
        return;
      }

      case 39:
        FinishOneUpload(current);
        continue;

      case 40:
        // The upload of an image that failed is being cancelled on the service.
        if (mCancelsPending > 0) return;
        mUploadState = 30;
        continue;

      case 50:
        FreeString(&mPhotosPath);
        mLastRequest = uUploadServiceEvent::GetPartnerPath;
        if (mService->GetPartnerPath("UploadedPhotos", mAuthID, mAlbumName) < 0) {
          // The photos are there whatever became of the page: complete, without it.
          mPhotosPageFailed = 1;
          mUploadState = 52;
          continue;
        }
        mUploadState = 51;
        SetStatusText("get upload destination");
        return;

      case 51:
        mUploadState = 52;
        continue;

      case 52:
        mUploadState = 10;
        ShowUploadCompleteDialog();
        return;

      default:
        // Never reached by the machine itself; an unknown number starts the batch over.
        mUploadState = 10;
        continue;
    }
  }
}

void uUploaderApp::ServiceEventCB(uUploadService* service, uUploadServiceEvent* event, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->ServiceEvent(service, event);
}

void uUploaderApp::ServiceEvent(uUploadService*, uUploadServiceEvent* event) {
  if (!event) return;
  if (mLogFile) {
    fprintf(mLogFile, "uUploaderApp::ServiceEvent: type=%s status='%s'(%d) errorCode='%s'(%d)\n",
            uUploadServiceEvent::TypeToString(event->mType),
            event->mStatus ? event->mStatus : "(null)", event->mFailed,
            event->mErrMsg ? event->mErrMsg : "(null)", event->mErrCode);
    fflush(mLogFile);
  }

  uUploadData* head = CurrentUpload();
  bool ok = event->mFailed == 0;

  // The photos of the batch are stored: a destination page that cannot be had only means
  // that the completion message offers none.
  bool destination = mUploadState == 51 && mUploading;
  if (destination &&
      (event->mType == uUploadServiceEvent::GetPartnerPath ||
       (event->mType == uUploadServiceEvent::ServerMalfunction &&
        event->mFailedType == uUploadServiceEvent::GetPartnerPath) ||
       (!event->mStatus && mLastRequest == uUploadServiceEvent::GetPartnerPath)) &&
      (!ok || !event->mStatus)) {
    mPhotosPageFailed = 1;
    // The engine has given the request up; nothing of it may linger for the next batch.
    if (event->mType == uUploadServiceEvent::ServerMalfunction && mService) mService->Disconnect();
    ContinueUpload();
    return;
  }

  if (!event->mStatus && event->mType != uUploadServiceEvent::ServerMalfunction) {
    // An answer without any status is no answer: asking again would get the same, so the
    // request that got it counts as failed.
    uUploadServiceEvent failure;
    failure.mType = uUploadServiceEvent::ServerMalfunction;
    failure.mFailedType = mLastRequest;
    BadUploadService(&failure);
    ContinueUpload();
    return;
  }

  switch (event->mType) {
    case uUploadServiceEvent::GetClientID:
      // An "ok" without the id would have the machine ask for ever.
      if (ok && event->mResult) {
        ReplaceString(&mClientID, event->mResult);
        ReplaceString(&mConfirmedClientID, event->mResult);
        SaveAppState();
      } else {
        BadUploadService(event);
      }
      break;

    case uUploadServiceEvent::GetAuthenticationID:
      if (ok && event->mResult) {
        ReplaceString(&mAuthID, event->mResult);
        AdjustMenuSensitivities();  // File/Logout
      } else if (!ok && event->mErrCode == 31) {
        if (!mLoginFailedDialog) {
          mLoginFailedDialog = uDialog::NewDialog(gApplicationIcon, "Login failed. Try again.\n");
          mLoginFailedDialog->SetIconMask(gApplicationIconMask);
          mLoginFailedDialog->SetCallback(DoLoginFailedCB, this);
          mLoginFailedDialog->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
          mLoginFailedDialog->SetSelfDelete(1);
        } else {
          mLoginFailedDialog->Raise();
        }
        mUploadState = 12;
      } else {
        BadUploadService(event);
      }
      break;

    case uUploadServiceEvent::GetCurrentVersion:
      break;

    case uUploadServiceEvent::GetUploadDetails:
      UploadDetails(event);
      break;

    case uUploadServiceEvent::GetOutstandingUploads:
      if (!ok)
        BadUploadService(event);
      else
        ValidateOutstandingUploads(event->mUploads ? event->mNumUploads : 0, event->mUploads);
      break;

    case uUploadServiceEvent::GetPartnerPath:
      if (!ok) {
        BadUploadService(event);
      } else if (!event->mResult) {
        // Asking again would only get the same answer, for ever: the batch goes on without
        // the page (its command then has no address of its own to open).
        if (mUploadState == 1)
          mUploadState = 2;
        else if (mUploadState == 2)
          mUploadState = 10;
        else if (mUploadState == 15)
          mUploadState = 16;
      } else {
        switch (mUploadState) {
          case 1:
            ReplaceString(&mSignupPath, event->mResult);
            break;
          case 2:
            ReplaceString(&mForgotPasswordPath, event->mResult);
            break;
          case 15:
            ReplaceString(&mAlbumsPath, event->mResult);
            break;
          case 51:
            ReplaceString(&mPhotosPath, event->mResult);
            break;
          default:
            break;
        }
      }
      break;

    case uUploadServiceEvent::GetUploadIDBlock:
      if (ok && event->mResult) {
        ReplaceString(&mUploadIDBase, event->mResult);
        mUploadIDNext = 0;
        mUploadIDLimit = kUploadIDBlockSize;
        SaveAppState();
      } else {
        BadUploadService(event);
      }
      break;

    case uUploadServiceEvent::GetServerID:
      if (ok && event->mResult)
        ReplaceString(&mServerID, event->mResult);
      else
        BadUploadService(event);
      break;

    case uUploadServiceEvent::ImageHeader:
      if (ok) {
        mRejectedHeaders = 0;
        if (head) head->mHeaderSent = 1;
        SaveAppState();
      } else if (event->mErrCode == 19 && ++mRejectedHeaders <= kMaxRejectedHeaders) {
        // The id is refused: a fresh block, a fresh id, and the header again.
        if (head) FreeString(&head->mUploadID);
        FreeString(&mUploadIDBase);
        mUploadState = 33;
      } else {
        mRejectedHeaders = 0;
        BadUploadService(event);
      }
      break;

    case uUploadServiceEvent::UploadPart:
      if (ok) {
        CompleteUploadPiece();
        SaveAppState();
      } else if (head && head->mResume) {
        // The service will not go on with the upload it holds: it is cancelled there and
        // the image starts afresh under a new id.
        mBytesSent -= head->mOffset + head->mLastPartLength;
        if (mBytesSent < 0) mBytesSent = 0;
        CreateUploadService();
        mService->CancelUpload(mAuthID, head->mUploadID);
        mLastRequest = uUploadServiceEvent::CancelUpload;
        mCancelsPending += 1;
        head->ForgetAttempt();
        SaveAppState();
        mUploadState = 40;
      } else {
        BadUploadService(event);
      }
      break;

    case uUploadServiceEvent::CancelUpload:
      if (mCancelsPending > 0) mCancelsPending -= 1;
      break;

    case uUploadServiceEvent::ServerMalfunction:
      BadUploadService(event);
      break;
  }

  ContinueUpload();
}

void uUploaderApp::UploadDetails(uUploadServiceEvent* event) {
  uUploadData* image = NextIDToCheck();
  if (!image) return;
  image->mCheckID = 0;
  // An unknown id, a refusal or an answer without the count: sent afresh, as ever.
  long parts = event->mFailed ? -1 : PartCount(event->mRawParts);
  long total = image->mAnnouncedSize < 0
                   ? -1
                   : ((long)image->mAnnouncedSize + uUploadData::kUploadPartSize - 1) /
                         uUploadData::kUploadPartSize;
  if (parts >= 0 && total >= 0 && parts >= total) {
    // Every part reached the service (the answer to the last was lost with the run or the
    // batch): the image is uploaded and never sent again.
    mBytesSent += image->mSize;
    FinishOneUpload(image);
    return;
  }
  // Resumed only where the bytes still to come continue those the service holds: the
  // image is sent as it is (a conversion would have to make the same bytes again) and is
  // unchanged since its header.
  bool jpeg = uImage::ImageType(image->mImagePath) == uImage::kTypeJPG;
  if (parts > 0 && jpeg && !image->mTempPath && StillAsAnnounced(image)) {
    image->mPart = (int)parts;
    image->mOffset = image->mPart * uUploadData::kUploadPartSize;
    image->mHeaderSent = 1;
    image->mResume = 1;
    return;
  }
  image->ForgetAttempt();
  SaveAppState();
}

void uUploaderApp::ValidateOutstandingUploads(int count,
                                              uUploadServiceEvent::OutstandingUpload* list) {
  CreateUploadService();
  // An image goes on with its upload only while the service still lists it as unfinished.
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    // Restored into the batch after the checks: checked when its turn comes (state 30).
    if (data->mCheckID) continue;
    bool listed = false;
    for (int i = 0; data->mResume && i < count && list && !listed; i++)
      listed = list[i].mUploadID && data->mUploadID && !strcmp(list[i].mUploadID, data->mUploadID);
    if (listed)
      mBytesSent += data->mOffset;
    else
      data->ForgetAttempt();
  }
  int cancels = 0;
  for (int i = 0; i < count && list; i++) {
    const uUploadServiceEvent::OutstandingUpload& upload = list[i];
    if (!upload.mUploadID) continue;
    // Another installation on the same account is sending this one right now.
    if (upload.mClientID && *upload.mClientID && mClientID && strcmp(upload.mClientID, mClientID))
      continue;
    uUploadData* resumed = FindUploadByID(upload.mUploadID);
    if (resumed && (resumed->mResume || resumed->mCheckID)) continue;
    // Nor those of images that wait for the answer to the restore question.
    bool waiting = false;
    for (GList* l = mSavedUploadList; l && !waiting; l = l->next) {
      uUploadData* saved = static_cast<uUploadData*>(l->data);
      waiting = saved->mUploadID && !strcmp(saved->mUploadID, upload.mUploadID);
    }
    if (waiting) continue;
    mService->CancelUpload(mAuthID, upload.mUploadID);
    mLastRequest = uUploadServiceEvent::CancelUpload;
    cancels++;
  }
  mCancelsPending = cancels;
  // Whatever the service half holds of ours is gone; those images start again with ids
  // from a new block.
  if (cancels > 0) FreeString(&mUploadIDBase);
  SaveAppState();
}

uUploadData* uUploaderApp::CurrentUpload() {
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    if (!data->mFailed) return data;
  }
  return nullptr;
}

uUploadData* uUploaderApp::NextIDToCheck() {
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    if (data->mCheckID && data->mUploadID) return data;
  }
  return nullptr;
}

void uUploaderApp::CompleteUploadPiece() {
  uUploadData* head = CurrentUpload();
  if (!head) return;
  head->mResume = 0;
  head->mPart += 1;
  head->mOffset += head->mLastPartLength;
  if (head->mOffset >= head->mSize)
    mUploadState = 39;
  else
    mUploadState = 38;
}

void uUploaderApp::AbortUpload(uUploadData* image, const char* reason) {
  if (!image) return;
  CreateUploadService();
  // A header the service accepted began an upload there that can no longer complete.
  bool cancel = image->mUploadID && image->mHeaderSent;
  if (cancel) {
    mService->CancelUpload(mAuthID, image->mUploadID);
    mLastRequest = uUploadServiceEvent::CancelUpload;
    mCancelsPending += 1;
  }
  if (image->mTempPath) image->DiscardTempFile();
  image->ForgetAttempt();
  image->SetFailed(reason);
  SetStatusText("");
  SaveAppState();
  mUploadState = cancel ? 40 : 30;
  UpdateProgressBar();
  AdjustMenuSensitivities();
}

void uUploaderApp::FinishOneUpload(uUploadData* image) {
  if (!image) return;
  UnlinkUpload(image);
  mBatchUploaded += 1;
  SetStatusText("");
  if (image->mInTray && mUploadTray) {
    mUploadTray->Remove(image->mImagePath);
    image->mInTray = 0;
  }
  if (image->mTempPath) image->DiscardTempFile();
  delete image;
  SaveAppState();
  // An image found complete while the remembered ids are checked leaves the machine where
  // it is.
  if (mUploadState >= 30 && mUploadState < 50) {
    if (!CurrentUpload())
      FinishUpload();
    else
      mUploadState = 30;
  }
  UpdateProgressBar();
  AdjustMenuSensitivities();
}

void uUploaderApp::FinishUpload() {
  // Images that failed wait in the queue as the next batch.
  mBytesTotal = 0;
  mBytesSent = 0;
  mBatchCount = 0;
  for (GList* l = mUploadList; l; l = l->next) {
    uUploadData* data = static_cast<uUploadData*>(l->data);
    mBatchCount += 1;
    data->mPosition = mBatchCount;
    mBytesTotal += data->mSize;
  }
  if (!mUploadList) {
    if (mUploadTray) gtk_widget_hide(GTK_WIDGET(mUploadTray));
    if (mDropHint) gtk_widget_show(mDropHint);
    mDropHintShown = 1;
  }
  if (mStartButton) gtk_widget_set_sensitive(mStartButton, FALSE);
  if (mCancelButton) gtk_widget_set_sensitive(mCancelButton, FALSE);
  UpdateProgressBar();
  // Without a photo at the service there is no destination page to ask for.
  mUploadState = mBatchUploaded > 0 ? 50 : 52;
}

void uUploaderApp::ShowUploadCompleteDialog() {
  int failed = 0;
  for (GList* l = mUploadList; l; l = l->next)
    if (static_cast<uUploadData*>(l->data)->mFailed) failed++;
  char line[1000];
  std::string text;
  if (failed == 0) {
    snprintf(line, sizeof line, "Upload complete. %d images uploaded.", mBatchUploaded);
    text = line;
  } else {
    snprintf(line, sizeof line, "%d of %d images uploaded; %d could not be read:", mBatchUploaded,
             mBatchUploaded + failed, failed);
    text = line;
    int named = 0;
    for (GList* l = mUploadList; l; l = l->next) {
      uUploadData* data = static_cast<uUploadData*>(l->data);
      if (!data->mFailed) continue;
      if (++named > 10) {
        snprintf(line, sizeof line, "\nand %d more", failed - 10);
        text += line;
        break;
      }
      snprintf(line, sizeof line, "\n%s (%s)", data->mImagePath ? data->mImagePath : "",
               data->mFailure ? data->mFailure : "");
      text += line;
    }
  }
  bool offerPage = mBatchUploaded > 0 && !mPhotosPageFailed;
  const char kView[] = "\n\nClick Ok to view upload images";
  // The names may make the text long; the question at its end stays.
  size_t room = 999 - (offerPage ? strlen(kView) : 0);
  if (text.size() > room) text.resize(room);
  if (offerPage) text += kView;
  mCompletionOffersPage = offerPage;
  uDialog* dialog = uDialog::NewDialog(gApplicationIcon, text.c_str());
  dialog->SetIconMask(gApplicationIconMask);
  if (offerPage) dialog->AddCancelButton();
  dialog->SetCallback(DoUploadCompleteCB, this);
  dialog->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
  dialog->SetSelfDelete(1);
}

void uUploaderApp::DoUploadCompleteCB(uDialog* dialog, uDialog::DialogStatus status, void* app) {
  if (app) static_cast<uUploaderApp*>(app)->DoUploadComplete(dialog, status);
}

void uUploaderApp::DoUploadComplete(uDialog*, uDialog::DialogStatus status) {
  if (mLogoutAfterUpload) DoLogout();
  if (status == uDialog::DialogOK && mCompletionOffersPage) DoGotoPhotos();
  // After a Cancel Upload while the dialog was open, a batch started since then may be on
  // its way: the machine is not this answer's to move.
  bool othersBatch = mUploading && (mUploadState != 10 || (mService && mService->mHead));
  if (othersBatch) {
    AdjustMenuSensitivities();
    return;
  }
  mUploadState = 10;
  // Failed images wait for the next Start Upload; images queued meanwhile go now.
  if (!CurrentUpload()) mUploading = 0;
  AdjustMenuSensitivities();
  // The last step text ("get upload destination") is over.
  UpdateStatusArea();
  // Images added while the dialog was open would otherwise wait in a batch that is marked
  // running, with Start Upload unavailable and nothing sent, until Cancel Upload: they go
  // as the next batch at once (from the login check and the album name on).
  if (mUploading) ContinueUpload();
}

void uUploaderApp::BadUploadService(uUploadServiceEvent* event) {
  // A refusal may mean that the service no longer knows this login or this installation
  // (it was restarted, or the session ran out); sending the same ids again would then fail
  // for the rest of the run. Its error codes for that are its own, so after any refusal
  // the next batch confirms the client id and logs in afresh, with the password it still
  // knows and without asking: one extra exchange at worst.
  if (event->mFailed) {
    FreeString(&mConfirmedClientID);
    FreeString(&mAuthID);
  }
  DoCancelUpload();
  char text[1000];
  const char* prefix = "The upload service is malfunctioning right now. Try again later.\n\n";
  if (event->mType == uUploadServiceEvent::ServerMalfunction && event->mErrMsg) {
    // The connection itself was refused (a certificate that cannot be trusted): the
    // service says why, and trying again later will not help.
    snprintf(text, sizeof text, "%s", event->mErrMsg);
  } else if (event->mType == uUploadServiceEvent::ServerMalfunction) {
    snprintf(text, sizeof text, "%sRequest='%s'", prefix,
             uUploadServiceEvent::TypeToString(event->mFailedType));
  } else {
    snprintf(text, sizeof text, "%sRequest='%s' Status='%s' ErrMsg='%s'", prefix,
             uUploadServiceEvent::TypeToString(event->mType),
             event->mStatus ? event->mStatus : "(null)",
             event->mErrMsg ? event->mErrMsg : "(null)");
  }
  uDialog* dialog = uDialog::NewDialog(gApplicationIcon, text);
  dialog->SetIconMask(gApplicationIconMask);
  dialog->Show(mMainWindow ? GTK_WINDOW(mMainWindow) : nullptr, 1);
  dialog->SetSelfDelete(1);
}

void uUploaderApp::DoCancelUpload() {
  if (!mUploading) return;

  uUploadData* head = CurrentUpload();
  if (head) {
    if (mUploadState == 34) CancelConversion();
    if (head->mTempPath) head->DiscardTempFile();
    if (head->mUploadID && head->mHeaderSent && head->mAnnouncedSize >= 0) {
      // The part on its way may have been stored, even the last one: the next batch asks
      // the service what it holds before it sends anything of this image.
      head->mCheckID = 1;
      head->mResume = 0;
      head->mOffset = head->mPart * uUploadData::kUploadPartSize;
    } else {
      head->ForgetAttempt();
    }
  }

  // Also below state 10 when a request is waiting: its late answer would otherwise be
  // taken for the answer to the same state's request of the next batch.
  if (mService && (mUploadState > 10 || mService->mHead)) mService->Disconnect();

  // The album question belongs to the batch that is gone.
  if (mAlbumNameDialog) {
    uDialog* dialog = mAlbumNameDialog;
    mAlbumNameDialog = nullptr;
    delete dialog;
  }

  mUploading = 0;
  mBytesSent = 0;
  mCancelsPending = 0;
  mUploadState = mUploadState < 10 ? 0 : 10;

  UpdateProgressBar();
  AdjustMenuSensitivities();
  UpdateStatusArea();
}

void uUploaderApp::SelectUpdateCB(uUploadService* service, int fd, uUploadService::SelectHow how,
                                  void* app) {
  if (app) static_cast<uUploaderApp*>(app)->SelectUpdate(service, fd, how);
}

void uUploaderApp::SelectUpdate(uUploadService*, int fd, uUploadService::SelectHow how) {
  if (mInputTag >= 0) {
    gdk_input_remove(mInputTag);
    mInputTag = -1;
  }
  if (fd >= 0 && how != uUploadService::SelectNone) {
    int condition = 0;
    if (how & uUploadService::SelectRead) condition |= GDK_INPUT_READ;
    if (how & uUploadService::SelectWrite) condition |= GDK_INPUT_WRITE;
    mInputTag = gdk_input_add(fd, (GdkInputCondition)condition, IOReadyCB, this);
    if (mDisconnectedPixmap) gtk_widget_hide(mDisconnectedPixmap);
    if (mConnectedPixmap) gtk_widget_show(mConnectedPixmap);
  } else if (fd < 0) {
    if (mConnectedPixmap) gtk_widget_hide(mConnectedPixmap);
    if (mDisconnectedPixmap) gtk_widget_show(mDisconnectedPixmap);
  }
}

void uUploaderApp::IOReadyCB(gpointer app, gint fd, GdkInputCondition condition) {
  if (app) static_cast<uUploaderApp*>(app)->IOReady(fd, condition);
}

void uUploaderApp::IOReady(gint, GdkInputCondition condition) {
  if (mService) {
    int how = 0;
    if (condition & GDK_INPUT_READ) how |= uUploadService::SelectRead;
    if (condition & GDK_INPUT_WRITE) how |= uUploadService::SelectWrite;
    if (mService->IOCallback((uUploadService::SelectHow)how) >= 0) return;
  }
  if (mInputTag >= 0) {
    gdk_input_remove(mInputTag);
    mInputTag = -1;
  }
}

void uUploaderApp::FreeUploadMachine() {
  if (mRateTimer) {
    g_source_remove(mRateTimer);
    mRateTimer = 0;
  }
  if (mService) {
    // Nothing may call back into an application that is going away.
    mService->mSelectCallback = nullptr;
    mService->mEventCallback = nullptr;
    mService->mTimerCallback = nullptr;
    delete mService;
    mService = nullptr;
  }
  if (mTimeoutTag) {
    gtk_timeout_remove(mTimeoutTag);
    mTimeoutTag = 0;
  }
  uEraseAndDeleteString(mPassword);
  mPassword = nullptr;
  FreeString(&mConfirmedClientID);
  FreeString(&mServerID);
  FreeString(&mSignupPath);
  FreeString(&mForgotPasswordPath);
  FreeString(&mAlbumsPath);
  FreeString(&mPhotosPath);
  FreeString(&mDefaultAlbumName);
  delete mLoginDialog;
  mLoginDialog = nullptr;
  delete mPrefsDialog;
  mPrefsDialog = nullptr;
  delete mLoginFailedDialog;
  mLoginFailedDialog = nullptr;
  delete mAlbumNameDialog;
  mAlbumNameDialog = nullptr;
}
