// What tests read of the template downloads beyond the download manager's interface.
#pragma once

#include <string>

struct OLDownloadZipManagerTestView {
    // Download attempts of a campaign since its package was last unpacked with its page.
    static int attemptsWithoutPage(const std::string& identifier);
};
