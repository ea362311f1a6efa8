#include "Platform/CrashReporter.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/Uuid.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 128;
constexpr std::size_t kMaxImages = 1024;
constexpr std::size_t kReasonSize = 1024;

// ---------------------------------------------------------------------------
// State prepared at install; the handlers only read it.

struct Image {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    const char* baseName = nullptr;  // points into `names`
};

struct Prepared {
    std::string dir;        // store folder, no trailing slash
    std::string head;       // report up to the timestamp value
    std::string middle;     // from after the timestamp to the opening of "crash"
    std::vector<std::string> names;
    Image images[kMaxImages];
    std::size_t imageCount = 0;
    int maxReports = 5;
};

Prepared* g_prep = nullptr;
std::mutex g_installMutex;
std::atomic<bool> g_installed{false};
std::atomic<int> g_handling{0};  // 0 idle, 1 writing a report, 2 written
std::atomic<long> g_writer{0};   // thread id of the writer
std::atomic<unsigned> g_sequence{0};
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;
char g_reason[kReasonSize];
char g_exceptionName[kReasonSize];
alignas(16) char g_altStack[1 << 16];
int g_probe[2] = {-1, -1};  // a pipe through which memory is read without faulting

// ---------------------------------------------------------------------------
// Async-signal-safe output: a fixed buffer over a file descriptor.

struct Out {
    int fd = -1;
    char buf[4096];
    std::size_t n = 0;
    bool failed = false;

    void flush() {
        std::size_t off = 0;
        while (off < n && !failed) {
            ssize_t w = ::write(fd, buf + off, n - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            off += static_cast<std::size_t>(w);
        }
        n = 0;
    }
    void put(const char* s, std::size_t len) {
        while (len > 0) {
            if (n == sizeof buf) flush();
            std::size_t take = std::min(len, sizeof buf - n);
            std::memcpy(buf + n, s, take);
            n += take;
            s += take;
            len -= take;
        }
    }
    void str(const char* s) { put(s, std::strlen(s)); }
    void u64(std::uint64_t v) {
        char tmp[24];
        int i = 0;
        do {
            tmp[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (i) put(&tmp[--i], 1);
    }
    void i64(std::int64_t v) {
        if (v < 0) {
            put("-", 1);
            u64(static_cast<std::uint64_t>(-(v + 1)) + 1);
        } else {
            u64(static_cast<std::uint64_t>(v));
        }
    }
    void hex(std::uint64_t v, int digits) {
        static const char* d = "0123456789abcdef";
        char tmp[16];
        for (int i = digits - 1; i >= 0; --i) {
            tmp[i] = d[v & 15];
            v >>= 4;
        }
        put(tmp, static_cast<std::size_t>(digits));
    }
    // A JSON text value; control characters escaped, bytes above 0x7f kept.
    void jstr(const char* s) {
        put("\"", 1);
        for (; s && *s; ++s) {
            unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                put("\\", 1);
                put(s, 1);
            } else if (c < 0x20) {
                put("\\u00", 4);
                hex(c, 2);
            } else {
                put(s, 1);
            }
        }
        put("\"", 1);
    }
    void key(const char* k) {
        jstr(k);
        put(":", 1);
    }
};

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return nullptr;
    }
}

const char* codeName(int sig, int code) {
    switch (code) {
        case SI_USER: return "SI_USER";
        case SI_TKILL: return "SI_TKILL";
        case SI_QUEUE: return "SI_QUEUE";
        case SI_KERNEL: return "SI_KERNEL";
        default: break;
    }
    switch (sig) {
        case SIGSEGV:
            if (code == SEGV_MAPERR) return "SEGV_MAPERR";
            if (code == SEGV_ACCERR) return "SEGV_ACCERR";
            break;
        case SIGBUS:
            if (code == BUS_ADRALN) return "BUS_ADRALN";
            if (code == BUS_ADRERR) return "BUS_ADRERR";
            if (code == BUS_OBJERR) return "BUS_OBJERR";
            break;
        case SIGILL:
            if (code == ILL_ILLOPC) return "ILL_ILLOPC";
            if (code == ILL_ILLOPN) return "ILL_ILLOPN";
            if (code == ILL_ILLADR) return "ILL_ILLADR";
            if (code == ILL_ILLTRP) return "ILL_ILLTRP";
            if (code == ILL_PRVOPC) return "ILL_PRVOPC";
            if (code == ILL_PRVREG) return "ILL_PRVREG";
            if (code == ILL_COPROC) return "ILL_COPROC";
            if (code == ILL_BADSTK) return "ILL_BADSTK";
            break;
        case SIGFPE:
            if (code == FPE_INTDIV) return "FPE_INTDIV";
            if (code == FPE_INTOVF) return "FPE_INTOVF";
            if (code == FPE_FLTDIV) return "FPE_FLTDIV";
            if (code == FPE_FLTOVF) return "FPE_FLTOVF";
            if (code == FPE_FLTUND) return "FPE_FLTUND";
            if (code == FPE_FLTRES) return "FPE_FLTRES";
            if (code == FPE_FLTINV) return "FPE_FLTINV";
            if (code == FPE_FLTSUB) return "FPE_FLTSUB";
            break;
        case SIGTRAP:
            if (code == TRAP_BRKPT) return "TRAP_BRKPT";
            if (code == TRAP_TRACE) return "TRAP_TRACE";
            break;
        default: break;
    }
    return nullptr;
}

const Image* imageFor(std::uintptr_t addr) {
    for (std::size_t i = 0; i < g_prep->imageCount; ++i)
        if (addr >= g_prep->images[i].start && addr < g_prep->images[i].end) return &g_prep->images[i];
    return nullptr;
}

enum class Kind { Signal, Cpp, User };

struct CrashFacts {
    Kind kind = Kind::Signal;
    int sig = 0;
    int code = 0;
    std::uintptr_t address = 0;
    const char* exceptionName = nullptr;
    const char* reason = nullptr;
    const ucontext_t* context = nullptr;
};

void writeRegisters(Out& o, const ucontext_t* uc) {
#if defined(__x86_64__)
    if (!uc) return;
    const greg_t* g = uc->uc_mcontext.gregs;
    struct R {
        const char* name;
        int index;
    };
    static const R basic[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                              {"rdi", REG_RDI}, {"rsi", REG_RSI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                              {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                              {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                              {"rip", REG_RIP}, {"rflags", REG_EFL}};
    o.str(",\"registers\":{\"basic\":{");
    bool first = true;
    for (const auto& r : basic) {
        if (!first) o.str(",");
        first = false;
        o.key(r.name);
        o.u64(static_cast<std::uint64_t>(g[r.index]));
    }
    o.str("},\"exception\":{\"trapno\":");
    o.u64(static_cast<std::uint64_t>(g[REG_TRAPNO]));
    o.str(",\"err\":");
    o.u64(static_cast<std::uint64_t>(g[REG_ERR]));
    o.str(",\"faultvaddr\":");
    o.u64(static_cast<std::uint64_t>(g[REG_CR2]));
    o.str("}}");
#else
    (void)o;
    (void)uc;  // the registers of this architecture are not read
#endif
}

// Copies memory that may not be mapped: the kernel refuses (EFAULT) instead of faulting.
bool readMemory(std::uintptr_t addr, unsigned char* out, std::size_t n) {
    if (g_probe[0] < 0) return false;
    unsigned char drain[256];
    while (::read(g_probe[0], drain, sizeof drain) > 0) {
    }
    // The raw call: a sanitizer's wrapper would check (and report) the memory itself.
    if (syscall(SYS_write, g_probe[1], reinterpret_cast<const void*>(addr), n) != static_cast<long>(n)) return false;
    return ::read(g_probe[0], out, n) == static_cast<ssize_t>(n);
}

// The crashed thread's stack around its stack pointer: 80 bytes on the growth
// side (below, the stack grows down) to 160 bytes behind it.
void writeStack(Out& o, const ucontext_t* uc, int sig, std::uintptr_t faultAddress) {
#if defined(__x86_64__)
    if (!uc) return;
    auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    std::uintptr_t start = sp - 80, end = sp + 160;
    // A fault just beyond the stack pointer is the stack running out.
    bool overflow = sig == SIGSEGV && faultAddress < sp && sp - faultAddress < 64 * 1024;
    o.str(",\"stack\":{\"grow_direction\":\"-\",\"dump_start\":");
    o.u64(start);
    o.str(",\"dump_end\":");
    o.u64(end);
    o.str(",\"stack_pointer\":");
    o.u64(sp);
    o.str(overflow ? ",\"overflow\":true" : ",\"overflow\":false");
    unsigned char bytes[240];
    if (readMemory(start, bytes, sizeof bytes)) {
        static const char* d = "0123456789ABCDEF";
        o.str(",\"contents\":\"");
        for (unsigned char b : bytes) {
            char two[2] = {d[b >> 4], d[b & 15]};
            o.put(two, 2);
        }
        o.str("\"}");
    } else {
        o.str(",\"error\":\"Stack contents not accessible\"}");
    }
#else
    (void)o;
    (void)uc;
    (void)sig;
    (void)faultAddress;
#endif
}

// Writes one report into the store. Safe inside a signal handler.
bool writeReport(const CrashFacts& f, void* const* frames, int frameCount) {
    if (!g_prep) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned seq = g_sequence.fetch_add(1);

    // Path: <dir>/report-<ns hex>-<seq hex>.json, written to a temporary name first.
    char path[4096], tmp[4096];
    std::size_t dl = g_prep->dir.size();
    if (dl + 64 >= sizeof path) return false;
    std::memcpy(path, g_prep->dir.c_str(), dl);
    const char* prefix = "/report-";
    std::memcpy(path + dl, prefix, 8);
    std::size_t p = dl + 8;
    static const char* hx = "0123456789abcdef";
    std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
    for (int i = 15; i >= 0; --i) path[p + static_cast<std::size_t>(15 - i)] = hx[(ns >> (4 * i)) & 15];
    p += 16;
    path[p++] = '-';
    for (int i = 3; i >= 0; --i) path[p + static_cast<std::size_t>(3 - i)] = hx[(seq >> (4 * i)) & 15];
    p += 4;
    std::memcpy(tmp, path, p);
    std::memcpy(path + p, ".json", 6);
    std::memcpy(tmp + p, ".tmp", 5);

    Out o;
    o.fd = ::open(tmp, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (o.fd < 0) return false;

    o.put(g_prep->head.data(), g_prep->head.size());
    o.u64(static_cast<std::uint64_t>(now.tv_sec));
    o.put(g_prep->middle.data(), g_prep->middle.size());

    // "error"
    o.str("\"error\":{");
    if (f.kind == Kind::User) {
        o.str("\"user_reported\":{\"name\":");
        o.jstr(f.exceptionName ? f.exceptionName : "");
        o.str("},");
    } else {
        o.str("\"signal\":{\"signal\":");
        o.u64(static_cast<std::uint64_t>(f.sig));
        if (const char* n = signalName(f.sig)) {
            o.str(",\"name\":");
            o.jstr(n);
        }
        o.str(",\"code\":");
        o.i64(f.code);
        if (const char* c = codeName(f.sig, f.code)) {
            o.str(",\"code_name\":");
            o.jstr(c);
        }
        o.str("},");
    }
    if (f.kind == Kind::Cpp) {
        o.str("\"cpp_exception\":{\"name\":");
        if (f.exceptionName)
            o.jstr(f.exceptionName);
        else
            o.str("null");
        o.str("},");
    }
    o.str("\"address\":");
    o.u64(f.address);
    if (f.reason) {
        o.str(",\"reason\":");
        o.jstr(f.reason);
    }
    o.str(",\"type\":");
    o.jstr(f.kind == Kind::Signal ? "signal" : f.kind == Kind::Cpp ? "cpp_exception" : "user");
    o.str("},");

    // The crashed thread (the only one a signal handler can walk).
    o.str("\"threads\":[{\"backtrace\":{\"contents\":[");
    for (int i = 0; i < frameCount; ++i) {
        auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (i) o.str(",");
        o.str("{");
        if (const Image* img = imageFor(addr)) {
            o.str("\"object_name\":");
            o.jstr(img->baseName);
            o.str(",\"object_addr\":");
            o.u64(img->start);
            o.str(",");
        }
        o.str("\"instruction_addr\":");
        o.u64(addr);
        o.str("}");
    }
    o.str("],\"skipped\":0}");
    writeRegisters(o, f.context);
    o.str(",\"index\":0");
    char tname[17] = {0};
    if (prctl(PR_GET_NAME, tname, 0, 0, 0) == 0 && tname[0]) {
        o.str(",\"name\":");
        o.jstr(tname);
    } else {
        o.str(",\"name\":null");
    }
    o.str(",\"crashed\":true,\"current_thread\":true");
    if (f.kind == Kind::Signal) writeStack(o, f.context, f.sig, f.address);
    o.str("}]");
    o.str("},\"user\":{},\"debug\":{}}");
    o.flush();
    bool ok = !o.failed;
    ::fsync(o.fd);
    ::close(o.fd);
    if (ok && ::rename(tmp, path) == 0) return true;
    ::unlink(tmp);
    return false;
}

void restorePreviousHandlers() {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Another thread that crashes meanwhile waits (boundedly) for the report
// being written, so that the process does not die before it is complete.
void waitForOtherWriter() {
    if (g_writer.load() == currentThreadId()) return;  // a crash inside the writer itself
    timespec pause{0, 10 * 1000 * 1000};
    for (int i = 0; i < 300 && g_handling.load() == 1; ++i) nanosleep(&pause, nullptr);
}

void onSignal(int sig, siginfo_t* info, void* context) {
    int savedErrno = errno;
    int expected = 0;
    if (g_handling.compare_exchange_strong(expected, 1)) {
        g_writer.store(currentThreadId());
        CrashFacts f;
        f.kind = Kind::Signal;
        f.sig = sig;
        f.code = info ? info->si_code : 0;
        if (info && sig != SIGABRT && sig != SIGTRAP) f.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        f.context = static_cast<const ucontext_t*>(context);
        void* frames[kMaxFrames];
        int n = backtrace(frames, kMaxFrames);
        writeReport(f, frames, n);
        g_handling.store(2);
    } else {
        waitForOtherWriter();
    }
    // Hand the signal on to whoever handled it before us (or the default action).
    restorePreviousHandlers();
    if (!info || info->si_code <= 0 || sig == SIGTRAP || sig == SIGABRT) raise(sig);
    errno = savedErrno;
    // A fault returns to the faulting instruction, which faults again under the previous handler.
}

void onTerminate() {
    int expected = 0;
    if (g_handling.compare_exchange_strong(expected, 1)) {
        g_writer.store(currentThreadId());
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type) {
            std::snprintf(g_exceptionName, sizeof g_exceptionName, "%s", type->name());
            g_reason[0] = 0;
            try {
                if (auto e = std::current_exception()) std::rethrow_exception(e);
            } catch (const std::exception& e) {
                std::snprintf(g_reason, sizeof g_reason, "%s", e.what());
            } catch (...) {
            }
            CrashFacts f;
            f.kind = Kind::Cpp;
            f.sig = SIGABRT;
            f.code = 0;
            f.exceptionName = g_exceptionName;
            f.reason = g_reason[0] ? g_reason : nullptr;
            void* frames[kMaxFrames];
            int n = backtrace(frames, kMaxFrames);
            writeReport(f, frames, n);
            g_handling.store(2);
        } else {
            // Not an exception: the abort below is reported by the signal handler.
            g_handling.store(0);
        }
    } else {
        waitForOtherWriter();
    }
    if (g_handling.load()) restorePreviousHandlers();
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

// ---------------------------------------------------------------------------
// Install-time facts.

std::string jsonText(const Value& v) { return json::write(v).value_or("null"); }

std::string uuidFromBytes(const unsigned char* b, std::size_t n) {
    if (n < 16) return {};
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

struct LoadedImage {
    std::string path;
    std::uintptr_t base = 0;     // load address of the lowest segment
    std::uintptr_t vmaddr = 0;   // link-time address of that segment
    std::uintptr_t size = 0;
    std::string buildId;         // UUID text of the GNU build id, empty when none
};

std::vector<LoadedImage> loadedImages() {
    std::vector<LoadedImage> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* list = static_cast<std::vector<LoadedImage>*>(data);
            LoadedImage img;
            img.path = info->dlpi_name ? info->dlpi_name : "";
            if (img.path.empty()) {
                char exe[4096];
                ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
                if (n > 0) img.path.assign(exe, static_cast<std::size_t>(n));
            }
            std::uintptr_t lo = UINTPTR_MAX, hi = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD) {
                    lo = std::min<std::uintptr_t>(lo, ph.p_vaddr);
                    hi = std::max<std::uintptr_t>(hi, ph.p_vaddr + ph.p_memsz);
                } else if (ph.p_type == PT_NOTE) {
                    auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
                    auto* end = p + ph.p_memsz;
                    while (p + sizeof(ElfW(Nhdr)) <= end) {
                        auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p);
                        const unsigned char* name = p + sizeof(ElfW(Nhdr));
                        const unsigned char* desc = name + ((nh->n_namesz + 3) & ~3u);
                        if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                            img.buildId = uuidFromBytes(desc, nh->n_descsz);
                        p = desc + ((nh->n_descsz + 3) & ~3u);
                    }
                }
            }
            if (lo == UINTPTR_MAX) return 0;
            img.base = info->dlpi_addr + lo;
            img.vmaddr = lo;
            img.size = hi - lo;
            list->push_back(std::move(img));
            return 0;
        },
        &out);
    return out;
}

std::string baseName(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

double bootTimeSeconds() {
    timespec wall{}, boot{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<double>(wall.tv_sec - boot.tv_sec);
}

double processStartSeconds() {
    auto stat = Sandbox::readFile("/proc/self/stat");
    if (!stat) return static_cast<double>(std::time(nullptr));
    auto close = stat->rfind(')');
    if (close == std::string::npos) return static_cast<double>(std::time(nullptr));
    std::vector<std::string> fields;
    std::size_t i = close + 2;
    while (i < stat->size()) {
        auto sp = stat->find(' ', i);
        if (sp == std::string::npos) sp = stat->size();
        fields.push_back(stat->substr(i, sp - i));
        i = sp + 1;
    }
    // Field 22 of the file is the start time in clock ticks since boot; fields here start at 3.
    if (fields.size() < 20) return static_cast<double>(std::time(nullptr));
    double ticks = std::atof(fields[19].c_str());
    return bootTimeSeconds() + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string out;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        out += b;
    }
    return out;
}

const char* cpuArch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

bool jailbroken(const std::vector<LoadedImage>& images) {
    for (const auto& i : images)
        if (i.path.find("MobileSubstrate") != std::string::npos) return true;
    return false;
}

std::string deviceModel() {
    auto& d = Device::current();
    return d.isSimulator() ? "simulator" : d.hardwareModel();
}

// The "system" section, as known now.
Value buildSystem(const std::vector<LoadedImage>& images) {
    auto& dev = Device::current();
    auto& bundle = Bundle::main();
    Dictionary s;
    utsname u{};
    uname(&u);
    s["system_name"] = dev.systemName();
    s["system_version"] = dev.systemVersion();
    s["machine"] = dev.hardwareModel();
    s["model"] = deviceModel();
    s["kernel_version"] = std::string(u.sysname) + " Kernel Version " + u.release + ": " + u.version;
    s["os_version"] = std::string(u.release);
    s["jailbroken"] = jailbroken(images);
    s["boot_time"] = static_cast<std::int64_t>(bootTimeSeconds());
    s["app_start_time"] = static_cast<std::int64_t>(processStartSeconds());
    std::string exe = images.empty() ? std::string() : images.front().path;
    s["CFBundleExecutablePath"] = exe;
    s["CFBundleExecutable"] = baseName(exe);
    s["CFBundleIdentifier"] = bundle.bundleIdentifier();
    s["CFBundleName"] = bundle.objectForInfoDictionaryKey("CFBundleName").stringOr(baseName(exe));
    s["CFBundleVersion"] = bundle.buildVersion();
    s["CFBundleShortVersionString"] = bundle.shortVersion();
    if (!images.empty() && !images.front().buildId.empty()) s["app_uuid"] = images.front().buildId;
    s["cpu_arch"] = std::string(cpuArch());
    time_t t = std::time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    if (local.tm_zone) s["time_zone"] = std::string(local.tm_zone);
    s["process_name"] = std::string(program_invocation_short_name);
    s["process_id"] = static_cast<std::int64_t>(getpid());
    s["parent_process_id"] = static_cast<std::int64_t>(getppid());
    s["device_app_hash"] = md5Hex(dev.hardwareModel() + dev.systemVersion() + bundle.bundleIdentifier() +
                                  (images.empty() ? std::string() : images.front().buildId));
    s["build_type"] = std::string(dev.isSimulator() ? "simulator" : "unknown");
    struct statvfs vfs{};
    if (statvfs(Sandbox::root().c_str(), &vfs) == 0)
        s["storage"] = static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize);
    struct sysinfo si{};
    if (sysinfo(&si) == 0) {
        Dictionary m;
        m["size"] = static_cast<std::int64_t>(si.totalram * si.mem_unit);
        m["usable"] = static_cast<std::int64_t>((si.totalram - si.bufferram) * si.mem_unit);
        m["free"] = static_cast<std::int64_t>(si.freeram * si.mem_unit);
        s["memory"] = m;
    }
    return s;
}

std::string imagesJson(const std::vector<LoadedImage>& images) {
    Array a;
    for (const auto& i : images) {
        Dictionary d;
        d["image_addr"] = static_cast<std::int64_t>(i.base);
        d["image_vmaddr"] = static_cast<std::int64_t>(i.vmaddr);
        d["image_size"] = static_cast<std::int64_t>(i.size);
        d["name"] = i.path;
        if (i.buildId.empty())
            d["uuid"] = nullptr;
        else
            d["uuid"] = i.buildId;
        d["major_version"] = 0;
        d["minor_version"] = 0;
        d["revision_version"] = 0;
        a.emplace_back(std::move(d));
    }
    return jsonText(Value(std::move(a)));
}

void prepare(int maxReports) {
    auto* p = new Prepared;
    p->maxReports = maxReports;
    p->dir = CrashReporter::storePath().string();
    std::error_code ec;
    fs::create_directories(p->dir, ec);

    auto images = loadedImages();
    p->names.reserve(images.size());
    for (const auto& i : images) p->names.push_back(baseName(i.path));
    for (std::size_t i = 0; i < images.size() && i < kMaxImages; ++i) {
        p->images[i].start = images[i].base;
        p->images[i].end = images[i].base + images[i].size;
        p->images[i].baseName = p->names[i].c_str();
        p->imageCount = i + 1;
    }

    std::string id = makeUUIDString();
    std::string process = program_invocation_short_name;
    p->head = "{\"report\":{\"version\":\"3.2.0\",\"id\":" + jsonText(Value(id)) +
              ",\"process_name\":" + jsonText(Value(process)) + ",\"timestamp\":";
    p->middle = ",\"type\":\"standard\"},\"binary_images\":" + imagesJson(images) +
                ",\"process\":{},\"system\":" + jsonText(buildSystem(images)) + ",\"crash\":{";
    g_prep = p;
}

// ---------------------------------------------------------------------------
// Reading.

std::vector<fs::path> reportFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(CrashReporter::storePath(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.rfind("report-", 0) == 0 && it->path().extension() == ".json") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

int maxReports() { return g_prep ? g_prep->maxReports : 5; }

void trimStore() {
    auto files = reportFiles();
    int excess = static_cast<int>(files.size()) - maxReports();
    for (int i = 0; i < excess; ++i) Sandbox::removeItem(files[static_cast<std::size_t>(i)]);
}

void dropNulls(Value& v) {
    if (auto d = v.dictionary()) {
        for (auto it = d->begin(); it != d->end();) {
            if (it->second.isNull()) {
                it = d->erase(it);
            } else {
                dropNulls(it->second);
                ++it;
            }
        }
    } else if (auto a = v.array()) {
        for (auto& e : *a) dropNulls(e);
    }
}

std::string utcText(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm u{};
    gmtime_r(&t, &u);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

void textTime(Value& dict, const std::string& key) {
    if (!dict.isDictionary() || !dict.contains(key)) return;
    Value& v = dict[key];
    if (v.isNumber()) v = utcText(v.intOr(0));
}

// Symbols carry the "_Z" prefix of the scheme; type names (of exceptions) do not.
std::string demangle(const std::string& name, bool typeName = false) {
    if (!typeName && name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string s(out);
    std::free(out);
    return s;
}

// Symbol names for frames of images that this process has loaded from the same build.
void symbolicate(Value& report, const std::vector<LoadedImage>& here) {
    std::map<std::string, std::string> reportIds;  // base name -> build id in the crashed process
    if (auto imgs = report["binary_images"].array())
        for (const auto& i : *imgs) reportIds[baseName(i["name"].stringOr())] = i["uuid"].stringOr();
    Value& threads = report["crash"]["threads"];
    auto list = threads.array();
    if (!list) return;
    for (auto& t : *list) {
        auto frames = t["backtrace"]["contents"].array();
        if (!frames) continue;
        for (auto& fr : *frames) {
            if (fr.contains("symbol_name") || !fr["object_name"].isString()) continue;
            const std::string obj = *fr["object_name"].string();
            auto known = reportIds.find(obj);
            const LoadedImage* mine = nullptr;
            for (const auto& h : here)
                if (baseName(h.path) == obj) mine = &h;
            if (!mine || known == reportIds.end() || known->second.empty() || known->second != mine->buildId) continue;
            auto objAddr = static_cast<std::uintptr_t>(fr["object_addr"].intOr(0));
            auto instr = static_cast<std::uintptr_t>(fr["instruction_addr"].intOr(0));
            // Return addresses point after the call; look up the call itself.
            std::uintptr_t local = mine->base + (instr - objAddr) - (instr > objAddr ? 1 : 0);
            Dl_info info{};
            void* symEntry = nullptr;
            // Only a symbol that really covers the address: the nearest exported one may be another function.
            if (dladdr1(reinterpret_cast<void*>(local), &info, &symEntry, RTLD_DL_SYMENT) &&
                info.dli_sname && symEntry && info.dli_saddr &&
                local < reinterpret_cast<std::uintptr_t>(info.dli_saddr) + (static_cast<const ElfW(Sym)*>(symEntry)->st_size ? static_cast<const ElfW(Sym)*>(symEntry)->st_size : 1)) {
                fr["symbol_name"] = std::string(info.dli_sname);
                fr["symbol_addr"] =
                    static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(info.dli_saddr) - mine->base + objAddr);
            }
        }
    }
}

void demangleNames(Value& crash) {
    if (auto threads = crash["threads"].array())
        for (auto& t : *threads)
            if (auto frames = t["backtrace"]["contents"].array())
                for (auto& fr : *frames)
                    if (auto s = fr["symbol_name"].string()) fr["symbol_name"] = demangle(*s);
    Value& err = crash["error"];
    if (err.isDictionary() && err["cpp_exception"].isDictionary())
        if (auto s = err["cpp_exception"]["name"].string()) err["cpp_exception"]["name"] = demangle(*s, true);
}

std::string diagnose(const Value& crash) {
    const Value& err = crash["error"];
    std::string type = err["type"].stringOr();
    std::string reason = err["reason"].stringOr();
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(err["address"].intOr(0)));
    std::string text;
    if (type == "cpp_exception") {
        text = "The application terminated with an uncaught C++ exception";
        if (auto n = err["cpp_exception"]["name"].string()) text += " of type " + *n;
        if (!reason.empty()) text += ": " + reason;
        text += ".";
    } else if (type == "user") {
        text = "A crash was reported by the application";
        if (auto n = err["user_reported"]["name"].string()) text += ": " + *n;
        if (!reason.empty()) text += " (" + reason + ")";
        text += ".";
    } else {
        std::int64_t sig = err["signal"]["signal"].intOr(0);
        std::string code = err["signal"]["code_name"].stringOr();
        std::int64_t a = err["address"].intOr(0);
        if (sig == SIGSEGV || sig == SIGBUS)
            text = a >= 0 && a < 4096 ? "Attempted to dereference a null pointer."
                                      : std::string("Attempted to access memory at ") + addr +
                                            (code == "SEGV_ACCERR" ? ", which is protected." : ", which is not mapped.");
        else if (sig == SIGFPE)
            text = code == "FPE_INTDIV" ? "Integer division by zero." : "Arithmetic exception.";
        else if (sig == SIGILL)
            text = std::string("Illegal instruction at ") + addr + ".";
        else if (sig == SIGABRT)
            text = "The application aborted.";
        else if (sig == SIGTRAP)
            text = "The application hit a trap or breakpoint instruction.";
        else
            text = "The application crashed.";
    }
    // Name the innermost frame of the application's own code, when known.
    if (auto threads = crash["threads"].array())
        for (const auto& t : *threads) {
            if (!t["crashed"].boolOr(false)) continue;
            if (auto frames = t["backtrace"]["contents"].array())
                for (const auto& fr : *frames) {
                    auto s = fr["symbol_name"].string();
                    if (!s) continue;
                    if (s->find("platform::") != std::string::npos || s->rfind("__", 0) == 0 ||
                        s->find("backtrace") != std::string::npos || s->find("abort") != std::string::npos ||
                        s->find("raise") != std::string::npos || s->find("terminate") != std::string::npos ||
                        s->find("__cxa") != std::string::npos)
                        continue;
                    text += " Crashed in " + *s + ".";
                    break;
                }
        }
    return text;
}

void fixUp(Value& report, const std::vector<LoadedImage>& here) {
    dropNulls(report);
    textTime(report["report"], "timestamp");
    textTime(report["system"], "boot_time");
    textTime(report["system"], "app_start_time");
    if (report.contains("recrash_report")) {
        Value& inner = report["recrash_report"];
        textTime(inner["report"], "timestamp");
        if (inner["crash"].isDictionary()) {
            demangleNames(inner["crash"]);
            inner["crash"]["diagnosis"] = diagnose(inner["crash"]);
        }
    }
    if (report["crash"].isDictionary()) {
        symbolicate(report, here);
        demangleNames(report["crash"]);
        report["crash"]["diagnosis"] = diagnose(report["crash"]);
    }
}

}  // namespace

fs::path CrashReporter::storePath() { return Sandbox::library() / "CrashReports"; }

bool CrashReporter::install(int maxReportCount) {
    std::lock_guard lock(g_installMutex);
    if (g_installed.load()) return true;
    prepare(maxReportCount > 0 ? maxReportCount : 5);
    trimStore();
    {
        // Load the unwinder now: its first use allocates, which a handler must not do.
        void* frames[4];
        backtrace(frames, 4);
    }
    if (g_probe[0] < 0 && pipe2(g_probe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe[0] = g_probe[1] = -1;
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa{};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    bool ok = true;
    for (int i = 0; i < kSignalCount; ++i)
        if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) ok = false;
    if (!ok) {
        restorePreviousHandlers();
        return false;
    }
    g_previousTerminate = std::set_terminate(onTerminate);
    g_installed.store(true);
    return true;
}

bool CrashReporter::isInstalled() { return g_installed.load(); }

std::vector<Value> CrashReporter::allReports() {
    std::lock_guard lock(g_installMutex);
    trimStore();
    auto here = loadedImages();
    std::vector<Value> out;
    for (const auto& path : reportFiles()) {
        auto text = Sandbox::readFile(path);
        if (!text) continue;
        auto parsed = json::parse(*text);
        if (!parsed || !parsed->isDictionary()) continue;
        fixUp(*parsed, here);
        out.push_back(std::move(*parsed));
    }
    return out;
}

void CrashReporter::deleteAllReports() {
    std::lock_guard lock(g_installMutex);
    for (const auto& path : reportFiles()) Sandbox::removeItem(path);
}

std::size_t CrashReporter::reportCount() {
    std::lock_guard lock(g_installMutex);
    return std::min<std::size_t>(reportFiles().size(), static_cast<std::size_t>(maxReports()));
}

Value CrashReporter::systemInfo() {
    auto images = loadedImages();
    Value s = buildSystem(images);
    s["isJailbroken"] = jailbroken(images);
    s["model"] = deviceModel();
    textTime(s, "boot_time");
    textTime(s, "app_start_time");
    return s;
}

bool CrashReporter::reportUserException(const std::string& name, const std::string& reason) {
    std::lock_guard lock(g_installMutex);
    if (!g_prep) prepare(5);
    CrashFacts f;
    f.kind = Kind::User;
    f.exceptionName = name.c_str();
    f.reason = reason.empty() ? nullptr : reason.c_str();
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    bool ok = writeReport(f, frames, n);
    trimStore();
    return ok;
}

}  // namespace platform
