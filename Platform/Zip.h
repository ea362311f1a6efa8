// Reading ZIP packages with minizip: the entries, and a safe unpacking into a
// folder. Unpacking refuses the whole package, before writing anything, when
// an entry is absolute, leaves the folder once its path is normalised, is a
// symbolic link or is encrypted, or when the declared sizes pass the cap; the
// bytes actually written are capped too, and every entry's CRC is checked.
// Folders get mode 0700, files 0600 (the application's own; no bits of the
// entries are kept); entry dates are restored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Value.h"

namespace platform::zip {

inline constexpr const char* kZipErrorDomain = "ZipErrorDomain";

namespace zip_error {
inline constexpr long NotAZipFile = 1;    // unreadable, truncated, no central directory
inline constexpr long UnsafeEntry = 2;    // absolute, escaping, symbolic link, NUL in the name
inline constexpr long TooLarge = 3;       // over the unpacked-size or entry-count cap
inline constexpr long CorruptEntry = 4;   // CRC mismatch or a broken stream
inline constexpr long Encrypted = 5;      // needs a password
inline constexpr long WriteFailed = 6;    // the folder could not be written
}  // namespace zip_error

struct Entry {
    std::string name;        // as stored
    std::string path;        // normalised relative path ("" for the root itself)
    bool isDirectory = false;
    bool isSymlink = false;
    bool isEncrypted = false;
    std::uint64_t size = 0;  // declared, uncompressed
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    Date modified;           // the stored local time, read in the device's time zone
    unsigned unixMode = 0;   // the stored Unix mode bits, 0 when none
};

struct Limits {
    std::uint64_t maxUnpackedBytes = 64ull * 1024 * 1024;
    std::size_t maxEntries = 10000;
};

// The entries of a package; none (with the error) when it cannot be read.
std::optional<std::vector<Entry>> entries(const std::string& zipPath, Error* error = nullptr);

// Unpacks into `folder` (made when missing; files already there are
// overwritten). On failure what this call wrote is left in place when the
// folder existed before, else the folder is removed.
bool extract(const std::string& zipPath, const std::string& folder, const Limits& limits = {}, Error* error = nullptr);

// Unpacks into a new folder beside `folder` and swaps it in by rename only
// when the whole package unpacked; on failure the new folder is removed and
// any earlier `folder` stays as it was.
bool extractReplacing(const std::string& zipPath, const std::string& folder, const Limits& limits = {},
                      Error* error = nullptr);

}  // namespace platform::zip
