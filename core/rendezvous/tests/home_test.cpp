// Every test of this program runs with its own configuration folder, so the
// support key a registered host stores never lands in the user's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class OwnConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/zx-rv-home-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZELTRIX_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

[[maybe_unused]] auto* const g_home = ::testing::AddGlobalTestEnvironment(new OwnConfigFolder);

}  // namespace
