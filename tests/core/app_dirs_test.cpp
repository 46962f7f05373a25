/*
 * Checks where the program looks for its own directory and how it creates its data directories,
 * using a temporary directory as the program's. Creation has to be repeatable, keep what is there,
 * and go on after a failure.
 */
#include "platform/app_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tmp_dir.h"

namespace wg {
namespace {

TEST(AppDirs, ProgramDirectoryIsTheExecutablesWithTrailingSlash) {
    const std::string& dir = programDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // Looking for the test program itself ties the path to the executable and not to the working
    // directory.
    EXPECT_TRUE(std::filesystem::exists(dir + "core_tests"));
}

TEST(AppDirs, CreatesOnlyWhatIsMissing) {
    test::TempDir prog;
    const AppDirs dirs = appDirsFor(prog.path());
    EXPECT_EQ(dirs.tempDir, prog / "Usdata/tmp");
    EXPECT_EQ(dirs.localPageDir, prog / "Usdata/weblod");

    std::filesystem::create_directory(dirs.dataRoot);
    test::writeFile(dirs.dataRoot / "keep.pakv16", "x");
    struct stat before {};
    ::stat(dirs.dataRoot.c_str(), &before);

    createDataDirectories(dirs);
    EXPECT_TRUE(std::filesystem::is_directory(dirs.tempDir));
    EXPECT_TRUE(std::filesystem::is_directory(dirs.localPageDir));
    EXPECT_EQ(test::readFile(dirs.dataRoot / "keep.pakv16"), "x");
    struct stat after {};
    ::stat(dirs.dataRoot.c_str(), &after);
    // An unchanged inode shows that the existing directory was kept and not made anew.
    EXPECT_EQ(before.st_ino, after.st_ino);

    createDataDirectories(dirs);  // all present: nothing changes, nothing fails
    EXPECT_TRUE(std::filesystem::is_directory(dirs.tempDir));
}

TEST(AppDirs, OneFailureDoesNotStopTheOthers) {
    test::TempDir prog;
    const AppDirs dirs = appDirsFor(prog.path());
    std::filesystem::create_directory(dirs.dataRoot);
    // A file in that place makes creating tempDir fail; localPageDir must be created all the same.
    test::writeFile(dirs.tempDir, "a file where a directory belongs");
    createDataDirectories(dirs);
    EXPECT_TRUE(std::filesystem::is_regular_file(dirs.tempDir));
    EXPECT_TRUE(std::filesystem::is_directory(dirs.localPageDir));
}

}  // namespace
}  // namespace wg
