// The crash reporter's facts about the process and the device: the loaded
// images with their ELF facts, and the report's "system" section.
#include <elf.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Platform/Bundle.h"
#include "Platform/CrashReporterParts.h"
#include "Platform/Device.h"
#include "Platform/Sandbox.h"

namespace platform::crash {

namespace {

// Collects what a report says about the process and the machine, from the dynamic loader, /proc,
// system calls and the Device and Bundle objects. loadedImages walks the program headers once, and
// its list is then handed to the functions that build the report sections. The system section
// takes the first entry for the executable, so the loader's order must be kept. A fact that can't
// be read is either left out, replaced by a fallback or written as null, and doesn't fail the
// whole section. The code allocates memory freely, so it must not run inside a signal handler.
std::string uuidFromBytes(const unsigned char* b, std::size_t n) {
    // A build id can be longer than a UUID: of a 20-byte id the first 16 bytes are used and the
    // last 4 dropped. A shorter id gives empty text.
    if (n < 16) return {};
    // 32 hex digits, 4 dashes and the closing zero make 37.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// The GNU build id of an image, from its notes.
std::string buildIdOf(const dl_phdr_info* info, const ElfW(Phdr) & ph) {
    // Program headers hold link-time addresses; adding the image's load offset gives the address
    // in this process.
    auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    auto* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
        auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p);
        const unsigned char* name = p + sizeof(ElfW(Nhdr));
        // Name and descriptor are each padded to 4 bytes, so a length of 5 takes 8 while the 4 of
        // "GNU" with its closing zero stays 4.
        const unsigned char* desc = name + ((nh->n_namesz + 3) & ~3u);
        if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
            return uuidFromBytes(desc, nh->n_descsz);
        // The next note starts after the padded descriptor; stepping by the bare length would
        // misread every note after an uneven one.
        p = desc + ((nh->n_descsz + 3) & ~3u);
    }
    return {};
}

// The ELF header of an image: mapped with the segment that starts the file,
// else read from the file itself.
bool elfHeaderOf(const dl_phdr_info* info, const std::string& path, ElfW(Ehdr) & header) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        // The ELF header sits at file offset 0, so only a segment that starts there and holds at
        // least a whole header has it in memory.
        if (ph.p_type == PT_LOAD && ph.p_offset == 0 && ph.p_filesz >= sizeof header) {
            std::memcpy(&header, reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr), sizeof header);
            // A mapped header with the wrong magic ends the search here; the file is opened only
            // when no segment qualifies.
            return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
        }
    }
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fread(&header, sizeof header, 1, f) == 1 && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
    std::fclose(f);
    return ok;
}

// Wall clock minus time since boot, suspend included. Only whole seconds are subtracted, so the
// result can shift by one between calls: 1000.2 and 100.9 give 900, half a second later 1000.7 and
// 101.4 give 899. Setting the wall clock moves it too.
double bootTimeSeconds() {
    timespec wall{}, boot{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<double>(wall.tv_sec - boot.tv_sec);
}

// Falls back to the current time when the file can't be read or has too few fields.
double processStartSeconds() {
    auto stat = Sandbox::readFile("/proc/self/stat");
    if (!stat) return static_cast<double>(std::time(nullptr));
    // The process name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so splitting starts after the last one.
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
    // Field 22 is at index 19, because index 0 is field 3.
    double ticks = std::atof(fields[19].c_str());
    // At 100 ticks a second, 12345 ticks put the start 123.45 seconds after boot.
    return bootTimeSeconds() + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives 32 lower-case hex digits for the 16 digest bytes; the small buffer holds two digits and
// the closing zero.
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

// Fixed when this code is built, unlike runningMachine, which goes by what the kernel reports at
// run time.
const char* cpuArch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

// The ELF machine of the architecture the kernel runs (uname's machine);
// -1 when it is none of these.
std::int64_t runningMachine(const std::string& machine) {
    struct Name {
        const char* uname;
        int elf;
    };
    // Names must match in full. For one that isn't listed, systemSection falls back to the
    // executable's own machine type.
    static const Name names[] = {{"x86_64", EM_X86_64}, {"i386", EM_386},     {"i686", EM_386},
                                 {"aarch64", EM_AARCH64}, {"arm64", EM_AARCH64}, {"armv7l", EM_ARM},
                                 {"armv6l", EM_ARM},    {"riscv64", EM_RISCV}, {"ppc64le", EM_PPC64},
                                 {"ppc64", EM_PPC64},   {"s390x", EM_S390}};
    for (const auto& n : names)
        if (machine == n.uname) return n.elf;
    return -1;
}

}  // namespace

// The loader takes a plain C callback, so the lambda captures nothing and reaches the result
// through the data pointer. It returns 0 throughout, as any other value would end the walk early.
std::vector<LoadedImage> loadedImages() {
    std::vector<LoadedImage> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* list = static_cast<std::vector<LoadedImage>*>(data);
            LoadedImage img;
            img.path = info->dlpi_name ? info->dlpi_name : "";
            // The loader gives the main program an empty name, so its path comes from /proc.
            // readlink adds no closing zero, hence the explicit length.
            if (img.path.empty()) {
                char exe[4096];
                ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
                if (n > 0) img.path.assign(exe, static_cast<std::size_t>(n));
            }
            // Start values that any loadable segment replaces; if lo is still the maximum
            // afterwards, the image has none and is skipped.
            std::uintptr_t lo = UINTPTR_MAX, hi = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD) {
                    lo = std::min<std::uintptr_t>(lo, ph.p_vaddr);
                    hi = std::max<std::uintptr_t>(hi, ph.p_vaddr + ph.p_memsz);
                } else if (ph.p_type == PT_NOTE && img.buildId.empty()) {
                    // An image can have several note segments. The search goes on until one yields
                    // a usable id, and later ones are then ignored.
                    img.buildId = buildIdOf(info, ph);
                }
            }
            if (lo == UINTPTR_MAX) return 0;
            // For a fixed-address program the load offset is 0 and lo might be 0x400000; for a
            // position-independent one lo is usually 0 and the offset carries the address. The sum
            // is right for both.
            img.base = info->dlpi_addr + lo;
            img.vmaddr = lo;
            // Spans the lowest to the highest segment, gaps between them included.
            img.size = hi - lo;
            ElfW(Ehdr) header{};
            if (elfHeaderOf(info, img.path, header)) {
                img.cpuType = header.e_machine;
                img.cpuSubtype = header.e_flags;
            }
            list->push_back(std::move(img));
            return 0;
        },
        &out);
    return out;
}

// A path without a slash comes back whole, and one that ends in a slash gives empty text.
std::string baseName(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Decided only by whether an image path contains this text, anywhere and in this exact case.
bool jailbroken(const std::vector<LoadedImage>& images) {
    for (const auto& i : images)
        if (i.path.find("MobileSubstrate") != std::string::npos) return true;
    return false;
}

std::string deviceModel() {
    auto& d = Device::current();
    return d.isSimulator() ? "simulator" : d.hardwareModel();
}

Value systemSection(const std::vector<LoadedImage>& images) {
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
    // Kept as whole seconds here; CrashReporter::systemInfo turns this and the start time into
    // text afterwards.
    s["boot_time"] = static_cast<std::int64_t>(bootTimeSeconds());
    s["app_start_time"] = static_cast<std::int64_t>(processStartSeconds());
    std::string exe = images.empty() ? std::string() : images.front().path;
    s["CFBundleExecutablePath"] = exe;
    s["CFBundleExecutable"] = baseName(exe);
    s["CFBundleIdentifier"] = bundle.bundleIdentifier();
    s["CFBundleName"] = bundle.objectForInfoDictionaryKey("CFBundleName").stringOr(baseName(exe));
    s["CFBundleVersion"] = bundle.buildVersion();
    s["CFBundleShortVersionString"] = bundle.shortVersion();
    // The key is absent, not empty, when the executable has no build id.
    if (!images.empty() && !images.front().buildId.empty()) s["app_uuid"] = images.front().buildId;
    s["cpu_arch"] = std::string(cpuArch());
    // The device's CPU: the running architecture as an ELF machine (Linux
    // names no subtype of it); the executable's: its ELF machine and flags.
    std::int64_t executableType = images.empty() ? -1 : images.front().cpuType;
    std::int64_t running = runningMachine(u.machine);
    // Stays -1 when neither the kernel's machine name nor the executable's header gives a type.
    s["cpu_type"] = running >= 0 ? running : executableType;
    s["cpu_subtype"] = static_cast<std::int64_t>(0);
    if (!images.empty() && images.front().cpuType >= 0) {
        s["binary_cpu_type"] = images.front().cpuType;
        s["binary_cpu_subtype"] = images.front().cpuSubtype;
    }
    time_t t = std::time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    // The check matters because building a string from a null pointer is undefined.
    if (local.tm_zone) s["time_zone"] = std::string(local.tm_zone);
    s["process_name"] = std::string(program_invocation_short_name);
    s["process_id"] = static_cast<std::int64_t>(getpid());
    s["parent_process_id"] = static_cast<std::int64_t>(getppid());
    // Depends on the model, system version, bundle identifier and build id, joined in this order
    // without separators. A new build id changes the hash, and so would reordering the parts.
    s["device_app_hash"] = md5Hex(dev.hardwareModel() + dev.systemVersion() + bundle.bundleIdentifier() +
                                  (images.empty() ? std::string() : images.front().buildId));
    s["build_type"] = std::string(dev.isSimulator() ? "simulator" : "unknown");
    struct statvfs vfs{};
    // Blocks are counted in units of f_frsize, so 1000 blocks of 4096 give 4096000 bytes. The key
    // is left out if the call fails.
    if (statvfs(Sandbox::root().c_str(), &vfs) == 0)
        s["storage"] = static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize);
    struct sysinfo si{};
    if (sysinfo(&si) == 0) {
        Dictionary m;
        // sysinfo counts memory in units of mem_unit bytes, so each figure is multiplied to get
        // bytes.
        m["size"] = static_cast<std::int64_t>(si.totalram * si.mem_unit);
        m["usable"] = static_cast<std::int64_t>((si.totalram - si.bufferram) * si.mem_unit);
        m["free"] = static_cast<std::int64_t>(si.freeram * si.mem_unit);
        s["memory"] = m;
    }
    return s;
}

Value imagesSection(const std::vector<LoadedImage>& images) {
    Array a;
    for (const auto& i : images) {
        Dictionary d;
        // Addresses are stored as signed integers, so one with the top bit set would show as
        // negative; a reader has to cast back to unsigned.
        d["image_addr"] = static_cast<std::int64_t>(i.base);
        d["image_vmaddr"] = static_cast<std::int64_t>(i.vmaddr);
        d["image_size"] = static_cast<std::int64_t>(i.size);
        d["name"] = i.path;
        if (i.buildId.empty())
            d["uuid"] = nullptr;
        else
            d["uuid"] = i.buildId;
        // Null (and so left out on reading) when the image's header was unreadable.
        d["cpu_type"] = i.cpuType >= 0 ? Value(i.cpuType) : Value();
        // Tests cpuType, not the flags, because loadedImages sets both from the same header; flags
        // of 0 are a real value and are kept.
        d["cpu_subtype"] = i.cpuType >= 0 ? Value(i.cpuSubtype) : Value();
        // LoadedImage carries no version numbers, so these are zero for every image.
        d["major_version"] = 0;
        d["minor_version"] = 0;
        d["revision_version"] = 0;
        a.emplace_back(std::move(d));
    }
    return a;
}

}  // namespace platform::crash
