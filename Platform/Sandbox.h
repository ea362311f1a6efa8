// The application's sandbox, laid out as on the device under a root the host sets.
// What lies under the root is the application's own, as a device keeps it:
// every folder the platform makes or writes into there has mode 0700 and
// every file it writes 0600, whatever the process umask.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class Sandbox {
public:
    // Sets the root (created when missing). Without a call, a fresh folder under
    // the system's temporary directory is made at first use.
    static void setRoot(const std::filesystem::path& root);
    static std::filesystem::path root();

    static std::filesystem::path documents();  // Documents
    static std::filesystem::path library();    // Library
    static std::filesystem::path caches();     // Library/Caches
    static std::filesystem::path preferences();  // Library/Preferences

    static constexpr unsigned kFileMode = 0600;
    static constexpr unsigned kFolderMode = 0700;

    // Whole-file write: temporary file in the same folder, flushed, then renamed
    // over the target, so a crash never leaves half a file. The file has mode
    // 0600 (also when an earlier one was wider); parent folders as createDirectories.
    static bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                                    std::string* error = nullptr);
    // The same with the content in pieces, written one after the other
    // straight from where they are (scatter-gather writes, no joined copy).
    static bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                    std::string* error = nullptr);
    // Makes the folder and its missing parents with mode 0700, and brings every
    // folder of the path below the root that is wider (made by an earlier
    // version) to 0700. Symbolic links are neither followed for that nor changed.
    static bool createDirectories(const std::filesystem::path& folder);
    // Brings an existing file to mode 0600; with `create`, a missing one is
    // made empty with that mode (for a file another library then opens, such
    // as a database, whose journals take its mode). False when neither holds.
    static bool restrictFile(const std::filesystem::path& file, bool create);
    // Removes what writes of `path` that never ended left behind (their
    // temporary files); the number removed. Only while nothing writes it.
    static int removeUnfinishedWrites(const std::filesystem::path& path);
    static std::optional<std::string> readFile(const std::filesystem::path& path);
    static bool removeItem(const std::filesystem::path& path);
    static bool fileExists(const std::filesystem::path& path);
};

}  // namespace platform
