/*
 * Builds the header call that announces one resolution of an image before its parts are sent. It
 * carries the ids, location, chunk size and name, any view properties the user has set, the upload
 * time, and the resolution's part count, checksum and byte size. The constructor copies every
 * string argument and the properties and works out the part count once. GetRequestInfo formats the
 * parameters, and ProcessResponseInfo keeps the server name the reply gives.
 */
#include "protocol/uImageHeaderRequest.h"

#include <locale.h>

#include <cstdio>
#include <ctime>

#include "protocol/uRequestInfo.h"
#include "protocol/uResponseInfo.h"
#include "util/uStringUtil.h"

namespace {

// The toolkit switches the process to the user's locale, whose decimal point may be a
// comma; the service reads the crop box as numbers with a ".", so it is formatted in the
// "C" numeric locale, switched for this thread only.
void FormatCropBox(char* text, size_t size, const uPhotoProperties& p) {
  // If the "C" locale cannot be created, the box is formatted in the current locale instead, and
  // nothing is switched or restored.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
  // uselocale returns the thread's previous locale, which is put back before the temporary locale
  // is freed.
  locale_t old = c ? uselocale(c) : (locale_t)0;
  snprintf(text, size, "%g %g %g %g", p.mCropX0, p.mCropY0, p.mCropX1, p.mCropY1);
  if (c) {
    uselocale(old);
    freelocale(c);
  }
}

}  // namespace

uImageHeaderRequest* uImageHeaderRequest::NewInstance(const char* authID, const char* clientID,
                                                      const char* uploadID,
                                                      const char* locationSpec, const char* name,
                                                      int chunkSize, const char* resolution,
                                                      const uPhotoProperties* props, int checksum,
                                                      int size) {
  return new uImageHeaderRequest(authID, clientID, uploadID, locationSpec, name, chunkSize,
                                 resolution, props, checksum, size);
}

uImageHeaderRequest::uImageHeaderRequest(const char* authID, const char* clientID,
                                         const char* uploadID, const char* locationSpec,
                                         const char* name, int chunkSize, const char* resolution,
                                         const uPhotoProperties* props, int checksum, int size)
    : uProtocolRequest(uUploadServiceEvent::ImageHeader),
      mAuthID(uCopyString(authID)),
      mClientID(uCopyString(clientID)),
      mUploadID(uCopyString(uploadID)),
      mLocationSpec(uCopyString(locationSpec)),
      mName(uCopyString(name)),
      mChunkSize(chunkSize),
      mResolution(uCopyString(resolution)),
      mChecksum(checksum),
      mSize(size),
      mNumParts(0) {
  if (props) mProperties = *props;
  // In 64 bits so that a size near the top of the int range does not overflow.
  if (chunkSize > 0 && size > 0) mNumParts = (int)(((long long)size + chunkSize - 1) / chunkSize);
}

uImageHeaderRequest::~uImageHeaderRequest() {
  delete[] mAuthID;
  delete[] mClientID;
  delete[] mUploadID;
  delete[] mLocationSpec;
  delete[] mName;
  delete[] mResolution;
}

int uImageHeaderRequest::GetRequestInfo(uRequestInfo* info) {
  // A chunk size of zero or less makes the request fail before anything is added to info.
  if (mChunkSize <= 0) return -1;
  info->mMethod = gPOSTMethod;
  info->mPath = "ImageHeader";
  info->AddParameter("ProtocolVersion", "1.0");
  info->AddParameter("AuthenticationID", mAuthID);
  info->AddParameter("ClientID", mClientID);
  info->AddParameter("Image.UploadID", mUploadID);
  info->AddParameter("Image.LocationSpec", mLocationSpec);
  info->AddParameter("Image.ChunkSize", mChunkSize);
  info->AddParameter("Image.Name", mName);

  char text[1000];
  const uPhotoProperties& p = mProperties;
  // A zero crop aspect means no crop: the box, the shape and the print orientation are all left
  // out.
  if (p.mCropAspect != 0) {
    FormatCropBox(text, sizeof text, p);
    info->AddParameter("Image.ViewProperties.Crop", text);
    info->AddParameter("Image.ViewProperties.CropShape", (int)p.mCropShape);
    if (p.mCropShape != uCropShapeSquare && p.mCropShape != uCropShapeWhole)
      info->AddParameter("Image.ViewProperties.PrintOrient", (int)p.mPrintOrient);
  }
  if (p.mRotation != uRotationNone)
    info->AddParameter("Image.ViewProperties.rotation", (int)p.mRotation);
  if (p.mTitle) info->AddParameter("Image.ViewProperties.Title", p.mTitle);
  if (p.mBackPrint1 || p.mBackPrint2) {
    // When both back-print lines are set, they are joined with a newline into one parameter;
    // otherwise the line that is set is sent alone. The text is built in a heap string that starts
    // null and is freed once it has been added.
    char* lines = nullptr;
    if (p.mBackPrint1 && p.mBackPrint2) {
      uConcatString(&lines, p.mBackPrint1);
      uConcatString(&lines, "\n");
      uConcatString(&lines, p.mBackPrint2);
    } else {
      uConcatString(&lines, p.mBackPrint1 ? p.mBackPrint1 : p.mBackPrint2);
    }
    info->AddParameter("Image.ViewProperties.BackPrint", lines);
    delete[] lines;
  }
  if (p.mAlbumName) info->AddParameter("Image.AlbumName", p.mAlbumName);

  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  // The upload time is the current UTC time, formatted as YYYY-MM-DD hh:mm:ss followed by Z. The
  // text buffer used for the crop box is reused here.
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  info->AddParameter("Image.UploadTime", text);

  // Keys are named after the resolution, for example Image.Raw.NumParts for "Raw". A null
  // resolution gives keys with an empty name, such as Image..NumParts.
  const char* resolution = mResolution ? mResolution : "";
  snprintf(text, sizeof text, "Image.%s.NumParts", resolution);
  // mNumParts is the size divided by the chunk size, rounded up: 1000 bytes in 256-byte chunks
  // give (1000 + 255) / 256 = 4 parts, and a zero size gives 0.
  info->AddParameter(text, mNumParts);
  snprintf(text, sizeof text, "Image.%s.Checksum", resolution);
  info->AddParameter(text, mChecksum);
  snprintf(text, sizeof text, "Image.%s.Size", resolution);
  info->AddParameter(text, mSize);
  return 0;
}

int uImageHeaderRequest::ProcessResponseInfo(uUploadServiceEvent* event, uResponseInfo* info) {
  // The reply's Server value replaces the event's result, and this request never fails here.
  delete[] event->mResult;
  event->mResult = uCopyString(info->GetValue("Server"));
  return 0;
}
