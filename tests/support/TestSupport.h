#ifndef SENDRIFT_TESTS_SUPPORT_TESTSUPPORT_H
#define SENDRIFT_TESTS_SUPPORT_TESTSUPPORT_H

#include <string>
#include <vector>

namespace testsupport {

// Initialises the toolkit once for the process. Each test process gets an X server of its
// own (Xvfb, 1280x1024x24, ending with its last client), so tests running side by side
// never share windows, focus or the pointer; when Xvfb cannot be started the DISPLAY from
// the environment is used. Set SENDRIFT_SHARED_DISPLAY=1 to always use that DISPLAY.
// Returns false when no display can be opened.
bool EnsureGtk();

// Starts a private Xvfb and points DISPLAY at it; true on success. EnsureGtk calls it.
bool StartPrivateDisplay();

// Runs the main loop until nothing is pending, then keeps running it for `ms` more
// milliseconds so that timeouts and the loader's wake-ups get their turn.
void PumpEvents(int ms = 0);

// Runs the main loop until `done()` is true or `timeoutMs` passes; returns done().
template <typename F>
bool PumpUntil(F done, int timeoutMs = 5000);

// A private directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return mPath; }
  std::string File(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

// Runs a shell command; returns its exit status (or -1) and, when asked, its standard
// output.
int Run(const std::string& command, std::string* output = nullptr);

// Makes an image with ImageMagick: `args` are convert's arguments before the output
// name, e.g. MakeImage(dir.File("a.jpg"), "-size 64x48 xc:red"). Fails the test on error.
void MakeImage(const std::string& path, const std::string& args);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Locations handed to the tests by CTest.
std::string SourceDir();
std::string BinaryDir();
std::string ProgramPath();  // the lmrlsd executable

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& s);

// A TCP socket listening on 127.0.0.1 at a free port, which goes to `*port`; -1 on failure.
int ListenOnLoopback(int* port, int backlog = 16);

}  // namespace testsupport

#include <glib.h>
#include <gtk/gtk.h>

template <typename F>
bool testsupport::PumpUntil(F done, int timeoutMs) {
  gint64 end = g_get_monotonic_time() + (gint64)timeoutMs * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return done();
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(2000);
  }
  return true;
}

#endif
