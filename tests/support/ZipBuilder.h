// Real ZIP files for tests, written with minizip's writer: files, folders,
// symbolic links, chosen names (absolute, "..") and modes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace oltest {

class ZipBuilder {
public:
    // `mode` holds Unix permission bits (the file type is added).
    ZipBuilder& file(std::string name, std::string content, unsigned mode = 0644);
    ZipBuilder& folder(std::string name);
    ZipBuilder& symlink(std::string name, std::string target);
    // The local time stored for the entries that follow.
    ZipBuilder& at(int year, int month, int day, int hour, int minute, int second);
    // Entries that follow are stored without compression.
    ZipBuilder& stored() {
        stored_ = true;
        return *this;
    }
    // Writes the archive; false when minizip refused.
    bool write(const std::string& path) const;
    // The archive's bytes (written through a temporary file).
    std::string bytes() const;

private:
    struct Item {
        std::string name, content;
        unsigned type;  // S_IFREG, S_IFDIR, S_IFLNK
        unsigned mode;
        std::tm when;
        bool stored;
    };
    bool stored_ = false;
    std::vector<Item> items_;
    std::tm when_{0, 0, 12, 15, 5, 124, 0, 0, 0, 0, nullptr};  // 2024-06-15 12:00:00
};

// The file's bytes.
std::string readBytes(const std::string& path);

}  // namespace oltest
