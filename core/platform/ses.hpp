// Audio capture and playback through the native shim: the samples reach a
// callable owned by the caller, and a stream handle stops the stream when it
// is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/base_error/error.hpp"

namespace platform::mac {

// Receives captured values (interleaved), the sample rate (at least 1) and
// the channel count (1..8). Runs on the native audio thread: must not block.
using SesTuketici = std::function<void(std::span<const float>, std::uint32_t rate, std::uint8_t channels)>;
// Fills a zero-filled buffer of interleaved values for the given channel
// count and rate. Runs on the native audio thread: must not block.
using SesUretici = std::function<void(std::span<float>, std::uint8_t channels, std::uint32_t rate)>;

// The callback context of one stream: a capture context holds only the
// consumer, a playback context only the producer.
struct SesBaglami {
    SesTuketici tuketici;
    SesUretici uretici;
};

// One running stream. Dropping it stops the native side first and only then
// frees the context, so no callback reaches a destroyed callable.
class SesAkisi {
public:
    enum class Tur { Kuyruk, SistemSesi };

    SesAkisi(std::unique_ptr<SesBaglami> baglam, void* handle, Tur tur)
        : baglam_(std::move(baglam)), handle_(handle), tur_(tur) {}
    SesAkisi(SesAkisi&& o) noexcept
        : baglam_(std::move(o.baglam_)), handle_(std::exchange(o.handle_, nullptr)), tur_(o.tur_) {}
    SesAkisi& operator=(SesAkisi&& o) noexcept;
    SesAkisi(const SesAkisi&) = delete;
    SesAkisi& operator=(const SesAkisi&) = delete;
    ~SesAkisi() { durdur(); }

    Tur tur() const { return tur_; }

private:
    void durdur();

    std::unique_ptr<SesBaglami> baglam_;
    void* handle_;
    Tur tur_;
};

// Captures the microphone (the default source, mono) or the system audio
// (the default sink's monitor, stereo). Blocks while the device opens.
core::Result<SesAkisi> ses_yakala(bool mikrofon, SesTuketici tuketici);

struct Oynatma {
    SesAkisi akisi;
    std::uint32_t rate;
    std::uint8_t channels;  // 1..2
};

// Plays into the default sink. The producer runs three times to prime the
// stream before this returns. Blocks while the device opens.
core::Result<Oynatma> ses_oynat(SesUretici uretici);

// The shim callbacks; their context is a SesBaglami.
void on_audio_in(void* ctx, float* samples, std::size_t count, std::int32_t channels, std::int32_t rate) noexcept;
void on_audio_out(void* ctx, float* samples, std::size_t count, std::int32_t channels, std::int32_t rate) noexcept;

}  // namespace platform::mac
