// The stand-in server's request log across restarts: each start opens the
// file it left and appends, so the bound has to count what is already there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sunucu/istek_gunlugu.hpp"
#include "tests/support/ortam.hpp"

namespace {
namespace requestlog {

// The last line of a file; empty when it has none.
std::string last_line(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// A server started again and again before its log reaches the bound still
// sets the log aside once the bound is reached: the size counted includes
// what earlier runs wrote, whether a run writes a little or almost the bound.
TEST(RequestLogFile, RotatesAtItsBoundAcrossRestarts) {
    struct Case {
        std::size_t bound;
        std::size_t lines_per_run;
        int runs;
    };
    // A line is about 80 bytes; every case writes several bounds in total.
    const Case cases[] = {
        {4096, 10, 20},   // many short runs
        {4096, 45, 8},    // each run close to the bound
        {65536, 200, 12},  // a larger bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound) + ", " + std::to_string(c.lines_per_run) + " lines a run");
        testsupport::GeciciKlasor dir{"zx-gunluk"};
        const auto path = (dir.yol() / "istekler.jsonl").string();
        int written = 0;
        bool set_aside = false;
        for (int run = 0; run < c.runs; ++run) {
            {
                sunucu::IstekGunlugu log(sunucu::dosyaya_yazici(path, c.bound));
                for (std::size_t i = 0; i < c.lines_per_run; ++i)
                    log.yaz("baglanti", {{"link", written++}, {"adres", "127.0.0.3:40000"}});
            }
            ASSERT_LE(std::filesystem::file_size(path), c.bound) << "after run " << run;
            set_aside = set_aside || std::filesystem::exists(path + ".1");
            if (std::filesystem::exists(path + ".1")) {
                ASSERT_LE(std::filesystem::file_size(path + ".1"), c.bound) << "after run " << run;
            }
        }
        EXPECT_TRUE(set_aside);
        EXPECT_FALSE(std::filesystem::exists(path + ".2"));
        // Nothing of the last run was lost to the rotation.
        EXPECT_NE(last_line(path).find("\"link\":" + std::to_string(written - 1)), std::string::npos)
            << last_line(path);
        EXPECT_GT(std::filesystem::file_size(path) + std::filesystem::file_size(path + ".1"), c.bound / 2)
            << "little of the log is kept";
    }
}

// A log left larger than the bound (an earlier run with a larger bound) is
// set aside at the first line a new run writes, and nothing already in it is
// cut: it is kept whole in the older file.
TEST(RequestLogFile, ALogLeftOverTheBoundIsSetAsideWhole) {
    testsupport::GeciciKlasor dir{"zx-gunluk"};
    const auto path = (dir.yol() / "istekler.jsonl").string();
    {
        sunucu::IstekGunlugu log(sunucu::dosyaya_yazici(path, 1 << 20));
        for (int i = 0; i < 200; ++i) log.yaz("baglanti", {{"link", i}});
    }
    const auto left = std::filesystem::file_size(path);
    ASSERT_GT(left, 4096u);
    {
        sunucu::IstekGunlugu log(sunucu::dosyaya_yazici(path, 4096));
        log.yaz("baglanti", {{"link", 200}});
    }
    EXPECT_EQ(std::filesystem::file_size(path + ".1"), left);
    EXPECT_NE(last_line(path + ".1").find("\"link\":199"), std::string::npos);
    EXPECT_NE(last_line(path).find("\"link\":200"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(path), 4096u);
}

}  // namespace requestlog
}  // namespace
