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

#include "tests/support/ad_alani.hpp"

namespace innetns {

inline constexpr const char* kMarker = "ZX_IN_NETNS";

inline bool inside() { return std::getenv(kMarker) != nullptr; }

inline void run_this_test() {
    using namespace std::chrono_literals;
    testsupport::bu_testi_ad_alaninda_calistir(ZX_NETNS_SH, kMarker, 180s);
}

}  // namespace innetns
