/*
 * Tests how the application turns a browser template and a page path into a shell command, and
 * what happens when that command, or lpr, runs beside the window. MakeBrowserCommand is checked
 * directly. %u becomes the address, characters the shell could act on become lowercase %xx escapes
 * in both template and address, and the result stops at 999 characters. BrowserTest installs a
 * recorder script as the browser, so each launch leaves a file listing its arguments, which
 * Arguments waits for and splits. PrintTest checks lpr's arguments, the dialogs shown for failed
 * prints, and the About box's picture and layout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/uUploaderApp.h"
#include "tests/app/CommandsTestUtil.h"
#include "tests/dialogs/DialogTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/upload/AppTestUtil.h"
#include "util/uStringUtil.h"

namespace {

using commandstest::AppWindowTest;

// The quotes, parentheses and comma of this template reach the command as written, while a comma
// inside an address is escaped to %2c.
const char kDefaultTemplate[] = "netscape -remote \"openURL(%u,new-window)\"";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives "" when MakeBrowserCommand returns null, and frees its new[] result so each case compares
// a plain std::string.
std::string Command(const char* browser, const std::string& url) {
  char* c = uUploaderApp::MakeBrowserCommand(browser, url.c_str());
  std::string s = c ? c : "";
  delete[] c;
  return s;
}

TEST(BrowserCommandTest, TemplateRules) {
  struct Case {
    const char* browser;
    const char* url;
    const char* expected;
  } cases[] = {
      {"mybrowser %u", "http://h/albums/x,y", "mybrowser http://h/albums/x%2cy"},
      {"br %u & echo", "http://h", "br http://h %26 echo"},
      {"a*b|c<d>e", "http://h", "a%2ab%7cc%3cd%3ee"},
      {"no address", "http://h", "no address"},
      {kDefaultTemplate, "http://h/p?a=1#top",
       "netscape -remote \"openURL(http://h/p?a=1#top,new-window)\""},
      // "%" before anything else goes; what follows counts as usual.
      {"%x%%u%", "http://h", "xhttp://h"},
      {"b %&", "http://h", "b %26"},
      // The address can bring nothing of its own to the shell.
      {"b %u", "http://h/x$(touch p)`id`;'\"&|<>*\\ \n,",
       "b http://h/x%24%28touch%20p%29%60id%60%3b%27%22%26%7c%3c%3e%2a%5c%20%0a%2c"},
      {"b %u", "http://h/%41-_.~:@+=", "b http://h/%41-_.~:@+="},
      {"b %u", "http://h/\xc3\xa9", "b http://h/%c3%a9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.browser, c.url), c.expected) << c.browser;
}

TEST(BrowserCommandTest, StopsWhenTheBufferIsFull) {
  // 999 characters at most; an escape that does not fit whole ends the command.
  std::string url(995, 'a');
  // "x " plus 995 letters is 997 characters, and the three-character "%2c" would make 1000, so the
  // whole escape is left off.
  EXPECT_EQ(Command("x %u", url + ","), "x " + url);
  // Here "x ", 995 letters and "bc" fill exactly 999 characters, leaving no room for the comma's
  // escape.
  EXPECT_EQ(Command("x %u", url + "bc,"), "x " + url + "bc");
  // A plain address far longer than the limit is cut at 999 characters, not refused.
  EXPECT_EQ(Command("x %u", std::string(2000, 'a')).size(), 999u);
  std::string longTemplate(997, 't');
  // Escapes in the template obey the same rule: 997 letters plus "%26" would pass 999, so the "&"
  // is dropped.
  EXPECT_EQ(Command((longTemplate + "&").c_str(), ""), longTemplate);
  // Two ordinary characters need no escape and fit in exactly 999.
  EXPECT_EQ(Command((longTemplate + "tt").c_str(), ""), longTemplate + "tt");
}

// A browser that writes its arguments, one a line, into a file beside itself.
class BrowserTest : public AppWindowTest {
 protected:
  // The script writes to out.tmp and then renames it to out, so Arguments never sees a
  // half-written file. IsSkipped leaves the fixture empty when there is no display.
  void SetUp() override {
    AppWindowTest::SetUp();
    if (IsSkipped()) return;
    mRecorder = mTools.File("rec");
    testsupport::WriteFile(mRecorder,
                           "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/out.tmp\"\n"
                           "mv \"$d/out.tmp\" \"$d/out\"\n");
    // The browser command starts the script by its path, so it must be executable.
    chmod(mRecorder.c_str(), 0755);
    mApp = new uUploaderApp();
  }

  // mBrowser is the application's own new[] string, so the old one is freed before a copy takes
  // its place.
  void SetBrowser(const std::string& browser) {
    delete[] mApp->mBrowser;
    mApp->mBrowser = uCopyString(browser.c_str());
  }

  // The arguments the browser was started with; waits for it.
  std::vector<std::string> Arguments() {
    // Pumping the main loop while waiting also lets the application handle the child's exit.
    // Deleting the file afterwards makes the next call wait for a new launch.
    std::string out = mTools.File("out");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Exists(out); }, 10000));
    std::string text = testsupport::ReadFile(out);
    unlink(out.c_str());
    std::vector<std::string> args;
    size_t at = 0;
    // The recorder ends every argument with a newline, so each piece between newlines is one
    // argument.
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      args.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return args;
  }

  testsupport::TempDir mTools;
  std::string mRecorder;
};

// Page paths are joined to the home page and escaped like any address. "signup" without a leading
// slash still gets one, and DoGotoPhotos with no photos path opens the home page itself.
TEST_F(BrowserTest, PagesOpenWithTheirAddresses) {
  SetBrowser(mRecorder + " %u");
  mApp->mAlbumsPath = uCopyString("/albums/x,y");
  mApp->DoGotoAlbums();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"http://www.lumiroll.example/albums/x%2cy"});

  mApp->mSignupPath = uCopyString("signup");
  mApp->DoSignup();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"http://www.lumiroll.example/signup"});
  mApp->mForgotPasswordPath = uCopyString("/forgot");
  mApp->DoForgotPassword();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"http://www.lumiroll.example/forgot"});
  mApp->DoGotoPhotos();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"http://www.lumiroll.example"});
  mApp->mPhotosPath = uCopyString("/done/7");
  mApp->DoGotoPhotos();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"http://www.lumiroll.example/done/7"});

  // The "&" in the template reaches the shell as %26, a plain word. The recorder therefore gets
  // three arguments instead of the shell running anything in the background.
  SetBrowser(mRecorder + " %u & echo");
  mApp->DoGotoPhotos();
  EXPECT_EQ(Arguments(),
            (std::vector<std::string>{"http://www.lumiroll.example/done/7", "%26", "echo"}));

  // A template without %u runs as it stands, and the address is not passed at all.
  SetBrowser(mRecorder + " fixed");
  mApp->DoGotoPhotos();
  EXPECT_EQ(Arguments(), std::vector<std::string>{"fixed"});
}

// Each path carries shell syntax that would create the file named by pwned. Escaping must leave
// exactly one argument, starting with the escaped address and holding none of the characters the
// shell acts on.
TEST_F(BrowserTest, AddressesFromTheServerRunNothing) {
  SetBrowser(mRecorder + " %u");
  std::string pwned = mTools.File("pwned");
  const std::string paths[] = {
      "x$(touch " + pwned + ")", "x`touch " + pwned + "`",    "x';touch " + pwned + ";'",
      "x;touch " + pwned,        "x\";touch " + pwned + "\"", "x&&touch " + pwned,
      "x|touch " + pwned,        "x\ntouch " + pwned,
  };
  for (const std::string& path : paths) {
    delete[] mApp->mAlbumsPath;
    mApp->mAlbumsPath = uCopyString(path.c_str());
    mApp->DoGotoAlbums();
    std::vector<std::string> args = Arguments();
    ASSERT_EQ(args.size(), 1u) << path;
    EXPECT_EQ(args[0].rfind("http://www.lumiroll.example/x%", 0), 0u) << args[0];
    EXPECT_EQ(args[0].find_first_of(" ;'\"`$&|\n"), std::string::npos) << args[0];
  }
  // Gives any stray command time to run before checking that the file was never made.
  testsupport::PumpEvents(50);
  EXPECT_FALSE(Exists(pwned));
}

// The -s option replaces the default server for every page address. A server given with https
// keeps that scheme, and a trailing slash on it is not doubled.
TEST_F(BrowserTest, ServerNamedOnTheCommandLineServesThePages) {
  EXPECT_STREQ(mApp->GetHomePage(), "http://www.lumiroll.example");
  delete mApp;
  mApp = new uUploaderApp();
  // Writable char arrays and a closing null imitate a real argv, since Init takes char* arguments.
  char arg0[] = "lmrlsd", s[] = "-s", server[] = "127.0.0.1:8080";
  char* argv[] = {arg0, s, server, nullptr};
  ASSERT_EQ(mApp->Init(3, argv), 1);
  EXPECT_STREQ(mApp->GetHomePage(), "http://127.0.0.1:8080");
  char* page = mApp->PageAddress("/albums");
  EXPECT_STREQ(page, "http://127.0.0.1:8080/albums");
  delete[] page;

  // The pages of an encrypted service are opened encrypted too.
  for (const char* named : {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"}) {
    delete mApp;
    mApp = new uUploaderApp();
    std::string copy = named;
    // &copy[0] hands Init a writable buffer holding the server text.
    char* tls[] = {arg0, s, &copy[0], nullptr};
    ASSERT_EQ(mApp->Init(3, tls), 1);
    page = mApp->PageAddress("/albums");
    EXPECT_STREQ(page, "https://127.0.0.1:8443/albums");
    delete[] page;
  }
}

// Two cases: a null browser and an empty string must each give exactly one "No web browser"
// dialog. An empty signup path counts as not sent.
TEST_F(BrowserTest, NoBrowserIsSaidAndPathsNotYetSentDoNothing) {
  // Without their paths these two do not even look for a browser.
  mApp->DoSignup();
  mApp->DoForgotPassword();
  mApp->mSignupPath = uCopyString("");
  mApp->DoSignup();
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  for (int empty : {0, 1}) {
    delete[] mApp->mBrowser;
    mApp->mBrowser = empty ? new char[1]{0} : nullptr;
    mApp->DoGotoAlbums();
    EXPECT_EQ(apptest::DialogsWithText("No web browser set in preferences.").size(), 1u);
    apptest::CloseAllDialogs();
  }
}

// A browser command that cannot start or ends in failure is said, with the address to open
// by hand and where the command is set; the window never waits for the command.
TEST_F(BrowserTest, ACommandThatFailsIsSaid) {
  // The five commands cover one that exits 1, a program that does not exist, a file without
  // execute permission, one that exits 3 only after a second, and the default template.
  const char kSaid[] = "The web browser could not show this page:";
  mApp->mAlbumsPath = uCopyString("/albums/x,y z");
  const std::string address = "http://www.lumiroll.example/albums/x%2cy%20z";
  std::string fails = mTools.File("fails");
  testsupport::WriteFile(fails, "#!/bin/sh\nexit 1\n");
  chmod(fails.c_str(), 0755);
  std::string slow = mTools.File("slow");
  testsupport::WriteFile(slow, "#!/bin/sh\nsleep 1\nexit 3\n");
  chmod(slow.c_str(), 0755);
  const std::string commands[] = {fails + " %u", mTools.File("no-such-browser") + " %u",
                                  mTools.File("rec") + "-not-executable %u", slow + " %u",
                                  "netscape -remote \"openURL(%u,new-window)\""};
  testsupport::WriteFile(mTools.File("rec-not-executable"), "#!/bin/sh\n");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    SetBrowser(command);
    // g_get_monotonic_time counts microseconds, so the call must return in under half a second,
    // while the slow command takes a full second.
    gint64 before = g_get_monotonic_time();
    mApp->DoGotoAlbums();
    // Returned at once, before the command could have ended.
    EXPECT_LT(g_get_monotonic_time() - before, 500000);
    // No message yet: the command's end reaches the application only through the main loop, which
    // the next lines pump.
    EXPECT_TRUE(apptest::DialogsWithText(kSaid).empty());
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return !apptest::DialogsWithText(kSaid).empty(); }, 10000));
    std::vector<GtkWidget*> said = apptest::DialogsWithText(kSaid);
    ASSERT_EQ(said.size(), 1u);
    std::string text = apptest::WindowText(said[0]);
    EXPECT_NE(text.find(address), std::string::npos) << text;
    EXPECT_NE(text.find("\"Web Browser:\" in File > Edit Preferences"), std::string::npos) << text;
    // Once the failure is reported, the run's record is gone, so mBrowserRuns is null again.
    EXPECT_EQ(mApp->mBrowserRuns, nullptr);
    apptest::CloseAllDialogs();
  }

  // A command that does its work says nothing.
  SetBrowser(mRecorder + " %u");
  // The recorder exits with status 0, so the launch ends without any dialog and its run record is
  // cleared.
  mApp->DoGotoAlbums();
  EXPECT_EQ(Arguments(), std::vector<std::string>{address});
  ASSERT_TRUE(testsupport::PumpUntil([&] { return mApp->mBrowserRuns == nullptr; }, 10000));
  testsupport::PumpEvents(50);
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

// The application may go while a browser is still up; its end then reaches no one.
TEST_F(BrowserTest, ABrowserOutlivingTheApplicationIsHarmless) {
  std::string done = mTools.File("done");
  // "#" turns the address into a shell comment, so the command only sleeps, touches the file and
  // exits 1 after the application has been deleted.
  SetBrowser("sleep 0.3; touch " + done + "; exit 1 #%u");
  mApp->DoGotoAlbums();
  ASSERT_NE(mApp->mBrowserRuns, nullptr);
  delete mApp;
  mApp = new uUploaderApp();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Exists(done); }, 10000));
  // Gives the late exit time to arrive. A dialog opened for it would mean the old application's
  // run still reported to someone.
  testsupport::PumpEvents(200);
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

// ---------------------------------------------------------------------------------------
// Printing and About

class PrintTest : public AppWindowTest {};

// A fake lpr earlier on PATH appends "--" for each call, then one line for each argument. One "--"
// followed by the two full paths therefore shows a single run with each file name kept as one
// word, despite its quote, spaces, $() and backslash.
TEST_F(PrintTest, PrintRunsLprOnceWithEachFileAsOneWord) {
  testsupport::TempDir tools;
  testsupport::WriteFile(tools.File("lpr"),
                         "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "echo -- >> \"$d/calls\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/calls\"; done\n"
                         "touch \"$d/done\"\n");
  chmod(tools.File("lpr").c_str(), 0755);
  std::string path = tools.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  apptest::EnvGuard pathGuard("PATH", path.c_str());
  // lpr runs beside the window: wait for it, and for the main loop to hear of its end.
  auto printed = [&] {
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Exists(tools.File("done")); }, 10000));
    // Print runs are tracked in mBrowserRuns like browser launches, so its return to null marks
    // the end as handled.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return mApp->mBrowserRuns == nullptr; }, 10000));
    unlink(tools.File("done").c_str());
  };

  const std::string names[] = {"it's a photo.jpg", "b $(echo X) \\.jpg"};
  for (const std::string& n : names) testsupport::MakeImage(Path(n), "-size 16x16 xc:red");
  Build(2);
  // The tray sorts "b ..." before "it's ...", and that tray order is the order expected in lpr's
  // arguments.
  Select(mApp->mPhotoTray, {names[1], names[0]});
  mApp->DoPrint();
  printed();
  EXPECT_EQ(testsupport::ReadFile(tools.File("calls")),
            "--\n" + Path(names[1]) + "\n" + Path(names[0]) + "\n");

  // Files go in the order the tray shows them, however they were clicked.
  unlink(tools.File("calls").c_str());
  mApp->mPhotoTray->Deactivate();
  ClickPhoto(mApp->mPhotoTray, names[1]);
  ClickPhoto(mApp->mPhotoTray, names[0], GDK_CONTROL_MASK);
  mApp->DoPrint();
  printed();
  EXPECT_EQ(testsupport::ReadFile(tools.File("calls")),
            "--\n" + Path(names[1]) + "\n" + Path(names[0]) + "\n");
  // A print that went through says nothing.
  testsupport::PumpEvents(50);
  EXPECT_TRUE(apptest::OpenDialogs().empty());

  // Nothing selected: nothing printed.
  unlink(tools.File("calls").c_str());
  mApp->mPhotoTray->Deactivate();
  // With nothing selected, PhotoClick leaves the application with an empty selection, so DoPrint
  // must start no process.
  mApp->PhotoClick(GTK_WIDGET(mApp->mPhotoTray));
  mApp->DoPrint();
  EXPECT_EQ(mApp->mBrowserRuns, nullptr);
  testsupport::PumpEvents(50);
  EXPECT_FALSE(Exists(tools.File("calls")));
}

// A print that fails, or a system without lpr, is said; the window never waits for it.
TEST_F(PrintTest, AFailedPrintIsSaid) {
  testsupport::TempDir tools;
  testsupport::MakeImage(Path("a.jpg"), "-size 16x16 xc:red");
  Build(1);
  Select(mApp->mPhotoTray, {"a.jpg"});
  // PATH is set to a single directory. In the null case that directory is empty, so lpr cannot be
  // found and the message must name it.
  struct {
    const char* script;  // null: no lpr on the search path at all
    const char* says;
  } cases[] = {
      {"#!/bin/sh\nsleep 0.2\nexit 2\n", "it ended with status 2"},
      {nullptr, "lpr"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory so the earlier script cannot be found in the second case.
    std::string dir = tools.File(c.script ? "failing" : "empty");
    mkdir(dir.c_str(), 0755);
    if (c.script) {
      testsupport::WriteFile(dir + "/lpr", c.script);
      chmod((dir + "/lpr").c_str(), 0755);
    }
    apptest::EnvGuard pathGuard("PATH", dir.c_str());
    mApp->DoPrint();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !apptest::OpenDialogs().empty(); }, 10000));
    std::vector<GtkWidget*> open = apptest::OpenDialogs();
    ASSERT_EQ(open.size(), 1u);
    std::string text = apptest::WindowText(open[0]);
    EXPECT_NE(text.find("The photos were not printed"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    apptest::CloseAllDialogs();
  }
}

// Depth-first search that returns the first GtkPixmap under w, or null. It frees each level's
// child list after use.
GtkWidget* FindPixmap(GtkWidget* w) {
  if (GTK_IS_PIXMAP(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindPixmap((GtkWidget*)l->data);
  g_list_free(children);
  return found;
}

TEST_F(PrintTest, AboutShowsThePictureOnWhite) {
  Build(0);
  mApp->DoAbout();
  std::vector<GtkWidget*> open = apptest::OpenDialogs();
  ASSERT_EQ(open.size(), 1u);
  GtkStyle* style = gtk_widget_get_style(open[0]);
  // GdkColor channels run to 65535, so all three at full value mean a white background.
  EXPECT_EQ(style->bg[GTK_STATE_NORMAL].red, 65535);
  EXPECT_EQ(style->bg[GTK_STATE_NORMAL].green, 65535);
  EXPECT_EQ(style->bg[GTK_STATE_NORMAL].blue, 65535);
  GtkWidget* picture = FindPixmap(open[0]);
  ASSERT_NE(picture, nullptr);
  gint w = 0, h = 0;
  gdk_drawable_get_size(GTK_PIXMAP(picture)->pixmap, &w, &h);
  EXPECT_EQ(w, 463);
  EXPECT_EQ(h, 286);
  // Nothing beside the picture: no empty text strip widens the box.
  GList* row = gtk_container_get_children(GTK_CONTAINER(picture->parent));
  EXPECT_EQ(g_list_length(row), 1u);
  g_list_free(row);
  // The About box stays above the main window and carries the application's title.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(open[0])), GTK_WINDOW(mApp->mMainWindow));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(open[0])), gApplicationTitle);
  // Escape closes it.
  dialogtest::PressKey(open[0], GDK_Escape);
  EXPECT_TRUE(apptest::OpenDialogs().empty());
}

}  // namespace
