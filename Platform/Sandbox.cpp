#include "Platform/Sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/SandboxHooks.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
platform::Mutex g_mutex;
fs::path* g_root OL_GUARDED_BY(g_mutex) = nullptr;

platform::Mutex g_observerMutex;
std::function<void(const fs::path&)>* g_writeObserver OL_GUARDED_BY(g_observerMutex) = nullptr;

void writeBegun(const fs::path& target) {
    std::function<void(const fs::path&)> observer;
    {
        platform::MutexLock lock(g_observerMutex);
        if (!g_writeObserver || !*g_writeObserver) return;
        observer = *g_writeObserver;
    }
    observer(target);
}

// The folder at `path`, not through a link, brought to 0700 when wider or narrower.
bool restrictFolder(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (st.st_mode & 07777) != Sandbox::kFolderMode) ok = ::fchmod(fd, Sandbox::kFolderMode) == 0;
    ::close(fd);
    return ok;
}

// Makes `folder` and its missing parents (0700); the ones below `root` that
// exist are brought to 0700. One lstat for each folder that is already right.
bool makeFolders(const fs::path& folder, const fs::path& root) {
    fs::path absolute = fs::absolute(folder).lexically_normal();
    fs::path walk;
    bool below = false;  // past the root
    for (const auto& part : absolute) {
        if (part.empty()) continue;
        walk /= part;
        struct stat st {};
        if (::lstat(walk.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            if (::mkdir(walk.c_str(), Sandbox::kFolderMode) != 0 && errno != EEXIST) return false;
            restrictFolder(walk);  // the umask may have taken bits away
        } else if (below && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != Sandbox::kFolderMode) {
            if (!restrictFolder(walk)) return false;
        }
        if (!below && walk == root) below = true;
    }
    std::error_code ec;
    return fs::is_directory(absolute, ec);
}

void ensureLayout(const fs::path& root) {
    for (const char* folder : {"Documents", "Library/Caches", "Library/Preferences"}) makeFolders(root / folder, root);
}
}  // namespace

void Sandbox::setRoot(const fs::path& root) {
    platform::MutexLock lock(g_mutex);
    fs::path absolute = fs::absolute(root).lexically_normal();
    if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
    ensureLayout(absolute);
    if (!g_root) g_root = new fs::path;
    *g_root = absolute;
}

fs::path Sandbox::root() {
    platform::MutexLock lock(g_mutex);
    if (!g_root) {
        std::string tmpl = (fs::temp_directory_path() / "ol-sandbox-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        g_root = new fs::path(made ? fs::path(made) : fs::temp_directory_path() / "ol-sandbox");
        ensureLayout(*g_root);
    }
    return *g_root;
}

bool Sandbox::createDirectories(const fs::path& folder) { return makeFolders(folder, root()); }

bool Sandbox::restrictFile(const fs::path& file, bool create) {
    int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), kFileMode);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && (st.st_mode & 07777) != kFileMode) ok = ::fchmod(fd, kFileMode) == 0;
    ::close(fd);
    return ok;
}

fs::path Sandbox::documents() { return root() / "Documents"; }
fs::path Sandbox::library() { return root() / "Library"; }
fs::path Sandbox::caches() { return root() / "Library" / "Caches"; }
fs::path Sandbox::preferences() { return root() / "Library" / "Preferences"; }

bool Sandbox::writeFileAtomically(const fs::path& path, const std::string& bytes, std::string* error) {
    std::string_view piece(bytes);
    return writeFileAtomically(path, std::span<const std::string_view>(&piece, 1), error);
}

namespace {
// Writes every piece in order, as many per call as the system takes.
bool writeAll(int fd, std::span<const std::string_view> pieces) {
    // writev refuses more than IOV_MAX buffers in one call, so longer lists go out in batches.
    constexpr std::size_t kMaxPerCall = IOV_MAX;
    std::vector<iovec> batch;
    batch.reserve(std::min(pieces.size(), kMaxPerCall));
    std::size_t next = 0;     // first piece not yet in a batch
    std::size_t offset = 0;   // bytes of pieces[next] already written
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < kMaxPerCall; ++i) {
            std::size_t skip = i == next ? offset : 0;
            // Empty pieces take up no slot in the batch.
            if (pieces[i].size() == skip) continue;
            batch.push_back(iovec{const_cast<char*>(pieces[i].data()) + skip, pieces[i].size() - skip});
        }
        // Nothing but empty pieces was left, so the content is complete.
        if (batch.empty()) return true;
        ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0) {
            // Interrupted before any byte was written: the same batch is built again.
            if (errno == EINTR) continue;
            return false;
        }
        // Move past what was written.
        auto left = static_cast<std::size_t>(n);
        // A call may write less than asked. With pieces of 5, 0 and 10 bytes and n = 8, the first
        // takes 5, the empty one is passed over, and the third stops at offset 3, so the next
        // batch starts with its last 7 bytes.
        while (next < pieces.size()) {
            std::size_t rest = pieces[next].size() - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            offset = 0;
            ++next;
        }
    }
    return true;
}
}  // namespace

namespace {
// Temporary files of writes of `path`: "." + its name + ".tmp-" + six characters.
std::string temporaryPrefix(const fs::path& path) {
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-";
    return name;
}
}  // namespace

int Sandbox::removeUnfinishedWrites(const fs::path& path) {
    std::error_code ec;
    auto prefix = temporaryPrefix(path);
    int removed = 0;
    for (auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
        auto name = entry.path().filename().string();
        // The exact length keeps out longer names that merely share the prefix: for a target "a"
        // the prefix has 7 characters, so only names of 13 match.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            fs::remove(entry.path(), ec))
            ++removed;
    }
    return removed;
}

bool Sandbox::writeFileAtomically(const fs::path& path, std::span<const std::string_view> pieces, std::string* error) {
    if (path.has_parent_path()) createDirectories(path.parent_path());
    std::string tmpl = (path.parent_path() / (temporaryPrefix(path) + "XXXXXX")).string();
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0) return fail("cannot create temporary file");
    writeBegun(path);
    // mkostemp made it 0600 already; said here so that no later change widens it.
    ::fchmod(fd, kFileMode);
    // Room for the whole file at once: a filesystem that cannot is written as usual.
    std::size_t total = 0;
    for (auto& p : pieces) total += p.size();
    if (total > 0) (void)::fallocate(fd, 0, 0, static_cast<off_t>(total));
    auto abandon = [&](const char* what) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail(what);
    };
    if (!writeAll(fd, pieces)) return abandon("write failed");
    if (::fsync(fd) != 0) return abandon("flush failed");
    ::close(fd);
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("rename failed");
    }
    return true;
}

std::optional<std::string> Sandbox::readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file sets the fail bit on out, not on in, so it gives an empty string and not
    // nullopt.
    if (in.bad()) return std::nullopt;
    return out.str();
}

bool Sandbox::removeItem(const fs::path& path) {
    std::error_code ec;
    // A missing path counts 0 and gives false. On an error remove_all returns the largest count,
    // which is above 0, so ec has to be tested too.
    return fs::remove_all(path, ec) > 0 && !ec;
}

bool Sandbox::fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

namespace sandbox::detail {

void setAtomicWriteHook(std::function<void(const fs::path& target)> hook) {
    platform::MutexLock lock(g_observerMutex);
    if (!g_writeObserver) g_writeObserver = new std::function<void(const fs::path&)>;
    *g_writeObserver = std::move(hook);
}

}  // namespace sandbox::detail

}  // namespace platform
