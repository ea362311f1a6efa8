/*
 * Lists zip archives and unpacks them into a folder, with limits on entry count and unpacked
 * bytes. Extraction first reads the central directory, turns the names into paths below the folder
 * and checks the list before it touches the disk; a second pass writes the entries in the same
 * order. A name that could leave the folder gets a marker path, on which extraction refuses the
 * archive and listing reports an empty path. Replacing a folder unpacks beside it and then swaps
 * the two, so a failed unpack leaves the earlier folder as it was.
 */
#include "Platform/Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "Platform/Device.h"
#include "Platform/Uuid.h"

namespace platform::zip {

namespace fs = std::filesystem;

namespace {

bool fail(Error* error, long code, std::string text) {
    if (error) *error = Error{kZipErrorDomain, code, std::move(text), {}};
    return false;
}

// The entry's path below the folder: "\" counts as "/", "." parts go, ".."
// removes the part before it. None when the name is absolute or climbs out.
std::optional<std::string> normalise(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        // The check runs at each part, not on the final result: a/../../b is refused when the
        // second .. finds nothing to remove, while a/./b/../c becomes a/c.
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush()) return std::nullopt;
        } else {
            part += c;
        }
    }
    if (!flush()) return std::nullopt;
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

Date dateOf(const tm_unz& t) {
    std::tm tm{};
    // minizip gives the full year but counts months from 0, as std::tm does: 2024 becomes 124 and
    // the month passes unchanged.
    tm.tm_year = static_cast<int>(t.tm_year) - 1900;
    tm.tm_mon = static_cast<int>(t.tm_mon);
    tm.tm_mday = static_cast<int>(t.tm_mday);
    tm.tm_hour = static_cast<int>(t.tm_hour);
    tm.tm_min = static_cast<int>(t.tm_min);
    tm.tm_sec = static_cast<int>(t.tm_sec);
    double utc = static_cast<double>(timegm(&tm));
    // Zip times are local wall clock without a zone. timegm reads them as UTC and the device's
    // offset is then taken off: 12:00 at an offset of 3600 seconds gives 11:00 UTC.
    return Date{utc - Device::current().timeZoneOffsetSeconds()};
}

struct Archive {
    unzFile f = nullptr;
    explicit Archive(const std::string& path) : f(unzOpen64(path.c_str())) {}
    ~Archive() {
        if (f) unzClose(f);
    }
};

bool readEntries(unzFile f, std::vector<Entry>& out, Error* error, std::size_t maxEntries) {
    int rc = unzGoToFirstFile(f);
    while (rc == UNZ_OK) {
        if (out.size() >= maxEntries) return fail(error, zip_error::TooLarge, "too many entries");
        unz_file_info64 info;
        char name[4096];
        if (unzGetCurrentFileInfo64(f, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail(error, zip_error::NotAZipFile, "unreadable entry");
        Entry e;
        e.name = name;
        e.isDirectory = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // The high byte of the version tells which system made the entry; 3 is Unix, whose file
        // mode sits in the upper 16 bits of the external attributes. 0xA1FF0000 gives mode 0xA1FF,
        // a symbolic link. For other systems those bits are not taken as a mode, and 0 is stored.
        bool fromUnix = (info.version >> 8) == 3;
        e.unixMode = fromUnix ? static_cast<unsigned>((info.external_fa >> 16) & 0xFFFF) : 0;
        e.isSymlink = fromUnix && S_ISLNK(e.unixMode);
        if (fromUnix && S_ISDIR(e.unixMode)) e.isDirectory = true;
        e.isEncrypted = (info.flag & 1) != 0;
        e.size = info.uncompressed_size;
        e.compressedSize = info.compressed_size;
        e.crc = static_cast<std::uint32_t>(info.crc);
        e.modified = dateOf(info.tmu_date);
        // A name that holds a NUL is shorter than its stored length.
        bool nul = std::strlen(name) != info.size_filename;
        auto p = nul ? std::nullopt : normalise(e.name);
        e.path = p.value_or("");
        if (!p) e.path = "\x01";  // marks the entry as unsafe for the caller
        out.push_back(std::move(e));
        rc = unzGoToNextFile(f);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(error, zip_error::NotAZipFile, "broken central directory");
    return true;
}

bool checkAll(const std::vector<Entry>& list, const Limits& limits, Error* error) {
    std::uint64_t total = 0;
    for (auto& e : list) {
        if (e.path == "\x01") return fail(error, zip_error::UnsafeEntry, "entry outside the folder: " + e.name);
        if (e.isSymlink) return fail(error, zip_error::UnsafeEntry, "symbolic link entry: " + e.name);
        if (e.isEncrypted) return fail(error, zip_error::Encrypted, "encrypted entry: " + e.name);
        // Adds up the sizes the archive declares, to refuse an oversized one before writing. These
        // can be untrue, so writeEntry counts the real bytes again.
        total += e.size;
        if (total > limits.maxUnpackedBytes) return fail(error, zip_error::TooLarge, "unpacked size over the cap");
    }
    return true;
}

void setTimes(const std::string& path, Date d) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(d.secondsSince1970);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

bool makeFolders(const fs::path& dir) {
    std::error_code ec;
    fs::path walk;
    // Goes down the path one part at a time, so a link in an existing part is noticed, including
    // parts above the extraction folder. Folders already there keep their mode; new ones are open
    // to the owner only.
    for (auto& part : dir) {
        walk /= part;
        if (fs::is_symlink(walk, ec)) return false;  // never write through a link
        if (!fs::exists(walk, ec)) {
            if (::mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return false;
            ::chmod(walk.c_str(), 0700);
        }
    }
    return fs::is_directory(dir, ec);
}

bool writeEntry(unzFile f, const fs::path& target, std::uint64_t& written, const Limits& limits, Error* error) {
    if (!makeFolders(target.parent_path())) return fail(error, zip_error::WriteFailed, "cannot make " + target.parent_path().string());
    if (unzOpenCurrentFile(f) != UNZ_OK) return fail(error, zip_error::CorruptEntry, "cannot read " + target.filename().string());
    // O_NOFOLLOW refuses a link at the target's own name, which makeFolders does not look at. An
    // existing file is emptied, so of two file entries with one path the later wins. The mode
    // given here applies only to a new file, hence the fchmod after it.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        unzCloseCurrentFile(f);
        return fail(error, zip_error::WriteFailed, "cannot write " + target.string());
    }
    ::fchmod(fd, 0600);
    char buf[64 * 1024];
    bool ok = true;
    for (;;) {
        int n = unzReadCurrentFile(f, buf, sizeof buf);
        if (n < 0) {
            ok = fail(error, zip_error::CorruptEntry, "broken data in " + target.filename().string());
            break;
        }
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // The count runs across all entries of one extraction. The test comes before the write, so
        // the bytes that would pass the cap do not reach the disk.
        if (written > limits.maxUnpackedBytes) {
            ok = fail(error, zip_error::TooLarge, "unpacked size over the cap");
            break;
        }
        for (int off = 0; off < n;) {
            ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) {
                ok = fail(error, zip_error::WriteFailed, "cannot write " + target.string());
                break;
            }
            off += static_cast<int>(w);
        }
        if (!ok) break;
    }
    if (::close(fd) != 0 && ok) ok = fail(error, zip_error::WriteFailed, "cannot write " + target.string());
    // minizip compares the CRC when the entry is closed, and only if all of it was read, so a
    // mismatch shows up here. The ok tests keep the first failure's error.
    int closed = unzCloseCurrentFile(f);
    if (ok && closed == UNZ_CRCERROR) ok = fail(error, zip_error::CorruptEntry, "CRC mismatch in " + target.filename().string());
    else if (ok && closed != UNZ_OK) ok = fail(error, zip_error::CorruptEntry, "broken data in " + target.filename().string());
    return ok;
}

// The hidden sibling a package is unpacked into before it takes the folder's
// place: ".<name>.unpacking-<uuid>", the name cut (on a character boundary)
// so that the whole always fits in a file name, whatever the folder's length.
std::string unpackingName(std::string name) {
    const std::string suffix = ".unpacking-" + makeUUIDString();
    constexpr std::size_t kMaxName = 255;  // NAME_MAX of the file systems in use
    // With a 36-character UUID the suffix has 47 bytes, which leaves 255 - 1 - 47 = 207 for the
    // name; the 1 is the leading dot.
    std::size_t room = kMaxName - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        // Back to the first byte of the character the cut falls in.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + suffix;
}

}  // namespace

std::optional<std::vector<Entry>> entries(const std::string& zipPath, Error* error) {
    Archive a(zipPath);
    if (!a.f) {
        fail(error, zip_error::NotAZipFile, "not a zip file");
        return std::nullopt;
    }
    std::vector<Entry> out;
    if (!readEntries(a.f, out, error, SIZE_MAX)) return std::nullopt;
    // Callers see an empty path instead of the internal marker. An entry for the folder itself,
    // such as ./, has an empty path too.
    for (auto& e : out)
        if (e.path == "\x01") e.path.clear();
    return out;
}

bool extract(const std::string& zipPath, const std::string& folder, const Limits& limits, Error* error) {
    Archive a(zipPath);
    if (!a.f) return fail(error, zip_error::NotAZipFile, "not a zip file");
    std::vector<Entry> list;
    if (!readEntries(a.f, list, error, limits.maxEntries) || !checkAll(list, limits, error)) return false;

    std::error_code ec;
    // Noted before makeFolders creates the folder, as only a folder made here may be removed on
    // failure.
    bool existed = fs::exists(folder, ec);
    fs::path root(folder);
    if (!makeFolders(root)) return fail(error, zip_error::WriteFailed, "cannot make " + folder);
    std::uint64_t written = 0;
    std::vector<std::pair<std::string, Date>> folderDates;
    bool ok = true;
    int rc = unzGoToFirstFile(a.f);
    for (std::size_t i = 0; ok && rc == UNZ_OK && i < list.size(); ++i, rc = unzGoToNextFile(a.f)) {
        // list[i] belongs to the archive's current entry because readEntries walked it in the same
        // order and kept every entry.
        const Entry& e = list[i];
        if (e.path.empty()) continue;
        fs::path target = root / e.path;
        if (e.isDirectory) {
            if (!makeFolders(target)) ok = fail(error, zip_error::WriteFailed, "cannot make " + target.string());
            else folderDates.emplace_back(target.string(), e.modified);
            continue;
        }
        ok = writeEntry(a.f, target, written, limits, error);
        if (ok) setTimes(target.string(), e.modified);
    }
    if (ok) {
        // Folder dates last: writing into a folder changes its date.
        for (auto it = folderDates.rbegin(); it != folderDates.rend(); ++it) setTimes(it->first, it->second);
        return true;
    }
    // A folder that was there before stays, with the files already written into it;
    // extractReplacing avoids this by unpacking into a new one.
    if (!existed) fs::remove_all(root, ec);
    return false;
}

bool extractReplacing(const std::string& zipPath, const std::string& folder, const Limits& limits, Error* error) {
    fs::path target(folder);
    while (!target.empty() && !target.has_filename()) target = target.parent_path();
    // Placed in the target's own parent, because a rename cannot cross file systems.
    fs::path fresh = target.parent_path() / unpackingName(target.filename().string());
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!extract(zipPath, fresh.string(), limits, error)) {
        fs::remove_all(fresh, ec);
        return false;
    }
    if (fs::exists(target, ec)) {
        // One atomic exchange: the folder is never missing nor half new.
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            fs::remove_all(fresh, ec);
            return fail(error, zip_error::WriteFailed, "cannot replace " + folder);
        }
    } else if (::rename(fresh.c_str(), target.c_str()) != 0) {
        fs::remove_all(fresh, ec);
        return fail(error, zip_error::WriteFailed, "cannot place " + folder);
    }
    // After a plain rename nothing is left at this path, and the call does nothing.
    fs::remove_all(fresh, ec);  // the earlier folder, after an exchange
    return true;
}

}  // namespace platform::zip
