// Every test of this program runs with its own configuration folder, so the
// support key a registered host stores never lands in the user's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/ortam.hpp"

namespace {

class OwnConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        dir_.emplace("zx-rv-home");
        ::setenv("ZELTRIX_HOME", dir_->yol().c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::optional<testsupport::GeciciKlasor> dir_;
};

[[maybe_unused]] auto* const g_home = ::testing::AddGlobalTestEnvironment(new OwnConfigFolder);

}  // namespace
