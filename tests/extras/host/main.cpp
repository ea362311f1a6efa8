// A simulated notification-service extension: a process of its own that
// shares only the app group's user defaults with the application. For each
// notification it is given it moves the shared badge number as such an
// extension does, and prints the badge the notification will carry:
//
//   ol-extension-host SANDBOX GROUP INCREMENT
//
// reads "OLBadge" from the suite GROUP, adds INCREMENT, writes it back and
// prints the new number. Exit 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Sandbox.h"
#include "Platform/UserDefaults.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SANDBOX GROUP INCREMENT\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    long increment = std::strtol(argv[3], &end, 10);
    if (!end || *end != '\0') return 2;
    platform::Sandbox::setRoot(argv[1]);
    auto suite = platform::UserDefaults::suite(argv[2]);
    if (!suite) return 3;
    suite->synchronize();
    std::int64_t badge = suite->integerForKey("OLBadge") + increment;
    suite->setObject(platform::Value(badge), "OLBadge");
    if (!suite->synchronize()) return 4;
    std::printf("%lld\n", static_cast<long long>(badge));
    return 0;
}
