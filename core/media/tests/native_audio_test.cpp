// The native audio shim and its core wrappers against a private PulseAudio
// with null sinks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/native/qrz.h"
#include "core/platform/ses.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace medya;
using testsupport::eventually;
using testsupport::GeciciKlasor;

// What one stream's callbacks saw.
struct Kayit {
    std::mutex mu;
    std::vector<std::size_t> counts;
    std::vector<int> channels;
    std::vector<int> rates;
    std::vector<float> values;
    std::atomic<int> calls{0};

    void ekle(const float* v, std::size_t n, int ch, int rate) {
        std::lock_guard lock(mu);
        counts.push_back(n);
        channels.push_back(ch);
        rates.push_back(rate);
        if (v != nullptr) values.insert(values.end(), v, v + n);
        ++calls;
    }
};

void yakala(void* ctx, float* v, std::size_t n, int32_t ch, int32_t rate) {
    static_cast<Kayit*>(ctx)->ekle(v, n, ch, rate);
}

// Plays a 1 kHz tone at 0.5 for `n` pieces, then leaves the buffer untouched.
struct TonUretici {
    std::atomic<int> calls{0};
    int tonlu = 0;
    std::size_t phase = 0;
};

void uret(void* ctx, float* v, std::size_t n, int32_t ch, int32_t) {
    auto* u = static_cast<TonUretici*>(ctx);
    if (u->calls.fetch_add(1) < u->tonlu) {
        for (std::size_t i = 0; i < n / std::size_t(ch); ++i, ++u->phase)
            for (int c = 0; c < ch; ++c)
                v[i * std::size_t(ch) + std::size_t(c)] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(u->phase) / 48000.0));
    }
}

class NativeAudio : public PulseTesti {};

TEST_F(NativeAudio, PlayStartPrimesThreeTimesAndReportsItsFormat) {
    TonUretici u;
    char err[256] = "untouched";
    int32_t rate = 0, channels = 0;
    qrz_audio_queue* h = qrz_play_start(&uret, &u, &rate, &channels, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(u.calls.load(), 3);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_STREQ(err, "untouched");
    // The stream keeps pulling once started.
    EXPECT_TRUE(eventually([&] { return u.calls.load() >= 10; }));
    qrz_audio_queue_stop(h);

    // Out pointers may be null.
    TonUretici u2;
    h = qrz_play_start(&uret, &u2, nullptr, nullptr, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(u2.calls.load(), 3);
    qrz_audio_queue_stop(h);
}

// The sound of a recording from `from` on, with the silences taken out that
// the player leaves when it runs dry (a loaded machine may not run the
// producer in time): runs of at least four zero samples, where a tone's own
// zero crossings are single samples.
struct Sounding {
    std::vector<float> samples;
    std::size_t gaps = 0;
    std::size_t longest_gap = 0;
};

Sounding sounding(const std::vector<float>& v, std::size_t from) {
    constexpr std::size_t kGap = 4;
    Sounding out;
    std::size_t run = 0;
    for (std::size_t i = from; i < v.size(); ++i) {
        if (v[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kGap) {
            ++out.gaps;
            out.longest_gap = std::max(out.longest_gap, run);
        } else {
            out.samples.insert(out.samples.end(), run, 0.0f);
        }
        run = 0;
        out.samples.push_back(v[i]);
    }
    return out;
}

TEST_F(NativeAudio, BufferTheProducerLeavesUntouchedPlaysAsSilence) {
    GeciciKlasor k;
    auto rec = kaydet("a.monitor", k.yol() / "a.raw");
    ASSERT_NE(rec, nullptr);
    TonUretici u;
    u.tonlu = 15;  // 300 ms of tone, then an idle producer
    char err[256] = {};
    qrz_audio_queue* h = qrz_play_start(&uret, &u, nullptr, nullptr, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    ASSERT_TRUE(eventually([&] { return u.calls.load() >= 60; }));
    qrz_audio_queue_stop(h);
    rec.reset();
    const auto left = kanal(dosyadan_oku(k.yol() / "a.raw"), 2, 0);
    const auto start = ilk_ses(left, 0.1f);
    ASSERT_TRUE(start.has_value()) << "no tone recorded";
    // 1.2 s of pieces were asked for: room for a repeated piece to show.
    ASSERT_GT(left.size(), *start + 14400 + 4800 + 19200);
    const auto sound = sounding(left, *start);
    if (sound.gaps > 0)
        std::printf("[ measured ] the player ran dry %zu times, at most %.1f ms\n", sound.gaps,
                    double(sound.longest_gap) / 48.0);
    ASSERT_GT(sound.samples.size(), 2400u + 9600u);
    // The level over 50 ms windows: where the player ran dry the server may
    // have dropped the late part of the next piece, and a window across that
    // seam reads the tone out of phase with itself.
    EXPECT_NEAR(en_buyuk_genlik(sound.samples, 2400, 1000), 0.5, 0.03);
    // After the tone nothing but zeros, not the last tone piece again: what
    // sounds is the 15 tone pieces, however late each of them came. The
    // server may rewind the sink when the stream starts, and the monitor then
    // misses up to a few milliseconds of its beginning; a repeated last piece
    // would add another 45.
    EXPECT_GE(sound.samples.size(), 14400u - 1920u);
    EXPECT_LE(sound.samples.size(), 14400u);
}

TEST_F(NativeAudio, StopFunctionsAcceptNull) {
    qrz_audio_queue_stop(nullptr);
    qrz_system_audio_stop(nullptr);
}

TEST_F(NativeAudio, MicrophoneDeliversMonoPiecesOfTwentyMilliseconds) {
    GeciciKlasor k;
    dosyaya_yaz(k.yol() / "ton.raw", sinus(5, 1000, 0.5f, 2));
    auto player = cal("a", k.yol() / "ton.raw");
    ASSERT_NE(player, nullptr);
    Kayit r;
    char err[256] = {};
    qrz_audio_queue* h = qrz_mic_start(&yakala, &r, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(r.mu);
        auto s = ilk_ses(r.values, 0.1f);
        return s && r.values.size() > *s + 9600 + 2400;
    }));
    qrz_audio_queue_stop(h);
    std::lock_guard lock(r.mu);
    for (std::size_t i = 0; i < r.counts.size(); ++i) {
        EXPECT_EQ(r.counts[i], 960u);
        EXPECT_EQ(r.channels[i], 1);
        EXPECT_EQ(r.rates[i], 48000);
    }
    // The default source is a.monitor: the stereo tone comes down to mono.
    const auto s = *ilk_ses(r.values, 0.1f);
    EXPECT_NEAR(genlik(r.values, s + 2400, 9600, 1000), 0.5, 0.03);
}

TEST_F(NativeAudio, SystemAudioRecordsTheDefaultSinkInStereo) {
    GeciciKlasor k;
    dosyaya_yaz(k.yol() / "ton.raw", sinus(5, 1000, 0.5f, 2));
    auto player = cal("a", k.yol() / "ton.raw");
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(qrz_system_audio_available(), 1);
    Kayit r;
    char err[256] = {};
    QrzAudioCapture* c = qrz_system_audio_start(&yakala, &r, err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(r.mu);
        auto s = ilk_ses(r.values, 0.1f);
        return s && r.values.size() > *s + 2 * (9600 + 2400);
    }));
    qrz_system_audio_stop(c);
    std::lock_guard lock(r.mu);
    for (std::size_t i = 0; i < r.counts.size(); ++i) {
        EXPECT_EQ(r.counts[i], 1920u);
        EXPECT_EQ(r.channels[i], 2);
        EXPECT_EQ(r.rates[i], 48000);
    }
    const auto s = *ilk_ses(r.values, 0.1f) / 2 * 2;
    for (int ch = 0; ch < 2; ++ch) {
        auto one = kanal(std::vector<float>(r.values.begin() + std::ptrdiff_t(s), r.values.end()), 2, ch);
        EXPECT_NEAR(genlik(one, 2400, 9600, 1000), 0.5, 0.03) << "channel " << ch;
        EXPECT_LT(genlik(one, 2400, 9600, 3000), 0.005) << "channel " << ch;
    }
}

TEST_F(NativeAudio, StoppingFromItsOwnCallbackEndsTheStream) {
    struct Durdurucu {
        std::atomic<qrz_audio_queue*> h{nullptr};
        std::atomic<int> calls{0};
    } d;
    char err[256] = {};
    qrz_audio_queue* h = qrz_mic_start(
        [](void* ctx, float*, std::size_t, int32_t, int32_t) {
            auto* d = static_cast<Durdurucu*>(ctx);
            ++d->calls;
            if (auto* own = d->h.exchange(nullptr)) qrz_audio_queue_stop(own);
        },
        &d, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    d.h.store(h);
    std::string neden;
    auto* pulse = PulseSunucu::paylasilan(neden);
    EXPECT_TRUE(eventually([&] { return d.h.load() == nullptr && pulse->akis_sayisi() == 0; }));
    const int seen = d.calls.load();
    EXPECT_TRUE(eventually([&] { return adli_sayisi("threaded-ml") == 0; }));
    EXPECT_EQ(d.calls.load(), seen);
}

TEST_F(NativeAudio, DroppingTheStreamStopsItBeforeTheConsumerGoes) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::atomic<int> calls{0};
    std::string neden;
    auto* pulse = PulseSunucu::paylasilan(neden);
    {
        auto s = platform::mac::ses_yakala(false, [alive, &calls](std::span<const float> v, std::uint32_t rate,
                                                                  std::uint8_t ch) {
            EXPECT_EQ(v.size(), 1920u);
            EXPECT_EQ(rate, 48000u);
            EXPECT_EQ(ch, 2);
            ++calls;
        });
        ASSERT_TRUE(s) << s.error().to_string();
        alive.reset();
        ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
        EXPECT_EQ(pulse->akis_sayisi(), 1);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(pulse->akis_sayisi(), 0);
    const int seen = calls.load();
    auto p = platform::mac::ses_oynat([](std::span<float>, std::uint8_t, std::uint32_t) {});
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->rate, 48000u);
    EXPECT_EQ(p->channels, 2);
    EXPECT_EQ(calls.load(), seen);
}

// Destroying a callable takes a while here; a stream that still ran while it
// was destroyed would call into it during that time.
struct Nobetci {
    std::shared_ptr<std::atomic<int>> late = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> dying = std::make_shared<std::atomic<bool>>(false);
    struct Yavas {
        explicit Yavas(std::shared_ptr<std::atomic<bool>> d) : dying(std::move(d)) {}
        Yavas(const Yavas&) = delete;
        std::shared_ptr<std::atomic<bool>> dying;
        ~Yavas() {
            dying->store(true);
            // The fake's slowness itself: its destruction lasts four audio periods.
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    };
    void tick() const {
        if (dying->load()) ++*late;
    }
};

TEST_F(NativeAudio, CallablesAreDestroyedOnlyAfterTheirStreamStopped) {
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        Nobetci n;
        auto slow = std::make_shared<Nobetci::Yavas>(n.dying);
        std::atomic<int> calls{0};
        {
            auto tick = [n, slow, &calls] {
                n.tick();
                ++calls;
            };
            std::optional<platform::mac::SesAkisi> akisi;
            if (kind == 2) {
                auto p = platform::mac::ses_oynat(
                    [tick = std::move(tick)](std::span<float>, std::uint8_t, std::uint32_t) { tick(); });
                ASSERT_TRUE(p) << p.error().to_string();
                akisi.emplace(std::move(p->akisi));
            } else {
                auto c = platform::mac::ses_yakala(
                    kind == 0, [tick = std::move(tick)](std::span<const float>, std::uint32_t, std::uint8_t) { tick(); });
                ASSERT_TRUE(c) << c.error().to_string();
                akisi.emplace(std::move(*c));
            }
            slow.reset();
            ASSERT_TRUE(eventually([&] { return calls.load() >= 5; }));
        }
        EXPECT_TRUE(n.dying->load());
        EXPECT_EQ(n.late->load(), 0);
    }
}

// The core callbacks between the shim and the callables.
TEST(CoreAudioCallbacks, ApplyTheirClamps) {
    struct Durum {
        std::size_t count;
        std::uint32_t rate;
        std::uint8_t channels;
        int calls = 0;
    };
    struct Vaka {
        bool null_values;
        std::size_t count;
        int32_t channels;
        int32_t rate;
        bool reaches;
        std::uint8_t want_channels;
        std::uint32_t want_rate;
    };
    const Vaka vakalar[] = {
        {false, 4, 2, 48000, true, 2, 48000},  {false, 4, 12, 48000, true, 8, 48000}, {false, 4, 0, 48000, true, 1, 48000},
        {false, 4, -3, 48000, true, 1, 48000}, {false, 4, 8, 0, true, 8, 1},          {false, 4, 1, 1, true, 1, 1},
        {false, 4, 1, -7, true, 1, 1},         {false, 4, 1, 2, true, 1, 2},          {false, 0, 2, 48000, false, 0, 0},
        {true, 4, 2, 48000, false, 0, 0},
    };
    float values[4] = {1, 2, 3, 4};
    for (const auto& v : vakalar) {
        Durum d{};
        platform::mac::SesBaglami b;
        b.tuketici = [&d](std::span<const float> s, std::uint32_t rate, std::uint8_t ch) {
            d.count = s.size();
            d.rate = rate;
            d.channels = ch;
            ++d.calls;
        };
        platform::mac::on_audio_in(&b, v.null_values ? nullptr : values, v.count, v.channels, v.rate);
        SCOPED_TRACE(testing::Message() << "channels " << v.channels << " rate " << v.rate << " count " << v.count);
        EXPECT_EQ(d.calls, v.reaches ? 1 : 0);
        if (v.reaches) {
            EXPECT_EQ(d.count, v.count);
            EXPECT_EQ(d.channels, v.want_channels);
            EXPECT_EQ(d.rate, v.want_rate);
        }
        // The playback callback passes channels and rate on unchanged.
        Durum o{};
        platform::mac::SesBaglami pb;
        pb.uretici = [&o](std::span<float> s, std::uint8_t ch, std::uint32_t rate) {
            o.count = s.size();
            o.rate = rate;
            o.channels = ch;
            ++o.calls;
        };
        platform::mac::on_audio_out(&pb, v.null_values ? nullptr : values, v.count, 2, 48000);
        EXPECT_EQ(o.calls, v.reaches ? 1 : 0);
    }
    // No context, or a context without the callable, reaches nothing.
    platform::mac::on_audio_in(nullptr, values, 4, 2, 48000);
    platform::mac::on_audio_out(nullptr, values, 4, 2, 48000);
    platform::mac::SesBaglami bos;
    platform::mac::on_audio_in(&bos, values, 4, 2, 48000);
    platform::mac::on_audio_out(&bos, values, 4, 2, 48000);
}

TEST_F(NativeAudio, WithoutAServerEveryStartFailsWithItsText) {
    std::string old = std::getenv("PULSE_SERVER");
    GeciciKlasor k;
    ::setenv("PULSE_SERVER", ("unix:" + (k.yol() / "none").string()).c_str(), 1);
    EXPECT_EQ(qrz_mic_access(1), 0);
    EXPECT_EQ(qrz_system_audio_available(), 0);
    Kayit r;
    char err[256] = {};
    EXPECT_EQ(qrz_mic_start(&yakala, &r, err, sizeof err), nullptr);
    EXPECT_TRUE(std::string(err).starts_with("Mikrofon açılamadı (")) << err;
    EXPECT_TRUE(std::string(err).ends_with("). PulseAudio'da kullanılabilir bir giriş kaynağı var mı?")) << err;
    EXPECT_EQ(qrz_play_start(&yakala, &r, nullptr, nullptr, err, sizeof err), nullptr);
    EXPECT_TRUE(std::string(err).starts_with("Ses çıkışı açılamadı (")) << err;
    EXPECT_EQ(qrz_system_audio_start(&yakala, &r, err, sizeof err), nullptr);
    EXPECT_TRUE(std::string(err).starts_with("Sistem sesi yakalama başlatılamadı: ")) << err;
    EXPECT_GT(std::string(err).size(), std::string("Sistem sesi yakalama başlatılamadı: ").size());
    // A short buffer gets the message cut, still terminated.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qrz_play_start(&yakala, &r, nullptr, nullptr, small, sizeof small), nullptr);
    EXPECT_EQ(std::string(small), std::string("Ses çıkışı").substr(0, 7));
    auto s = platform::mac::ses_yakala(true, [](std::span<const float>, std::uint32_t, std::uint8_t) {});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with("Mikrofon açılamadı (")) << s.error().message();
    EXPECT_EQ(r.calls.load(), 0);
    ::setenv("PULSE_SERVER", old.c_str(), 1);
    EXPECT_EQ(qrz_mic_access(0), 1);
    EXPECT_EQ(qrz_system_audio_available(), 1);
}

}  // namespace
