// Test support for the device key, known devices and history tests: a
// temporary HOME with its own configuration folder, and helper processes
// started together behind a barrier.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/base/log.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace cihaz_test {

namespace fs = std::filesystem;

using testsupport::dosya_oku;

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
        klasor_.emplace("zeltrix-test");
        ev_ = klasor_->yol();
        ortam_.koy("HOME", ev_.string());
        ortam_.kaldir("QORUZAK_HOME");
        ortam_.kaldir("XDG_CONFIG_HOME");
        ortam_.koy("ZELTRIX_HOME", klasor().string());
    }
    void TearDown() override {
        ortam_.geri_al();
        klasor_.reset();
    }
    fs::path klasor() const { return ev_ / "zeltrix"; }
    fs::path ev_;

private:
    std::optional<testsupport::GeciciKlasor> klasor_;
    testsupport::Ortam ortam_;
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
    int durum = -1;  // as testsupport::exit_status; -1 when it outlived the deadline
    std::string out;
    std::string err;
};

// Helper processes that all wait for the end of their standard input until
// bekleme_bitir() closes it, so they start their work as close together as
// the scheduler allows.
class Cocuklar {
public:
    explicit Cocuklar(fs::path klasor) : klasor_(std::move(klasor)) {}

    // Starts argv with the extra environment; its stdin is the barrier.
    void baslat(const std::vector<std::string>& argv, const std::map<std::string, std::string>& ortam) {
        const std::size_t no = cocuklar_.size();
        testsupport::ChildOptions o;
        for (const auto& [ad, v] : ortam) o.env[ad] = v;
        o.input_open = true;
        o.out = klasor_ / ("cocuk-" + std::to_string(no) + ".out");
        o.err = klasor_ / ("cocuk-" + std::to_string(no) + ".err");
        cocuklar_.push_back(std::make_unique<testsupport::Child>(argv, std::move(o)));
    }

    void bekleme_bitir() {
        for (auto& c : cocuklar_) c->close_input();
    }

    // Releases the barrier and waits for every child, killing those that
    // outlive the deadline.
    std::vector<Cikti> bekle(std::chrono::seconds sure = std::chrono::seconds(60)) {
        bekleme_bitir();
        const auto son = std::chrono::steady_clock::now() + sure;
        std::vector<Cikti> sonuc;
        for (auto& c : cocuklar_) {
            const auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - std::chrono::steady_clock::now());
            const auto durum = c->wait(std::max(kalan, std::chrono::milliseconds(0)));
            if (!durum) c->kill_now();
            sonuc.push_back(Cikti{durum.value_or(-1), c->output(), c->errors()});
        }
        return sonuc;
    }

private:
    fs::path klasor_;
    std::vector<std::unique_ptr<testsupport::Child>> cocuklar_;
};

}  // namespace cihaz_test
