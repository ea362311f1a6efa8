// Files and folders that an earlier version left readable by everyone (0644
// in 0755 folders, as a umask of 022 made them) are the owner's only again
// once the next launch writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "App/OLOstrelsoft.h"
#include "InboxSeed.h"
#include "Managers/OLInBoxManager.h"
#include "Platform/testing/Application.h"
#include "ReliabilitySupport.h"
#include "delivery/DeliveryFixture.h"
#include "support/Spawn.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// lstat reports on a symbolic link itself, not on its target. The mask drops the file type bits,
// so a regular file's 0100644 becomes 0644. A path that cannot be read gives 0, so a missing file
// fails every comparison below instead of passing unnoticed.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileModesTest : public oltest::BackendTest {};

TEST_F(FileModesTest, WhatAnEarlierVersionLeftOpenIsTheOwnersOnlyOnceWrittenAgain) {
    ::umask(022);
    // Set before the child runs, because the child fetches its campaigns from this backend.
    backend_->setCampaigns(Value(Dictionary{{"camp-1", reliabilitytest::storedCampaign()}}));
    auto run = oltest::runChild({oltest::siblingProgram("ol-reliability-host"), "seed", sandbox_.string(), domain()});
    ASSERT_EQ(run.exitCode(), 0) << run.description();
    // The earlier version's modes, everywhere below the sandbox's folders.
    for (auto& top : fs::directory_iterator(sandbox_)) {
        if (!top.is_directory()) continue;
        // The recursive walk below visits only what is inside the folder, so the folder's own mode
        // is set here.
        fs::permissions(top.path(), fs::perms(0755));
        for (auto& entry : fs::recursive_directory_iterator(top.path()))
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    }
    fs::path defaults;
    for (auto& entry : fs::directory_iterator(sandbox_ / "Library" / "Preferences"))
        if (entry.path().extension() == ".json") defaults = entry.path();
    ASSERT_FALSE(defaults.empty());
    // A missing journal would give 0 here. Without this check, a journal first created by the
    // launch below could pass as one that was tightened.
    ASSERT_EQ(modeOf(sandbox_ / "Library/ostrelsoft.sqlite-wal"), 0644u) << "the earlier launch left its journal";

    // The next launch writes each of them.
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, true, false, Value()));
    OLOstrelsoft::storeMessagesPush(true, true);
    platform::testing::launchApplication();
    settle();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    ASSERT_TRUE(OLOstrelsoft::setString(Value("platinum"), Value("tier")));
    // The child saved "inbox-1" and "push-1"; new identifiers give both archives something to add.
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(reliabilitytest::inboxCampaign("inbox-2")));
    ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(reliabilitytest::inboxPush("push-2")));
    settle();

    // The umask is still 022, under which a file created with 0666 comes out as 0644. It takes
    // nothing from the owner but also cannot turn 0644 into 0600, so these modes must have been
    // asked for.
    for (const char* file :
         {"Library/Caches/.OLData.json", "Library/Caches/OLUserAttributeArchivePath", "Library/OLInBoxInAppPath",
          "Library/OLInBoxPushPath", "Library/ostrelsoft.sqlite", "Library/ostrelsoft.sqlite-wal",
          "Library/ostrelsoft.sqlite-shm"})
        EXPECT_EQ(modeOf(sandbox_ / file), 0600u) << file;
    EXPECT_EQ(modeOf(defaults), 0600u) << defaults.filename();
    for (const char* folder : {"Library", "Library/Caches", "Library/Preferences"})
        EXPECT_EQ(modeOf(sandbox_ / folder), 0700u) << folder;
}

}  // namespace
