// Block-based alerts. The simulated presenter records every alert shown; a
// test (or the demo) reads them and presses buttons through
// Platform/testing/AlertPresenter.h.
#pragma once

#include <functional>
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

private:
    AlertPresenter() = default;
};

}  // namespace platform
