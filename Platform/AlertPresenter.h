// Block-based alerts. The simulated presenter records every alert shown and
// lets a test (or the demo) press a button. One alert is on screen at a time:
// the oldest one not yet dismissed; the others wait behind it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AlertRequest {
    std::string title;
    std::string message;
    std::optional<std::string> cancelTitle;
    std::vector<std::string> otherTitles;
    // Index of the pressed other button, counted from 0.
    std::function<void(int)> onOther;
    std::function<void()> onCancel;
};

struct ShownAlert {
    int id = 0;
    std::string title;
    std::string message;
    std::optional<std::string> cancelTitle;
    std::vector<std::string> otherTitles;
    bool dismissed = false;
};

class AlertPresenter {
public:
    static AlertPresenter& shared();

    // Shows an alert; returns its id.
    int show(AlertRequest request);

    std::vector<ShownAlert> alerts();
    std::vector<ShownAlert> visibleAlerts();

    // Presses the cancel button (false when the alert has none, is gone or is
    // not the one on screen).
    bool pressCancel(int id);
    // Presses the other button at `index` (false when out of range, gone or not on screen).
    bool pressOther(int id, int index);

private:
    AlertPresenter() = default;
    struct Entry {
        ShownAlert shown;
        AlertRequest request;
    };
    Entry* onScreenLocked();
    std::mutex mutex_;
    std::vector<Entry> entries_;
    int next_ = 1;
};

}  // namespace platform
