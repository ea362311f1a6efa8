/*
 * Collects archive entries in memory and writes them with minizip in the order they were added.
 * The time and the compression choice are copied into an entry when it is added, so later calls to
 * at() or stored() leave earlier entries as they were. Each write() starts a new archive from the
 * same list, and bytes() goes through write() and reads the result back.
 */
#include "support/ZipBuilder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace oltest {

ZipBuilder& ZipBuilder::file(std::string name, std::string content, unsigned mode) {
    items_.push_back({std::move(name), std::move(content), S_IFREG, mode, when_, stored_});
    return *this;
}

ZipBuilder& ZipBuilder::folder(std::string name) {
    // A ZIP folder is recognised by its trailing slash, so "docs" becomes "docs/".
    if (name.empty() || name.back() != '/') name += '/';
    items_.push_back({std::move(name), {}, S_IFDIR, 0755, when_, stored_});
    return *this;
}

// As is usual on Unix, the link's target is stored as the entry's content.
ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
    items_.push_back({std::move(name), std::move(target), S_IFLNK, 0777, when_, stored_});
    return *this;
}

ZipBuilder& ZipBuilder::at(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts months from 0 and years from 1900: June 2024 is held as 5 and 124. write()
    // adds the 1900 back but keeps the month, as minizip expects.
    when_ = std::tm{second, minute, hour, day, month - 1, year - 1900, 0, 0, 0, 0, nullptr};
    return *this;
}

bool ZipBuilder::write(const std::string& path) const {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (auto& it : items_) {
        zip_fileinfo info{};
        info.tmz_date.tm_sec = static_cast<uInt>(it.when.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(it.when.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(it.when.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(it.when.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(it.when.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(it.when.tm_year + 1900);
        // The Unix mode sits in the upper 16 bits: a regular file with 0644 is 0x81A4, stored as
        // 0x81A40000.
        info.external_fa = static_cast<uLong>(it.type | it.mode) << 16;
        // Made on Unix (3), so that the mode bits count.
        ok = ok && zipOpenNewFileInZip4_64(z, it.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, it.stored ? 0 : Z_DEFLATED,
                                           it.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                           nullptr, 0, (3 << 8) | 20, 0, 0) == ZIP_OK;
        if (ok && !it.content.empty())
            ok = zipWriteInFileInZip(z, it.content.data(), static_cast<unsigned>(it.content.size())) == ZIP_OK;
        if (ok) ok = zipCloseFileInZip(z) == ZIP_OK;
    }
    // zipClose stands first so that the archive is closed even after an entry failed.
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

std::string ZipBuilder::bytes() const {
    auto path = std::filesystem::temp_directory_path() / ("olzip-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".zip");
    std::string out;
    if (write(path.string())) out = readBytes(path.string());
    std::filesystem::remove(path);
    return out;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace oltest
