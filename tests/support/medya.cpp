#include "tests/support/medya.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <thread>

extern char** environ;

namespace medya {

namespace {
using Clock = std::chrono::steady_clock;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

GeciciKlasor::GeciciKlasor() {
    std::string sablon = (std::filesystem::temp_directory_path() / "zx-media-XXXXXX").string();
    if (::mkdtemp(sablon.data()) == nullptr) std::abort();
    ::chmod(sablon.c_str(), 0700);
    yol_ = sablon;
}

GeciciKlasor::~GeciciKlasor() {
    std::error_code ec;
    std::filesystem::remove_all(yol_, ec);
}

// ---------------------------------------------------------------- children

std::unique_ptr<Cocuk> Cocuk::baslat(const std::vector<std::string>& argv, const Secenek& secenek) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v(*e);
        const auto name = v.substr(0, v.find('=') + 1);
        bool replaced = false;
        for (const auto& o : secenek.ortam)
            if (o.rfind(name, 0) == 0) replaced = true;
        if (!replaced) env.push_back(v);
    }
    for (const auto& o : secenek.ortam)
        if (o.find('=') != o.size() - 1) env.push_back(o);  // "NAME=" removes NAME
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, secenek.girdi.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, secenek.cikti.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, secenek.hata.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::unique_ptr<Cocuk> c(new Cocuk());
    const int rc = posix_spawnp(&c->pid_, argp[0], &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return nullptr;
    return c;
}

std::optional<int> Cocuk::bekle(std::chrono::milliseconds limit) {
    if (durum_) return durum_;
    const auto end = Clock::now() + limit;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            durum_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return durum_;
        }
        if (r < 0 && errno != EINTR) {
            durum_ = -1;
            return durum_;
        }
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

bool Cocuk::calisiyor() { return !bekle(0ms).has_value(); }

Cocuk::~Cocuk() {
    if (pid_ <= 0 || durum_) return;
    ::kill(pid_, SIGTERM);
    if (!bekle(5s)) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

Sonuc calistir(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Sonuc s;
    GeciciKlasor k;
    const auto out = (k.yol() / "out").string();
    Cocuk::Secenek sec;
    sec.cikti = out;
    auto c = Cocuk::baslat(argv, sec);
    if (!c) return s;
    auto durum = c->bekle(limit);
    if (!durum) return s;  // killed as c goes
    s.durum = *durum;
    std::ifstream f(out, std::ios::binary);
    s.out.assign(std::istreambuf_iterator<char>(f), {});
    return s;
}

// ---------------------------------------------------------------- PulseAudio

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
    g_pulse_denendi = true;
    std::unique_ptr<PulseSunucu> p(new PulseSunucu());
    p->klasor_ = std::make_unique<GeciciKlasor>();
    const auto dir = p->klasor_->yol().string();
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    p->adres_ = "unix:" + dir + "/pulse/native";
    ::setenv("PULSE_SERVER", p->adres_.c_str(), 1);
    ::unsetenv("PULSE_SINK");
    ::unsetenv("PULSE_SOURCE");
    Cocuk::Secenek sec;
    // No session bus: the daemon must not autolaunch one and leave it behind.
    sec.ortam = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus", "DISPLAY=", "PULSE_SERVER="};
    p->daemon_ = Cocuk::baslat({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                "--log-target=file:" + dir + "/pulse.log", "-L", "module-native-protocol-unix", "-L",
                                "module-null-sink sink_name=a rate=48000 channels=2", "-L",
                                "module-null-sink sink_name=b rate=48000 channels=2", "-L", "module-always-sink"},
                               sec);
    if (!p->daemon_) {
        g_pulse_neden = neden = "pulseaudio başlatılamadı";
        return nullptr;
    }
    const bool up = eventually([] { return calistir({"pactl", "info"}, 5s).durum == 0; }, 20s);
    if (!up || calistir({"pactl", "set-default-sink", "a"}).durum != 0 ||
        calistir({"pactl", "set-default-source", "a.monitor"}).durum != 0) {
        g_pulse_neden = neden = "pulseaudio yanıt vermedi";
        return nullptr;
    }
    // An idle null sink renders in 2 s blocks and takes a new stream's
    // latency only at the next block; a low-latency listener on each monitor
    // keeps both sinks running in small blocks, like a real output device.
    for (const char* src : {"a.monitor", "b.monitor"}) {
        auto keeper = Cocuk::baslat({"parec", std::string("--device=") + src, "--latency-msec=10", "--raw"});
        if (!keeper) {
            g_pulse_neden = neden = "parec başlatılamadı";
            return nullptr;
        }
        p->uyaricilar_.push_back(std::move(keeper));
    }
    // Restarting the sinks ends the 2 s block they began with.
    for (const char* sink : {"a", "b"}) {
        if (calistir({"pactl", "suspend-sink", sink, "1"}).durum != 0 ||
            calistir({"pactl", "suspend-sink", sink, "0"}).durum != 0) {
            g_pulse_neden = neden = "pulseaudio yanıt vermedi";
            return nullptr;
        }
    }
    g_pulse = std::move(p);
    return g_pulse.get();
}

PulseSunucu::~PulseSunucu() {
    uyaricilar_.clear();
    daemon_.reset();
}

namespace {

// The tab-separated columns of each line of "pactl list short <what>".
std::vector<std::vector<std::string>> satirlar(const char* what) {
    std::vector<std::vector<std::string>> rows;
    auto s = calistir({"pactl", "list", "short", what});
    if (s.durum != 0) return rows;
    std::istringstream in(s.out);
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

int PulseSunucu::akis_sayisi() {
    std::string own;
    std::ifstream("/proc/self/comm") >> own;
    std::vector<std::string> ours;
    for (const auto& c : satirlar("clients"))
        if (c.size() >= 3 && c[2] == own) ours.push_back(c[0]);
    int n = 0;
    for (const char* what : {"sink-inputs", "source-outputs"})
        for (const auto& row : satirlar(what))
            if (row.size() >= 3 && std::find(ours.begin(), ours.end(), row[2]) != ours.end()) ++n;
    return n;
}

void PulseTesti::SetUp() {
    std::string neden;
    ASSERT_NE(PulseSunucu::paylasilan(neden), nullptr) << neden;
}

// ---------------------------------------------------------------- tones

std::vector<float> sinus(double saniye, double frekans, float genlik_, int kanal_sayisi) {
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
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

std::vector<float> kanal(const std::vector<float>& v, int kanal_sayisi, int hangisi) {
    std::vector<float> out;
    for (std::size_t i = std::size_t(hangisi); i < v.size(); i += std::size_t(kanal_sayisi)) out.push_back(v[i]);
    return out;
}

double genlik(const std::vector<float>& v, std::size_t bas, std::size_t n, double frekans) {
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
    return 2 * std::sqrt(re * re + im * im) / wsum;
}

double en_buyuk_genlik(const std::vector<float>& v, std::size_t bas, double frekans) {
    double best = 0;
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
        a *= 2.0 / n;
        b *= 2.0 / n;
        const double amp = std::hypot(a, b);
        if (amp <= best.genlik) continue;
        double rest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double e = v[i + k] - (a * std::sin(w * double(k)) + b * std::cos(w * double(k)));
            rest += e * e;
        }
        best.genlik = amp;
        best.artik_db = 10 * std::log10(std::max(rest / n, 1e-30) / (amp * amp / 2));
    }
    return best;
}

std::optional<std::size_t> ilk_ses(const std::vector<float>& v, float esik) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > esik) return i;
    return std::nullopt;
}

double db(double oran) { return 20 * std::log10(oran); }

std::unique_ptr<Cocuk> cal(const std::string& sink, const std::filesystem::path& raw) {
    return Cocuk::baslat({"pacat", "--playback", "--device=" + sink, "--format=float32le", "--rate=48000",
                          "--channels=2", "--raw", raw.string()});
}

std::unique_ptr<Cocuk> kaydet(const std::string& source, const std::filesystem::path& raw) {
    Cocuk::Secenek sec;
    sec.cikti = raw.string();
    return Cocuk::baslat({"parec", "--device=" + source, "--format=float32le", "--rate=48000", "--channels=2",
                          "--raw", "--latency-msec=20"},
                         sec);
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
        std::getline(f, name);
        names.push_back(name);
    }
    ::closedir(d);
    return names;
}

int adli_sayisi(const std::string& ad) {
    int n = 0;
    for (const auto& name : is_parcaciklari())
        if (name == ad) ++n;
    return n;
}

}  // namespace medya
