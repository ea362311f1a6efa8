// The crash reporter's writer: the signal and terminate handlers and the
// report they write. Everything that needs memory, a lookup or a clock other
// than the realtime one is made at install (prepare); the handlers only write
// prepared text and numbers through a fixed buffer.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "Platform/CrashReporterParts.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/Uuid.h"

namespace platform::crash {

namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 128;
constexpr std::size_t kMaxImages = 1024;
constexpr std::size_t kReasonSize = 1024;
// Report identifiers made ahead of time: more than one process writes reports.
constexpr std::size_t kIdPoolSize = 16;
constexpr std::size_t kIdSize = 37;  // a UUID's text and its terminating zero

// ---------------------------------------------------------------------------
// State prepared at install; the handlers only read it.

struct Image {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    const char* baseName = nullptr;  // points into `names`
};

struct Prepared {
    std::string dir;       // store folder, no trailing slash
    std::string head;      // report up to the identifier's text
    std::string afterId;   // from after the identifier to the timestamp value
    std::string middle;    // from after the timestamp to the opening of "crash"
    std::vector<std::string> names;
    Image images[kMaxImages];
    std::size_t imageCount = 0;
    int maxReports = 5;
    std::uintptr_t pageSize = 4096;
    char ids[kIdPoolSize][kIdSize] = {};
    std::atomic<unsigned> nextId{0};
};

Prepared* g_prep = nullptr;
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


#if defined(__x86_64__)
struct Register {
    const char* name;
    int index;
};
constexpr Register kBasicRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI}, {"rsi", REG_RSI},
    {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL}};
#endif

void writeRegisters(Out& o, const ucontext_t* uc) {
#if defined(__x86_64__)
    if (!uc) return;
    const greg_t* g = uc->uc_mcontext.gregs;
    o.str(",\"registers\":{\"basic\":{");
    bool first = true;
    for (const auto& r : kBasicRegisters) {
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

// The crashed thread's stack around its stack pointer: 80 bytes on the growth
// side (below, the stack grows down) to 160 bytes behind it.
constexpr std::size_t kStackBelow = 80;
constexpr std::size_t kStackDump = 240;

struct StackDump {
    std::uintptr_t start = 0;
    unsigned char bytes[kStackDump];
    bool readable = false;
};

void writeStack(Out& o, const ucontext_t* uc, int sig, std::uintptr_t faultAddress, StackDump& dump) {
#if defined(__x86_64__)
    if (!uc) return;
    auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    dump.start = sp - kStackBelow;
    std::uintptr_t end = dump.start + kStackDump;
    // A fault just beyond the stack pointer is the stack running out.
    bool overflow = sig == SIGSEGV && faultAddress < sp && sp - faultAddress < 64 * 1024;
    o.str(",\"stack\":{\"grow_direction\":\"-\",\"dump_start\":");
    o.u64(dump.start);
    o.str(",\"dump_end\":");
    o.u64(end);
    o.str(",\"stack_pointer\":");
    o.u64(sp);
    o.str(overflow ? ",\"overflow\":true" : ",\"overflow\":false");
    dump.readable = readMemory(dump.start, dump.bytes, sizeof dump.bytes);
    if (dump.readable) {
        static const char* d = "0123456789ABCDEF";
        o.str(",\"contents\":\"");
        for (unsigned char b : dump.bytes) {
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
    (void)dump;
#endif
}

// "0x" and the address in lower-case hexadecimal without leading zeros.
void pointerText(Out& o, std::uintptr_t v) {
    char tmp[2 + 2 * sizeof v];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    o.str("0x");
    while (n) o.put(&tmp[--n], 1);
}

// Whether an address points into mapped memory.
bool isMapped(std::uintptr_t addr) {
    unsigned char probe;
    return addr >= g_prep->pageSize && readMemory(addr, &probe, 1);
}

// The memory description of a mapped address: the C text that starts there,
// or memory of no kind Linux can tell.
void writeMemoryDescription(Out& o, std::uintptr_t addr) {
    o.str("{\"address\":");
    o.u64(addr);
    constexpr std::size_t kMaxText = 64;
    char text[kMaxText + 1];
    // Only the rest of the page is surely mapped.
    std::size_t room = g_prep->pageSize - (addr & (g_prep->pageSize - 1));
    std::size_t n = std::min(kMaxText, room);
    std::size_t len = 0;
    if (readMemory(addr, reinterpret_cast<unsigned char*>(text), n))
        while (len < n && text[len] >= 0x20 && text[len] < 0x7f) ++len;
    if (len >= 4 && (len == n || text[len] == 0)) {
        text[len] = 0;
        o.str(",\"type\":\"string\",\"value\":");
        o.jstr(text);
    } else {
        o.str(",\"type\":\"unknown\"");
    }
    o.str("}");
}

// The registers and dumped stack words of the crashed thread that point into mapped memory.
void writeNotableAddresses(Out& o, const ucontext_t* uc, const StackDump& dump) {
#if defined(__x86_64__)
    if (!uc) return;
    const greg_t* g = uc->uc_mcontext.gregs;
    o.str(",\"notable_addresses\":{");
    bool first = true;
    auto entry = [&](auto writeName, std::uintptr_t value) {
        if (!isMapped(value)) return;
        if (!first) o.str(",");
        first = false;
        o.str("\"");
        writeName();
        o.str("\":");
        writeMemoryDescription(o, value);
    };
    for (const auto& r : kBasicRegisters) {
        if (r.index == REG_EFL) continue;  // flags, not an address
        entry([&] { o.str(r.name); }, static_cast<std::uintptr_t>(g[r.index]));
    }
    if (dump.readable) {
        for (std::size_t off = 0; off + sizeof(std::uintptr_t) <= sizeof dump.bytes; off += sizeof(std::uintptr_t)) {
            std::uintptr_t word;
            std::memcpy(&word, dump.bytes + off, sizeof word);
            entry([&] {
                o.str("stack@");
                pointerText(o, dump.start + off);
            }, word);
        }
    }
    o.str("}");
#else
    (void)o;
    (void)uc;
    (void)dump;
#endif
}

// The store's file name for a report, and the temporary name it is written
// under first: <dir>/report-<ns hex>-<seq hex>.json.
bool reportPaths(const timespec& now, unsigned seq, char (&path)[4096], char (&tmp)[4096]) {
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
    return true;
}

// "crash" / "error".
void writeError(Out& o, const CrashFacts& f) {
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
    o.str("}");
}

// "crash" / "threads": the crashed thread, the only one a handler can walk.
void writeCrashedThread(Out& o, const CrashFacts& f, void* const* frames, int frameCount) {
    const auto* context = static_cast<const ucontext_t*>(f.context);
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
    writeRegisters(o, context);
    o.str(",\"index\":0");
    char tname[17] = {0};
    if (prctl(PR_GET_NAME, tname, 0, 0, 0) == 0 && tname[0]) {
        o.str(",\"name\":");
        o.jstr(tname);
    } else {
        o.str(",\"name\":null");
    }
    o.str(",\"crashed\":true,\"current_thread\":true");
    if (f.kind == Kind::Signal) {
        StackDump dump;
        writeStack(o, context, f.sig, f.address, dump);
        writeNotableAddresses(o, context, dump);
    }
    o.str("}]");
}

// Writes one report into the store. Safe inside a signal handler. `usedId`
// receives the pool slot whose identifier the report took.
bool writeReport(const CrashFacts& f, void* const* frames, int frameCount, unsigned* usedId) {
    if (!g_prep) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned seq = g_sequence.fetch_add(1);
    unsigned slot = g_prep->nextId.fetch_add(1) % kIdPoolSize;
    if (usedId) *usedId = slot;
    char path[4096], tmp[4096];
    if (!reportPaths(now, seq, path, tmp)) return false;

    Out o;
    o.fd = ::open(tmp, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (o.fd < 0) return false;
    o.put(g_prep->head.data(), g_prep->head.size());
    o.str(g_prep->ids[slot]);
    o.put(g_prep->afterId.data(), g_prep->afterId.size());
    o.u64(static_cast<std::uint64_t>(now.tv_sec));
    o.put(g_prep->middle.data(), g_prep->middle.size());
    writeError(o, f);
    o.str(",");
    writeCrashedThread(o, f, frames, frameCount);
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
        writeReport(f, frames, n, nullptr);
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
            writeReport(f, frames, n, nullptr);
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

void newId(char (&slot)[kIdSize]) { std::snprintf(slot, kIdSize, "%s", makeUUIDString().c_str()); }

}  // namespace

platform::Mutex& storeMutex() {
    static auto* m = new platform::Mutex;
    return *m;
}

void prepare(int maxReports) {
    auto* p = new Prepared;
    p->maxReports = maxReports;
    p->dir = storePath().string();
    Sandbox::createDirectories(p->dir);
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) p->pageSize = static_cast<std::uintptr_t>(page);

    auto images = loadedImages();
    p->names.reserve(images.size());
    for (const auto& i : images) p->names.push_back(baseName(i.path));
    for (std::size_t i = 0; i < images.size() && i < kMaxImages; ++i) {
        p->images[i].start = images[i].base;
        p->images[i].end = images[i].base + images[i].size;
        p->images[i].baseName = p->names[i].c_str();
        p->imageCount = i + 1;
    }
    for (auto& id : p->ids) newId(id);

    std::string process = program_invocation_short_name;
    p->head = "{\"report\":{\"version\":\"3.2.0\",\"id\":\"";
    p->afterId = "\",\"process_name\":" + jsonText(Value(process)) + ",\"timestamp\":";
    p->middle = ",\"type\":\"standard\"},\"binary_images\":" + jsonText(imagesSection(images)) +
                ",\"process\":{},\"system\":" + jsonText(systemSection(images)) + ",\"crash\":{";
    g_prep = p;
}

bool isPrepared() { return g_prep != nullptr; }

int maxReports() { return g_prep ? g_prep->maxReports : 5; }

bool installHandlers() {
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
    return true;
}

bool writeReportOutsideHandler(const CrashFacts& facts) {
    if (!g_prep) return false;
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    unsigned slot = 0;
    bool ok = writeReport(facts, frames, n, &slot);
    // The next report of this process takes another identifier.
    newId(g_prep->ids[slot]);
    return ok;
}

}  // namespace platform::crash
