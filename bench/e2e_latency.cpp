// End-to-end picture latency of one whole session in this process: a host on
// a private 1920x1080 Xvfb and a viewer connected to it over loopback with a
// password. A painter stamps a time code (microseconds since the start) on the
// host's screen as big black and white blocks that survive H.264; the program
// watches the viewer's frame slot, reads the code back from every new picture
// and reports how old the newest drawing was when it came out of the decoder
// (p50, p95, max), the sustained picture rate, and the session's own
// statistics (decode time, round trip, bit rate) to show where the time goes.
// With the session's stage timing on, each measured picture's frame is also
// followed through its stages (p50 / p95 of each): the wait from the drawing
// to the grab, the grab, the conversion to I420, the hand-off to the encoder,
// the encode, the hand-off to the video stream, the way to the viewer's
// reader, the hand-off to the decoder, the decode and the RGBA conversion
// (E2E_NO_STAGES in the environment leaves stage timing off).
//
//   e2e_latency [seconds=10] [scene=static|busy|sparse] [drawing period, ms]
//
// static: only the time code changes, every ~16 ms; busy: a text-filled
// window also moves across the screen every frame, so the encoder has real
// work to do; sparse: the time code changes every 250 ms and the screen rests
// in between, as when typing, so no change waits for a grab interval. It also
// prints the time from the connect call to the first decoded picture.
//
// A drawing every 16 ms comes faster than the 60 fps the stream allows, so
// each grab waits for its interval and finds the newest drawing at an even
// spread of ages, about half an interval on average ("change seen -> grab").
// A period above the interval (17 ms, say) lets every drawing be grabbed as
// soon as it is seen, which leaves the path's own delays.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/host/host.hpp"
#include "core/base/runtime.hpp"
#include "core/base/stages.hpp"
#include "core/viewer/viewer.hpp"
#include "bench/xvfb_server.hpp"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>

#include "bench/text_window.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// The time code: 32 bits of microseconds and an 8-bit CRC, one 40x40 block a
// bit, two rows of 20 near the top-left corner on a mid-grey ground.
constexpr int kBlock = 40;
constexpr int kPerRow = 20;
constexpr int kBits = 40;
constexpr int kOriginX = 40;
constexpr int kOriginY = 40;

std::uint8_t crc8(std::uint32_t v) {
    std::uint8_t crc = 0;
    for (int byte = 0; byte < 4; ++byte) {
        crc ^= std::uint8_t(v >> (8 * byte));
        for (int i = 0; i < 8; ++i) crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint64_t code_bits(std::uint32_t v) { return std::uint64_t(v) | (std::uint64_t(crc8(v)) << 32); }

int block_x(int bit) { return kOriginX + (bit % kPerRow) * kBlock; }
int block_y(int bit) { return kOriginY + (bit / kPerRow) * kBlock; }

// Reads the code from an RGBA picture of any size (the stream may be scaled).
// Null when a block is not clearly black or white or the CRC disagrees: a
// picture caught mid-way between two codes is not counted.
std::optional<std::uint32_t> read_code(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    const double sx = double(w) / kScreenW, sy = double(h) / kScreenH;
    std::uint64_t bits = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // The middle half of the block, clear of the ringing at its edges.
        const int x0 = int((block_x(bit) + kBlock / 4) * sx), x1 = int((block_x(bit) + 3 * kBlock / 4) * sx);
        const int y0 = int((block_y(bit) + kBlock / 4) * sy), y1 = int((block_y(bit) + 3 * kBlock / 4) * sy);
        if (x1 <= x0 || y1 <= y0 || std::uint32_t(x1) > w || std::uint32_t(y1) > h) return std::nullopt;
        std::uint64_t sum = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = rgba + std::size_t(y) * w * 4;
            for (int x = x0; x < x1; ++x) sum += row[x * 4 + 1];
        }
        const auto mean = sum / std::uint64_t((x1 - x0) * (y1 - y0));
        if (mean > 64 && mean < 192) return std::nullopt;
        if (mean >= 192) bits |= std::uint64_t(1) << bit;
    }
    const auto value = std::uint32_t(bits & 0xffffffffu);
    if (code_bits(value) != bits) return std::nullopt;
    return value;
}

// A private configuration and data folder, removed at the end.
struct Home {
    std::filesystem::path root;
    Home() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zx-e2e-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        root = tmpl;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("ZELTRIX_HOME", (root / "zeltrix").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("ZELTRIX_DOWNLOADS", (root / "downloads").c_str(), 1);
    }
    ~Home() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

std::uint32_t micros_since(Clock::time_point t0) {
    return std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

enum class Scene { Static, Busy, Sparse };

// Paints the time code every ~16 ms (every 250 ms in the sparse scene); in
// the busy scene a text-filled window also moves on every step.
void painter(std::atomic<bool>& run, Clock::time_point t0, Scene scene, Clock::duration step,
             std::atomic<std::uint64_t>& drawn) {
    const bool busy = scene == Scene::Busy;
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    constexpr unsigned long kGround = 0x808080, kWhite = 0xffffff, kBlack = 0x000000;
    XSetForeground(d, gc, kGround);
    XFillRectangle(d, root, gc, 0, 0, kScreenW, kScreenH);
    std::vector<XRectangle> ones, zeros, text;
    auto next = Clock::now();
    for (int n = 0; run.load(); ++n) {
        if (busy) {
            // Below the code so the two never overlap.
            const int wx = 100 + (n * 9) % 1100, wy = 200 + (n * 5) % 380;
            bench::draw_text_window(d, root, gc, wx, wy, n, kGround, text);
        }
        const std::uint64_t bits = code_bits(micros_since(t0));
        ones.clear();
        zeros.clear();
        for (int bit = 0; bit < kBits; ++bit) {
            XRectangle r{short(block_x(bit)), short(block_y(bit)), kBlock, kBlock};
            ((bits >> bit) & 1 ? ones : zeros).push_back(r);
        }
        XSetForeground(d, gc, kWhite);
        XFillRectangles(d, root, gc, ones.data(), int(ones.size()));
        XSetForeground(d, gc, kBlack);
        XFillRectangles(d, root, gc, zeros.data(), int(zeros.size()));
        XSync(d, False);
        drawn.fetch_add(1);
        next += step;
        // A sparse drawing waits in short steps so the bench ends promptly.
        while (run.load() && Clock::now() < next) std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), 20ms));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The session's statistics events of the measured span.
struct SessionStats {
    std::mutex mu;
    std::vector<double> fps, decode_ms, rtt_ms, mbps;
    std::uint64_t lost = 0;
    std::uint32_t width = 0, height = 0;
};

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0;
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
}

// Where each measured picture's time went, stage by stage: p50 and p95 over
// the frames whose every stage was seen. `t0_us` is the time codes' origin.
void print_stages(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& measured,
                  const std::map<std::uint64_t, core::stages::Times>& frames, std::uint64_t t0_us) {
    namespace st = core::stages;
    struct Row {
        const char* name;
        int from;  // -1: the drawing
        int to;
    };
    static constexpr Row kRows[] = {
        {"wait for the grab", -1, st::kGrabStart},  {"  drawing -> change seen", -1, st::kChanged},
        {"  change seen -> grab", st::kChanged, st::kGrabStart}, {"grab", st::kGrabStart, st::kGrabEnd},
        {"convert (I420)", st::kGrabEnd, st::kConverted},   {"to the encoder", st::kConverted, st::kEncodeStart},
        {"encode", st::kEncodeStart, st::kEncodeEnd},       {"to the video sender", st::kEncodeEnd, st::kWritten},
        {"write -> viewer's reader", st::kWritten, st::kReceived}, {"to the decoder", st::kReceived, st::kDecodeStart},
        {"decode", st::kDecodeStart, st::kDecoded},         {"RGBA", st::kDecoded, st::kShown},
    };
    if (!st::enabled()) {
        std::printf("  stage timing off\n");
        return;
    }
    std::vector<std::vector<double>> spans(std::size(kRows));
    std::size_t complete = 0;
    for (const auto& [seq, code] : measured) {
        const auto it = frames.find(seq);
        if (it == frames.end()) continue;
        const st::Times& t = it->second;
        if (std::any_of(t.begin(), t.end(), [](std::uint64_t v) { return v == 0; })) continue;
        ++complete;
        for (std::size_t r = 0; r < std::size(kRows); ++r) {
            const std::uint64_t from = kRows[r].from < 0 ? t0_us + code : t[std::size_t(kRows[r].from)];
            spans[r].push_back((double(t[std::size_t(kRows[r].to)]) - double(from)) / 1000.0);
        }
    }
    std::printf("  stages of the measured pictures (%zu of %zu followed through every stage):\n", complete,
                measured.size());
    if (complete == 0) return;
    for (std::size_t r = 0; r < std::size(kRows); ++r)
        std::printf("    %-26s p50 %7.2f ms   p95 %7.2f ms\n", kRows[r].name, pct(spans[r], 0.5), pct(spans[r], 0.95));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Scene scene = Scene::Static;
    if (argc > 2 && std::strcmp(argv[2], "busy") == 0) scene = Scene::Busy;
    if (argc > 2 && std::strcmp(argv[2], "sparse") == 0) scene = Scene::Sparse;
    const char* const scene_name = scene == Scene::Busy ? "busy" : scene == Scene::Sparse ? "sparse" : "static";
    Clock::duration step = scene == Scene::Sparse ? Clock::duration(250ms) : Clock::duration(16ms);
    if (argc > 3 && std::atof(argv[3]) > 0)
        step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(std::atof(argv[3])));
    // Before anything asks whether stage timing is on. E2E_NO_STAGES leaves
    // it off, to set the figures with and without it side by side.
    if (std::getenv("E2E_NO_STAGES") == nullptr) ::setenv("ZELTRIX_STAGES", "1", 1);
    XInitThreads();

    Home home;
    if (home.root.empty()) {
        std::fprintf(stderr, "geçici klasör açılamadı\n");
        return 1;
    }
    bench::XvfbServer server;
    if (!server.start()) return 1;
    // Xvfb starts over whenever its last client leaves; this one stays.
    ::Display* keeper = nullptr;
    for (auto end = Clock::now() + 20s; keeper == nullptr && Clock::now() < end; std::this_thread::sleep_for(10ms))
        keeper = XOpenDisplay(nullptr);
    if (keeper == nullptr) {
        std::fprintf(stderr, "X ekranı açılamadı\n");
        return 1;
    }

    const auto t0 = Clock::now();
    std::atomic<bool> run{true};
    std::atomic<std::uint64_t> drawn{0};
    std::thread paint(painter, std::ref(run), t0, scene, step, std::ref(drawn));
    auto stop_painter = [&] {
        run = false;
        if (paint.joinable()) paint.join();
    };

    auto rt = core::runtime();
    if (!rt) {
        std::fprintf(stderr, "%s\n", rt.error().to_string().c_str());
        stop_painter();
        return 1;
    }

    config::Config host_cfg;
    host_cfg.display_name = "Bench Host";
    host_cfg.server = "";
    host_cfg.direct_port = 0;
    host_cfg.session_log = false;
    auto started = host::start(**rt, host_cfg);
    if (!started) {
        std::fprintf(stderr, "host: %s\n", started.error().to_string().c_str());
        stop_painter();
        return 1;
    }
    auto host_handle = started->first;
    auto host_events = std::move(started->second);
    std::uint32_t port = 0;
    for (auto end = Clock::now() + 10s; (port = host_handle.listen_port()) == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    if (port == 0) {
        std::fprintf(stderr, "host dinlemeye başlamadı\n");
        stop_painter();
        return 1;
    }

    config::Config viewer_cfg;
    viewer_cfg.display_name = "Bench Viewer";
    viewer_cfg.server = "";
    viewer_cfg.session_log = false;
    viewer::ConnectOptions options;
    options.password = host_handle.temp_password();
    options.stream.display = 0;
    options.stream.max_fps = 60;
    options.stream.max_width = kScreenW;
    options.stream.quality = proto::Quality::Balanced;
    options.stream.show_cursor = false;
    options.clipboard_sync = false;
    options.audio = false;
    const auto connect_called = Clock::now();
    auto session = viewer::connect(**rt, viewer_cfg, viewer::Target::parse("127.0.0.1:" + std::to_string(port)).value(),
                                   std::move(options), [] {});

    // Events on their own thread: connection state, the end, statistics.
    std::atomic<bool> connected{false}, closed{false}, measuring{false};
    std::mutex reason_mu;
    std::string close_reason;
    SessionStats stats;
    std::thread event_thread([&] {
        for (;;) {
            auto got = session.events.recv_timeout(200ms);
            if (got.status == core::RecvStatus::Closed) return;
            if (got.status == core::RecvStatus::Timeout) continue;
            if (std::holds_alternative<viewer::ViewerEvent::Connected>(got.value->v)) connected = true;
            if (auto* c = std::get_if<viewer::ViewerEvent::Closed>(&got.value->v)) {
                std::lock_guard lock(reason_mu);
                close_reason = c->reason;
                closed = true;
                return;
            }
            if (auto* s = std::get_if<viewer::ViewerEvent::Stats>(&got.value->v); s && measuring.load()) {
                std::lock_guard lock(stats.mu);
                stats.fps.push_back(s->fps);
                stats.decode_ms.push_back(s->decode_ms);
                stats.rtt_ms.push_back(s->rtt_ms);
                stats.mbps.push_back(s->mbps);
                stats.lost = s->lost_packets;
                stats.width = s->width;
                stats.height = s->height;
            }
        }
    });
    // The host's events are drained so its channel never grows.
    std::thread host_event_thread([&] {
        for (;;) {
            auto got = host_events.recv_timeout(200ms);
            if (got.status == core::RecvStatus::Closed || !run.load()) return;
        }
    });

    int rc = 0;
    auto finish = [&] {
        session.handle.send(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
        for (auto end = Clock::now() + 5s; !closed.load() && Clock::now() < end;) std::this_thread::sleep_for(5ms);
        host_handle.disconnect_all();
        stop_painter();
        if (event_thread.joinable()) event_thread.join();
        if (host_event_thread.joinable()) host_event_thread.join();
    };

    const auto slot = session.slot;
    const auto first_by = Clock::now() + 20s;
    while (slot->seq.load() == 0 && !closed.load() && Clock::now() < first_by) std::this_thread::sleep_for(200us);
    const double first_picture_ms = std::chrono::duration<double, std::milli>(Clock::now() - connect_called).count();
    if (slot->seq.load() == 0) {
        std::lock_guard lock(reason_mu);
        std::fprintf(stderr, "ilk kare gelmedi (bağlandı: %s, kapanış: %s)\n", connected.load() ? "evet" : "hayır",
                     close_reason.c_str());
        rc = 1;
    }

    std::vector<double> latency_ms;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> measured;  // frame number, time code
    std::uint64_t pictures = 0, unreadable = 0, repeats = 0, drawn_in_span = 0;
    double span_s = 0;
    std::uint32_t pic_w = 0, pic_h = 0;
    if (rc == 0) {
        // One second for the key frame and the rate control to settle.
        const auto warm = Clock::now() + 1s;
        while (Clock::now() < warm) std::this_thread::sleep_for(5ms);
        measuring = true;
        const auto drawn0 = drawn.load();
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::seconds(seconds);
        std::uint64_t last_seq = slot->seq.load();
        std::optional<std::uint32_t> last_code;
        while (Clock::now() < end && !closed.load()) {
            const auto seq = slot->seq.load();
            if (seq == last_seq) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            const auto seen = micros_since(t0);
            pictures += seq - last_seq;
            last_seq = seq;
            std::optional<std::uint32_t> code;
            std::uint64_t host_seq = 0;
            {
                std::lock_guard lock(slot->mu);
                if (slot->frame) {
                    pic_w = slot->frame->width;
                    pic_h = slot->frame->height;
                    host_seq = slot->frame->host_seq;
                    code = read_code(slot->frame->rgba.data(), pic_w, pic_h);
                }
            }
            if (!code) {
                ++unreadable;
            } else if (code == last_code) {
                ++repeats;  // only the first sight of a drawing counts
            } else {
                last_code = code;
                latency_ms.push_back(double(std::int64_t(seen) - std::int64_t(*code)) / 1000.0);
                measured.emplace_back(host_seq, *code);
            }
        }
        span_s = std::chrono::duration<double>(Clock::now() - begin).count();
        drawn_in_span = drawn.load() - drawn0;
        measuring = false;
        if (closed.load()) {
            std::lock_guard lock(reason_mu);
            std::fprintf(stderr, "oturum ölçüm sırasında kapandı: %s\n", close_reason.c_str());
            rc = 1;
        }
    }
    finish();
    if (rc != 0) return rc;

    std::printf("e2e_latency: host and viewer in one process, loopback QUIC, Xvfb 1920x1080x24, %s scene, a drawing "
                "every %.2f ms, %d s, %u hardware threads\n",
                scene_name, std::chrono::duration<double, std::milli>(step).count(), seconds,
                std::thread::hardware_concurrency());
    std::printf("  connect -> first picture %7.1f ms\n", first_picture_ms);
    std::printf("  pictures decoded        %8llu   (%.1f fps sustained; %llu drawings made, %.1f/s)\n",
                static_cast<unsigned long long>(pictures), double(pictures) / span_s,
                static_cast<unsigned long long>(drawn_in_span), double(drawn_in_span) / span_s);
    std::printf("  picture size            %4u x %u\n", pic_w, pic_h);
    std::printf("  distinct codes read     %8zu   (unreadable %llu, repeated %llu)\n", latency_ms.size(),
                static_cast<unsigned long long>(unreadable), static_cast<unsigned long long>(repeats));
    if (latency_ms.empty()) {
        std::fprintf(stderr, "hiçbir zaman kodu okunamadı\n");
        return 1;
    }
    std::printf("  draw -> decoded latency p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", pct(latency_ms, 0.5),
                pct(latency_ms, 0.95), pct(latency_ms, 1.0));
    {
        std::lock_guard lock(stats.mu);
        std::printf("  session statistics (%zu reports): viewer fps %.1f, decode %.2f ms/frame, rtt %.2f ms, "
                    "%.2f Mbit/s, lost packets %llu\n",
                    stats.fps.size(), mean(stats.fps), mean(stats.decode_ms), mean(stats.rtt_ms), mean(stats.mbps),
                    static_cast<unsigned long long>(stats.lost));
        // The grab follows the screen's damage but at most once a capture
        // interval, so a drawing waits between 0 and 16.7 ms for it; the
        // remainder holds that wait, the grab, conversion, encode, framing and
        // the channels between the threads.
        const double rest = pct(latency_ms, 0.5) - mean(stats.decode_ms) - mean(stats.rtt_ms) / 2.0;
        std::printf("  where the p50 goes: %.2f ms decode + RGBA, ~%.2f ms one-way network, ~%.1f ms on the host "
                    "(wait for the next grab, at most one per 16.7 ms; grab, conversion, encode, framing, queues)\n",
                    mean(stats.decode_ms), mean(stats.rtt_ms) / 2.0, std::max(0.0, rest));
    }
    print_stages(measured, core::stages::take(),
                 std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count()));
    XCloseDisplay(keeper);
    return 0;
}
