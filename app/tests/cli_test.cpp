// The command line, in-process for the parsed record and against the binary
// for what a user sees: help, version, usage errors and their exit codes.
#include <gtest/gtest.h>

#include "app/cli.hpp"
#include "app/tests/zeltrix_calistir.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

std::vector<std::string> argv_of(std::initializer_list<std::string> rest) {
    std::vector<std::string> v{"/usr/bin/zeltrix"};
    v.insert(v.end(), rest);
    return v;
}

main_::Args parsed(std::initializer_list<std::string> rest) {
    auto r = main_::parse_args(argv_of(rest));
    if (auto* e = std::get_if<main_::ParseExit>(&r)) ADD_FAILURE() << "parse ended: " << e->err << e->out;
    return std::get_if<main_::Args>(&r) ? std::get<main_::Args>(r) : main_::Args{};
}

testsupport::RunResult zeltrix_in(const std::vector<std::string>& args, const testsupport::GeciciKlasor& home) {
    return apptest::zeltrix(args, home.yol());
}

TEST(CommandLine, ValuesInBothFormsAndRepeatedSendFilesInOrder) {
    auto a = parsed({"--test-connect=123456789", "--password", "p w", "--send-file", "a", "--send-file=b",
                     "--seconds", "+7", "--headless", "--sessiz-kurulum", "/tmp/k.json"});
    ASSERT_TRUE(a.test_connect);
    EXPECT_EQ(*a.test_connect, "123456789");
    EXPECT_FALSE(a.connect);
    EXPECT_EQ(a.password, std::optional<std::string>("p w"));
    EXPECT_EQ(a.send_file, (std::vector<std::filesystem::path>{"a", "b"}));
    EXPECT_EQ(a.seconds, 7u);
    EXPECT_TRUE(a.headless);
    EXPECT_EQ(a.sessiz_kurulum, std::optional<std::filesystem::path>("/tmp/k.json"));
    EXPECT_FALSE(a.print_id);

    auto d = parsed({});
    EXPECT_EQ(d.seconds, 10u);
    EXPECT_TRUE(d.send_file.empty());
    EXPECT_FALSE(d.connect);

    auto e = parsed({"--connect", "", "--dosya-uyari", "--test-connect", "x", "--seconds", "18446744073709551615"});
    EXPECT_EQ(e.connect, std::optional<std::string>(""));
    EXPECT_TRUE(e.dosya_uyari);
    EXPECT_EQ(e.seconds, 18446744073709551615ull);

    // A count typed on a Persian or Arabic keyboard: its digits' values.
    for (const auto& [text, value] : {std::pair<std::string, std::uint64_t>{"\u06f4\u06f2", 42},
                                      {"\u0664\u0662", 42}, {"+\u06f1\u0660", 10}}) {
        EXPECT_EQ(parsed({"--test-connect", "x", "--seconds", text}).seconds, value) << text;
    }
}

TEST(CommandLine, PathOptionsAcceptBytesThatAreNotText) {
    auto a = parsed({"--test-connect", "x", "--send-file", "\xff\xfe", "--sessiz-kurulum=\xc3"});
    EXPECT_EQ(a.send_file.at(0).string(), "\xff\xfe");
    EXPECT_EQ(a.sessiz_kurulum->string(), "\xc3");
}

TEST(CommandLine, EveryUsageErrorExitsTwoWithUsageAndHint) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bilinmeyen"},
        {"-x"},
        {"konum"},
        {"--connect"},
        {"--connect", "--headless"},
        {"--send-file", "--headless"},
        {"--password", "-x"},
        {"--headless=1"},
        {"--print-id=true"},
        {"--headless", "--headless"},
        {"--connect", "a", "--connect", "b"},
        {"--password=a", "--password", "b"},
        {"--seconds", "-1"},
        {"--seconds", "2.5"},
        {"--seconds", "18446744073709551616"},
        {"--seconds", ""},
        {"--seconds=abc"},
        {"--password", "\xff"},
        {"--connect", "a\xc3"},
        {"--\xff"},
        {"--test-connect", "127.0.0.1:9", "--password", "p", "--password-stdin"},
        {"--password-stdin"},
        {"--headless", "--password-stdin"},
        {"--connect", "127.0.0.1:9", "--password", "p"},
    };
    testsupport::GeciciKlasor home;
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c) label += a + " ";
        auto r = zeltrix_in(c, home);
        EXPECT_EQ(r.code, 2) << label << r.err;
        EXPECT_NE(r.err.find("Usage: zeltrix [OPTIONS]"), std::string::npos) << label << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << label;
        EXPECT_TRUE(r.out.empty()) << label << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(home.yol() / "config.json"));
}

// A password given twice, or an option whose role was not asked for, would be
// dropped without a word: the command line is wrong, and says why.
TEST(CommandLine, OptionsTheRolesWouldDropAreAWrongCommandLine) {
    const std::string stdin_with_password = "the argument '--password-stdin' cannot be used with '--password <PASSWORD>'";
    const std::string stdin_alone =
        "the argument '--password-stdin' requires '--connect <CONNECT>' or '--test-connect <HEDEF>'";
    const std::string needs_test = " requires '--test-connect <HEDEF>'";
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"--test-connect", "T", "--password", "P", "--password-stdin"}, stdin_with_password},
        {{"--connect", "T", "--password-stdin", "--password=P"}, stdin_with_password},
        {{"--password-stdin"}, stdin_alone},
        {{"--headless", "--password-stdin"}, stdin_alone},
        {{"--print-id", "--password-stdin"}, stdin_alone},
        {{"--destek"}, "the argument '--destek' requires '--connect <CONNECT>'"},
        {{"--test-connect", "T", "--destek"}, "the argument '--destek' requires '--connect <CONNECT>'"},
        {{"--connect", "T", "--password", "P"}, "the argument '--password <PASSWORD>'" + needs_test},
        {{"--headless", "--seconds", "5"}, "the argument '--seconds <SECONDS>'" + needs_test},
        {{"--connect", "T", "--send-file", "a"}, "the argument '--send-file <SEND_FILE>'" + needs_test},
    };
    for (const auto& [argv, reason] : wrong) {
        std::string label;
        for (const auto& a : argv) label += a + " ";
        std::vector<std::string> full = argv_of({});
        full.insert(full.end(), argv.begin(), argv.end());
        auto r = main_::parse_args(full);
        auto* e = std::get_if<main_::ParseExit>(&r);
        ASSERT_NE(e, nullptr) << label;
        EXPECT_EQ(e->code, 2) << label;
        EXPECT_EQ(e->err.rfind("error: " + reason + "\n", 0), 0u) << label << e->err;
    }

    const std::vector<std::vector<std::string>> right = {
        {"--connect", "T", "--password-stdin", "--destek"},
        {"--test-connect", "T", "--password-stdin", "--seconds", "0", "--send-file", "a"},
        {"--test-connect", "T", "--password", "P"},
        {"--headless"},
    };
    for (const auto& argv : right) {
        std::vector<std::string> full = argv_of({});
        full.insert(full.end(), argv.begin(), argv.end());
        auto r = main_::parse_args(full);
        EXPECT_TRUE(std::holds_alternative<main_::Args>(r)) << argv.front() << " " << argv.back();
    }
}

TEST(CommandLine, AnyMixOfTokensParsesOrEndsWithCodeZeroOrTwo) {
    const std::vector<std::string> pool = {
        "--connect", "--password-stdin", "--destek", "--headless", "--set-password", "--print-id",
        "--test-connect", "--password", "--seconds", "--send-file", "--hizmet-kur", "--hizmet-kaldir",
        "--hizmet-durum", "--sessiz-kurulum", "--parola-ozeti", "--dosya-uyari", "--seconds=5", "--connect=",
        "-", "--", "-h", "-V", "x", "", "=", "--=", "-1", "99999999999999999999", "\xff", "--help=1", "a=b",
        "---connect", "--Connect", "-hV", "--send-file=", "--version", "\xc3", " ", "--seconds=+0",
    };
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> argv{"zeltrix"};
        const auto n = next() % 6;
        for (std::uint64_t i = 0; i < n; ++i) argv.push_back(pool[next() % pool.size()]);
        auto r = main_::parse_args(argv);
        if (auto* e = std::get_if<main_::ParseExit>(&r)) {
            std::string label;
            for (const auto& a : argv) label += a + " ";
            EXPECT_TRUE(e->code == 0 || e->code == 2) << label;
            if (e->code == 2) {
                EXPECT_NE(e->err.find("Usage: zeltrix [OPTIONS]"), std::string::npos) << label;
            }
        }
    }
}

TEST(CommandLine, HelpListsFifteenOptionsInOrderWithoutTheOverlayOption) {
    testsupport::GeciciKlasor home;
    for (const std::string flag : {"--help", "-h"}) {
        auto r = zeltrix_in({flag}, home);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto& h = r.out;
        EXPECT_EQ(h.rfind("Zeltrix uzak masaüstü", 0), 0u) << h;
        EXPECT_EQ(h.find("dosya-uyari"), std::string::npos);
        const std::vector<std::string> in_order = {
            "--connect <CONNECT>",
            "Uzak cihaza bağlan (9 haneli ID veya IP[:port])",
            "--password-stdin",
            "--destek",
            "host \"kurum desteğine izin ver\" açıksa ekranda onay istenmez. Rol gerekir",
            "--headless",
            "--set-password <SET_PASSWORD>",
            "--print-id",
            "--test-connect <HEDEF>",
            "--password <PASSWORD>",
            "--seconds <SECONDS>",
            "--test-connect süresi (sn) [default: 10]",
            "--send-file <SEND_FILE>",
            "--hizmet-kur",
            "(systemd hizmeti zeltrix-hizmet.service). Yönetici izni ister",
            "--hizmet-kaldir",
            "--hizmet-durum",
            "--sessiz-kurulum <DOSYA>",
            "packaging/zeltrix-kurulum.ornek.json",
            "--parola-ozeti <PAROLA>",
            "Kurulum dosyasına yazılacak kalıcı parola özetini yazdır ve çık",
            "Print help",
            "Print version",
        };
        std::size_t at = 0;
        for (const auto& piece : in_order) {
            const auto found = h.find(piece, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << h;
            at = found + piece.size();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(home.yol() / "config.json"));
}

// The help points administrators at an example deployment file: it must be
// there, and applying it as it is must take every value it holds.
TEST(CommandLine, TheExampleDeploymentFileTheHelpNamesExistsAndAppliesWhole) {
    testsupport::GeciciKlasor home;
    const auto help = zeltrix_in({"--help"}, home);
    ASSERT_EQ(help.code, 0) << help.err;
    const std::string name = "packaging/zeltrix-kurulum.ornek.json";
    ASSERT_NE(help.out.find(name), std::string::npos) << help.out;
    const std::filesystem::path example = std::filesystem::path(ZELTRIX_SOURCE_DIR) / name;
    ASSERT_TRUE(std::filesystem::is_regular_file(example)) << example;

    const auto r = zeltrix_in({"--sessiz-kurulum", example.string()}, home);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("yok sayıldı"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("yok sayıldı"), std::string::npos) << r.err;
    const std::string config = testsupport::dosya_oku(home.yol() / "config.json");
    EXPECT_NE(config.find("\"server\": \"sunucu.ornek.org:21116\""), std::string::npos) << config;
    EXPECT_NE(config.find("(muhasebe)"), std::string::npos) << config;
    EXPECT_NE(config.find("\"/srv/ortak\""), std::string::npos) << config;
}

TEST(CommandLine, VersionPrintsNameAndVersion) {
    testsupport::GeciciKlasor home;
    for (const std::string flag : {"--version", "-V"}) {
        auto r = zeltrix_in({flag}, home);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "zeltrix 0.3.1\n");
    }
}

}  // namespace
