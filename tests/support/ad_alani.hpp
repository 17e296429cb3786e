// Running the current test again inside a network namespace a script sets
// up: the script is given this program and a filter naming only this test,
// with `isaret` set in the environment so the inner run knows it is inside.
// The inner run's verdict is the test's; a script that cannot make a
// namespace here exits 77 and the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace testsupport {

inline void bu_testi_ad_alaninda_calistir(const char* betik, const char* isaret, std::chrono::seconds sinir) {
    using namespace std::chrono_literals;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    GeciciKlasor dir;
    ChildOptions o;
    o.env = {{isaret, "1"}};
    o.out_pipe = true;
    o.err = dir.yol() / "inner.err";
    Child inner({"/bin/sh", betik, std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name},
                std::move(o));
    while (inner.line(sinir)) {
    }
    // Its output has ended: so has the run, or it is stuck.
    const int rc = inner.wait(10s).value_or(-1);
    std::string out;
    for (const auto& l : inner.lines()) out += l + "\n";
    if (rc == 77) GTEST_SKIP() << inner.errors();
    EXPECT_EQ(rc, 0) << out << inner.errors();
}

}  // namespace testsupport
