// Unpacking real ZIP files: contents, modes and dates, and the packages that
// must be refused whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/Zip.h"
#include "support/Fixture.h"
#include "support/ZipBuilder.h"

using namespace platform;
namespace fs = std::filesystem;
using oltest::ZipBuilder;

// Every test works inside the sandbox directory of its fixture: ZipBuilder or the zip program
// makes an archive there, zip::extract or zip::extractReplacing unpacks it, and the results are
// read back from disk. The helpers turn bare names into sandbox paths and report file modes and
// contents, so checks rest on what was really written as well as on the returned Error.
class ZipTest : public oltest::SandboxTest {
protected:
    std::string path(const std::string& name) { return (sandbox_ / name).string(); }
    // Writes the archive and returns its path. The name matters when several archives must exist
    // at once: a second call with the same name writes to the same path, so the refusal cases, all
    // built before their loop starts, each pass their own.
    std::string zipOf(const ZipBuilder& b, const std::string& name = "pkg.zip") {
        EXPECT_TRUE(b.write(path(name)));
        return path(name);
    }
    static unsigned modeOf(const fs::path& p) {
        struct stat st;
        ::stat(p.c_str(), &st);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
        // stray special bit also fails a comparison with 0600 or 0700.
        return st.st_mode & 07777;
    }
    static std::string read(const fs::path& p) { return oltest::readBytes(p.string()); }
};

TEST_F(ZipTest, UnpacksFilesFoldersModesAndDates) {
    ZipBuilder b;
    b.at(2024, 3, 9, 10, 30, 0)
        .folder("css")
        .file("index.html", "<html>hello</html>", 0755)
        .file("css/site.css", "body{}", 0600)
        .file("img/deep/a.txt", std::string(100000, 'x'))
        .file("a/./b/../c.txt", "normalised");
    auto zip = zipOf(b);
    auto list = zip::entries(zip);
    ASSERT_TRUE(list);
    // One folder and four files. The parents "img/deep" and "a" have no entry of their own, so
    // they are not listed and extraction has to create them. This asserts because the next lines
    // index into the list.
    ASSERT_EQ(list->size(), 5u);
    EXPECT_TRUE((*list)[0].isDirectory);
    EXPECT_EQ((*list)[1].size, 18u);
    // "." is dropped and "b" is cancelled by "..", which turns a/./b/../c.txt into a/c.txt.
    EXPECT_EQ((*list)[4].path, "a/c.txt");

    auto out = sandbox_ / "out";
    Error e;
    ASSERT_TRUE(zip::extract(zip, out.string(), {}, &e)) << e.description();
    EXPECT_EQ(read(out / "index.html"), "<html>hello</html>");
    EXPECT_EQ(read(out / "img/deep/a.txt"), std::string(100000, 'x'));
    EXPECT_EQ(read(out / "a/c.txt"), "normalised");
    // The owner's only, whatever the entries say: 0600 for every file, 0700 for every folder.
    EXPECT_EQ(modeOf(out / "index.html"), 0600u);
    EXPECT_EQ(modeOf(out / "css/site.css"), 0600u);
    EXPECT_EQ(modeOf(out), 0700u);
    EXPECT_EQ(modeOf(out / "css"), 0700u);
    EXPECT_EQ(modeOf(out / "img/deep"), 0700u);
    // The stored local time, read in the device's zone (UTC here).
    auto mtime = fs::last_write_time(out / "index.html");
    // The epoch of file_clock is up to the implementation, so the time is converted to the system
    // clock before it is compared with Unix seconds.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_EQ(secs, 1709980200);  // 2024-03-09 10:30:00 UTC
}

TEST_F(ZipTest, RefusesUnsafeOrBrokenPackagesWholeAndKeepsTheEarlierFolder) {
    auto folder = sandbox_ / "Documents/InappTemplate/c1_retina_en";
    ASSERT_TRUE(zip::extractReplacing(zipOf(ZipBuilder().file("index.html", "old"), "old.zip"), folder.string()));

    std::string good(2000, 'g');
    ZipBuilder corrupt;
    // Stored without compression, so the run of 2000 letters appears literally in the archive and
    // can be found below. The intact index.html comes first, which would expose an unpacker that
    // replaces files as it goes.
    corrupt.stored().file("index.html", "new").file("data.bin", good);
    std::string bytes = corrupt.bytes();
    bytes[bytes.find(good) + 10] = 'X';  // the stored data no longer matches its CRC
    std::ofstream(path("crc.zip"), std::ios::binary) << bytes;
    std::string whole = ZipBuilder().file("index.html", "new").file("more.txt", std::string(5000, 'm')).bytes();
    // A ZIP file keeps its directory of entries at the end, so the first half alone has none to
    // read.
    std::ofstream(path("cut.zip"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(path("text.zip")) << "<html>404 not found</html>";

    struct Case {
        std::string name;
        std::string zip;
        long code;
        // The byte cap comes first, then the entry cap. With {1000, 10} a single file of 3000
        // bytes breaks the first; with {1000, 2} three files of one byte break the second. The
        // other cases run with the defaults.
        zip::Limits limits{};
    } cases[] = {
        {"zip-slip", zipOf(ZipBuilder().file("index.html", "new").file("../../evil.txt", "x"), "slip.zip"),
         zip::zip_error::UnsafeEntry},
        {"climbs after normalising", zipOf(ZipBuilder().file("a/../../evil.txt", "x"), "slip2.zip"),
         zip::zip_error::UnsafeEntry},
        {"absolute", zipOf(ZipBuilder().file("index.html", "new").file("/tmp/evil.txt", "x"), "abs.zip"),
         zip::zip_error::UnsafeEntry},
        {"drive letter", zipOf(ZipBuilder().file("C:\\evil.txt", "x"), "drive.zip"), zip::zip_error::UnsafeEntry},
        {"symbolic link", zipOf(ZipBuilder().file("index.html", "new").symlink("link", "/etc/passwd"), "link.zip"),
         zip::zip_error::UnsafeEntry},
        {"over the cap", zipOf(ZipBuilder().file("index.html", std::string(3000, 'z')), "big.zip"),
         zip::zip_error::TooLarge, zip::Limits{1000, 10}},
        {"too many entries", zipOf(ZipBuilder().file("a", "1").file("b", "2").file("c", "3"), "many.zip"),
         zip::zip_error::TooLarge, zip::Limits{1000, 2}},
        {"bad CRC", path("crc.zip"), zip::zip_error::CorruptEntry},
        {"truncated", path("cut.zip"), zip::zip_error::NotAZipFile},
        {"not a zip", path("text.zip"), zip::zip_error::NotAZipFile},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error e;
        EXPECT_FALSE(zip::extractReplacing(c.zip, folder.string(), c.limits, &e));
        EXPECT_EQ(e.code, c.code) << e.description();
        EXPECT_EQ(e.domain, zip::kZipErrorDomain);
        EXPECT_EQ(read(folder / "index.html"), "old");
        EXPECT_FALSE(fs::exists(sandbox_ / "evil.txt"));
        // Two levels up from Documents/InappTemplate/c1_retina_en is Documents, where
        // ../../evil.txt would land.
        EXPECT_FALSE(fs::exists(sandbox_ / "Documents/evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
        // Nothing half-unpacked is left beside the folder.
        std::size_t n = 0;
        // The archives lie in the sandbox root, so only the folder itself counts here.
        // a/../../evil.txt would climb one level and land in this directory, making the count 2.
        for (auto& entry : fs::directory_iterator(folder.parent_path())) (void)entry, ++n;
        EXPECT_EQ(n, 1u);
    }
    // A whole package replaces the folder.
    ASSERT_TRUE(zip::extractReplacing(zipOf(ZipBuilder().file("index.html", "new"), "new.zip"), folder.string()));
    EXPECT_EQ(read(folder / "index.html"), "new");
}

TEST_F(ZipTest, PackagesMadeByTheZipProgram) {
    auto src = sandbox_ / "src";
    fs::create_directories(src / "css");
    std::ofstream(src / "index.html") << "<html>made by zip</html>";
    std::ofstream(src / "css/site.css") << "body{margin:0}";
    fs::create_symlink("/etc/hostname", src / "link");
    // The cd happens in the shell that std::system starts, so the test's own working directory
    // stays put, and ../plain.zip ends up in the sandbox root where path() looks. The result is 0
    // only if both cd and zip succeed, so the test needs the zip program installed.
    auto run = [&](const std::string& args) {
        return std::system(("cd '" + src.string() + "' && zip -q " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("-r ../plain.zip index.html css"), 0);
    // Without -y, zip follows the link and stores the target's contents as an ordinary file, which
    // would leave no link to refuse.
    ASSERT_EQ(run("-y ../link.zip index.html link"), 0);  // keeps the link as a link

    auto out = sandbox_ / "out";
    Error e;
    ASSERT_TRUE(zip::extract(path("plain.zip"), out.string(), {}, &e)) << e.description();
    EXPECT_EQ(read(out / "index.html"), "<html>made by zip</html>");
    EXPECT_EQ(read(out / "css/site.css"), "body{margin:0}");
    EXPECT_EQ(modeOf(out / "css"), 0700u);

    EXPECT_FALSE(zip::extract(path("link.zip"), (sandbox_ / "out2").string(), {}, &e));
    EXPECT_EQ(e.code, zip::zip_error::UnsafeEntry);
    // The archive also holds a harmless index.html, yet not even the destination folder may
    // remain.
    EXPECT_FALSE(fs::exists(sandbox_ / "out2"));
}

// A folder of any legal name unpacks, at first and over an earlier package:
// the hidden folder it is unpacked into first always fits in a name, even when
// the cut falls inside a character; nothing is left beside it.
TEST_F(ZipTest, FoldersWithNamesUpToTheLimitUnpackAndReplace) {
    const std::string e = "\xC3\xA9";  // two bytes
    struct Case {
        // Lengths are in bytes, as file systems on Linux count them, up to their usual limit of
        // 255. In the last two names the two-byte character fills bytes 207 and 208, then 208 and
        // 209, so a cut after 207 bytes splits the first and a cut after 208 splits the second.
        std::string name;
    } cases[] = {
        {std::string(10, 'n')}, {std::string(200, 'n')}, {std::string(207, 'n')}, {std::string(208, 'n')},
        {std::string(245, 'n')}, {std::string(255, 'n')}, {std::string(206, 'n') + e + std::string(40, 'n')},
        {std::string(207, 'n') + e + std::string(40, 'n')},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
        // A fresh parent for each case, not created here, so the first unpacking must make it and
        // the listing below sees nothing from other cases.
        fs::path parent = sandbox_ / ("store" + std::to_string(++n));
        fs::path folder = parent / c.name;
        Error error;
        ASSERT_TRUE(zip::extractReplacing(zipOf(ZipBuilder().file("index.html", "one"), "one.zip"), folder.string(),
                                          {}, &error))
            << error.description();
        EXPECT_EQ(read(folder / "index.html"), "one");
        // The second package meets an existing folder, so this takes the replacing path with the
        // same long name.
        ASSERT_TRUE(zip::extractReplacing(zipOf(ZipBuilder().file("index.html", "two"), "two.zip"), folder.string(),
                                          {}, &error))
            << error.description();
        EXPECT_EQ(read(folder / "index.html"), "two");
        std::vector<fs::path> beside;
        for (auto& entry : fs::directory_iterator(parent)) beside.push_back(entry.path());
        // Comparing whole lists catches a leftover hidden folder as well as a missing or renamed
        // target.
        EXPECT_EQ(beside, std::vector<fs::path>{folder});
    }
}
