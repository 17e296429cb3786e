// Helpers of the media tests: child processes stopped by pid, a private
// PulseAudio server per test program, tones and their measurement.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace medya {

using namespace std::chrono_literals;

// Polls `done` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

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

// A child process; dropping it ends it (SIGTERM, then SIGKILL) and reaps it.
class Cocuk {
public:
    struct Secenek {
        std::vector<std::string> ortam;  // "NAME=value" added to this process's environment
        std::string girdi = "/dev/null";
        std::string cikti = "/dev/null";
        std::string hata = "/dev/null";
    };
    // Null when the program cannot be started.
    static std::unique_ptr<Cocuk> baslat(const std::vector<std::string>& argv, const Secenek& secenek);
    static std::unique_ptr<Cocuk> baslat(const std::vector<std::string>& argv) { return baslat(argv, Secenek{}); }
    ~Cocuk();
    Cocuk(const Cocuk&) = delete;
    Cocuk& operator=(const Cocuk&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once it has exited within the limit (-1 for a signal);
    // none while it still runs.
    std::optional<int> bekle(std::chrono::milliseconds limit);
    bool calisiyor();

private:
    Cocuk() = default;
    pid_t pid_ = -1;
    std::optional<int> durum_;
};

struct Sonuc {
    int durum = -1;
    std::string out;
};
// Runs a program to its end (killed after the limit) and returns its output.
Sonuc calistir(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 20s);

// The private PulseAudio of this test program: null sinks "a" and "b" (48 kHz
// stereo), "a" and "a.monitor" the defaults, a private XDG_RUNTIME_DIR and
// HOME, stopped by pid when the program ends.
class PulseSunucu {
public:
    // Starts it on first use; null with the reason when it does not come up.
    static PulseSunucu* paylasilan(std::string& neden);
    ~PulseSunucu();

    // The client address ("unix:<dir>/pulse/native").
    const std::string& adres() const { return adres_; }
    // How many playback and record streams this program holds on the server.
    int akis_sayisi();

private:
    PulseSunucu() = default;
    std::unique_ptr<GeciciKlasor> klasor_;
    std::unique_ptr<Cocuk> daemon_;
    std::vector<std::unique_ptr<Cocuk>> uyaricilar_;
    std::string adres_;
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

// Plays `values` (48 kHz stereo float) into a sink from a second process.
std::unique_ptr<Cocuk> cal(const std::string& sink, const std::filesystem::path& raw);
// Records a source (48 kHz stereo float) into a file from a second process.
std::unique_ptr<Cocuk> kaydet(const std::string& source, const std::filesystem::path& raw);

// ---- threads

// The names of this process's threads.
std::vector<std::string> is_parcaciklari();
int adli_sayisi(const std::string& ad);

}  // namespace medya
