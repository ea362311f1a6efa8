// A downloaded template package: its entries listed, then unpacked safely
// into a template folder (swapped in only when whole).
#include <fstream>

#include "FuzzSupport.h"
#include "Platform/Zip.h"

namespace {
// Set once by the initializer and shared by all inputs, which is why each run has to clean up
// after itself.
std::filesystem::path g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    olfuzz::setUpSandbox();
    g_dir = platform::Sandbox::library() / "fuzz";
    std::filesystem::create_directories(g_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto zip = (g_dir / "package.zip").string();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the package is read. Truncating drops the tail of a longer earlier input.
    std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
    (void)platform::zip::entries(zip);
    platform::zip::Limits limits;
    limits.maxUnpackedBytes = 4 * 1024 * 1024;
    auto folder = (g_dir / "template").string();
    (void)platform::zip::extractReplacing(zip, folder, limits);
    std::error_code ec;
    // Keeps one input's unpacked files from reaching the next.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
