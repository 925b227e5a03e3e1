/*
 * Checks how the program reads its command line in two ways. One way runs the real executable
 * through a shell with a private HOME and compares its exit status, its stdout and a piece of its
 * stderr. The other calls uUploaderApp::Init in this process and inspects the fields it sets. The
 * in-process fixture points HOME at an empty temporary directory, so the defaults are not hidden
 * by a stored state. It keeps every argument string alive for the rest of the run, because
 * gApplicationName points into them. Cases that start the toolkit are skipped when no X display is
 * set.
 */
#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"

namespace {

using testsupport::ShellQuote;

// Expected stdout for -h, for an unknown option and for a malformed number argument. It is
// compared whole, so any change to the program's usage text must be made here too. The program
// name in it follows the executable's name, as ProgramNameComesFromTheExecutable shows.
const char kUsage[] =
    "Usage: lmrlsd [gtk options] [options]\n"
    "options:\n"
    "-h                      Show this usage information\n"
    "-v                      Display the version number for this software\n"
    "-a                      Allow files starting with '.' in the directory view\n"
    "-d directory            The directory lmrlsd should start browsing from\n"
    "-p windowid             Embed under windowid; operate with lmplug plugin\n"
    "-W number               Set the thumbnail width\n"
    "-H number               Set the thumbnail height\n"
    "-s server               Set the upload server\n";

// The status is what testsupport::Run returns for the shell command. stdout is captured by Run,
// and stderr is read back from a file.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs the program with a private HOME; `display` false runs it with no X display at all.
Result RunProgram(const std::string& args, bool display) {
  testsupport::TempDir home;
  std::string errFile = home.File("stderr");
  // The HOME assignment prefixes only this command, so the program never sees the tester's own
  // state file.
  std::string cmd = "HOME=" + ShellQuote(home.path()) + " ";
  // env -u removes DISPLAY entirely rather than leaving it set to an empty value.
  cmd += display ? "" : "env -u DISPLAY ";
  // `args` is not quoted, so a case can pass several words and shell quoting such as '' straight
  // through.
  cmd += ShellQuote(testsupport::ProgramPath()) + " " + args + " 2>" + ShellQuote(errFile);
  Result r;
  r.status = testsupport::Run(cmd, &r.out);
  // Read here, before `home` is destroyed on return, because the stderr file lives inside it.
  r.err = testsupport::ReadFile(errFile);
  return r;
}

// An unset DISPLAY and an empty one both count as no display.
bool HaveDisplay() {
  const char* d = getenv("DISPLAY");
  return d && *d;
}

TEST(Options, ProgramAnswersAndFailures) {
  // An empty errHas means stderr is not checked for that case.
  struct {
    const char* args;
    bool display;
    int status;
    std::string out;
    std::string errHas;
  } cases[] = {
      // Version and usage work without any display.
      {"-v", false, 0, "lmrlsd: version 1.1.0-6\n", ""},
      {"-h", false, 255, kUsage, ""},
      {"-d relative", false, 255, "lmrlsd: -d argument requires absolute pathname\n", ""},
      // No display and nothing asked: the start stops silently.
      {"", false, 255, "", ""},
      {"-h", true, 255, kUsage, ""},
      {"-x", true, 255, kUsage, ""},
      {"-d relative/path", true, 255, "lmrlsd: -d argument requires absolute pathname\n", ""},
      {"-d ''", true, 255, "lmrlsd: -d argument requires absolute pathname\n", ""},
      {"-W abc", true, 255, kUsage, ""},
      {"-H ''", true, 255, kUsage, ""},
      {"-p window", true, 255, kUsage, ""},
      {"-W", true, 255, kUsage, ""},
      {"-l /no/such/dir/x", true, 255, "", "lmrlsd: unable to create log file '/no/such/dir/x'\n"},
      // Options are taken in order: the first failure decides.
      {"-d rel -v", true, 255, "lmrlsd: -d argument requires absolute pathname\n", ""},
      {"-a -W 0x60 -v -h", true, 0, "lmrlsd: version 1.1.0-6\n", ""},
      // The argument of -s is not an option.
      {"-s -v -h", true, 255, kUsage, ""},
      // The toolkit takes its own options away before ours are read.
      {"--name other -v", true, 0, "lmrlsd: version 1.1.0-6\n", ""},
  };
  for (const auto& c : cases) {
    // Display cases are skipped one by one, so the cases without a display still run and count on
    // a machine without X.
    if (c.display && !HaveDisplay()) continue;
    Result r = RunProgram(c.args, c.display);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    if (!c.errHas.empty()) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
  }
  // The skip comes after the loop, so any failure already recorded in it still fails the test.
  if (!HaveDisplay()) GTEST_SKIP() << "no X display for the cases that start the toolkit";
}

// A symlink named lmrlsdplug to the executable makes -v and -h print that name, which shows the
// name is taken from argv[0].
TEST(Options, ProgramNameComesFromTheExecutable) {
  testsupport::TempDir dir;
  std::string link = dir.File("lmrlsdplug");
  ASSERT_EQ(
      testsupport::Run("ln -s " + ShellQuote(testsupport::ProgramPath()) + " " + ShellQuote(link)),
      0);
  std::string out;
  EXPECT_EQ(testsupport::Run("env -u DISPLAY " + ShellQuote(link) + " -v", &out), 0);
  EXPECT_EQ(out, "lmrlsdplug: version 1.1.0-6\n");
  out.clear();
  EXPECT_EQ(testsupport::Run("env -u DISPLAY " + ShellQuote(link) + " -h", &out), 255);
  EXPECT_NE(out.find("The directory lmrlsdplug should start browsing from\n"), std::string::npos);
}

// Init in this process: the argument strings must outlive the test, because
// gApplicationName points into them.
class InitTest : public ::testing::Test {
 protected:
  // Init reads the state file in HOME: a private, empty one keeps the defaults visible.
  void SetUp() override {
    // HOME is redirected before the display check. TearDown restores it whether or not the test is
    // skipped.
    mHomeGuard.reset(new apptest::EnvGuard("HOME", mHome.path().c_str()));
    if (!testsupport::EnsureGtk()) GTEST_SKIP() << "no X display";
  }
  // Restores HOME here, before the fixture's members, including the temporary home, are destroyed.
  void TearDown() override { mHomeGuard.reset(); }

  testsupport::TempDir mHome;
  std::unique_ptr<apptest::EnvGuard> mHomeGuard;

  // Each argument is copied into a static deque. push_back on a deque never moves existing
  // elements, so pointers handed to earlier Init calls stay valid for the whole run. argc excludes
  // the terminating null pointer.
  int Init(uUploaderApp& app, std::vector<std::string> args) {
    static std::deque<std::string> keep;
    std::vector<char*> argv;
    for (auto& a : args) {
      keep.push_back(a);
      argv.push_back(keep.back().data());
    }
    argv.push_back(nullptr);
    return app.Init((int)args.size(), argv.data());
  }
};

TEST_F(InitTest, Defaults) {
  uUploaderApp app;
  ASSERT_EQ(Init(app, {"/usr/bin/lmrlsd"}), 1);
  // Only the base name of argv[0] is kept, so "/usr/bin/lmrlsd" gives "lmrlsd".
  EXPECT_STREQ(gApplicationName, "lmrlsd");
  EXPECT_STREQ(gApplicationTitle, "Lumiroll Sendrift software");
  EXPECT_EQ(app.mEmbedWindow, 0u);
  EXPECT_EQ(app.mPluginMode, 0);
  EXPECT_EQ(app.mThumbWidth, 80);
  EXPECT_EQ(app.mThumbHeight, 80);
  ASSERT_NE(app.mServer, nullptr);
  // The default server is a bare host name, with no port or path.
  EXPECT_EQ(std::string(app.mServer).find_first_of(":/"), std::string::npos) << app.mServer;
  EXPECT_EQ(app.mShowDotFiles, 0);
  EXPECT_STREQ(app.mSavedDir, "/");
  EXPECT_STREQ(app.mCurrentDir, "/");
  // The two directories are separate allocations, so either one can be replaced or freed alone.
  EXPECT_NE(app.mCurrentDir, app.mSavedDir);
  EXPECT_EQ(app.mMainWidth, 500);
  EXPECT_EQ(app.mMainHeight, 380);
  EXPECT_EQ(app.mJPEGQuality, 2);
  EXPECT_EQ(app.mShowTIFFNotice, 1);
  EXPECT_EQ(app.mUploadState, 0);
  EXPECT_EQ(app.mInputTag, -1);
  EXPECT_STREQ(app.mBrowser, "xdg-open %u");
  EXPECT_EQ(app.mLogFile, nullptr);
  EXPECT_EQ(app.mMainWindow, nullptr);
}

TEST_F(InitTest, OptionValues) {
  uUploaderApp app;
  // Numbers follow C prefix rules: "0x60" gives 96 and "010" is octal, giving 8. "-d /a/../b/" is
  // normalised to "/b".
  ASSERT_EQ(Init(app, {"lmrlsd", "-a", "-d", "/a/../b/", "-W", "0x60", "-H", "010", "-p",
                       "0x2a00005", "-s", "host.example:8080"}),
            1);
  EXPECT_EQ(app.mShowDotFiles, 1);
  EXPECT_STREQ(app.mCurrentDir, "/b");
  EXPECT_EQ(app.mThumbWidth, 96);
  EXPECT_EQ(app.mThumbHeight, 8);
  EXPECT_EQ(app.mEmbedWindow, 0x2a00005u);
  EXPECT_STREQ(app.mServer, "host.example:8080");

  // Later options replace earlier ones without leaking them.
  uUploaderApp again;
  // Later -d and -s replace earlier ones. "-W -5" is overridden by "-W 12px", which yields 12:
  // trailing text after the digits is accepted here, while "-W abc" in the process table prints
  // the usage.
  ASSERT_EQ(Init(again, {"lmrlsd", "-d", "/x//y/./z/", "-d", "/q/", "-s", "a", "-s", "b", "-W",
                         "-5", "-W", "12px"}),
            1);
  EXPECT_STREQ(again.mCurrentDir, "/q");
  EXPECT_STREQ(again.mServer, "b");
  EXPECT_EQ(again.mThumbWidth, 12);
}

// Plugin mode needs the base name of argv[0] to be exactly lmrlsdplug. A prefix, a suffix or a
// directory of that name does not count.
TEST_F(InitTest, PluginModeOnlyForTheExactName) {
  struct {
    const char* argv0;
    int plugin;
  } cases[] = {
      {"lmrlsdplug", 1}, {"/opt/x/lmrlsdplug", 1},  {"lmrlsdplugx", 0}, {"/opt/xlmrlsdplug", 0},
      {"lmrlsd", 0},     {"/lmrlsdplug/lmrlsd", 0},
  };
  for (const auto& c : cases) {
    uUploaderApp app;
    ASSERT_EQ(Init(app, {c.argv0}), 1) << c.argv0;
    EXPECT_EQ(app.mPluginMode, c.plugin) << c.argv0;
  }
}

TEST_F(InitTest, StoredValuesAreFallBacksOnly) {
  // What the state file would have set before the options are read.
  uUploaderApp stored;
  // Stands in for a loaded state file: the constructor's own mSavedDir is deleted with delete[]
  // and replaced with a new[] string, the same ownership Init expects.
  delete[] stored.mSavedDir;
  stored.mSavedDir = new char[7]{"/saved"};
  stored.mBrowser = new char[6]{"mybrw"};
  ASSERT_EQ(Init(stored, {"lmrlsd"}), 1);
  // With no -d, the start folder is copied from mSavedDir, and the stored browser command replaces
  // the default.
  EXPECT_STREQ(stored.mCurrentDir, "/saved");
  EXPECT_STREQ(stored.mBrowser, "mybrw");

  uUploaderApp overridden;
  delete[] overridden.mSavedDir;
  overridden.mSavedDir = new char[7]{"/saved"};
  // -d sets only mCurrentDir. mSavedDir keeps the stored value so that it can still be saved.
  ASSERT_EQ(Init(overridden, {"lmrlsd", "-d", "/given"}), 1);
  EXPECT_STREQ(overridden.mCurrentDir, "/given");
  EXPECT_STREQ(overridden.mSavedDir, "/saved");
}

// Each queued image holds its file open: a queue of a thousand photos must not run out of
// descriptors at the usual soft limit.
TEST_F(InitTest, DescriptorLimitIsRaisedForLongQueues) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The soft limit cannot be set above the hard one, so a hard limit of 64 or less leaves nothing
  // to raise.
  if (old.rlim_max <= 64) GTEST_SKIP() << "hard descriptor limit too low to test";
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  uUploaderApp app;
  EXPECT_EQ(Init(app, {"lmrlsd"}), 1);
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  setrlimit(RLIMIT_NOFILE, &old);
  // Init raises the soft limit to the hard limit, capped at 65536. For example, a hard limit of
  // 4096 gives 4096, and 1048576 gives 65536.
  EXPECT_EQ(now.rlim_cur, old.rlim_max < 65536 ? old.rlim_max : (rlim_t)65536);
}

TEST_F(InitTest, LogFileIsCreatedAndTruncated) {
  testsupport::TempDir dir;
  std::string path = dir.File("log.txt");
  testsupport::WriteFile(path, "old contents\n");
  {
    uUploaderApp app;
    // -l opens the log with truncation, so the old contents are gone as soon as Init returns.
    ASSERT_EQ(Init(app, {"lmrlsd", "-l", path}), 1);
    ASSERT_NE(app.mLogFile, nullptr);
    EXPECT_EQ(testsupport::ReadFile(path), "");
    fputs("line\n", app.mLogFile);
  }
  // The log is closed when the app is destroyed at the end of the block. Only then is the buffered
  // line on disk.
  EXPECT_EQ(testsupport::ReadFile(path), "line\n");  // closed (and flushed) with the app
}

}  // namespace
