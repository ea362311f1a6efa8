// Readable names for the cases of value-parameterised tests, in test output
// and in CTest's list.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace oltest {

// `text` as a test name: every character a test name cannot hold becomes "_".
inline std::string testNameFrom(std::string text) {
    for (auto& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text.empty() ? std::string("_") : text;
}

// Name generator for INSTANTIATE_TEST_SUITE_P: a case is named after its
// `what` member when it has one, else after how it prints (give it a PrintTo).
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        if constexpr (requires { std::string(info.param.what); })
            return testNameFrom(std::string(info.param.what));
        else
            return testNameFrom(::testing::PrintToString(info.param));
    }
};

}  // namespace oltest
