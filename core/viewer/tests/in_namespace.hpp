// Running one test in a fresh network namespace (netns.sh): for a test that
// dials a fixed port or needs a stand-in program on loopback, so that nothing
// this machine runs answers in its place. The test calls
// `if (!innetns::inside()) return innetns::run_this_test();` first: outside,
// the program runs itself again with only this test inside the namespace,
// and the inner run's verdict is the test's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace innetns {

inline constexpr const char* kMarker = "ZX_IN_NETNS";

inline bool inside() { return std::getenv(kMarker) != nullptr; }

inline void run_this_test() {
    using namespace std::chrono_literals;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    testsupport::GeciciKlasor dir;
    testsupport::ChildOptions o;
    o.env = {{kMarker, "1"}};
    o.out_pipe = true;
    o.err = dir.yol() / "inner.err";
    testsupport::Child inner({"/bin/sh", ZX_NETNS_SH, std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=" + name},
                             std::move(o));
    while (inner.line(180s)) {
    }
    // Its output has ended: so has the run, or it is stuck.
    const int rc = inner.wait(10s).value_or(-1);
    std::string out;
    for (const auto& l : inner.lines()) out += l + "\n";
    if (rc == 77) GTEST_SKIP() << inner.errors();
    EXPECT_EQ(rc, 0) << out << inner.errors();
}

}  // namespace innetns
