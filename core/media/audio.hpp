// Session audio: captured sound cut into 20 ms Opus packets carried one per
// QUIC datagram, and the receiving side that puts the peer's packets through a
// jitter buffer and a decoder into the speaker.
//
// The audio datagram, multi-byte fields big-endian:
//   0  1  format marker, always 1
//   1  1  source: 1 system audio, 2 microphone
//   2  1  channel count: 2 (system audio) or 1 (microphone)
//   3  4  sequence number, per sender, from 1, wrapping
//   7  4  reserved, written as zero
//  11  n  one Opus packet of 960 samples per channel, n <= 1500
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base_error/error.hpp"
#include "core/platform/ses.hpp"
#include "core/base/sync.hpp"
#include "core/base/thread.hpp"
#include "proto/audio.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace audio {

inline constexpr std::uint32_t kOrnekHizi = 48000;
inline constexpr std::size_t kCerceve = 960;  // samples per channel in 20 ms
inline constexpr std::size_t kBaslikBoyu = 11;
inline constexpr std::size_t kEnBuyukPaket = 1500;
inline constexpr std::uint32_t kEnDusukHiz = 16000;
inline constexpr std::uint32_t kEnYuksekHiz = 128000;

using Saat = std::function<std::chrono::steady_clock::time_point()>;

// What the audio needs of the session's connection; the session adapts its
// QUIC connection to this.
class Baglanti {
public:
    virtual ~Baglanti() = default;
    // The largest datagram the peer takes now; none when datagrams are off.
    virtual std::optional<std::size_t> max_datagram_size() const = 0;
    virtual core::Result<void> send_datagram(std::span<const std::uint8_t> bytes) = 0;
    // The path's cumulative count of lost packets.
    virtual std::uint64_t lost_packets() const = 0;
    // The current round-trip estimate.
    virtual std::chrono::nanoseconds rtt() const = 0;
};

// ------------------------------------------------------------------ datagram

struct DatagramBasligi {
    proto::AudioSource source;
    std::uint8_t channels;
    std::uint32_t seq;
};

std::vector<std::uint8_t> datagram_yap(proto::AudioSource source, std::uint8_t channels, std::uint32_t seq,
                                       std::span<const std::uint8_t> payload);

// The header of an audio datagram; none for anything else (shorter than 11
// bytes, marker not 1, source or channel count out of range).
std::optional<DatagramBasligi> datagram_oku(std::span<const std::uint8_t> bytes);

// ------------------------------------------------------------------ sending

// The capture callback's state: maps each delivery to the sender's channel
// count and to 48000 Hz and cuts it into frames of 960 samples per channel.
class Cerceveleyici {
public:
    Cerceveleyici(core::Sender<std::vector<float>> frames, std::uint8_t output_channels);

    // Interleaved values at `rate` with `channels` per frame. A change of rate
    // or channel count drops what was pending; trailing values that do not
    // fill a whole input frame are ignored. Never blocks.
    void besle(std::span<const float> samples, std::uint32_t rate, std::uint8_t channels);

private:
    core::Sender<std::vector<float>> frames_;
    std::vector<float> pending_;
    double phase_ = 0.0;
    std::array<float, 2> previous_{};
    std::uint32_t input_rate_ = kOrnekHizi;
    bool has_previous_ = false;
    std::uint8_t input_channels_;
    std::uint8_t output_channels_;
};

// One Opus encoder at 48000 Hz.
class Kodlayici {
public:
    // VOIP for the microphone, general audio otherwise; the rate is clamped
    // to 16000..128000. Error: "Opus kodlayıcı kurulamadı: " + Opus's text.
    static core::Result<Kodlayici> yeni(std::uint8_t channels, bool mikrofon, std::uint32_t bit_rate);

    // One frame of exactly channels × 960 values. The packet stays valid until
    // the next call.
    core::Result<std::span<const std::uint8_t>> kodla(std::span<const float> samples);

    // Clamped to 16000..128000.
    void bit_hizi_ayarla(std::uint32_t bit_rate);
    std::uint32_t bit_hizi() const { return bit_rate_; }
    std::uint8_t channels() const { return channels_; }

private:
    struct Sil {
        void operator()(OpusEncoder* e) const;
    };
    Kodlayici() = default;

    std::unique_ptr<OpusEncoder, Sil> enc_;
    std::vector<std::uint8_t> out_;
    std::uint8_t channels_ = 0;
    std::uint32_t bit_rate_ = 0;
};

// The bit-rate controller of one sender.
class BitHizi {
public:
    BitHizi(std::uint32_t rate, std::uint32_t cap, Saat saat, std::chrono::steady_clock::time_point created);

    // One step: lower by a fifth on new loss or a round trip well above the
    // smallest seen, raise by a quarter after more than 2 s without a change.
    std::uint32_t guncelle(std::uint64_t lost_packets, std::chrono::nanoseconds rtt);
    std::uint32_t rate() const { return rate_; }

private:
    std::chrono::nanoseconds min_rtt_ = std::chrono::seconds(10);
    std::chrono::steady_clock::time_point last_change_;
    std::uint64_t last_loss_ = 0;
    std::uint32_t rate_;
    std::uint32_t cap_;
    Saat saat_;
};

// Encodes frames from the capture into datagrams until `stop` is set, waiting
// at most 200 ms per turn; the body of the thread "zeltrix-ses-kodla".
void sender_thread(core::Receiver<std::vector<float>> frames, std::shared_ptr<Baglanti> baglanti,
                   std::uint8_t channels, bool mikrofon, std::shared_ptr<std::atomic<std::uint32_t>> bit_rate,
                   std::shared_ptr<std::atomic<bool>> stop, Kodlayici kodlayici);

// One running sender. Dropping it tells its thread to stop, stops the
// capture (which ends the thread's input) and joins the thread.
class SesGonderici {
public:
    SesGonderici(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint32_t>> bit_rate,
                 core::Thread thread, platform::mac::SesAkisi akisi, bool mikrofon);
    ~SesGonderici();
    SesGonderici(const SesGonderici&) = delete;
    SesGonderici& operator=(const SesGonderici&) = delete;

    void bit_hizi_yaz(std::uint32_t rate) { bit_rate_->store(rate); }
    std::uint32_t bit_hizi() const { return bit_rate_->load(); }
    bool mikrofon() const { return mikrofon_; }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<std::uint32_t>> bit_rate_;
    // Joined after the capture stopped: by then its input has ended.
    core::Thread thread_;
    platform::mac::SesAkisi akisi_;
    bool mikrofon_;
};

// ------------------------------------------------------------------ receiving

// The jitter buffer of one source.
class Titresim {
public:
    static constexpr std::size_t kBaslangic = 3;  // packets before playout
    static constexpr std::size_t kEnFazla = 12;   // packets kept queued
    static constexpr std::uint32_t kEnUzunBosluk = 5;

    void ekle(std::uint32_t seq, std::vector<std::uint8_t> payload);
    // Nothing, a payload, or an empty payload standing for a lost packet.
    std::optional<std::vector<std::uint8_t>> al();

    bool started() const { return started_; }
    std::uint32_t next() const { return next_; }
    std::size_t queued() const { return queued_.size(); }

private:
    bool started_ = false;
    std::uint32_t next_ = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> queued_;
};

// One Opus decoder at 48000 Hz.
class Cozucu {
public:
    static core::Result<Cozucu> yeni(std::uint8_t channels);
    // Decodes one packet (an empty one conceals a lost frame) into `out`,
    // which holds at least channels × 960 values; samples per channel.
    core::Result<std::size_t> coz(std::span<const std::uint8_t> payload, std::span<float> out);
    std::uint8_t channels() const { return channels_; }

private:
    struct Sil {
        void operator()(OpusDecoder* d) const;
    };
    Cozucu() = default;
    std::unique_ptr<OpusDecoder, Sil> dec_;
    std::uint8_t channels_ = 0;
};

// Decoded values of one source, interleaved with their own channel count.
struct CozulmusCerceve {
    std::span<const float> values;
    std::uint8_t channels;
};

// The samples between the decode thread and the playback callback,
// interleaved in the playback stream's channel layout, oldest first.
class Halka {
public:
    static constexpr std::size_t kIlkYer = 15360;

    Halka();

    // The playback fill: the oldest values times the level, then zeros.
    void oku(std::span<float> out);

    // Mixes the frames of one production pass in under one hold of the lock:
    // each is mapped to the ring's channels and placed after what was queued;
    // where sources overlap the values are summed and clamped to -1..1.
    void karistir(std::span<const CozulmusCerceve> frames);

    std::size_t size() const;
    std::vector<float> kopya() const;

    void duzey(float level) { level_.store(level); }
    float duzey() const { return level_.load(); }
    void channels(std::uint8_t c) { channels_.store(c); }
    std::uint8_t channels() const { return channels_.load(); }

private:
    float& at(std::size_t i) { return buf_[(head_ + i) % buf_.size()]; }
    void push_back(float v);

    mutable std::mutex mu_;
    std::vector<float> buf_;  // circular: size_ values from head_
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::atomic<float> level_{1.0f};
    std::atomic<std::uint8_t> channels_{2};
};

struct Paket {
    std::uint32_t seq;
    proto::AudioSource source;
    std::uint8_t channels;
    std::vector<std::uint8_t> payload;
};

// Decodes queued packets into the ring, keeping it about 100 ms ahead of the
// speaker, until `stop` is set; the body of the thread "zeltrix-ses-coz".
void player_thread(core::Receiver<Paket> packets, std::shared_ptr<Halka> ring, std::shared_ptr<std::atomic<bool>> stop);

// The running receiver: playback and its decode thread, which dropping it
// stops and joins before the playback stops.
class SesAlici {
public:
    static core::Result<std::unique_ptr<SesAlici>> baslat();
    ~SesAlici();
    SesAlici(const SesAlici&) = delete;
    SesAlici& operator=(const SesAlici&) = delete;

    // Queues one packet for the decode thread; never blocks.
    void paket(proto::AudioSource source, std::uint8_t channels, std::uint32_t seq, std::vector<std::uint8_t> payload);
    const std::shared_ptr<Halka>& halka() const { return ring_; }

private:
    SesAlici(core::Sender<Paket> packets, std::shared_ptr<Halka> ring, std::shared_ptr<std::atomic<bool>> stop,
             platform::mac::SesAkisi akisi, core::Thread thread);

    core::Sender<Paket> packets_;
    std::shared_ptr<Halka> ring_;
    std::shared_ptr<std::atomic<bool>> stop_;
    platform::mac::SesAkisi akisi_;
    core::Thread thread_;
};

// ------------------------------------------------------------------ session

class OturumSesi;

// The body of the thread "zeltrix-ses-ac" that the first audio datagram
// starts; the session owns the thread and joins it before it goes.
void datagram_thread(OturumSesi& oturum);

// All audio of one session: up to two senders, the receiver, the bit-rate
// controllers and the playback settings.
class OturumSesi : public std::enable_shared_from_this<OturumSesi> {
public:
    // What tests replace: the clock of the bit-rate controllers and the
    // making of encoders.
    struct Secenekler {
        Saat saat;
        std::function<core::Result<Kodlayici>(std::uint8_t channels, bool mikrofon, std::uint32_t bit_rate)> kodlayici_yap;
    };

    static std::shared_ptr<OturumSesi> yeni(std::shared_ptr<Baglanti> baglanti, Secenekler secenekler = {});
    ~OturumSesi();
    OturumSesi(const OturumSesi&) = delete;
    OturumSesi& operator=(const OturumSesi&) = delete;

    // (system audio sending, microphone sending).
    std::pair<bool, bool> durum();

    // Start or stop a sender. They open the device and may block for
    // seconds: run them on the blocking pool.
    core::Result<void> sistem(bool on);
    core::Result<void> mikrofon(bool on);

    // One bit-rate step for each active sender.
    void uyarla();

    // Takes one datagram from the peer: true when it was an audio datagram
    // (played, dropped or starting the receiver), false otherwise.
    bool datagram(std::span<const std::uint8_t> bytes);
    void alma_izni(bool on);
    // Clamped to 0..1.5.
    void duzey_ayarla(float level);

    float duzey() const { return duzey_.load(); }
    bool alma_izinli() const { return alma_.load(); }
    bool alici_calisiyor();
    bool alici_baslatiliyor() const { return baslatiliyor_.load(); }
    // The bit rate the sender of that slot is told to use; none when idle.
    std::optional<std::uint32_t> gonderici_hizi(bool mikrofon);
    // The running receiver's ring, for inspection.
    std::shared_ptr<Halka> alici_halkasi();

    // Opens a capture stream and starts its sender thread.
    core::Result<std::unique_ptr<SesGonderici>> gonderici_ac(bool mikrofon);

private:
    friend void datagram_thread(OturumSesi& oturum);

    OturumSesi(std::shared_ptr<Baglanti> baglanti, Secenekler secenekler);
    core::Result<void> ac_kapat(bool mikrofon, bool on);

    std::shared_ptr<Baglanti> baglanti_;
    Secenekler secenekler_;

    std::mutex alici_mu_;
    std::unique_ptr<SesAlici> alici_;
    std::mutex sistem_mu_;
    std::unique_ptr<SesGonderici> sistem_;
    std::mutex mikrofon_mu_;
    std::unique_ptr<SesGonderici> mikrofon_;

    std::mutex sistem_hiz_mu_;
    BitHizi sistem_hiz_;
    std::mutex mikrofon_hiz_mu_;
    BitHizi mikrofon_hiz_;

    std::atomic<float> duzey_{1.0f};
    std::atomic<bool> alma_{true};
    std::atomic<bool> baslatiliyor_{false};
    // "zeltrix-ses-ac", the last one started; declared last, so it is joined
    // before anything it touches goes.
    std::mutex acici_mu_;
    core::Thread acici_;
};

}  // namespace audio
