// The application's sandbox, laid out as on the device under a root the host sets.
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

    // Whole-file write: temporary file in the same folder, flushed, then renamed
    // over the target, so a crash never leaves half a file. Creates parent folders.
    // `ownerOnly` gives the file mode 0600.
    static bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                                    std::string* error = nullptr, bool ownerOnly = false);
    // The same with the content in pieces, written one after the other
    // straight from where they are (scatter-gather writes, no joined copy).
    static bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                    std::string* error = nullptr, bool ownerOnly = false);
    // Removes what writes of `path` that never ended left behind (their
    // temporary files); the number removed. Only while nothing writes it.
    static int removeUnfinishedWrites(const std::filesystem::path& path);
    static std::optional<std::string> readFile(const std::filesystem::path& path);
    static bool removeItem(const std::filesystem::path& path);
    static bool fileExists(const std::filesystem::path& path);
};

}  // namespace platform
