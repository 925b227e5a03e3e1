#include "dialogs/uPictureInfoDialog.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "image/uEXIFCracker.h"
#include "image/uEXIFValue.h"
#include "image/uImage.h"
#include "util/uStringUtil.h"

namespace {

const char kLoading[] = "loading...";

const char* const kFileLabels[uPictureInfoDialog::kFileRows] = {
    "Name:", "Location:", "Size:", "Last Modified:"};
const char* const kImageLabels[uPictureInfoDialog::kImageRows] = {
    "Type:", "Dimensions:", "Colors:", "Date (from camera):"};
const char* const kDetailsLabels[uPictureInfoDialog::kDetailsRows] = {"Make:",
                                                                      "Model:",
                                                                      "Software:",
                                                                      "Orientation:",
                                                                      "Description:",
                                                                      "Exposure Bias:",
                                                                      "Exposure Program:",
                                                                      "F-Stop:",
                                                                      "Flash:",
                                                                      "Focal Length:",
                                                                      "ISO:",
                                                                      "Light Source:",
                                                                      "Metering Mode:",
                                                                      "Shutter Speed:"};

// Exif text indices.
enum {
  kDateTimeOriginal = 0,
  kDateTime = 1,
};

// The tag that supplies each Exif text. ImageDescription feeds the "Description:" row.
const int kExifTags[uPictureInfoDialog::kExifTexts] = {
    0x9003,  // DateTimeOriginal
    0x0132,  // DateTime
    0x010F,  // Make
    0x0110,  // Model
    0x0112,  // Orientation
    0x0131,  // Software
    0x010E,  // ImageDescription
    0x9204,  // ExposureBiasValue
    0x8822,  // ExposureProgram
    0x829D,  // FNumber
    0x9209,  // Flash
    0x920A,  // FocalLength
    0x8827,  // ISOSpeedRatings
    0x9208,  // LightSource
    0x9207,  // MeteringMode
    0x9201,  // ShutterSpeedValue
};

// The Exif text each camera row shows (Software sits above Orientation on screen).
const int kDetailsText[uPictureInfoDialog::kDetailsRows] = {2, 3,  5,  4,  6,  7,  8,
                                                            9, 10, 11, 12, 13, 14, 15};

// A camera without a clock writes its dates as zeros.
bool IsZeroDate(const char* date) {
  return date && strncmp(date, "0000:", 5) == 0;
}

// 2 to the power of the depth. Deep images (48-bit TIFF, say) do not fit an int, or
// even 64 bits, so the count is written out in extended precision, where powers of two
// are exact; beyond any depth a file can sensibly claim it is given as a power.
void FormatColors(char* buf, size_t size, int depth) {
  if (depth < 0)
    snprintf(buf, size, "unknown (%d bits)", depth);
  else if (depth < 64)
    snprintf(buf, size, "%llu (%d bits)", 1ULL << depth, depth);
  else if (depth <= 128)
    snprintf(buf, size, "%.0Lf (%d bits)", ldexpl(1.0L, depth), depth);
  else
    snprintf(buf, size, "2^%d (%d bits)", depth, depth);
}

}  // namespace

uPictureInfoDialog* uPictureInfoDialog::NewPictureInfoDialog(const char* path) {
  return new uPictureInfoDialog(path);
}

uPictureInfoDialog::uPictureInfoDialog(const char* path)
    : mPath(uCopyString(path)),
      mImage(nullptr),
      mFileTable(nullptr),
      mFileValues(),
      mImageTable(nullptr),
      mImageValues(),
      mDetailsTable(nullptr),
      mDetailsValues(),
      mExifTexts() {}

uPictureInfoDialog::~uPictureInfoDialog() {
  uPictureInfoDialog::Destroy();
  if (mImage) {
    if (mImage->mFlags & uImage::kLoadPending) mImage->CancelLoad();
    mImage->Release();
    mImage = nullptr;
  }
  ClearExifTexts();
  delete[] mPath;
}

void uPictureInfoDialog::ClearExifTexts() {
  for (char*& text : mExifTexts) {
    delete[] text;
    text = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Window

void uPictureInfoDialog::SetLabel(GtkWidget* label, const char* text) {
  if (!label) return;
  if (!text) text = "";
  // File names and camera texts are bytes, not necessarily UTF-8; the toolkit would show
  // nothing at all for an invalid string.
  if (g_utf8_validate(text, -1, nullptr)) {
    gtk_label_set_text(GTK_LABEL(label), text);
  } else {
    gchar* valid = g_utf8_make_valid(text, -1);
    gtk_label_set_text(GTK_LABEL(label), valid);
    g_free(valid);
  }
}

void uPictureInfoDialog::ChangeFileTableEntry(int row, const char* text) {
  if (row >= 0 && row < kFileRows) SetLabel(mFileValues[row], text);
}

void uPictureInfoDialog::ChangeImageTableEntry(int row, const char* text) {
  if (row >= 0 && row < kImageRows) SetLabel(mImageValues[row], text);
}

void uPictureInfoDialog::ChangeDetailsTableEntry(int row, const char* text) {
  if (row >= 0 && row < kDetailsRows) SetLabel(mDetailsValues[row], text);
}

GtkWidget* uPictureInfoDialog::BuildInfoTable(int rows, const char* const* labels,
                                              GtkWidget** values) {
  GtkWidget* table = gtk_table_new(rows, 2, FALSE);
  gtk_widget_set_usize(table, 500, -1);
  GtkAttachOptions vertical = (GtkAttachOptions)(GTK_EXPAND | GTK_FILL);
  for (int row = 0; row < rows; row++) {
    GtkWidget* label = gtk_label_new(labels[row]);
    gtk_misc_set_alignment(GTK_MISC(label), 1.0, 0);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, vertical, 5, 0);
    // Names, folders and camera texts can be any length: shortened in the middle, where
    // the start and the end that tell them apart stay readable, and whole in the tooltip.
    values[row] = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(values[row]), 0, 0);
    gtk_label_set_ellipsize(GTK_LABEL(values[row]), PANGO_ELLIPSIZE_MIDDLE);
    gtk_signal_connect_after(GTK_OBJECT(values[row]), "size_allocate",
                             GTK_SIGNAL_FUNC(ValueAllocatedCB), nullptr);
    gtk_table_attach(GTK_TABLE(table), values[row], 1, 2, row, row + 1,
                     (GtkAttachOptions)(GTK_EXPAND | GTK_FILL), vertical, 5, 0);
  }
  return table;
}

void uPictureInfoDialog::ValueAllocatedCB(GtkWidget* label, GtkAllocation*, gpointer) {
  // Only the label knows, once it has its width, whether its text had to be shortened.
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  const char* tip =
      pango_layout_is_ellipsized(layout) ? gtk_label_get_text(GTK_LABEL(label)) : nullptr;
  gchar* old = gtk_widget_get_tooltip_text(label);
  if (g_strcmp0(old, tip) != 0) gtk_widget_set_tooltip_text(label, tip);
  g_free(old);
}

void uPictureInfoDialog::MakeWindow() {
  GtkWidget* vbox = NewDialogColumn("Image Info");

  gtk_box_pack_start(
      GTK_BOX(vbox),
      NewExplanation("Use this dialog to view detailed information about a specific image.", 460),
      FALSE, TRUE, 10);

  struct {
    const char* title;
    int rows;
    const char* const* labels;
    GtkWidget** values;
    GtkWidget** table;
  } frames[3] = {
      {"File Information:", kFileRows, kFileLabels, mFileValues, &mFileTable},
      {"Image Information:", kImageRows, kImageLabels, mImageValues, &mImageTable},
      {"Camera Details:", kDetailsRows, kDetailsLabels, mDetailsValues, &mDetailsTable},
  };
  for (auto& f : frames) {
    GtkWidget* frame = gtk_frame_new(f.title);
    *f.table = BuildInfoTable(f.rows, f.labels, f.values);
    gtk_container_add(GTK_CONTAINER(frame), *f.table);
    gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, TRUE, 3);
  }

  // File facts.
  const char* path = mPath ? mPath : "";
  ChangeFileTableEntry(0, uTail(path));
  const char* slash = strrchr(path, '/');
  char* location = slash ? uCopyString(path, (int)(slash - path)) : uCopyString(path);
  ChangeFileTableEntry(1, location);
  delete[] location;
  char buf[200];
  struct stat st;
  if (stat(path, &st) == 0) {
    long size = (long)st.st_size;
    snprintf(buf, sizeof buf, "%ld KB (%ld bytes)", (size + 1023) / 1024, size);
    ChangeFileTableEntry(2, buf);
    char when[64];
    time_t mtime = st.st_mtime;
    if (ctime_r(&mtime, when)) {
      char* newline = strchr(when, '\n');
      if (newline) *newline = 0;
      ChangeFileTableEntry(3, when);
    } else {
      ChangeFileTableEntry(3, "unknown");
    }
  } else {
    snprintf(buf, sizeof buf, "unknown - %s", strerror(errno));
    ChangeFileTableEntry(2, buf);
    ChangeFileTableEntry(3, "unknown");
  }

  ChangeImageTableEntry(0, uImage::TypeToString(uImage::ImageType(path)));
  for (int row = 1; row < kImageRows; row++) ChangeImageTableEntry(row, kLoading);
  for (int row = 0; row < kDetailsRows; row++) ChangeDetailsTableEntry(row, kLoading);

  mOKButton = NewButton("Ok");
  GtkWidget* buttons[2] = {mOKButton, nullptr};
  gtk_box_pack_start(GTK_BOX(vbox), NewButtonRow(buttons), FALSE, TRUE, 3);
  gtk_widget_show_all(vbox);
}

void uPictureInfoDialog::Show(GtkWindow* parent, int center) {
  if (!mImage) {
    mImage = uImage::NewImage();
    if (mImage->Load(mPath, -1, -1, uBackgroundImageLoader::High, LoadCompleteCB, this) != 0) {
      // No loader to decode it: the rows stay "loading...", and the next Show tries again.
      mImage->Release();
      mImage = nullptr;
    }
  }
  int fresh = !mWindow;
  uDialog::Show(parent, center);
  // A window built again after an earlier one closed has nothing further to wait for.
  if (fresh && mWindow && mImage &&
      !(mImage->mFlags & (uImage::kLoadPending | uImage::kLoadFailed)))
    FillFromImage();
}

void uPictureInfoDialog::Destroy() {
  // A load still under way would report to a dialog that has gone; dropping the image
  // also lets a later Show start afresh.
  if (mImage && (mImage->mFlags & uImage::kLoadPending)) {
    mImage->CancelLoad();
    mImage->Release();
    mImage = nullptr;
  }
  if (!mWindow) return;
  uDialog::Destroy();
  mFileTable = nullptr;
  mImageTable = nullptr;
  mDetailsTable = nullptr;
  for (GtkWidget*& w : mFileValues) w = nullptr;
  for (GtkWidget*& w : mImageValues) w = nullptr;
  for (GtkWidget*& w : mDetailsValues) w = nullptr;
}

int uPictureInfoDialog::ButtonClick(GtkWidget* button) {
  if (button && button == mOKButton) {
    Destroy();
    Report(DialogOK);
    return 1;
  }
  return 0;
}

void uPictureInfoDialog::Rename(const char* path) {
  if (!path) return;
  char* copy = uCopyString(path);
  delete[] mPath;
  mPath = copy;
  // A decode that has not started yet must look for the file under its new name.
  if (mImage) mImage->Rename(mPath);
  ChangeFileTableEntry(0, uTail(mPath ? mPath : ""));
}

// ---------------------------------------------------------------------------------------
// Image facts

void uPictureInfoDialog::LoadCompleteCB(uImage* image, int failed, void* dialog) {
  static_cast<uPictureInfoDialog*>(dialog)->LoadComplete(image, failed);
}

void uPictureInfoDialog::LoadComplete(uImage* image, int error) {
  if (error || !image || image != mImage) return;
  if (image->mFlags & (uImage::kLoadPending | uImage::kLoadFailed)) return;
  FillFromImage();
}

void uPictureInfoDialog::FillFromImage() {
  if (!mWindow || !mImage) return;
  char buf[200];
  int w = 0, h = 0;
  mImage->GetUnscaledSize(&w, &h);
  snprintf(buf, sizeof buf, "%d x %d", w, h);
  ChangeImageTableEntry(1, buf);
  FormatColors(buf, sizeof buf, mImage->GetDepth());
  ChangeImageTableEntry(2, buf);
  ProcessEXIF(mImage, mImage->mEXIFData, mImage->mEXIFLength);
}

void uPictureInfoDialog::ProcessEXIF(uImage*, unsigned char* block, int length) {
  ClearExifTexts();
  if (block && length > 0) {
    uEXIFCracker* reader = uEXIFCracker::NewEXIFCracker();
    reader->ProcessEXIF(reinterpret_cast<char*>(block), length, ProcessEXIFCB, this);
    delete reader;
  }

  // DateTime is the last change of the file, DateTimeOriginal the moment of the shot;
  // either serves unless it is a clockless camera's zeros.
  const char* date = mExifTexts[kDateTime];
  if (!date || IsZeroDate(date)) {
    if (mExifTexts[kDateTimeOriginal]) date = mExifTexts[kDateTimeOriginal];
  }
  ChangeImageTableEntry(3, IsZeroDate(date) ? "None" : date);

  for (int row = 0; row < kDetailsRows; row++)
    ChangeDetailsTableEntry(row, mExifTexts[kDetailsText[row]]);
}

int uPictureInfoDialog::ExifIndex(int tag) {
  for (int i = 0; i < kExifTexts; i++)
    if (kExifTags[i] == tag) return i;
  return -1;
}

char* uPictureInfoDialog::ValueText(const uEXIFValue* v) {
  if (!v || !v->mData || v->mCount == 0) return nullptr;
  const unsigned char* d = v->mData;
  char buf[100];
  switch (v->mType) {
    case uEXIFValue::kByte:
      snprintf(buf, sizeof buf, "%d", (int)d[0]);
      break;
    case uEXIFValue::kShort: {
      uint16_t x;
      memcpy(&x, d, sizeof x);
      snprintf(buf, sizeof buf, "%d", (int)x);
      break;
    }
    case uEXIFValue::kSByte:
      snprintf(buf, sizeof buf, "%d", (int)(signed char)d[0]);
      break;
    case uEXIFValue::kSShort: {
      int16_t x;
      memcpy(&x, d, sizeof x);
      snprintf(buf, sizeof buf, "%d", (int)x);
      break;
    }
    case uEXIFValue::kLong: {
      // Unsigned: a large count must not come out negative.
      uint32_t x;
      memcpy(&x, d, sizeof x);
      snprintf(buf, sizeof buf, "%u", (unsigned)x);
      break;
    }
    case uEXIFValue::kSLong: {
      int32_t x;
      memcpy(&x, d, sizeof x);
      snprintf(buf, sizeof buf, "%d", (int)x);
      break;
    }
    case uEXIFValue::kRational: {
      uint32_t r[2];
      memcpy(r, d, sizeof r);
      // A zero denominator means the camera did not know; there is no number to show.
      if (r[1] == 0) return nullptr;
      snprintf(buf, sizeof buf, "%g", (double)r[0] / (double)r[1]);
      break;
    }
    case uEXIFValue::kSRational: {
      int32_t r[2];
      memcpy(r, d, sizeof r);
      if (r[1] == 0) return nullptr;
      snprintf(buf, sizeof buf, "%g", (double)r[0] / (double)r[1]);
      break;
    }
    case uEXIFValue::kFloat: {
      float f;
      memcpy(&f, d, sizeof f);
      snprintf(buf, sizeof buf, "%g", (double)f);
      break;
    }
    case uEXIFValue::kDouble: {
      double x;
      memcpy(&x, d, sizeof x);
      snprintf(buf, sizeof buf, "%g", x);
      break;
    }
    case uEXIFValue::kAscii:
      // The reader puts a NUL after the counted bytes; the text ends at the first NUL.
      return uCopyString(reinterpret_cast<const char*>(d));
    default:
      return nullptr;
  }
  return uCopyString(buf);
}

int uPictureInfoDialog::ProcessEXIFCB(int tag, uEXIFValue* value, void* data) {
  uPictureInfoDialog* dialog = static_cast<uPictureInfoDialog*>(data);
  int index = ExifIndex(tag);
  if (index >= 0) {
    char* text = ValueText(value);
    delete[] dialog->mExifTexts[index];
    dialog->mExifTexts[index] = text;
  }
  return 1;
}
