/*
 * Exercises the folder functions on the real file system and reads the resulting permission bits
 * back with stat. Each test gets its own temporary directory from the fixture and builds its paths
 * under it.
 */
#include "lumvane/support/app_support_folder.h"

#include <sys/stat.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace lumvane {
namespace {

// The mask drops the file type that st_mode also carries; without it an owner-only folder would
// read as 040700 instead of 0700.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class AppSupportFolderTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  [[nodiscard]] std::string root() const { return dir_.path().toStdString(); }

  QTemporaryDir dir_;
};

TEST_F(AppSupportFolderTest, MissingFoldersAreCreatedOwnerOnly) {
  // mkdir applies the process's umask, so the 0755 expected below needs one that clears none of
  // those bits, such as 022.
  ASSERT_EQ(::mkdir((root() + "/shared").c_str(), 0755), 0);
  ASSERT_EQ(makeOwnerOnlyFolders(root() + "/shared/a/b"), nullptr);
  EXPECT_EQ(modeOf(root() + "/shared"), 0755u) << "an existing folder is left alone";
  EXPECT_EQ(modeOf(root() + "/shared/a"), 0700u);
  EXPECT_EQ(modeOf(root() + "/shared/a/b"), 0700u);
  EXPECT_EQ(makeOwnerOnlyFolders(root() + "/shared/a/b"), nullptr);
  ASSERT_EQ(::chmod((root() + "/shared/a/b").c_str(), 0755), 0);
  EXPECT_EQ(makeOwnerOnlyFolders(root() + "/shared/a/b"), nullptr);
  EXPECT_EQ(modeOf(root() + "/shared/a/b"), 0700u) << "an existing target stays open to others";
  EXPECT_EQ(modeOf(root() + "/shared/a"), 0700u);

  // A plain file as the target, a plain file as a parent and an empty path must each give an
  // error.
  std::ofstream(root() + "/file") << "x";
  EXPECT_NE(makeOwnerOnlyFolders(root() + "/file"), nullptr);
  EXPECT_NE(makeOwnerOnlyFolders(root() + "/file/below"), nullptr);
  EXPECT_NE(makeOwnerOnlyFolders(""), nullptr);
}

TEST_F(AppSupportFolderTest, TheApplicationFolderLiesInThePlatformDataFolder) {
  QCoreApplication::setOrganizationName("korvesta");
  QCoreApplication::setApplicationName("lumvane");
  // Redirects the platform's data folder into the temporary directory; it has to be set before the
  // first call below, which resolves the path from it.
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root() + "/data"));

  const auto [folder, error] = appSupportFolder();
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(*folder, root() + "/data/korvesta/lumvane");
  EXPECT_EQ(modeOf(*folder), 0700u);

  const auto [logs, logsError] = appSupportSubfolder("logs");
  ASSERT_EQ(logsError, nullptr);
  EXPECT_EQ(*logs, *folder + "/logs");
  EXPECT_EQ(modeOf(*logs), 0700u);
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lumvane
