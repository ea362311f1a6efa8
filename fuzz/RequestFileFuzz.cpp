// The request file as a launch reads it: parsed, each element revived as a
// session with its queued requests and logs, then written back.
#include "FuzzSupport.h"
#include "Model/OLSession.h"
#include "Platform/Json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    olfuzz::setUpSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = platform::json::parse(olfuzz::text(data, size));
    if (!parsed || !parsed->isArray()) return 0;
    platform::Array stored;
    for (const auto& element : *parsed->array())
        if (auto session = OLSession::objectFromJSONDecodedObject(element))
            stored.push_back(session->JSONCompatibleEquivalentObject());
    (void)platform::json::write(platform::Value(std::move(stored)));
    return 0;
}
