// Test support for the device key, known devices and history tests: a
// temporary HOME with its own configuration folder, and helper processes
// started together behind a barrier.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/base/log.hpp"

extern char** environ;

namespace cihaz_test {

namespace fs = std::filesystem;

inline std::string dosya_oku(const fs::path& yol) {
    std::ifstream f(yol, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void dosya_yaz(const fs::path& yol, const std::string& icerik) {
    std::ofstream f(yol, std::ios::binary | std::ios::trunc);
    f << icerik;
}

inline unsigned izinler(const fs::path& yol) {
    struct stat st {};
    if (::stat(yol.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A fresh HOME and configuration folder for one test; the environment is put
// back afterwards.
class GeciciEv : public ::testing::Test {
protected:
    void SetUp() override {
        std::string sablon = (fs::temp_directory_path() / "zeltrix-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(sablon.data()), nullptr);
        ev_ = sablon;
        for (const char* ad : {"HOME", "ZELTRIX_HOME", "QORUZAK_HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(ad);
            eski_[ad] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        ::setenv("HOME", ev_.c_str(), 1);
        ::unsetenv("QORUZAK_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("ZELTRIX_HOME", klasor().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [ad, v] : eski_) {
            if (v) ::setenv(ad.c_str(), v->c_str(), 1);
            else ::unsetenv(ad.c_str());
        }
        std::error_code ec;
        fs::remove_all(ev_, ec);
    }
    fs::path klasor() const { return ev_ / "zeltrix"; }
    fs::path ev_;

private:
    std::map<std::string, std::optional<std::string>> eski_;
};

// Log lines of one module target, for the duration of the object.
class LogYakalayici {
public:
    explicit LogYakalayici(const std::string& hedef) : logger_(core::log::get(hedef)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(akis_);
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogYakalayici() {
        auto& s = logger_->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
    std::string metin() const { return akis_.str(); }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream akis_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

struct Cikti {
    int durum = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Helper processes that all wait on one pipe until bekleme_bitir() closes it,
// so they start their work as close together as the scheduler allows.
class Cocuklar {
public:
    explicit Cocuklar(fs::path klasor) : klasor_(std::move(klasor)) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            oku_ = p[0];
            yaz_ = p[1];
        }
    }
    ~Cocuklar() {
        if (yaz_ >= 0) ::close(yaz_);
        if (oku_ >= 0) ::close(oku_);
        for (auto& c : cocuklar_) {
            if (c.pid > 0) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, nullptr, 0);
            }
        }
    }

    // Starts argv with the extra environment; its stdin is the barrier.
    void baslat(const std::vector<std::string>& argv, const std::map<std::string, std::string>& ortam) {
        std::size_t no = cocuklar_.size();
        fs::path out = klasor_ / ("cocuk-" + std::to_string(no) + ".out");
        fs::path err = klasor_ / ("cocuk-" + std::to_string(no) + ".err");
        std::vector<std::string> env_metin;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            auto ad = s.substr(0, s.find('='));
            if (!ortam.count(ad)) env_metin.push_back(s);
        }
        for (const auto& [ad, v] : ortam) env_metin.push_back(ad + "=" + v);
        std::vector<char*> args, envs;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : env_metin) envs.push_back(e.data());
        envs.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(oku_, 0);
            ::dup2(o, 1);
            ::dup2(r, 2);
            ::execve(args[0], args.data(), envs.data());
            ::_exit(127);
        }
        cocuklar_.push_back({pid, out, err});
    }

    void bekleme_bitir() {
        if (yaz_ >= 0) ::close(yaz_);
        yaz_ = -1;
    }

    // Releases the barrier and waits for every child, killing those that
    // outlive the deadline.
    std::vector<Cikti> bekle(std::chrono::seconds sure = std::chrono::seconds(60)) {
        bekleme_bitir();
        auto son = std::chrono::steady_clock::now() + sure;
        std::vector<Cikti> sonuc;
        for (auto& c : cocuklar_) {
            int st = 0;
            pid_t r = 0;
            while ((r = ::waitpid(c.pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < son) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (r == 0) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, &st, 0);
                st = -1;
            }
            c.pid = -1;
            Cikti cikti;
            cikti.durum = (r > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
            cikti.out = dosya_oku(c.out);
            cikti.err = dosya_oku(c.err);
            sonuc.push_back(std::move(cikti));
        }
        return sonuc;
    }

private:
    struct Cocuk {
        pid_t pid;
        fs::path out, err;
    };
    fs::path klasor_;
    int oku_ = -1, yaz_ = -1;
    std::vector<Cocuk> cocuklar_;
};

}  // namespace cihaz_test
