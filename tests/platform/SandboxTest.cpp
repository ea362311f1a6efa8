// The sandbox's folders and files are the owner's only whatever the umask,
// and what an earlier version left wider is narrowed when written again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/Sandbox.h"
#include "support/Fixture.h"

namespace fs = std::filesystem;
using platform::Sandbox;

namespace {

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SandboxModesTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        oltest::SandboxTest::SetUp();
        ::umask(022);
    }
};

TEST_F(SandboxModesTest, FoldersAreMadeAndNarrowedBelowTheRootOnly) {
    // An earlier version's layout: folders open to everyone.
    auto root = sandbox_ / "app";
    fs::create_directories(root / "Documents");
    fs::create_directories(root / "Library" / "Old");
    for (auto p : {root / "Documents", root / "Library", root / "Library/Old"}) fs::permissions(p, fs::perms(0755));
    std::ofstream(root / "Library/Old/file") << "earlier";
    fs::permissions(root / "Library/Old/file", fs::perms(0644));
    fs::permissions(root, fs::perms(0755));
    Sandbox::setRoot(root);
    EXPECT_EQ(modeOf(root), 0755u) << "the root is the host's";
    for (const char* folder : {"Documents", "Library", "Library/Caches", "Library/Preferences"})
        EXPECT_EQ(modeOf(root / folder), 0700u) << folder;
    EXPECT_EQ(modeOf(root / "Library/Old"), 0755u) << "narrowed when next written, not before";

    ASSERT_TRUE(Sandbox::writeFileAtomically(root / "Library/Old/file", "again"));
    EXPECT_EQ(modeOf(root / "Library/Old"), 0700u);
    EXPECT_EQ(modeOf(root / "Library/Old/file"), 0600u);
    ASSERT_TRUE(Sandbox::writeFileAtomically(root / "Library/A/B/file", "new"));
    for (const char* p : {"Library/A", "Library/A/B"}) EXPECT_EQ(modeOf(root / p), 0700u) << p;
    EXPECT_EQ(modeOf(root / "Library/A/B/file"), 0600u);

    // Outside the root a missing folder is made the owner's, an existing one is left alone;
    // a link below the root is neither followed for that nor changed.
    fs::create_directories(sandbox_ / "outside");
    fs::permissions(sandbox_ / "outside", fs::perms(0755));
    ASSERT_TRUE(Sandbox::createDirectories(sandbox_ / "outside" / "made"));
    EXPECT_EQ(modeOf(sandbox_ / "outside"), 0755u);
    EXPECT_EQ(modeOf(sandbox_ / "outside/made"), 0700u);
    fs::create_symlink(sandbox_ / "outside", root / "Library/link");
    ASSERT_TRUE(Sandbox::createDirectories(root / "Library/link/sub"));
    EXPECT_EQ(modeOf(sandbox_ / "outside"), 0755u);
    EXPECT_EQ(modeOf(sandbox_ / "outside/sub"), 0700u);
}

TEST_F(SandboxModesTest, FilesThatAnotherLibraryOpensAreMadeOrNarrowedFirst) {
    auto library = Sandbox::library();
    std::ofstream(library / "wide.db") << "x";
    fs::permissions(library / "wide.db", fs::perms(0644));
    EXPECT_TRUE(Sandbox::restrictFile(library / "wide.db", false));
    EXPECT_EQ(modeOf(library / "wide.db"), 0600u);
    EXPECT_EQ(Sandbox::readFile(library / "wide.db"), std::optional<std::string>("x")) << "the content stays";
    EXPECT_FALSE(Sandbox::restrictFile(library / "missing.db", false));
    EXPECT_FALSE(fs::exists(library / "missing.db"));
    EXPECT_TRUE(Sandbox::restrictFile(library / "new.db", true));
    EXPECT_EQ(modeOf(library / "new.db"), 0600u);
    EXPECT_EQ(fs::file_size(library / "new.db"), 0u);
    // A link is not followed.
    std::ofstream(sandbox_ / "target") << "y";
    fs::permissions(sandbox_ / "target", fs::perms(0644));
    fs::create_symlink(sandbox_ / "target", library / "link.db");
    EXPECT_FALSE(Sandbox::restrictFile(library / "link.db", true));
    EXPECT_EQ(modeOf(sandbox_ / "target"), 0644u);
}

}  // namespace
