// What the library keeps on disk is the owner's only, whatever the process
// umask: every file below the sandbox's folders has mode 0600 and every
// folder 0700 (the request file, the user-attribute archives, the inbox
// archives, the user defaults, the campaign store with its journals, the
// keychain, the crash-report folder, template folders and the download cache).
#include "InAppSupport.h"

#include <sys/stat.h>

#include "reliability/InboxSeed.h"
#include "Managers/OLInBoxManager.h"
#include "Platform/Sandbox.h"

using namespace inapptest;

namespace {

// Every file and folder below `folder` whose mode is not the owner's only, as "path mode".
std::vector<std::string> openToOthers(const fs::path& folder, std::size_t& files) {
    std::vector<std::string> out;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        unsigned mode = st.st_mode & 07777;
        unsigned want = S_ISDIR(st.st_mode) ? 0700u : 0600u;
        if (S_ISREG(st.st_mode)) ++files;
        if (mode != want) out.push_back(fs::relative(p, folder.parent_path()).string() + " " + std::to_string(mode));
    };
    check(folder);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        check(it->path());
    return out;
}

class FileModesTest : public InAppTest {};

TEST_F(FileModesTest, EverythingTheLibraryKeepsIsTheOwnersOnlyWhateverTheUmask) {
    ::umask(022);
    // A template campaign with triggers: stored, and its package prefetched
    // through the download cache into its template folder.
    TemplateCampaign triggered;
    triggered.identifier = "trig";
    triggered.triggers = true;
    triggered.url = serve("trig");
    start(Value(Dictionary{{"trig", triggered.toJSON()}}));
    ASSERT_TRUE(hasPage("trig"));

    ASSERT_TRUE(OLOstrelsoft::setUserId(Value("user-1")));
    ASSERT_TRUE(OLOstrelsoft::setUserEmail(Value("ada@example.com")));
    ASSERT_TRUE(OLOstrelsoft::setString(Value("gold"), Value("tier")));
    event("modes-1");
    OLOstrelsoft::storeMessagesPush(true, true);
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(reliabilitytest::inboxCampaign("inbox-1")));
    ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(reliabilitytest::inboxPush("push-1")));
    settle();

    // Each of these exists, so the walk below saw it.
    auto root = platform::Sandbox::root();
    for (const char* file :
         {"Library/Caches/.OLData.json", "Library/Caches/OLUserAttributeArchivePath", "Library/OLInBoxInAppPath",
          "Library/OLInBoxPushPath", "Library/ostrelsoft.sqlite", "Library/ostrelsoft.sqlite-wal",
          "Library/ostrelsoft.sqlite-shm", "Keychain/keychain.json", "Library/CrashReports",
          "Library/Caches/Downloads", "Documents/InappTemplate/trig_retina_en/css/site.css"})
        EXPECT_TRUE(fs::exists(root / file)) << file;
    bool defaults = false;
    for (auto& entry : fs::directory_iterator(root / "Library" / "Preferences"))
        defaults = defaults || entry.path().extension() == ".json";
    EXPECT_TRUE(defaults) << "the user defaults were written";

    std::size_t files = 0;
    std::vector<std::string> open;
    for (auto& entry : fs::directory_iterator(root))
        if (entry.is_directory())
            for (auto& line : openToOthers(entry.path(), files)) open.push_back(line);
    EXPECT_EQ(open, std::vector<std::string>{});
    EXPECT_GE(files, 12u);
}

}  // namespace
