// The general pasteboard: the text the user copied last (any thread).
#pragma once

#include <optional>
#include <string>

namespace platform {

class Pasteboard {
public:
    static Pasteboard& general();
    std::optional<std::string> string();
    void setString(const std::string& text);

private:
    Pasteboard() = default;
};

}  // namespace platform
