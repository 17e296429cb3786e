// Helpers of the media tests: private PulseAudio servers, tones and their
// measurement, the threads of this process.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace medya {

using namespace std::chrono_literals;

// A PulseAudio server of its own in `klasor` (its runtime folder and home),
// with a 48 kHz stereo null sink per name in `sinkler`; stopped by pid when
// it goes.
class SesSunucusu {
public:
    SesSunucusu(const std::filesystem::path& klasor, const std::vector<std::string>& sinkler);

    // Waits until it answers a client.
    bool hazir();
    // The client address ("unix:<klasor>/pulse/native").
    const std::string& adres() const { return adres_; }
    // The environment its clients run with.
    testsupport::EnvChanges ortam() const;
    // Runs a client of it to the end.
    testsupport::RunResult calistir(const std::vector<std::string>& argv, std::chrono::milliseconds sinir = 10s) const;
    // Starts a client of it.
    std::unique_ptr<testsupport::Child> baslat(const std::vector<std::string>& argv,
                                               testsupport::ChildOptions secenek = {}) const;

private:
    std::filesystem::path klasor_;
    std::string adres_;
    std::unique_ptr<testsupport::Child> daemon_;
};

// The private PulseAudio of this test program: null sinks "a" and "b",
// "a" and "a.monitor" the defaults, this process's XDG_RUNTIME_DIR, HOME and
// PULSE_SERVER pointing at it; stopped by pid when the program ends.
class PulseSunucu {
public:
    // Starts it on first use; null with the reason when it does not come up.
    static PulseSunucu* paylasilan(std::string& neden);
    ~PulseSunucu();

    const std::string& adres() const { return sunucu_->adres(); }
    // How many playback and record streams this program holds on the server.
    int akis_sayisi();

private:
    PulseSunucu() = default;
    std::unique_ptr<testsupport::GeciciKlasor> klasor_;
    std::unique_ptr<SesSunucusu> sunucu_;
    std::vector<std::unique_ptr<testsupport::Child>> uyaricilar_;
};

// Base of every test that needs the PulseAudio server.
class PulseTesti : public ::testing::Test {
protected:
    void SetUp() override;
};

// ---- tones

// Interleaved sine, every channel alike.
std::vector<float> sinus(double saniye, double frekans, float genlik, int kanal);
void dosyaya_yaz(const std::filesystem::path& yol, const std::vector<float>& v);
std::vector<float> dosyadan_oku(const std::filesystem::path& yol);
// One channel of interleaved values.
std::vector<float> kanal(const std::vector<float>& v, int kanal_sayisi, int hangisi);
// The amplitude of `frekans` in n values from `bas` (Goertzel, Hann window).
double genlik(const std::vector<float>& v, std::size_t bas, std::size_t n, double frekans);
// The largest amplitude of `frekans` over 50 ms windows from `bas` on: a
// level check that a scheduling hiccup elsewhere on a loaded machine (a
// short gap in the audio) does not upset.
double en_buyuk_genlik(const std::vector<float>& v, std::size_t bas, double frekans);
// The strongest 100 ms window of a tone from `bas` on: its amplitude, and how
// far below the tone everything else in that window is (dB, negative).
struct TonOlcumu {
    double genlik = 0;
    double artik_db = 0;
};
TonOlcumu en_temiz_ton(const std::vector<float>& v, std::size_t bas, double frekans);
// The first index whose magnitude passes the threshold.
std::optional<std::size_t> ilk_ses(const std::vector<float>& v, float esik);
double db(double oran);

// Plays a raw file (48 kHz stereo float) into a sink of the shared server
// from a second process.
std::unique_ptr<testsupport::Child> cal(const std::string& sink, const std::filesystem::path& raw);
// Records a source of the shared server (48 kHz stereo float) into a file
// from a second process; returns once it records (throws when it does not).
std::unique_ptr<testsupport::Child> kaydet(const std::string& source, const std::filesystem::path& raw);

// ---- threads

// The names of this process's threads.
std::vector<std::string> is_parcaciklari();
int adli_sayisi(const std::string& ad);

}  // namespace medya
