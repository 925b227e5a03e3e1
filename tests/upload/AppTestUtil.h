#ifndef SENDRIFT_TESTS_UPLOAD_APPTESTUTIL_H
#define SENDRIFT_TESTS_UPLOAD_APPTESTUTIL_H

// Helpers for tests that drive the application object: the image layer for the whole test
// program, a private HOME and TMPDIR, and finding, reading and answering the dialogs the
// application opens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"

namespace apptest {

// Starts the toolkit and the image layer once per program and joins the loader thread at
// the end, so that nothing is left running when the leak check looks.
class ImageLayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (testsupport::EnsureGtk()) uImage::Initialize(gdk_get_default_root_window());
  }
  void TearDown() override {
    // The main window makes the logo once per program.
    if (gLogoImage) {
      gLogoImage->Release();
      gLogoImage = nullptr;
    }
    uImage::Shutdown();
  }
};

#define REQUIRE_DISPLAY() \
  if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display"

// Sets an environment variable (or removes it, for null) for the life of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : mName(name) {
    const char* old = getenv(name);
    mHadOld = old != nullptr;
    if (old) mOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (mHadOld)
      setenv(mName.c_str(), mOld.c_str(), 1);
    else
      unsetenv(mName.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string mName;
  std::string mOld;
  bool mHadOld;
};

// The names in `dir` (none when it cannot be read).
inline std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (!d) return names;
  while (const char* n = g_dir_read_name(d)) names.push_back(n);
  g_dir_close(d);
  return names;
}

// The paths of the "upload=" lines of a state file's text, in order.
inline std::vector<std::string> StateUploadLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.compare(0, 7, "upload=") == 0) lines.push_back(line.substr(7));
    at = end + 1;
  }
  return lines;
}

inline void CollectLabels(GtkWidget* w, std::string* out) {
  if (GTK_IS_LABEL(w)) {
    if (!out->empty()) *out += "\n";
    *out += gtk_label_get_text(GTK_LABEL(w));
  }
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* c, gpointer o) { CollectLabels(c, (std::string*)o); }, out);
}

// The texts of every label inside the window, joined by newlines.
inline std::string WindowText(GtkWidget* window) {
  std::string text;
  CollectLabels(window, &text);
  return text;
}

// The visible dialog windows (top-level windows with the dialog hint), oldest first.
inline std::vector<GtkWidget*> OpenDialogs() {
  std::vector<GtkWidget*> result;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_WINDOW(w)->type != GTK_WINDOW_TOPLEVEL || !GTK_WIDGET_VISIBLE(w)) continue;
    if (gtk_window_get_type_hint(GTK_WINDOW(w)) != GDK_WINDOW_TYPE_HINT_DIALOG) continue;
    result.push_back(w);
  }
  g_list_free(all);
  // The toolkit lists the newest window first.
  return std::vector<GtkWidget*>(result.rbegin(), result.rend());
}

// Dialogs whose text contains `needle`.
inline std::vector<GtkWidget*> DialogsWithText(const std::string& needle) {
  std::vector<GtkWidget*> result;
  for (GtkWidget* w : OpenDialogs())
    if (WindowText(w).find(needle) != std::string::npos) result.push_back(w);
  return result;
}

inline void FindButtons(GtkWidget* w, std::vector<GtkWidget*>* out) {
  if (GTK_IS_BUTTON(w)) out->push_back(w);
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* c, gpointer o) { FindButtons(c, (std::vector<GtkWidget*>*)o); }, out);
}

// The button (or check button) of the window whose label is `label`; null when none.
inline GtkWidget* FindButton(GtkWidget* window, const std::string& label) {
  std::vector<GtkWidget*> buttons;
  FindButtons(window, &buttons);
  for (GtkWidget* b : buttons)
    if (WindowText(b) == label) return b;
  return nullptr;
}

inline bool ClickButton(GtkWidget* window, const std::string& label) {
  GtkWidget* b = FindButton(window, label);
  if (!b) return false;
  gtk_button_clicked(GTK_BUTTON(b));
  return true;
}

// What the window manager's close button does.
inline void CloseByWindowManager(GtkWidget* window) {
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  ev->any.window = GDK_WINDOW(g_object_ref(window->window));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// Closes every open dialog as the window manager would, so that self-deleting dialogs are
// released before the test ends.
inline void CloseAllDialogs() {
  for (int round = 0; round < 10; round++) {
    std::vector<GtkWidget*> open = OpenDialogs();
    if (open.empty()) return;
    for (GtkWidget* w : open) CloseByWindowManager(w);
    testsupport::PumpEvents();
  }
}

}  // namespace apptest

#endif
