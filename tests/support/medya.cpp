/*
 * Runs a private PulseAudio daemon with null sinks, starts command-line clients against it, makes
 * and measures 48 kHz tones, and lists this process's threads. PulseSunucu::paylasilan() builds
 * one SesSunucusu on its first call, points this process's environment at it and keeps the outcome
 * in file-level variables that later calls return. cal() and kaydet() name no server, so they
 * depend on that environment being in place. Samples travel as raw float files, are split into
 * single channels by kanal(), and are then measured by genlik() and the functions after it.
 */
#include "tests/support/medya.hpp"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait.hpp"

namespace medya {

// ---------------------------------------------------------------- PulseAudio

SesSunucusu::SesSunucusu(const std::filesystem::path& klasor, const std::vector<std::string>& sinkler)
    : klasor_(klasor), adres_("unix:" + (klasor / "pulse" / "native").string()) {
    std::filesystem::create_directories(klasor_);
    // The folder serves as XDG_RUNTIME_DIR, which is expected to be open to its owner alone;
    // replace also drops group and other bits an existing folder had.
    std::filesystem::permissions(klasor_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // With -n the default startup script is skipped, so just the modules given by -L are loaded.
    // The idle and exit options keep the daemon up while no client is connected or when one asks
    // it to quit.
    std::vector<std::string> argv = {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                     "--log-target=file:" + (klasor_ / "pulse.log").string(), "-L",
                                     "module-native-protocol-unix"};
    for (const auto& ad : sinkler) {
        argv.push_back("-L");
        argv.push_back("module-null-sink sink_name=" + ad + " rate=48000 channels=2");
    }
    argv.push_back("-L");
    argv.push_back("module-always-sink");
    testsupport::ChildOptions sec;
    sec.env = ortam();
    // No session bus: the daemon must not autolaunch one and leave it behind.
    sec.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (klasor_ / "no-bus").string();
    sec.env["DISPLAY"] = std::nullopt;
    sec.env["PULSE_SERVER"] = std::nullopt;
    daemon_ = std::make_unique<testsupport::Child>(argv, sec);
}

bool SesSunucusu::hazir() {
    // A daemon that has exited fails the check before pactl is started, and the 5 s limit keeps
    // one hanging pactl from using up the whole 20 s.
    return testsupport::eventually(
        [&] { return daemon_->running() && calistir({"pactl", "info"}, 5s).code == 0; }, 20s);
}

testsupport::EnvChanges SesSunucusu::ortam() const {
    // The two removed variables would otherwise override the server's default sink and source for
    // a client.
    return {{"XDG_RUNTIME_DIR", klasor_.string()},
            {"HOME", klasor_.string()},
            {"PULSE_SERVER", adres_},
            {"PULSE_SINK", std::nullopt},
            {"PULSE_SOURCE", std::nullopt}};
}

testsupport::RunResult SesSunucusu::calistir(const std::vector<std::string>& argv, std::chrono::milliseconds sinir) const {
    testsupport::ChildOptions sec;
    sec.env = ortam();
    return testsupport::run(argv, sec, sinir);
}

std::unique_ptr<testsupport::Child> SesSunucusu::baslat(const std::vector<std::string>& argv,
                                                        testsupport::ChildOptions secenek) const {
    // try_emplace leaves a key that is already there, so the caller's own settings win over the
    // defaults.
    for (auto& [k, v] : ortam()) secenek.env.try_emplace(k, v);
    return std::make_unique<testsupport::Child>(argv, std::move(secenek));
}

namespace {
std::unique_ptr<PulseSunucu> g_pulse;
std::string g_pulse_neden;
bool g_pulse_denendi = false;
}  // namespace

PulseSunucu* PulseSunucu::paylasilan(std::string& neden) {
    if (g_pulse_denendi) {
        neden = g_pulse_neden;
        return g_pulse.get();
    }
    // Set before the attempt, so a failed start is not repeated: later calls return null at once
    // with the reason kept from the first.
    g_pulse_denendi = true;
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<PulseSunucu> p(new PulseSunucu());
    p->klasor_ = std::make_unique<testsupport::GeciciKlasor>("zx-media");
    try {
        p->sunucu_ = std::make_unique<SesSunucusu>(p->klasor_->yol(), std::vector<std::string>{"a", "b"});
    } catch (const std::runtime_error& e) {
        g_pulse_neden = neden = std::string("pulseaudio başlatılamadı: ") + e.what();
        return nullptr;
    }
    const auto& s = *p->sunucu_;
    if (!p->sunucu_->hazir() || s.calistir({"pactl", "set-default-sink", "a"}).code != 0 ||
        s.calistir({"pactl", "set-default-source", "a.monitor"}).code != 0) {
        g_pulse_neden = neden = "pulseaudio yanıt vermedi";
        return nullptr;
    }
    // The streams this program opens itself find the server through its
    // own environment.
    for (const auto& [k, v] : s.ortam()) {
        if (v)
            ::setenv(k.c_str(), v->c_str(), 1);
        else
            ::unsetenv(k.c_str());
    }
    // An idle null sink renders in 2 s blocks and takes a new stream's
    // latency only at the next block; a low-latency listener on each monitor
    // keeps both sinks running in small blocks, like a real output device.
    for (const char* src : {"a.monitor", "b.monitor"})
        p->uyaricilar_.push_back(s.baslat({"parec", std::string("--device=") + src, "--latency-msec=10", "--raw"}));
    // Restarting the sinks ends the 2 s block they began with.
    for (const char* sink : {"a", "b"}) {
        if (s.calistir({"pactl", "suspend-sink", sink, "1"}).code != 0 ||
            s.calistir({"pactl", "suspend-sink", sink, "0"}).code != 0) {
            g_pulse_neden = neden = "pulseaudio yanıt vermedi";
            return nullptr;
        }
    }
    // Published only after every step has succeeded; the failure returns above leave g_pulse null
    // and let p destroy what it had started.
    g_pulse = std::move(p);
    return g_pulse.get();
}

PulseSunucu::~PulseSunucu() {
    // The listeners are clients of the daemon, so they go first. klasor_ is declared before the
    // other members and is therefore destroyed last, once the daemon has stopped using the folder.
    uyaricilar_.clear();
    sunucu_.reset();
}

namespace {

// The tab-separated columns of each line of "pactl list short <what>".
std::vector<std::vector<std::string>> satirlar(const SesSunucusu& s, const char* what) {
    std::vector<std::vector<std::string>> rows;
    auto r = s.calistir({"pactl", "list", "short", what});
    if (r.code != 0) return rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        std::string col;
        while (std::getline(l, col, '\t')) cols.push_back(col);
        if (!cols.empty()) rows.push_back(cols);
    }
    return rows;
}

}  // namespace

// Joins two listings: the clients whose third column is this program's name give their indices,
// and a stream counts when its third column is one of those. With client "7" ours, a sink input
// row holding "7" there adds one.
int PulseSunucu::akis_sayisi() {
    std::string own;
    std::ifstream("/proc/self/comm") >> own;
    std::vector<std::string> ours;
    for (const auto& c : satirlar(*sunucu_, "clients"))
        if (c.size() >= 3 && c[2] == own) ours.push_back(c[0]);
    int n = 0;
    for (const char* what : {"sink-inputs", "source-outputs"})
        for (const auto& row : satirlar(*sunucu_, what))
            if (row.size() >= 3 && std::find(ours.begin(), ours.end(), row[2]) != ours.end()) ++n;
    return n;
}

void PulseTesti::SetUp() {
    std::string neden;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on the
    // server being there.
    ASSERT_NE(PulseSunucu::paylasilan(neden), nullptr) << neden;
}

// ---------------------------------------------------------------- tones

std::vector<float> sinus(double saniye, double frekans, float genlik_, int kanal_sayisi) {
    // Counts frames, not values: 0.5 s in stereo is 24000 frames and 48000 floats.
    const auto n = std::size_t(saniye * 48000);
    std::vector<float> v(n * std::size_t(kanal_sayisi));
    for (std::size_t i = 0; i < n; ++i) {
        const float s = genlik_ * float(std::sin(2 * std::numbers::pi * frekans * double(i) / 48000.0));
        for (int c = 0; c < kanal_sayisi; ++c) v[i * std::size_t(kanal_sayisi) + std::size_t(c)] = s;
    }
    return v;
}

void dosyaya_yaz(const std::filesystem::path& yol, const std::vector<float>& v) {
    std::ofstream f(yol, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
}

std::vector<float> dosyadan_oku(const std::filesystem::path& yol) {
    std::ifstream f(yol, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Integer division drops an incomplete value at the end, as a recording cut off in mid-sample
    // may leave: 10 bytes give 2 floats, and the copy below takes just 8.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

std::vector<float> kanal(const std::vector<float>& v, int kanal_sayisi, int hangisi) {
    std::vector<float> out;
    // hangisi counts from 0: channel 1 of 2 picks the values 1, 3, 5 and so on.
    for (std::size_t i = std::size_t(hangisi); i < v.size(); i += std::size_t(kanal_sayisi)) out.push_back(v[i]);
    return out;
}

double genlik(const std::vector<float>& v, std::size_t bas, std::size_t n, double frekans) {
    // A window reaching past the end measures as 0 instead of being shortened.
    if (bas + n > v.size() || n == 0) return 0.0;
    // A Hann window keeps a strong tone from leaking into the other bins.
    const double w = 2 * std::numbers::pi * frekans / 48000.0;
    double re = 0, im = 0, wsum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        re += h * v[bas + i] * std::cos(w * double(i));
        im -= h * v[bas + i] * std::sin(w * double(i));
        wsum += h;
    }
    // Correlating a sine with its own frequency yields half its amplitude times the window's sum,
    // hence the factor 2: a tone of 0.5 gives a magnitude of 0.25 * wsum and comes out as 0.5.
    // Taking both re and im makes the result independent of the phase.
    return 2 * std::sqrt(re * re + im * im) / wsum;
}

double en_buyuk_genlik(const std::vector<float>& v, std::size_t bas, double frekans) {
    double best = 0;
    // Expects a single channel, where 2400 values are 50 ms and the step of 480 is 10 ms. The
    // windows overlap, so a gap spoils just those that touch it; 4800 values give 6 windows, and
    // fewer than 2400 give 0.
    for (std::size_t i = bas; i + 2400 <= v.size(); i += 480) best = std::max(best, genlik(v, i, 2400, frekans));
    return best;
}

TonOlcumu en_temiz_ton(const std::vector<float>& v, std::size_t bas, double frekans) {
    // 100 ms hold a whole number of cycles of the test tones, so the fit of
    // one sine and one cosine is exact.
    constexpr std::size_t n = 4800;
    TonOlcumu best;
    const double w = 2 * std::numbers::pi * frekans / 48000.0;
    for (std::size_t i = bas; i + n <= v.size(); i += 480) {
        double a = 0, b = 0;
        for (std::size_t k = 0; k < n; ++k) {
            a += v[i + k] * std::sin(w * double(k));
            b += v[i + k] * std::cos(w * double(k));
        }
        // Over whole cycles the squared sine sums to n / 2 and the sine-cosine products cancel, so
        // 2 / n turns each sum into its coefficient: a sine of 0.5 sums to 1200, and 1200 * 2 /
        // 4800 is 0.5 again.
        a *= 2.0 / n;
        b *= 2.0 / n;
        const double amp = std::hypot(a, b);
        // Skips the costlier residual for windows that are no stronger, and keeps the earliest of
        // equals. Pure silence never passes, so amp is above 0 in the division below and the
        // result stays at its zero defaults.
        if (amp <= best.genlik) continue;
        double rest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double e = v[i + k] - (a * std::sin(w * double(k)) + b * std::cos(w * double(k)));
            rest += e * e;
        }
        best.genlik = amp;
        // Compares the mean power of what the fit leaves with the sine's own power, amp * amp / 2.
        // For amp 0.5 that is 0.125, so a residual of 0.00000125 gives -50 dB. The floor of 1e-30
        // keeps the logarithm finite when nothing is left.
        best.artik_db = 10 * std::log10(std::max(rest / n, 1e-30) / (amp * amp / 2));
    }
    return best;
}

std::optional<std::size_t> ilk_ses(const std::vector<float>& v, float esik) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > esik) return i;
    return std::nullopt;
}

// The factor is 20 because the ratio is one of amplitudes, not powers: 0.5 is about -6 dB.
double db(double oran) { return 20 * std::log10(oran); }

std::unique_ptr<testsupport::Child> cal(const std::string& sink, const std::filesystem::path& raw) {
    return std::make_unique<testsupport::Child>(std::vector<std::string>{
        "pacat", "--playback", "--device=" + sink, "--format=float32le", "--rate=48000", "--channels=2", "--raw",
        raw.string()});
}

std::unique_ptr<testsupport::Child> kaydet(const std::string& source, const std::filesystem::path& raw) {
    testsupport::ChildOptions sec;
    // parec is given no file name and so writes to its standard output, which goes to the file
    // here.
    sec.out = raw;
    auto c = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"parec", "--device=" + source, "--format=float32le", "--rate=48000", "--channels=2",
                                 "--raw", "--latency-msec=20"},
        sec);
    // The shared server's sinks always run, so a connected recorder writes at
    // once: its first bytes show that what is played from now on is heard.
    const bool kayitta = testsupport::eventually(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(raw, ec) > 0;
        },
        10s);
    if (!kayitta) throw std::runtime_error("parec " + source + " kaynağını 10 s içinde kaydetmeye başlamadı");
    return c;
}

// ---------------------------------------------------------------- threads

std::vector<std::string> is_parcaciklari() {
    std::vector<std::string> names;
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return names;
    while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread may end between the listing and this read; its name is then recorded as empty.
        std::getline(f, name);
        names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// The match is exact, and Linux keeps at most 15 characters of a thread name, so a longer one has
// to be passed in its shortened form.
int adli_sayisi(const std::string& ad) {
    int n = 0;
    for (const auto& name : is_parcaciklari())
        if (name == ad) ++n;
    return n;
}

}  // namespace medya
