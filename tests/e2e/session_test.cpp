// A whole remote session between two real processes on loopback, as if on two
// computers: the host driver on X server A with sound server A, the viewer
// driver on X server B with sound server B.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/canvas.hpp"
#include "tests/support/komut_kapisi.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

// Last: Xlib's macros (None, Status, Bool) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPassword = "uctan-uca-parola";

// A driver program with its standard input on a pipe and its output in a
// file; ended by pid (SIGTERM, then SIGKILL) and reaped.
class Driver {
public:
    Driver(const std::vector<std::string>& argv, testsupport::EnvChanges env, const fs::path& out)
        : child_(argv, options(std::move(env), out)) {}
    void send(const std::string& line) { ASSERT_TRUE(child_.send(line + "\n")) << "the driver's input is closed"; }
    std::string out() const { return child_.output(); }
    std::string err() const { return child_.errors(); }
    std::size_t count(const std::string& piece) const {
        const auto text = out();
        std::size_t n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    }
    // Waits until the output matches; the first match's groups.
    std::optional<std::smatch> wait_for(const std::string& pattern, std::chrono::milliseconds deadline = 20s) const {
        const std::regex re(pattern);
        std::optional<std::smatch> found;
        std::string text;
        testsupport::eventually(
            [&] {
                text = out();
                std::smatch m;
                if (!std::regex_search(text, m, re)) return false;
                found = m;
                return true;
            },
            deadline);
        // The match refers into `text`, which dies here: copy it out.
        if (!found) return std::nullopt;
        keep_ = text;
        std::smatch m;
        std::regex_search(keep_, m, re);
        return m;
    }

private:
    static testsupport::ChildOptions options(testsupport::EnvChanges env, const fs::path& out) {
        testsupport::ChildOptions o;
        o.env = std::move(env);
        o.input_open = true;
        o.out = out;
        o.err = out.string() + ".err";
        return o;
    }

    testsupport::Child child_;
    mutable std::string keep_;
};

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Picture> read_ppm(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string magic;
    Picture pic;
    int max = 0;
    if (!(f >> magic >> pic.w >> pic.h >> max) || magic != "P6" || max != 255) return std::nullopt;
    f.get();
    pic.rgb.resize(std::size_t(pic.w) * pic.h * 3);
    if (!f.read(reinterpret_cast<char*>(pic.rgb.data()), std::streamsize(pic.rgb.size()))) return std::nullopt;
    return pic;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// How one host and viewer pair starts.
struct PairOptions {
    std::string name = "";  // suffix of their settings folders
    bool host_sound = true;  // the host's sound server is there
    bool host_audio_out = true;  // password sessions may hear it
    bool viewer_audio = true;  // the viewer asks for the sound by itself
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        start_servers();
        if (HasFatalFailure()) return;
        start_pair({});
    }

    void start_servers() {
        std::string why;
        xa_ = testx::Xvfb::start(why);
        ASSERT_TRUE(xa_) << why;
        xb_ = testx::Xvfb::start(why);
        ASSERT_TRUE(xb_) << why;
        canvas_ = std::make_unique<testx::Canvas>(xa_->name());
        ASSERT_TRUE(canvas_->ok());
        prepare();
        // Each side has a sound server of its own with one null sink "s".
        pa_ = std::make_unique<medya::SesSunucusu>(tmp_.yol() / "pulse-a", std::vector<std::string>{"s"});
        pb_ = std::make_unique<medya::SesSunucusu>(tmp_.yol() / "pulse-b", std::vector<std::string>{"s"});
        ASSERT_TRUE(pa_->hazir()) << "sound server A does not answer";
        ASSERT_TRUE(pb_->hazir()) << "sound server B does not answer";
    }

    void start_pair(const PairOptions& o) {
        viewer_.reset();
        host_.reset();
        const fs::path host_home = tmp_.yol() / ("host" + o.name);
        fs::create_directories(host_home);
        fs::create_directories(tmp_.yol() / ("viewer" + o.name));
        fs::create_directories(tmp_.yol() / "paylasim");
        for (int attempt = 0; attempt < 3 && !host_ready(); ++attempt) {
            host_.reset();
            port_ = testsupport::free_udp_port();
            auto env = pa_->ortam();
            for (const auto& [k, v] : host_env_) env[k] = v;
            // A sound server that is not there: the host has no sound to give.
            if (!o.host_sound) env["PULSE_SERVER"] = "unix:" + (tmp_.yol() / "yok" / "native").string();
            env["DISPLAY"] = xa_->name();
            env["ZELTRIX_HOME"] = host_home.string();
            env["ZELTRIX_DOWNLOADS"] = (host_home / "indirilenler").string();
            host_ = std::make_unique<Driver>(
                std::vector<std::string>{HOST_DRIVER, "--port", std::to_string(port_), "--password", kPassword,
                                         "--browse", (tmp_.yol() / "paylasim").string(), "--audio-out",
                                         o.host_audio_out ? "on" : "off"},
                env,
                tmp_.yol() / ("host" + o.name + ".out"));
            testsupport::eventually([&] { return host_ready(); }, 10s);
        }
        ASSERT_TRUE(host_ready()) << host_->out() << host_->err();

        auto env = pb_->ortam();
        env["DISPLAY"] = xb_->name();
        env["ZELTRIX_HOME"] = (tmp_.yol() / ("viewer" + o.name)).string();
        std::vector<std::string> argv{VIEWER_DRIVER, "127.0.0.1:" + std::to_string(port_), "--password", kPassword};
        if (!o.viewer_audio) argv.push_back("--no-audio");
        viewer_ = std::make_unique<Driver>(argv, env, tmp_.yol() / ("viewer" + o.name + ".out"));
        ASSERT_TRUE(viewer_->wait_for("\nCONNECTED doğrudan IP \\(127\\.0\\.0\\.1:" + std::to_string(port_) + "\\)", 30s))
            << viewer_->out() << viewer_->err() << host_->out();
        ASSERT_TRUE(host_->wait_for("SESSION_STARTED ", 10s)) << host_->out();
        // The first picture's size comes once both sides run their whole
        // session: the host's clipboard watch and control loop, the viewer's loop.
        ASSERT_TRUE(viewer_->wait_for("\nSTREAM ", 30s)) << viewer_->out() << host_->out();
    }

    // What a test sets up on the host's side before the session starts: the
    // host reads its display list when the viewer arrives.
    virtual void prepare() {}

    // The host listens once its port can no longer be bound here.
    bool host_ready() const {
        if (!host_ || host_->out().find("ID ") == std::string::npos) return false;
        return testsupport::udp_port_taken(port_);
    }

    // The viewer's newest picture once it has one of the host's size.
    std::optional<Picture> picture(const std::string& name) {
        std::optional<Picture> got;
        testsupport::eventually(
            [&] {
                const auto path = tmp_.yol() / name;
                const auto before = viewer_->count("DUMP");
                viewer_->send("dump " + path.string());
                if (!testsupport::eventually([&] { return viewer_->count("DUMP") > before; }, 2s)) return false;
                got = read_ppm(path);
                fs::remove(path);
                return got && got->w == canvas_->width() && got->h == canvas_->height();
            },
            20s);
        return got;
    }

    testsupport::GeciciKlasor tmp_{"zx-e2e"};
    std::unique_ptr<testx::Xvfb> xa_, xb_;
    std::unique_ptr<testx::Canvas> canvas_;
    std::unique_ptr<medya::SesSunucusu> pa_, pb_;
    std::unique_ptr<Driver> host_, viewer_;
    std::uint16_t port_ = 0;
    testsupport::EnvChanges host_env_;  // added to the host's environment
};

TEST_F(Session, TheViewerSeesTheHostScreen) {
    const auto screen = canvas_->screen();
    ASSERT_FALSE(screen.empty());
    // The encoder converges on the still picture over a few frames.
    double best = 0;
    testsupport::eventually(
        [&] {
            auto pic = picture("frame.ppm");
            if (!pic) return false;
            best = std::max(best, psnr(screen, pic->rgb));
            return best >= 30.0;
        },
        20s);
    EXPECT_GE(best, 30.0) << viewer_->out();

    // Against a different picture the bound fails: the check sees content.
    auto shifted = screen;
    std::rotate(shifted.begin(), shifted.begin() + std::ptrdiff_t(shifted.size() / 3), shifted.end());
    auto pic = picture("frame2.ppm");
    ASSERT_TRUE(pic);
    EXPECT_LT(psnr(shifted, pic->rgb), 20.0);
}

TEST_F(Session, InputMovesTheHostPointerAndTypes) {
    struct Case {
        float fx, fy;
    };
    for (const Case c : {Case{0.25f, 0.5f}, Case{0.75f, 0.1f}, Case{0.0f, 1.0f}}) {
        viewer_->send("move " + std::to_string(c.fx) + " " + std::to_string(c.fy));
        const int ex = int(std::lround((canvas_->width() - 1) * c.fx));
        const int ey = int(std::lround((canvas_->height() - 1) * c.fy));
        std::pair<int, int> at;
        const bool moved = testsupport::eventually(
            [&] {
                at = canvas_->pointer();
                return std::abs(at.first - ex) <= 1 && std::abs(at.second - ey) <= 1;
            },
            10s);
        EXPECT_TRUE(moved) << c.fx << "," << c.fy << " → " << at.first << "," << at.second << " (beklenen " << ex << ","
                           << ey << ")";
    }
    viewer_->send("text merhaba 42");
    EXPECT_TRUE(testsupport::eventually([&] { return canvas_->typed() == "merhaba 42"; }, 10s)) << canvas_->typed();
}

TEST_F(Session, CloseEndsBothSidesWithTheirRecords) {
    viewer_->send("close");
    ASSERT_TRUE(viewer_->wait_for("\nCLOSED Bağlantı kapatıldı\n", 10s)) << viewer_->out();
    ASSERT_TRUE(viewer_->wait_for("\nRECORD izleyici Bağlantı kapatıldı\n", 5s)) << viewer_->out();
    const auto v = viewer_->out();
    // Closed is the last event.
    EXPECT_EQ(v.find("CLOSED "), v.rfind("CLOSED ")) << v;
    EXPECT_EQ(v.find('\n', v.find("CLOSED ")) + 1, v.find("RECORD izleyici")) << v;

    // The host's history already holds the session when it reports the end.
    auto ended = host_->wait_for("\nRECORD (\\d+) ([^\n]*)\nSESSION_ENDED (\\d+) ", 10s);
    ASSERT_TRUE(ended) << host_->out();
    EXPECT_EQ((*ended)[1].str(), (*ended)[3].str());
    EXPECT_NE((*ended)[2].str(), "-") << host_->out();
}

TEST_F(Session, ClipboardTextGoesBothWays) {
    struct Case {
        std::string from, to, text;
    };
    const std::vector<Case> cases{{xa_->name(), xb_->name(), "hosttan-gelen metin ğüşıöç"},
                                  {xb_->name(), xa_->name(), "izleyiciden giden metin"}};
    for (const auto& c : cases) {
        const auto src = tmp_.yol() / "pano.txt";
        std::ofstream(src) << c.text;
        testsupport::ChildOptions sec;
        sec.env["DISPLAY"] = c.from;
        sec.input_file = src;
        // xclip stays to serve the selection; it ends with the test.
        auto owner = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/bin/xclip", "-selection", "clipboard", "-loops", "0", "-quiet"}, sec);
        testsupport::ChildOptions paste;
        paste.env["DISPLAY"] = c.to;
        std::string seen;
        const bool arrived = testsupport::eventually(
            [&] {
                seen = testsupport::run({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, paste, 5s).out;
                return seen == c.text;
            },
            15s);
        EXPECT_TRUE(arrived) << c.from << " → " << c.to << ": " << seen;
        owner.reset();
    }
}

TEST_F(Session, AToneOnTheHostIsHeardOnTheViewer) {
    const auto tone = tmp_.yol() / "ton.raw";
    medya::dosyaya_yaz(tone, medya::sinus(6.0, 1000.0, 0.5f, 2));
    const auto rec = tmp_.yol() / "kayit.raw";
    auto recorder = pb_->baslat({"/usr/bin/parec", "--device=s.monitor", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--raw", "--file-format=raw", rec.string()});
    viewer_->send("audio on");
    auto player = pa_->baslat({"/usr/bin/pacat", "--device=s", "--format=float32le", "--rate=48000", "--channels=2",
                               "--raw", tone.string()});
    double level = 0;
    testsupport::eventually(
        [&] {
            const auto v = medya::kanal(medya::dosyadan_oku(rec), 2, 0);
            level = v.size() > 4800 ? medya::en_buyuk_genlik(v, 0, 1000.0) : 0;
            return level > 0.3;
        },
        15s);
    // Played at 0.5, heard at the viewer's volume 1.0 through a lossy codec.
    EXPECT_GT(level, 0.3) << viewer_->out() << host_->out();
    EXPECT_LT(level, 0.7);
}

// Each session's record lists the sound only when the host's sound reached
// the viewer: not when the viewer merely asked, and not when the host had
// none to give or its user does not share it.
class SessionPairs : public Session {
protected:
    void SetUp() override { start_servers(); }
};

TEST_F(SessionPairs, TheRecordsListTheSoundOnlyWhenItWasGrantedAndCarried) {
    struct Case {
        PairOptions pair;
        bool heard;
    };
    const Case cases[] = {
        {{.name = "-verildi"}, true},
        {{.name = "-ses-yok", .host_sound = false}, false},
        {{.name = "-izin-yok", .host_audio_out = false}, false},
        {{.name = "-istenmedi", .viewer_audio = false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair.name);
        start_pair(c.pair);
        if (HasFatalFailure()) return;
        if (c.heard) {
            ASSERT_TRUE(host_->wait_for("\nAUDIO \\d+ system=true", 10s)) << host_->out();
            // The viewer plays what arrives: its sound server has the stream.
            const bool playing = testsupport::eventually(
                [&] { return !pb_->calistir({"/usr/bin/pactl", "list", "short", "sink-inputs"}).out.empty(); }, 10s);
            ASSERT_TRUE(playing) << viewer_->out();
        } else if (!c.pair.host_sound) {
            // The viewer asked and heard the host's answer.
            ASSERT_TRUE(viewer_->wait_for("\nINFO Uzak bilgisayarda sistem sesi paylaşılamaz", 10s)) << viewer_->out();
        } else if (!c.pair.host_audio_out) {
            ASSERT_TRUE(viewer_->wait_for("\nPERMS [^\n]*audio=false", 10s)) << viewer_->out();
            viewer_->send("audio on");
            ASSERT_TRUE(viewer_->wait_for("\nAUDIO system=false", 10s)) << viewer_->out();
        }
        viewer_->send("close");
        auto viewer_features = viewer_->wait_for("\nFEATURES izleyici ([^\n]*)\n", 10s);
        ASSERT_TRUE(viewer_features) << viewer_->out();
        auto host_features = host_->wait_for("\nFEATURES \\d+ ([^\n]*)\nRECORD ", 10s);
        ASSERT_TRUE(host_features) << host_->out();
        for (const std::string& list : {(*viewer_features)[1].str(), (*host_features)[1].str()}) {
            EXPECT_EQ(("," + list + ",").find(",ses,") != std::string::npos, c.heard) << list;
            EXPECT_EQ(list.rfind("ekran", 0), 0u) << list;
        }
    }
}

TEST_F(Session, AFileDownloadsThroughTheQueue) {
    // The host's own settings folder is never served; a shared one is.
    const auto remote = tmp_.yol() / "paylasim" / "uzak.bin";
    std::string content;
    for (int i = 0; i < 300'000; ++i) content.push_back(char('a' + i % 23));
    std::ofstream(remote, std::ios::binary) << content;
    const auto into = tmp_.yol() / "viewer-indirilen";
    fs::create_directories(into);
    viewer_->send("download " + remote.string() + " " + into.string());
    const bool done =
        testsupport::eventually([&] { return testsupport::dosya_oku(into / "uzak.bin") == content; }, 20s);
    EXPECT_TRUE(done) << viewer_->out();
    EXPECT_TRUE(viewer_->wait_for("QUEUE \\d+ uzak\\.bin state=\\d+ 300000/300000", 5s)) << viewer_->out();
}

// The host's X server with a second monitor over part of its screen, as a
// second screen or a virtual display would appear.
class TwoMonitors : public Session {
protected:
    static constexpr int kX = 640, kY = 360, kW = 1280, kH = 720;

    void prepare() override { ASSERT_TRUE(set_monitor(true)); }

    bool set_monitor(bool present) { return set_monitor(present, "IKINCI", kX, kY, kW, kH, false); }
    bool set_monitor(bool present, const char* monitor, int x, int y, int w, int h, bool primary) {
        return testx::set_monitor(xa_->name(), monitor, x, y, w, h, present, primary);
    }

    // Waits until the pointer is within a pixel of (x, y).
    bool pointer_near(int x, int y, std::pair<int, int>& at) {
        return testsupport::eventually(
            [&] {
                at = canvas_->pointer();
                return std::abs(at.first - x) <= 1 && std::abs(at.second - y) <= 1;
            },
            10s);
    }
};

TEST_F(TwoMonitors, AClickAfterTheWatchedMonitorWentAwayLandsOnTheMonitorShown) {
    const auto second = viewer_->wait_for("\nDISPLAY (\\d+) 1280x720 ", 5s);
    ASSERT_TRUE(second) << viewer_->out();
    const std::string index = (*second)[1].str();
    viewer_->send("display " + index);
    ASSERT_TRUE(viewer_->wait_for("\nSTREAM 1280 720 " + index + "\n", 20s)) << viewer_->out() << host_->out();
    std::pair<int, int> at;
    viewer_->send("move 0.5 0.5");
    ASSERT_TRUE(pointer_near(kX + kW / 2, kY + kH / 2, at)) << at.first << "," << at.second;

    // The capture goes on with the screen's own monitor; the viewer is told
    // its size and the number it was offered under, and input follows it.
    const auto screen = viewer_->wait_for("\nDISPLAY (\\d+) 1920x1080 ", 5s);
    ASSERT_TRUE(screen) << viewer_->out();
    const std::string shown = "STREAM 1920 1080 " + (*screen)[1].str() + "\n";
    const auto shown_before = viewer_->count(shown);
    ASSERT_TRUE(set_monitor(false));
    ASSERT_TRUE(testsupport::eventually([&] { return viewer_->count(shown) > shown_before; }, 20s))
        << viewer_->out() << host_->out();
    viewer_->send("button left down 0.5 0.5");
    viewer_->send("button left up 0.5 0.5");
    EXPECT_TRUE(pointer_near(960, 540, at)) << at.first << "," << at.second;
    // The picture is the first monitor's, at its own size.
    auto pic = picture("after.ppm");
    ASSERT_TRUE(pic) << viewer_->out();
    EXPECT_EQ(pic->w, 1920);
    EXPECT_EQ(pic->h, 1080);
}

// The host's monitors change while the session runs: the viewer hears of
// each change as the list the host then has, a monitor that comes back keeps
// the number it was first offered under, and one never seen before takes a
// number of its own and can be shown.
TEST_F(TwoMonitors, MonitorsThatComeOrComeBackAreOfferedUnderTheirOwnNumbersAndCanBeShown) {
    const auto second = viewer_->wait_for("\nDISPLAY (\\d+) 1280x720 ", 5s);
    ASSERT_TRUE(second) << viewer_->out();
    const std::string index = (*second)[1].str();
    const auto screen = viewer_->wait_for("\nDISPLAY (\\d+) 1920x1080 ", 5s);
    ASSERT_TRUE(screen) << viewer_->out();
    const std::string main = (*screen)[1].str();

    ASSERT_TRUE(set_monitor(false));
    ASSERT_TRUE(viewer_->wait_for("\nDISPLAYS " + main + "=1920x1080\n", 20s)) << viewer_->out() << host_->out();
    ASSERT_TRUE(set_monitor(true));
    const std::string a = main + "=1920x1080", b = index + "=1280x720";
    ASSERT_TRUE(viewer_->wait_for("\nDISPLAYS (" + a + " " + b + "|" + b + " " + a + ")\n", 20s))
        << viewer_->out() << host_->out();

    ASSERT_TRUE(set_monitor(true, "UCUNCU", 0, 0, 800, 600, false));
    const auto third = viewer_->wait_for("\nDISPLAYS [^\n]*\\b(\\d+)=800x600\\b", 20s);
    ASSERT_TRUE(third) << viewer_->out() << host_->out();
    const std::string fresh = (*third)[1].str();
    EXPECT_NE(fresh, main);
    EXPECT_NE(fresh, index);
    viewer_->send("display " + fresh);
    ASSERT_TRUE(viewer_->wait_for("\nSTREAM 800 600 " + fresh + "\n", 20s)) << viewer_->out() << host_->out();
}

// A monitor chosen just after it went: the stream's report names the monitor
// the picture shows from its first frame, never the one asked for.
TEST_F(TwoMonitors, AChoiceOfAMonitorThatJustWentIsReportedAsTheMonitorShown) {
    const auto second = viewer_->wait_for("\nDISPLAY (\\d+) 1280x720 ", 5s);
    ASSERT_TRUE(second) << viewer_->out();
    const std::string index = (*second)[1].str();
    const auto screen = viewer_->wait_for("\nDISPLAY (\\d+) 1920x1080 ", 5s);
    ASSERT_TRUE(screen) << viewer_->out();
    viewer_->send("display " + (*screen)[1].str());
    const std::string shown = "STREAM 1920 1080 " + (*screen)[1].str() + "\n";
    ASSERT_TRUE(viewer_->wait_for("\n" + shown, 20s)) << viewer_->out();

    const auto streams = [&] {
        std::vector<std::string> lines;
        std::istringstream out(viewer_->out());
        for (std::string l; std::getline(out, l);)
            if (l.starts_with("STREAM ")) lines.push_back(l);
        return lines;
    };
    const auto before = streams().size();
    ASSERT_TRUE(set_monitor(false));
    viewer_->send("display " + index);
    ASSERT_TRUE(testsupport::eventually([&] { return streams().size() > before; }, 20s))
        << viewer_->out() << host_->out();
    const auto seen = streams();
    EXPECT_EQ(seen[before] + "\n", shown) << viewer_->out();
    for (std::size_t i = before; i < seen.size(); ++i)
        EXPECT_FALSE(seen[i].ends_with(" " + index)) << seen[i] << " names the monitor that went";
    auto pic = picture("after.ppm");
    ASSERT_TRUE(pic) << viewer_->out();
    EXPECT_EQ(pic->w, 1920);
}

// The watched monitor is the host's main one, first in its list, over the
// corner of the screen's own monitor; when it goes, the host's list is
// numbered afresh and the remaining monitor comes first. The viewer must hear
// of it under the number it was offered with, never under the gone one's.
class MainMonitorFirst : public TwoMonitors {
protected:
    void prepare() override { ASSERT_TRUE(set_monitor(true, "BIRINCI", 0, 0, 960, 540, true)); }
};

TEST_F(MainMonitorFirst, WhenTheFirstMonitorGoesTheViewerIsToldTheShownOneByTheNumberItKnows) {
    ASSERT_TRUE(viewer_->wait_for("\nDISPLAY 0 960x540 Ekran 1 \\(960x540\\) • ana\n", 5s)) << viewer_->out();
    const auto other = viewer_->wait_for("\nDISPLAY (\\d+) 1920x1080 ", 5s);
    ASSERT_TRUE(other) << viewer_->out();
    const std::string index = (*other)[1].str();
    ASSERT_NE(index, "0");
    ASSERT_TRUE(viewer_->wait_for("\nSTREAM 960 540 0\n", 20s)) << viewer_->out() << host_->out();

    ASSERT_TRUE(set_monitor(false, "BIRINCI", 0, 0, 960, 540, true));
    ASSERT_TRUE(viewer_->wait_for("\nSTREAM 1920 1080 " + index + "\n", 20s)) << viewer_->out() << host_->out();
    EXPECT_EQ(viewer_->count("STREAM 1920 1080 0\n"), 0u) << "the remaining monitor under the gone one's number";
    auto pic = picture("after.ppm");
    ASSERT_TRUE(pic) << viewer_->out();
    EXPECT_EQ(pic->w, 1920);
    EXPECT_EQ(pic->h, 1080);
}

// Stand-ins for the system's restart and lock commands, first in the host's
// PATH: each says it has started, waits until the test lets it go, then
// refuses.
class SlowCommands : public Session {
protected:
    void prepare() override {
        const auto bin = tmp_.yol() / "bin";
        fs::create_directories(bin);
        for (const char* name : {"systemctl", "loginctl"}) {
            const auto path = bin / name;
            std::ofstream(path) << "#!/bin/sh\n" << testsupport::KomutKapisi(tmp_.yol(), name).script() << "\n";
            fs::permissions(path, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        host_env_["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
};

TEST_F(SlowCommands, ARestartOrLockThatTakesLongStallsNoInputAndItsRefusalReachesTheViewer) {
    struct Case {
        const char* action;
        const char* command;
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"restart", "systemctl", "\nINFO Yeniden başlatılamadı: Yeniden başlatma isteği reddedildi\n"},
        {"lock", "loginctl", "\nINFO Ekran kilitlenemedi: Ekran kilitleme isteği reddedildi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const testsupport::KomutKapisi gate(tmp_.yol(), c.command);
        viewer_->send(std::string("action ") + c.action);
        ASSERT_TRUE(testsupport::eventually([&] { return gate.started(); }, 10s)) << host_->out();
        // While the command runs, the pointer follows the viewer.
        for (const float fx : {0.2f, 0.8f}) {
            viewer_->send("move " + std::to_string(fx) + " 0.5");
            const int ex = int(std::lround((canvas_->width() - 1) * fx));
            const int ey = int(std::lround((canvas_->height() - 1) * 0.5f));
            std::pair<int, int> at;
            EXPECT_TRUE(testsupport::eventually(
                [&] {
                    at = canvas_->pointer();
                    return std::abs(at.first - ex) <= 1 && std::abs(at.second - ey) <= 1;
                },
                5s))
                << fx << " → " << at.first << "," << at.second;
        }
        EXPECT_EQ(viewer_->count(c.refusal), 0u);
        ASSERT_TRUE(gate.release());
        EXPECT_TRUE(viewer_->wait_for(c.refusal, 10s)) << viewer_->out();
    }
}

}  // namespace
