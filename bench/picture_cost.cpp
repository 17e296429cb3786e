// What a hostile announcement picture costs the feed: CPU time and the peak
// resident memory over the size before of ads::prepare_picture (the band the
// banner keeps) on pictures made to cost a decoder time, and on good ones of
// the same kinds beside them. Each picture is decoded RUNS times (default 5)
// on this thread; min / median / max of the CPU times, and the highest peak.
//
// Then libwebp alone on the lossless pictures within the budget, fed 4 KiB
// at a time from the start (as pictures were) and with the header whole in
// the first piece (as they are): it reads an incomplete header again from
// its start with every piece.
//
// Usage: picture_cost [RUNS] [TEXT] (only the pictures whose name holds TEXT).
// Pin it, e.g. taskset -c 6 build/bench/picture_cost.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "app/ads/feed.hpp"
#include "app/ads/tests/zor_resimler.hpp"
#include "tests/support/bellek.hpp"

namespace {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// libwebp's incremental decoder over `b`: `first` bytes, then 4 KiB more
// at a time. True when the picture came out whole.
bool libwebp_in_pieces(const zor_resim::Bytes& b, std::size_t first) {
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_RGBA;
    WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t n = 0; status == VP8_STATUS_SUSPENDED && n < b.size();) {
        n = std::min(b.size(), std::max(n + 4096, first));
        status = WebPIUpdate(idec, b.data(), n);
    }
    WebPIDelete(idec);
    WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    using zor_resim::Son;
    const struct {
        const char* name;
        zor_resim::Bytes bytes;
    } cases[] = {
        {"lossless webp 1024x1024, 65536 prefix-code groups", zor_resim::kayipsiz_gruplu(1024, 1024, 2, 65536)},
        {"lossless webp 1024x1024, 16384 groups, a bad last code",
         zor_resim::kayipsiz_gruplu(1024, 1024, 3, 16384, Son::BozukKod)},
        {"lossless webp 1024x1024, 1024 groups", zor_resim::kayipsiz_gruplu(1024, 1024, 5, 1024)},
        {"lossless webp 160x160, 1419 groups of 8-bit codes",
         zor_resim::kayipsiz_gruplu(160, 160, 2, 1419, Son::Tam, zor_resim::Kodlar::Uzun)},
        {"png 16-bit rgba 16384x1024", zor_resim::png16(16384, 1024, false)},
        {"png 16-bit rgba 4728x3546 interlaced", zor_resim::png16(4728, 3546, true)},
        {"tiff 6688x2508 of progressive jpeg strips, 99 scans", zor_resim::tiff_jpeg(6688, 2508, 512, 99)},
        {"tiff 6688x2508 of progressive jpeg strips, 10 scans", zor_resim::tiff_jpeg(6688, 2508, 512, 10)},
        {"progressive jpeg 6688x2508, 99 scans", zor_resim::ilerlemeli_jpeg(6688, 2508, 99)},
    };
    std::printf("%d runs a picture; CPU ms min / median / max, peak kB over the resident size before\n", runs);
    const std::string only = argc > 2 ? argv[2] : "";
    for (const auto& c : cases) {
        if (std::string(c.name).find(only) == std::string::npos) continue;
        std::vector<double> ms;
        long peak = 0;
        std::string result;
        for (int i = 0; i < runs; ++i) {
            malloc_trim(0);
            testsupport::reset_peak();
            const long before = testsupport::status_kib("VmRSS");
            const double t0 = thread_cpu_ms();
            auto p = ads::prepare_picture(c.bytes);
            ms.push_back(thread_cpu_ms() - t0);
            peak = std::max(peak, testsupport::status_kib("VmHWM") - before);
            result = p ? std::to_string(p->width) + "x" + std::to_string(p->height) : p.error().to_string();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-56s %8zu bytes  %7.1f / %7.1f / %7.1f ms  +%6ld kB  %s\n", c.name, c.bytes.size(), ms.front(),
                    ms[ms.size() / 2], ms.back(), peak, result.c_str());
    }
    std::printf("\nlibwebp alone, CPU ms min / median / max\n");
    for (const auto& c : cases) {
        // Those within the budget (the others take libwebp minutes this way).
        const std::string name = c.name;
        if (name.find(only) == std::string::npos || name.find("lossless webp") == std::string::npos ||
            name.find("65536") != std::string::npos || name.find("16384") != std::string::npos)
            continue;
        for (const bool whole_header : {false, true}) {
            std::vector<double> ms;
            bool ok = true;
            for (int i = 0; i < runs; ++i) {
                const double t0 = thread_cpu_ms();
                ok = libwebp_in_pieces(c.bytes, whole_header ? c.bytes.size() : 0) && ok;
                ms.push_back(thread_cpu_ms() - t0);
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%-56s %-22s %7.1f / %7.1f / %7.1f ms  %s\n", c.name,
                        whole_header ? "all in the first piece" : "4 KiB pieces", ms.front(), ms[ms.size() / 2],
                        ms.back(), ok ? "decoded" : "failed");
        }
    }
    return 0;
}
