#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

// Without any session bus every keychain operation reports "not available"
// at once, and the saved-password layer turns that into its error and "none".
TEST(KeychainWithoutBus, ReportsNotAvailableQuickly) {
    testsupport::GeciciKlasor klasor;
    std::filesystem::create_directory(klasor.yol() / "run");
    std::filesystem::permissions(klasor.yol() / "run", std::filesystem::perms::owner_all);
    testsupport::ChildOptions yalniz;
    yalniz.clean_env = true;
    yalniz.env = {
        {"HOME", klasor.yol().string()},
        {"XDG_RUNTIME_DIR", (klasor.yol() / "run").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    auto bas = std::chrono::steady_clock::now();
    testsupport::RunResult c = testsupport::run({"timeout", "20", ZX_KEYCHAIN_PROBE}, yalniz);
    auto sure = std::chrono::steady_clock::now() - bas;

    ASSERT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(c.out,
              "set=-25291 get=-25291 buf=0 delete=-25291\n"
              "yaz=anahtar zincirine yazılamadı (OSStatus -25291)\n"
              "oku=none\n");
    EXPECT_LT(sure, std::chrono::seconds(2));
}

}  // namespace
