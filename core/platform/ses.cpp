/*
 * Starts and stops native audio streams and passes their buffers to the caller's callables.
 * ses_yakala and ses_oynat put the callable in a context, give its address to the shim and wrap
 * context and handle in a SesAkisi; the shim then calls on_audio_in or on_audio_out with that
 * address. durdur ends the stream, on destruction and before a move assignment takes over another.
 */
#include "core/platform/ses.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/native/qrz.h"
#include "core/platform/text.hpp"

namespace platform::mac {

SesAkisi& SesAkisi::operator=(SesAkisi&& o) noexcept {
    if (this != &o) {
        // Must come first: overwriting baglam_ while the old stream runs would free the context
        // its callbacks use.
        durdur();
        baglam_ = std::move(o.baglam_);
        handle_ = std::exchange(o.handle_, nullptr);
        tur_ = o.tur_;
    }
    return *this;
}

void SesAkisi::durdur() {
    if (handle_ != nullptr) {
        // The handle is untyped, so tur_ must name the stop function that fits the call that made
        // it.
        if (tur_ == Tur::SistemSesi)
            qrz_system_audio_stop(static_cast<QrzAudioCapture*>(handle_));
        else
            qrz_audio_queue_stop(static_cast<qrz_audio_queue*>(handle_));
        handle_ = nullptr;
    }
    baglam_.reset();
}

void on_audio_in(void* ctx, float* samples, std::size_t count, std::int32_t channels, std::int32_t rate) noexcept {
    auto* b = static_cast<SesBaglami*>(ctx);
    if (b == nullptr || samples == nullptr || count == 0 || !b->tuketici) return;
    // Rates below 2 become 1; a plain cast would turn -1 into 4294967295.
    const auto r = rate < 2 ? 1u : std::uint32_t(rate);
    const auto c = std::uint8_t(std::clamp<std::int32_t>(channels, 1, 8));
    try {
        b->tuketici(std::span<const float>(samples, count), r, c);
    } catch (...) {
        // Nothing may unwind into the native audio thread.
    }
}

void on_audio_out(void* ctx, float* samples, std::size_t count, std::int32_t channels, std::int32_t rate) noexcept {
    auto* b = static_cast<SesBaglami*>(ctx);
    if (b == nullptr || samples == nullptr || count == 0 || !b->uretici) return;
    try {
        b->uretici(std::span<float>(samples, count), std::uint8_t(channels), std::uint32_t(rate));
    } catch (...) {
    }
}

core::Result<SesAkisi> ses_yakala(bool mikrofon, SesTuketici tuketici) {
    // Kept on the heap so that its address stays the same when the pointer moves into SesAkisi.
    auto baglam = std::make_unique<SesBaglami>();
    baglam->tuketici = std::move(tuketici);
    std::array<char, 256> hata{};
    void* handle;
    if (mikrofon)
        handle = qrz_mic_start(&on_audio_in, baglam.get(), hata.data(), std::int32_t(hata.size()));
    else
        handle = qrz_system_audio_start(&on_audio_in, baglam.get(), hata.data(), std::int32_t(hata.size()));
    if (handle == nullptr) return core::fail(hata_metni(hata));
    // The microphone shares Kuyruk with playback, as both handles are stopped by
    // qrz_audio_queue_stop.
    return SesAkisi(std::move(baglam), handle, mikrofon ? SesAkisi::Tur::Kuyruk : SesAkisi::Tur::SistemSesi);
}

core::Result<Oynatma> ses_oynat(SesUretici uretici) {
    auto baglam = std::make_unique<SesBaglami>();
    // Set before the start call, which already runs the producer.
    baglam->uretici = std::move(uretici);
    std::array<char, 256> hata{};
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    void* handle = qrz_play_start(&on_audio_out, baglam.get(), &rate, &channels, hata.data(), std::int32_t(hata.size()));
    if (handle == nullptr) return core::fail(hata_metni(hata));
    return Oynatma{SesAkisi(std::move(baglam), handle, SesAkisi::Tur::Kuyruk), rate < 2 ? 1u : std::uint32_t(rate),
                   std::uint8_t(std::clamp<std::int32_t>(channels, 1, 2))};
}

}  // namespace platform::mac
