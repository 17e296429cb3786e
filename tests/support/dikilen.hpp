// Links planted in a settings folder, pointing at files outside it: whether
// anything the program wrote went through one.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ortam.hpp"

namespace testsupport {

// A file outside the folder under test, 0644 with a known content, that the
// links planted by dik() point to.
class DisDosya {
public:
    explicit DisDosya(std::filesystem::path yol) : yol_(std::move(yol)) {
        std::ofstream(yol_, std::ios::binary) << kIcerik;
        ::chmod(yol_.c_str(), 0644);
    }

    const std::filesystem::path& yol() const { return yol_; }

    // A symbolic link at `yer` to this file.
    void dik(const std::filesystem::path& yer) const { std::filesystem::create_symlink(yol_, yer); }

    // Neither its content nor its mode changed.
    ::testing::AssertionResult degismedi() const {
        struct stat st {};
        if (::stat(yol_.c_str(), &st) != 0) return ::testing::AssertionFailure() << yol_ << " is gone";
        const std::string icerik = dosya_oku(yol_);
        if (icerik != kIcerik) return ::testing::AssertionFailure() << yol_ << " now holds: " << icerik;
        if ((st.st_mode & 07777) != 0644)
            return ::testing::AssertionFailure() << yol_ << " mode is now " << std::oct << (st.st_mode & 07777);
        return ::testing::AssertionSuccess();
    }

private:
    static constexpr const char* kIcerik = "dışarıdaki dosya\n";
    std::filesystem::path yol_;
};

// Whether `yol` is a plain file of its own (no link, one name).
inline bool duz_dosya(const std::filesystem::path& yol) {
    struct stat st {};
    return ::lstat(yol.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// A folder at `yer` holding a file, and one at every name it could be moved
// aside to ("<yer>.yabanci", "-2" … "-100"): nothing can be written or
// locked through `yer`.
inline void kenara_alinamaz_klasor(const std::filesystem::path& yer) {
    std::filesystem::create_directories(yer / "dolu");
    for (int n = 1; n <= 100; ++n) {
        auto aside = yer;
        aside += ".yabanci" + (n == 1 ? std::string() : "-" + std::to_string(n));
        std::filesystem::create_directories(aside);
    }
}

}  // namespace testsupport
