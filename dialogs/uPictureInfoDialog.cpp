#include "dialogs/uPictureInfoDialog.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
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

// Exif tags by name.
enum {
  kTagDescription = 0x010E,
  kTagMake = 0x010F,
  kTagModel = 0x0110,
  kTagOrientation = 0x0112,
  kTagSoftware = 0x0131,
  kTagDateTime = 0x0132,
  kTagExposureTime = 0x829A,
  kTagFNumber = 0x829D,
  kTagExposureProgram = 0x8822,
  kTagISO = 0x8827,
  kTagDateTimeOriginal = 0x9003,
  kTagDateTimeDigitized = 0x9004,
  kTagShutterSpeed = 0x9201,
  kTagExposureBias = 0x9204,
  kTagMeteringMode = 0x9207,
  kTagLightSource = 0x9208,
  kTagFlash = 0x9209,
  kTagFocalLength = 0x920A,
};

// Exif text indices.
enum {
  kDateTimeOriginal = 0,
  kDateTime = 1,
  kMake = 2,
  kModel = 3,
  kDescription = 6,
  kShutterSpeed = 15,
  kDateTimeDigitized = 16,
  kExposureTime = 17,
};

// The tag that supplies each Exif text. ImageDescription feeds the "Description:" row.
const int kExifTags[uPictureInfoDialog::kExifTexts] = {
    kTagDateTimeOriginal,
    kTagDateTime,
    kTagMake,
    kTagModel,
    kTagOrientation,
    kTagSoftware,
    kTagDescription,
    kTagExposureBias,
    kTagExposureProgram,
    kTagFNumber,
    kTagFlash,
    kTagFocalLength,
    kTagISO,
    kTagLightSource,
    kTagMeteringMode,
    kTagShutterSpeed,
    kTagDateTimeDigitized,
    kTagExposureTime,
};

// The Exif text each camera row shows (Software sits above Orientation on screen); the
// shutter speed row prefers the exposure time (ProcessEXIF).
const int kDetailsText[uPictureInfoDialog::kDetailsRows] = {2, 3,  5,  4,  6,  7,  8,
                                                            9, 10, 11, 12, 13, 14, 15};

// A camera without a clock writes its dates as zeros.
bool IsZeroDate(const char* date) {
  return date && strncmp(date, "0000:", 5) == 0;
}

// ---------------------------------------------------------------------------------------
// Camera codes in words

struct CodeWord {
  long code;
  const char* word;
};

// What the picture needs to stand upright, as the Exif orientation codes say it.
const CodeWord kOrientations[] = {
    {1, "Normal"},
    {2, "Mirror horizontally"},
    {3, "Rotate 180\xC2\xB0"},
    {4, "Mirror vertically"},
    {5, "Mirror horizontally, rotate 90\xC2\xB0 anticlockwise"},
    {6, "Rotate 90\xC2\xB0 clockwise"},
    {7, "Mirror horizontally, rotate 90\xC2\xB0 clockwise"},
    {8, "Rotate 90\xC2\xB0 anticlockwise"},
};

const CodeWord kPrograms[] = {
    {0, "Not defined"},           {1, "Manual"},           {2, "Program"},
    {3, "Aperture priority"},     {4, "Shutter priority"}, {5, "Creative (depth of field)"},
    {6, "Action (fast shutter)"}, {7, "Portrait"},         {8, "Landscape"},
};

const CodeWord kMeteringModes[] = {
    {0, "Unknown"}, {1, "Average"},    {2, "Center-weighted average"},
    {3, "Spot"},    {4, "Multi-spot"}, {5, "Pattern"},
    {6, "Partial"}, {255, "Other"},
};

const CodeWord kLightSources[] = {
    {0, "Unknown"},
    {1, "Daylight"},
    {2, "Fluorescent"},
    {3, "Tungsten"},
    {4, "Flash"},
    {9, "Fine weather"},
    {10, "Cloudy"},
    {11, "Shade"},
    {12, "Daylight fluorescent"},
    {13, "Day white fluorescent"},
    {14, "Cool white fluorescent"},
    {15, "White fluorescent"},
    {16, "Warm white fluorescent"},
    {17, "Standard light A"},
    {18, "Standard light B"},
    {19, "Standard light C"},
    {20, "D55"},
    {21, "D65"},
    {22, "D75"},
    {23, "D50"},
    {24, "ISO studio tungsten"},
    {255, "Other"},
};

template <size_t N>
char* CodeText(const CodeWord (&words)[N], long code) {
  for (const CodeWord& w : words)
    if (w.code == code) return uCopyString(w.word);
  // A code newer than this table, or a camera's own: the number is still worth showing.
  char buf[32];
  snprintf(buf, sizeof buf, "%ld", code);
  return uCopyString(buf);
}

// The first element of a whole-number value.
bool IntegerValue(const uEXIFValue* v, long* out) {
  if (!v || !v->mData || v->mCount == 0) return false;
  const unsigned char* d = v->mData;
  switch (v->mType) {
    case uEXIFValue::kByte:
      *out = d[0];
      return true;
    case uEXIFValue::kSByte:
      *out = (signed char)d[0];
      return true;
    case uEXIFValue::kShort: {
      uint16_t x;
      memcpy(&x, d, sizeof x);
      *out = x;
      return true;
    }
    case uEXIFValue::kSShort: {
      int16_t x;
      memcpy(&x, d, sizeof x);
      *out = x;
      return true;
    }
    case uEXIFValue::kLong: {
      uint32_t x;
      memcpy(&x, d, sizeof x);
      *out = (long)x;
      return true;
    }
    case uEXIFValue::kSLong: {
      int32_t x;
      memcpy(&x, d, sizeof x);
      *out = x;
      return true;
    }
    default:
      return false;
  }
}

// The first element of any numeric value; false for a fraction over zero.
bool NumberValue(const uEXIFValue* v, double* out) {
  long whole;
  if (IntegerValue(v, &whole)) {
    *out = (double)whole;
    return true;
  }
  if (!v || !v->mData || v->mCount == 0) return false;
  switch (v->mType) {
    case uEXIFValue::kRational: {
      uint32_t r[2];
      memcpy(r, v->mData, sizeof r);
      if (r[1] == 0) return false;
      *out = (double)r[0] / (double)r[1];
      return true;
    }
    case uEXIFValue::kSRational: {
      int32_t r[2];
      memcpy(r, v->mData, sizeof r);
      if (r[1] == 0) return false;
      *out = (double)r[0] / (double)r[1];
      return true;
    }
    case uEXIFValue::kFloat: {
      float f;
      memcpy(&f, v->mData, sizeof f);
      *out = f;
      return std::isfinite(*out);
    }
    case uEXIFValue::kDouble: {
      memcpy(out, v->mData, sizeof *out);
      return std::isfinite(*out);
    }
    default:
      return false;
  }
}

// One decimal at most: "7.5", "50", "0.3".
std::string OneDecimal(double x) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.1f", x);
  std::string text = buf;
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  if (text == "-0") text = "0";
  return text;
}

// Bit 0: fired; bits 1-2: strobe return; bits 3-4: mode; bit 5: no flash; bit 6: red-eye.
char* FlashText(long code) {
  if (code < 0 || code > 0xFFFF) return nullptr;
  if (code & 0x20) return uCopyString("No flash function");
  bool fired = code & 1;
  static const char* const kModes[4] = {nullptr, "On", "Off", "Auto"};
  const char* mode = kModes[(code >> 3) & 3];
  std::string text;
  if (mode)
    text = std::string(mode) + (fired ? ", fired" : ", did not fire");
  else
    text = fired ? "Fired" : "Did not fire";
  if (code & 0x40) text += ", red-eye reduction";
  if (((code >> 1) & 3) == 2) text += ", return not detected";
  if (((code >> 1) & 3) == 3) text += ", return detected";
  return uCopyString(text.c_str());
}

// An exposure of `seconds` as a photographer writes it: "1/1500 s" for the short ones,
// "0.5 s" or "30 s" for the long ones.
char* ExposureText(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 1e6) return nullptr;
  if (seconds > 0.25001) return uCopyString((OneDecimal(seconds) + " s").c_str());
  double per = 1 / seconds;
  if (per > 1e9) return nullptr;
  char buf[64];
  snprintf(buf, sizeof buf, "1/%ld s", std::lround(per));
  return uCopyString(buf);
}

// The APEX time value Tv stands for 2^-Tv seconds, a logarithm rounded by the camera, so
// 1/1500 s comes back as 1/1512. Snapped to the nearest speed a camera's dial offers
// (third and half stops) when one lies within a sixth of a stop.
char* ApexShutterText(double tv) {
  if (!std::isfinite(tv) || tv < -20 || tv > 30) return nullptr;
  double seconds = std::exp2(-tv);
  if (seconds <= 0.25001) {
    static const double kDial[] = {4,    5,    6,    8,    10,   13,   15,    20,    25,
                                   30,   40,   45,   50,   60,   80,   90,    100,   125,
                                   160,  180,  200,  250,  320,  350,  400,   500,   640,
                                   750,  800,  1000, 1250, 1500, 1600, 2000,  2500,  3000,
                                   3200, 4000, 5000, 6000, 6400, 8000, 10000, 12800, 16000};
    double per = 1 / seconds, best = 0, bestDistance = 1.0 / 6;
    for (double d : kDial) {
      double distance = std::fabs(std::log2(per / d));
      if (distance < bestDistance) best = d, bestDistance = distance;
    }
    if (best > 0) seconds = 1 / best;
  }
  return ExposureText(seconds);
}

// "+1/3 EV", "-2/3 EV", "+1 1/2 EV", "0 EV"; other steps with one decimal.
char* BiasText(double ev) {
  if (!std::isfinite(ev) || std::fabs(ev) > 1000) return nullptr;
  if (std::fabs(ev) < 0.05) return uCopyString("0 EV");
  char sign = ev < 0 ? '-' : '+';
  double size = std::fabs(ev);
  char buf[64];
  for (int parts : {3, 2}) {
    double steps = size * parts;
    long n = std::lround(steps);
    if (std::fabs(steps - n) > 0.03) continue;
    long whole = n / parts, rest = n % parts;
    if (rest == 0)
      snprintf(buf, sizeof buf, "%c%ld EV", sign, whole);
    else if (whole == 0)
      snprintf(buf, sizeof buf, "%c%ld/%d EV", sign, rest, parts);
    else
      snprintf(buf, sizeof buf, "%c%ld %ld/%d EV", sign, whole, rest, parts);
    return uCopyString(buf);
  }
  return uCopyString((std::string(1, sign) + OneDecimal(size) + " EV").c_str());
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Words a camera puts into the description to say only that it is a camera.
bool IsCameraWord(const std::string& word) {
  static const char* const kWords[] = {"digital", "camera", "still", "dsc", "image", "photo"};
  for (const char* w : kWords)
    if (g_ascii_strcasecmp(word.c_str(), w) == 0) return true;
  return false;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text ? text : "";; p++) {
    if (!*p || IsBlank(*p)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (!*p) break;
    } else {
      word += *p;
    }
  }
  return words;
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
  // Only something to read: Escape puts it away like the message boxes.
  CloseOnEscape();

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

  // The moment the shutter opened comes first; DateTime is the file's last change, which
  // an editor rewrites. A clockless camera's zeros are no date; only zeros show "None".
  const int dates[3] = {kDateTimeOriginal, kDateTimeDigitized, kDateTime};
  const char* date = nullptr;
  bool zeros = false;
  for (int index : dates) {
    const char* text = mExifTexts[index];
    if (IsZeroDate(text))
      zeros = true;
    else if (text && !date)
      date = text;
  }
  ChangeImageTableEntry(3, date ? date : zeros ? "None" : nullptr);

  for (int row = 0; row < kDetailsRows; row++) {
    int index = kDetailsText[row];
    const char* text = mExifTexts[index];
    if (index == kShutterSpeed && mExifTexts[kExposureTime]) text = mExifTexts[kExposureTime];
    if (index == kDescription && IsFillerDescription(text, mExifTexts[kMake], mExifTexts[kModel]))
      text = nullptr;
    ChangeDetailsTableEntry(row, text);
  }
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

char* uPictureInfoDialog::ExifText(int tag, const uEXIFValue* v) {
  if (!v || !v->mData || v->mCount == 0) return nullptr;
  long code;
  double x;
  switch (tag) {
    case kTagOrientation:
      if (IntegerValue(v, &code)) return CodeText(kOrientations, code);
      break;
    case kTagExposureProgram:
      if (IntegerValue(v, &code)) return CodeText(kPrograms, code);
      break;
    case kTagMeteringMode:
      if (IntegerValue(v, &code)) return CodeText(kMeteringModes, code);
      break;
    case kTagLightSource:
      if (IntegerValue(v, &code)) return CodeText(kLightSources, code);
      break;
    case kTagFlash:
      if (IntegerValue(v, &code)) return FlashText(code);
      break;
    case kTagExposureTime:
      return NumberValue(v, &x) ? ExposureText(x) : nullptr;
    case kTagShutterSpeed:
      return NumberValue(v, &x) ? ApexShutterText(x) : nullptr;
    case kTagExposureBias:
      return NumberValue(v, &x) ? BiasText(x) : nullptr;
    case kTagFocalLength:
      if (!NumberValue(v, &x) || !(x > 0) || x > 1e6) return nullptr;
      return uCopyString((OneDecimal(x) + " mm").c_str());
    default:
      break;
  }
  char* text = ValueText(v);
  if (text && v->mType == uEXIFValue::kAscii) {
    // Cameras pad their texts to a fixed length with spaces.
    size_t end = strlen(text);
    while (end > 0 && IsBlank(text[end - 1])) end--;
    text[end] = 0;
    if (end == 0) {
      delete[] text;
      text = nullptr;
    }
  }
  return text;
}

int uPictureInfoDialog::IsFillerDescription(const char* description, const char* make,
                                            const char* model) {
  std::vector<std::string> known = Words(make), more = Words(model);
  known.insert(known.end(), more.begin(), more.end());
  for (const std::string& word : Words(description)) {
    if (IsCameraWord(word)) continue;
    bool repeated = false;
    for (const std::string& k : known)
      if (g_ascii_strcasecmp(word.c_str(), k.c_str()) == 0) repeated = true;
    if (!repeated) return 0;
  }
  return 1;
}

int uPictureInfoDialog::ProcessEXIFCB(int tag, uEXIFValue* value, void* data) {
  uPictureInfoDialog* dialog = static_cast<uPictureInfoDialog*>(data);
  int index = ExifIndex(tag);
  if (index >= 0) {
    char* text = ExifText(tag, value);
    // Some cameras write a tag twice, the second time empty: the first says more.
    if (!text && dialog->mExifTexts[index]) return 1;
    delete[] dialog->mExifTexts[index];
    dialog->mExifTexts[index] = text;
  }
  return 1;
}
