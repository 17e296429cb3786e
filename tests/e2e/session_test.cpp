// A whole remote session between two real processes on loopback, as if on two
// computers: the host driver on X server A with sound server A, the viewer
// driver on X server B with sound server B.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/medya.hpp"
#include "tests/support/xvfb.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPassword = "uctan-uca-parola";

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child with its standard input on a pipe and its output in a file; ended
// by pid (SIGTERM, then SIGKILL) and reaped.
class Driver {
public:
    Driver(const std::vector<std::string>& argv, const std::vector<std::string>& env, fs::path out) : out_(std::move(out)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out_.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) envs.emplace_back(*e);
        for (const auto& kv : env) {
            const auto name = kv.substr(0, kv.find('=') + 1);
            std::erase_if(envs, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
            envs.push_back(kv);
        }
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        if (::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        in_ = fds[1];
    }
    ~Driver() {
        if (in_ >= 0) ::close(in_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    void send(const std::string& line) {
        const auto text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(out_.string() + ".err"); }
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
        testx::wait_until(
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
    pid_t pid_ = -1;
    int in_ = -1;
    fs::path out_;
    mutable std::string keep_;
};

// A user-mode sound server with one 48 kHz null sink "s", in its own runtime folder.
class Pulse {
public:
    explicit Pulse(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        address_ = "unix:" + (dir / "pulse" / "native").string();
        medya::Cocuk::Secenek sec;
        sec.ortam = env();
        sec.ortam.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
        sec.ortam.push_back("DISPLAY=");
        daemon_ = medya::Cocuk::baslat({"/usr/bin/pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                        "--log-target=file:" + (dir / "pulse.log").string(), "-L",
                                        "module-native-protocol-unix", "-L",
                                        "module-null-sink sink_name=s rate=48000 channels=2", "-L",
                                        "module-always-sink"},
                                       sec);
    }
    bool up() {
        return daemon_ && medya::eventually([&] { return run({"/usr/bin/pactl", "info"}).durum == 0; }, 20s);
    }
    // The environment a client of this server runs with.
    std::vector<std::string> env() const {
        return {"XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_SERVER=" + address_, "HOME=" + dir_.string()};
    }
    medya::Sonuc run(const std::vector<std::string>& argv) {
        std::vector<std::string> full{"/usr/bin/env"};
        for (const auto& e : env()) full.push_back(e);
        full.insert(full.end(), argv.begin(), argv.end());
        return medya::calistir(full, 10s);
    }
    std::unique_ptr<medya::Cocuk> child(const std::vector<std::string>& argv) {
        medya::Cocuk::Secenek sec;
        sec.ortam = env();
        return medya::Cocuk::baslat(argv, sec);
    }

private:
    fs::path dir_;
    std::string address_;
    std::unique_ptr<medya::Cocuk> daemon_;
};

// A window of ours on the host's display: covers the screen with a known
// picture, takes the focus and keeps the text typed into it.
class Canvas {
public:
    explicit Canvas(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) return;
        const int s = DefaultScreen(dpy_);
        w_ = DisplayWidth(dpy_, s);
        h_ = DisplayHeight(dpy_, s);
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.event_mask = KeyPressMask | ExposureMask;
        win_ = XCreateWindow(dpy_, RootWindow(dpy_, s), 0, 0, w_, h_, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask, &at);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        draw();
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    ~Canvas() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    int width() const { return w_; }
    int height() const { return h_; }

    // Broad colour blocks and a gradient: smooth enough to survive the
    // encoder, varied enough that a shifted or swapped picture fails.
    void draw() {
        const int s = DefaultScreen(dpy_);
        GC gc = XCreateGC(dpy_, win_, 0, nullptr);
        const unsigned long colours[] = {0xd02020, 0x20b040, 0x2040d0, 0xe0e040, 0x20c0c0, 0xc020c0, 0xffffff, 0x404040};
        const int cols = 4, rows = 2;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                XSetForeground(dpy_, gc, colours[r * cols + c]);
                XFillRectangle(dpy_, win_, gc, c * w_ / cols, r * (h_ / 2) / rows, unsigned(w_ / cols),
                               unsigned((h_ / 2) / rows));
            }
        for (int x = 0; x < w_; x += 4) {
            const unsigned v = unsigned(255 * x / w_);
            XSetForeground(dpy_, gc, (v << 16) | ((255 - v) << 8) | 0x80);
            XFillRectangle(dpy_, win_, gc, x, h_ / 2, 4, unsigned(h_ / 2));
        }
        (void)s;
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }

    // The screen as RGB, read back from the server.
    std::vector<std::uint8_t> screen() {
        std::vector<std::uint8_t> rgb(std::size_t(w_) * h_ * 3);
        XImage* img = XGetImage(dpy_, RootWindow(dpy_, DefaultScreen(dpy_)), 0, 0, unsigned(w_), unsigned(h_), AllPlanes,
                                ZPixmap);
        if (!img) return {};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const auto p = XGetPixel(img, x, y);
                auto* d = &rgb[(std::size_t(y) * w_ + x) * 3];
                d[0] = std::uint8_t(p >> 16);
                d[1] = std::uint8_t(p >> 8);
                d[2] = std::uint8_t(p);
            }
        XDestroyImage(img);
        return rgb;
    }

    std::pair<int, int> pointer() {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, RootWindow(dpy_, DefaultScreen(dpy_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    // Everything typed so far.
    const std::string& typed() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != KeyPress) continue;
            char buf[16];
            KeySym sym;
            const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            typed_.append(buf, std::size_t(n > 0 ? n : 0));
        }
        return typed_;
    }

private:
    Display* dpy_ = nullptr;
    Window win_ = 0;
    int w_ = 0, h_ = 0;
    std::string typed_;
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

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        xa_ = testx::Xvfb::start(why);
        ASSERT_TRUE(xa_) << why;
        xb_ = testx::Xvfb::start(why);
        ASSERT_TRUE(xb_) << why;
        canvas_ = std::make_unique<Canvas>(xa_->name());
        ASSERT_TRUE(canvas_->ok());
        pa_ = std::make_unique<Pulse>(tmp_.yol() / "pulse-a");
        pb_ = std::make_unique<Pulse>(tmp_.yol() / "pulse-b");
        ASSERT_TRUE(pa_->up());
        ASSERT_TRUE(pb_->up());

        fs::create_directories(tmp_.yol() / "host");
        fs::create_directories(tmp_.yol() / "viewer");
        fs::create_directories(tmp_.yol() / "paylasim");
        for (int attempt = 0; attempt < 3 && !host_ready(); ++attempt) {
            host_.reset();
            port_ = free_udp_port();
            auto env = pa_->env();
            env.push_back("DISPLAY=" + xa_->name());
            env.push_back("ZELTRIX_HOME=" + (tmp_.yol() / "host").string());
            env.push_back("ZELTRIX_DOWNLOADS=" + (tmp_.yol() / "host" / "indirilenler").string());
            host_ = std::make_unique<Driver>(
                std::vector<std::string>{HOST_DRIVER, "--port", std::to_string(port_), "--password", kPassword,
                                         "--browse", (tmp_.yol() / "paylasim").string()},
                env,
                tmp_.yol() / "host.out");
            testx::wait_until([&] { return host_ready(); }, 10s);
        }
        ASSERT_TRUE(host_ready()) << host_->out() << host_->err();

        auto env = pb_->env();
        env.push_back("DISPLAY=" + xb_->name());
        env.push_back("ZELTRIX_HOME=" + (tmp_.yol() / "viewer").string());
        viewer_ = std::make_unique<Driver>(std::vector<std::string>{VIEWER_DRIVER, "127.0.0.1:" + std::to_string(port_),
                                                                    "--password", kPassword},
                                           env, tmp_.yol() / "viewer.out");
        ASSERT_TRUE(viewer_->wait_for("\nCONNECTED doğrudan IP \\(127\\.0\\.0\\.1:" + std::to_string(port_) + "\\)", 30s))
            << viewer_->out() << viewer_->err() << host_->out();
        ASSERT_TRUE(host_->wait_for("SESSION_STARTED ", 10s)) << host_->out();
        // The first picture's size comes once both sides run their whole
        // session: the host's clipboard watch and control loop, the viewer's loop.
        ASSERT_TRUE(viewer_->wait_for("\nSTREAM ", 30s)) << viewer_->out() << host_->out();
    }

    // The host listens once its port can no longer be bound here.
    bool host_ready() const {
        if (!host_ || host_->out().find("ID ") == std::string::npos) return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
        ::close(fd);
        return taken;
    }

    static std::uint16_t free_udp_port() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    // The viewer's newest picture once it has one of the host's size.
    std::optional<Picture> picture(const std::string& name) {
        std::optional<Picture> got;
        testx::wait_until(
            [&] {
                const auto path = tmp_.yol() / name;
                const auto before = viewer_->count("DUMP");
                viewer_->send("dump " + path.string());
                if (!testx::wait_until([&] { return viewer_->count("DUMP") > before; }, 2s)) return false;
                got = read_ppm(path);
                fs::remove(path);
                return got && got->w == canvas_->width() && got->h == canvas_->height();
            },
            20s);
        return got;
    }

    medya::GeciciKlasor tmp_;
    std::unique_ptr<testx::Xvfb> xa_, xb_;
    std::unique_ptr<Canvas> canvas_;
    std::unique_ptr<Pulse> pa_, pb_;
    std::unique_ptr<Driver> host_, viewer_;
    std::uint16_t port_ = 0;
};

TEST_F(Session, TheViewerSeesTheHostScreen) {
    const auto screen = canvas_->screen();
    ASSERT_FALSE(screen.empty());
    // The encoder converges on the still picture over a few frames.
    double best = 0;
    testx::wait_until(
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
        const bool moved = testx::wait_until(
            [&] {
                at = canvas_->pointer();
                return std::abs(at.first - ex) <= 1 && std::abs(at.second - ey) <= 1;
            },
            10s);
        EXPECT_TRUE(moved) << c.fx << "," << c.fy << " → " << at.first << "," << at.second << " (beklenen " << ex << ","
                           << ey << ")";
    }
    viewer_->send("text merhaba 42");
    EXPECT_TRUE(testx::wait_until([&] { return canvas_->typed() == "merhaba 42"; }, 10s)) << canvas_->typed();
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
        medya::Cocuk::Secenek sec;
        sec.ortam = {"DISPLAY=" + c.from};
        const auto src = tmp_.yol() / "pano.txt";
        std::ofstream(src) << c.text;
        sec.girdi = src.string();
        // xclip stays to serve the selection; it ends with the test.
        auto owner = medya::Cocuk::baslat({"/usr/bin/xclip", "-selection", "clipboard", "-loops", "0", "-quiet"}, sec);
        ASSERT_TRUE(owner);
        std::string seen;
        const bool arrived = testx::wait_until(
            [&] {
                seen = medya::calistir({"/usr/bin/env", "DISPLAY=" + c.to, "/usr/bin/xclip", "-selection", "clipboard",
                                        "-o"},
                                       5s)
                           .out;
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
    auto recorder = pb_->child({"/usr/bin/parec", "--device=s.monitor", "--format=float32le", "--rate=48000",
                                "--channels=2", "--raw", "--file-format=raw", rec.string()});
    ASSERT_TRUE(recorder);
    viewer_->send("audio on");
    auto player = pa_->child({"/usr/bin/pacat", "--device=s", "--format=float32le", "--rate=48000", "--channels=2",
                              "--raw", tone.string()});
    ASSERT_TRUE(player);
    double level = 0;
    testx::wait_until(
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

TEST_F(Session, AFileDownloadsThroughTheQueue) {
    // The host's own settings folder is never served; a shared one is.
    const auto remote = tmp_.yol() / "paylasim" / "uzak.bin";
    std::string content;
    for (int i = 0; i < 300'000; ++i) content.push_back(char('a' + i % 23));
    std::ofstream(remote, std::ios::binary) << content;
    const auto into = tmp_.yol() / "viewer-indirilen";
    fs::create_directories(into);
    viewer_->send("download " + remote.string() + " " + into.string());
    const bool done = testx::wait_until([&] { return read_file(into / "uzak.bin") == content; }, 20s);
    EXPECT_TRUE(done) << viewer_->out();
    EXPECT_TRUE(viewer_->wait_for("QUEUE \\d+ uzak\\.bin state=\\d+ 300000/300000", 5s)) << viewer_->out();
}

}  // namespace
