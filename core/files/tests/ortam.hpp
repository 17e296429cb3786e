// Test support of the files area: a private home, configuration, data (Trash)
// and download folder per test, file helpers, and running coroutines.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/net/tests/run_util.hpp"
#include "tests/support/ortam.hpp"

namespace dosyatest {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Gives a test its own folders and environment, and small helpers to fill and read them.
// Ortam::SetUp makes the temporary folder and points the environment variables into it; TearDown
// undoes both. yaz and seyrek create missing parent folders, so a test can name a deep path
// directly. rastgele gives the same bytes for the same tohum, so contents can be made again for a
// comparison. The calistir overloads run a coroutine through testutil::run with the limit sinir.
inline Bytes rastgele(std::size_t n, std::uint32_t tohum = 7) {
    Bytes b(n);
    std::mt19937 g(tohum);
    for (auto& x : b) x = static_cast<std::uint8_t>(g());
    return b;
}

inline void yaz(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void yaz(const fs::path& p, std::string_view s) { yaz(p, Bytes(s.begin(), s.end())); }

inline Bytes oku(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(i), {});
}

inline std::array<std::uint8_t, 32> sha(const Bytes& b) {
    std::array<std::uint8_t, 32> out{};
    crypto_hash_sha256(out.data(), b.data(), b.size());
    return out;
}

// A sparse file of `boyut` bytes.
inline void seyrek(const fs::path& p, std::uint64_t boyut) {
    fs::create_directories(p.parent_path());
    { std::ofstream o(p, std::ios::binary | std::ios::trunc); }
    // truncate needs an existing file, hence the empty one created and closed just before. Growing
    // it leaves a hole that reads as zeros, so a huge size takes hardly any disk space.
    if (::truncate(p.c_str(), static_cast<off_t>(boyut)) != 0) std::abort();
}

// Every test gets its own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// ZELTRIX_DOWNLOADS below one temporary folder, removed afterwards.
class Ortam : public ::testing::Test {
protected:
    void SetUp() override {
        klasor_.emplace("zx-files");
        // Resolves links in the temporary path itself, so that paths the tests build from kok
        // compare equal to resolved ones.
        kok = fs::canonical(klasor_->yol());
        ev = kok / "ev";
        indirilen = kok / "indirilen";
        // Only ev is created; indirilen is left missing, so a test starts without a download
        // folder.
        fs::create_directories(ev);
        koy("HOME", ev);
        koy("XDG_CONFIG_HOME", ev / ".config");
        koy("XDG_DATA_HOME", ev / ".local/share");
        koy("ZELTRIX_DOWNLOADS", indirilen);
        // Values inherited from the shell that started the tests would otherwise reach the code
        // under test.
        for (const char* ad : {"ZELTRIX_HOME", "QORUZAK_HOME", "QORUZAK_DOWNLOADS"}) kaldir(ad);
        ::umask(022);
    }
    void TearDown() override {
        // The variables go back before the folder is deleted, so the environment does not name a
        // folder that is gone.
        degiskenler_.geri_al();
        klasor_.reset();
    }

    void koy(const std::string& ad, const fs::path& deger) { degiskenler_.koy(ad, deger.string()); }
    void kaldir(const std::string& ad) { degiskenler_.kaldir(ad); }

    fs::path kok, ev, indirilen;

private:
    // Optional so that SetUp decides when the folder appears and TearDown when it goes.
    std::optional<testsupport::GeciciKlasor> klasor_;
    testsupport::Ortam degiskenler_;
};

template <class T>
T calistir(asio::awaitable<T> aw, std::chrono::milliseconds sinir = std::chrono::seconds(30)) {
    return testutil::run(std::move(aw), sinir);
}
inline void calistir(asio::awaitable<void> aw, std::chrono::milliseconds sinir = std::chrono::seconds(30)) {
    testutil::run(std::move(aw), sinir);
}

}  // namespace dosyatest
