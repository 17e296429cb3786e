// The command line of zeltrix: sixteen long options, no positional arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The program's entry module; "main" itself cannot name a namespace beside
// the global main function.
namespace main_ {

inline constexpr const char* kVersion = "0.3.1";

struct Args {
    bool dosya_uyari = false;
    std::optional<std::string> connect;
    bool password_stdin = false;
    bool destek = false;
    bool headless = false;
    std::optional<std::string> set_password;
    bool print_id = false;
    std::optional<std::string> test_connect;
    std::optional<std::string> password;
    std::uint64_t seconds = 10;
    std::vector<std::filesystem::path> send_file;
    bool hizmet_kur = false;
    bool hizmet_kaldir = false;
    bool hizmet_durum = false;
    std::optional<std::filesystem::path> sessiz_kurulum;
    std::optional<std::string> parola_ozeti;
};

// What the parser ends the process with instead of a record: help or version
// (code 0, text for standard output) or a usage error (code 2, text for
// standard error).
struct ParseExit {
    int code = 0;
    std::string out;
    std::string err;
};

// argv[0] is the program path; its last component names the program in the
// usage line.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv);

// The help text, as --help prints it.
std::string help_text(const std::string& program);

}  // namespace main_
