// The connection as the application uses it: the -l log, time-outs, and the same batches
// over an encrypted connection.

#include "app/uUploaderApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/upload/MachineTestUtil.h"

using machinetest::LogLine;

namespace {

::testing::Environment* const gImageLayer =
    ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnvironment());

class ConnectionTest : public machinetest::MachineTest {};

// A login and a batch with -l: the log shows every request and answer but neither the
// password nor the authentication id, and only the user may read it.
TEST_F(ConnectionTest, TheLogHoldsNoSecretAndIsPrivate) {
  Start();
  std::string path = mDir.File("upload.log");
  mApp->mLogFile = uUploaderApp::OpenLogFile(path.c_str());
  ASSERT_NE(mApp->mLogFile, nullptr);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Queue(MakePhoto("a.jpg", 40000, 1));
  RunBatch(nullptr, true);

  std::string auth;
  for (const LogLine& line : Log())
    if (line.Command() == "GetAuthenticationID") auth = line.Str("AuthenticationID");
  ASSERT_GE(auth.size(), 8u);
  std::string log = testsupport::ReadFile(path);
  EXPECT_NE(log.find("EmailID=test%40example%2ecom&Password=********&"), std::string::npos);
  EXPECT_NE(log.find("AuthenticationID=********"), std::string::npos);
  EXPECT_NE(log.find("POST /UploadPart "), std::string::npos);
  EXPECT_EQ(log.find(machinetest::kPassword), std::string::npos);
  EXPECT_EQ(log.find(auth), std::string::npos);
  EXPECT_EQ(log.find(auth.substr(0, 8)), std::string::npos);
  EXPECT_EQ(StoredPhotos().size(), 1u);  // what went over the wire was whole
}

// An existing log file named with -l loses its contents and any wider permissions.
TEST(ConnectionLogFileTest, ExistingFileIsTruncatedAndMadePrivate) {
  testsupport::TempDir dir;
  std::string path = dir.File("old.log");
  testsupport::WriteFile(path, "old\n");
  chmod(path.c_str(), 0644);
  FILE* log = uUploaderApp::OpenLogFile(path.c_str());
  ASSERT_NE(log, nullptr);
  fclose(log);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(path), "");
  EXPECT_EQ(uUploaderApp::OpenLogFile(dir.File("missing/x.log").c_str()), nullptr);
}

}  // namespace
