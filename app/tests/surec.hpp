// Runs the zeltrix binary (or any program) as a child process with its own
// environment, feeds its standard input and collects both outputs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct Sonuc {
    int code = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

struct Secenek {
    // Set (or, with nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdin_text;
    bool close_stdin = true;
    std::chrono::milliseconds timeout{60'000};
};

Sonuc calistir(const std::vector<std::string>& argv, const Secenek& s = {});

// A fresh temporary folder, removed with its contents at the end of its life.
class GeciciKlasor {
public:
    GeciciKlasor();
    ~GeciciKlasor();
    GeciciKlasor(const GeciciKlasor&) = delete;
    GeciciKlasor& operator=(const GeciciKlasor&) = delete;
    const std::filesystem::path& yol() const { return yol_; }

private:
    std::filesystem::path yol_;
};

std::string dosya_oku(const std::filesystem::path& p);

// A child left running, its standard output and error going to files; killed
// (SIGTERM, then SIGKILL) and reaped at the end of its life. An empty `out`
// gives it a pipe whose reading end is already closed.
class ArkaPlan {
public:
    ArkaPlan(const std::vector<std::string>& argv, const Secenek& s, std::filesystem::path out,
             std::filesystem::path err);
    ~ArkaPlan();
    ArkaPlan(const ArkaPlan&) = delete;
    ArkaPlan& operator=(const ArkaPlan&) = delete;

    std::string out() const { return dosya_oku(out_); }
    std::string err() const { return dosya_oku(err_); }
    // Waits until standard output holds `text`; false at the deadline or
    // when the child ended first.
    bool bekle(const std::string& text, std::chrono::milliseconds deadline) const;
    // True until the child has ended.
    bool calisiyor() const;
    // SIGTERM and reap; the exit status as in Sonuc.
    int durdur();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t bos_udp_portu();

}  // namespace test
