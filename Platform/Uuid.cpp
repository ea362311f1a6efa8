/*
 * Makes random UUID texts and normalises given ones, printing both through 37-byte buffers that
 * hold the 36 characters and the zero libuuid appends.
 */
#include "Platform/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string makeUUIDString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

std::optional<std::string> parseUUID(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    uuid_t id;
    if (uuid_parse(text.c_str(), id) != 0) return std::nullopt;
    char out[37];
    uuid_unparse_upper(id, out);
    return std::string(out);
}

}  // namespace platform
