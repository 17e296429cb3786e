// The cost of the host's picture path at 1080p on a private Xvfb with moving
// content this program draws itself: grab, conversion and encode per frame,
// the frame rate the capturer sustains, and the viewer's decode + RGBA.
//
//   capture_encode [seconds=10] [fps=30] [kbit/s=8000]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/native/convert.hpp"
#include "core/native/x11.hpp"
#include "core/platform/capture.hpp"
#include "core/video/video.hpp"
#include "core/video/yuv.hpp"
#include "bench/text_window.hpp"
#include "bench/xvfb_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double pct(double p) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
    }
    void print(const char* what) {
        std::printf("  %-44s p50 %7.2f ms   p95 %7.2f ms   (%zu frames)\n", what, pct(0.5), pct(0.95), v.size());
    }
};

// Draws a desktop with a moving, text-filled window and a scrolling strip.
void painter(std::atomic<bool>& run) {
    auto conn = qrz::x11::Connection::open();
    ::Display* d = conn->get();
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0x3a6ea5);
    XFillRectangle(d, root, gc, 0, 0, 1920, 1080);
    std::vector<XRectangle> text;
    for (int n = 0; run.load(); ++n) {
        const int wx = 100 + (n * 9) % 1100, wy = 80 + (n * 5) % 500;
        bench::draw_text_window(d, root, gc, wx, wy, n, 0x3a6ea5, text);
        const int sy = 1000 - (n * 3) % 60;
        XSetForeground(d, gc, (n * 0x040812) & 0xffffff);
        XFillRectangle(d, root, gc, 0, sy, 1920, 20);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    XFreeGC(d, gc);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::uint32_t fps = argc > 2 ? std::uint32_t(std::atoi(argv[2])) : 30;
    const std::uint32_t kbps = argc > 3 ? std::uint32_t(std::atoi(argv[3])) : 8000;

    bench::XvfbServer server;
    if (!server.start()) return 1;
    auto keeper = qrz::x11::Connection::open();  // keeps Xvfb from resetting between clients
    if (!keeper) {
        std::fprintf(stderr, "X ekranı açılamadı\n");
        return 1;
    }
    std::printf("capture_encode: Xvfb 1920x1080x24, %u fps asked, %u kbit/s, %d s, %u hardware threads\n", fps, kbps,
                seconds, std::thread::hardware_concurrency());

    std::atomic<bool> run{true};
    std::thread paint(painter, std::ref(run));

    // 1. The grab and the conversion on their own, as the capture does them.
    {
        ::Display* d = keeper->get();
        XShmSegmentInfo info{};
        XImage* img = XShmCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, nullptr, &info,
                                      1920, 1080);
        info.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * 1080, IPC_CREAT | 0600);
        info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        XShmAttach(d, &info);
        XSync(d, False);
        shmctl(info.shmid, IPC_RMID, nullptr);
        std::vector<std::uint8_t> full(1920 * 1080 * 3 / 2), small(1280 * 720 * 3 / 2);
        Stats grab, convert, convert_small;
        for (int i = 0; i < 200; ++i) {
            auto t = Clock::now();
            XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
            grab.add(ms_since(t));
            const auto* src = reinterpret_cast<const std::uint8_t*>(img->data);
            t = Clock::now();
            qrz::bgrx_to_nv12(src, std::size_t(img->bytes_per_line), 1920, 1080, full.data(), full.data() + 1920 * 1080,
                              1920, 1920, 1080);
            convert.add(ms_since(t));
            t = Clock::now();
            qrz::bgrx_to_nv12(src, std::size_t(img->bytes_per_line), 1920, 1080, small.data(),
                              small.data() + 1280 * 720, 1280, 1280, 720);
            convert_small.add(ms_since(t));
        }
        XShmDetach(d, &info);
        img->data = nullptr;
        XDestroyImage(img);
        shmdt(info.shmaddr);
        std::printf("grab and conversion (200 frames of the moving desktop):\n");
        grab.print("grab XShmGetImage 1920x1080");
        convert.print("convert BGRX -> NV12 1920x1080");
        convert_small.print("convert BGRX -> NV12 scaled to 1280x720");
    }

    // 2. The capturer as the host runs it: frames only on change, encoded on this thread.
    std::vector<video::EncodedFrame> kept;
    {
        platform::Display display;  // id 0: the first monitor
        platform::CaptureConfig cfg;
        cfg.width = 1920;
        cfg.height = 1080;
        cfg.fps = fps;
        cfg.bitrate = kbps * 1000;
        auto cap = platform::mac::start_capture(display, cfg);
        if (!cap) {
            std::fprintf(stderr, "%s\n", cap.error().to_string().c_str());
            run = false;
            paint.join();
            return 1;
        }
        Stats encode;
        std::size_t frames = 0, bytes = 0, keys = 0;
        // The first second warms up (key frame, rate control).
        const auto warm = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < warm) {
            // Kept for the decoder, which needs the stream from its key frame.
            if (auto f = (*cap)->next_frame(std::chrono::milliseconds(100)); f && f->has_value())
                kept.push_back(std::move(**f));
        }
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            auto f = (*cap)->next_frame(std::chrono::milliseconds(100));
            if (!f) {
                std::fprintf(stderr, "%s\n", f.error().to_string().c_str());
                break;
            }
            if (!f->has_value()) continue;
            encode.add(double((*f)->encode_us) / 1000.0);
            ++frames;
            bytes += (*f)->data.size();
            keys += (*f)->keyframe;
            if (kept.size() < 400) kept.push_back(std::move(**f));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("capturer 1920x1080 -> OpenH264 (%s):\n", (*cap)->encoder_name().c_str());
        encode.print("encode per frame (encode_us)");
        std::printf("  sustained: %zu frames in %.2f s = %.1f fps (asked %u), %.0f kbit/s, %zu key frames\n", frames,
                    elapsed, double(frames) / elapsed, fps, double(bytes) * 8 / elapsed / 1000, keys);
    }
    run = false;
    paint.join();

    // 3. The viewer's side: decode, then RGBA.
    {
        auto dec = video::Decoder::create();
        if (!dec) {
            std::fprintf(stderr, "%s\n", dec.error().to_string().c_str());
            return 1;
        }
        Stats decode, rgba_only, both;
        std::vector<std::uint8_t> rgba;
        for (const auto& f : kept) {
            const auto t = Clock::now();
            auto pic = dec->decode(f.data);
            const double dms = ms_since(t);
            if (!pic || !pic->has_value()) continue;
            const video::Picture& p = **pic;
            const auto t2 = Clock::now();
            yuv::i420_to_rgba(p.y_plane(), p.u_plane(), p.v_plane(), p.y_stride, p.uv_stride, p.uv_stride, p.width,
                              p.height, rgba);
            const double rms = ms_since(t2);
            decode.add(dms);
            rgba_only.add(rms);
            both.add(dms + rms);
        }
        std::printf("viewer side (the frames above):\n");
        decode.print("decode");
        rgba_only.print("I420 -> RGBA");
        both.print("decode + RGBA");
    }
    return 0;
}
