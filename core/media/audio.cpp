#include "core/media/audio.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <opus/opus.h>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSistemHizi = 64000;
constexpr std::uint32_t kSistemTavani = 128000;
constexpr std::uint32_t kMikrofonHizi = 32000;
constexpr std::uint32_t kMikrofonTavani = 64000;
// A connection must carry the header and a useful Opus packet.
constexpr std::size_t kEnKucukDatagram = 256;
constexpr auto kGonderiBekleme = std::chrono::milliseconds(200);
constexpr auto kCozucuUykusu = std::chrono::milliseconds(4);
constexpr std::size_t kHedefKare = 4800;  // 100 ms at 48000 Hz

std::shared_ptr<spdlog::logger> logger() { return core::log::get("audio"); }

// Linux keeps 15 bytes of a thread name.
void isim_ver(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::uint32_t hiz_sinirla(std::uint32_t rate) { return std::clamp(rate, kEnDusukHiz, kEnYuksekHiz); }

std::uint8_t kaynak_bayti(proto::AudioSource s) { return s == proto::AudioSource::System ? 1 : 2; }

}  // namespace

// ------------------------------------------------------------------ datagram

std::vector<std::uint8_t> datagram_yap(proto::AudioSource source, std::uint8_t channels, std::uint32_t seq,
                                       std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> d(kBaslikBoyu + payload.size(), 0);
    d[0] = 1;
    d[1] = kaynak_bayti(source);
    d[2] = channels;
    d[3] = std::uint8_t(seq >> 24);
    d[4] = std::uint8_t(seq >> 16);
    d[5] = std::uint8_t(seq >> 8);
    d[6] = std::uint8_t(seq);
    std::copy(payload.begin(), payload.end(), d.begin() + kBaslikBoyu);
    return d;
}

std::optional<DatagramBasligi> datagram_oku(std::span<const std::uint8_t> b) {
    if (b.size() < kBaslikBoyu || b[0] != 1) return std::nullopt;
    if (b[1] != 1 && b[1] != 2) return std::nullopt;
    if (b[2] != 1 && b[2] != 2) return std::nullopt;
    const auto source = b[1] == 1 ? proto::AudioSource::System : proto::AudioSource::Mic;
    const std::uint32_t seq = std::uint32_t(b[3]) << 24 | std::uint32_t(b[4]) << 16 | std::uint32_t(b[5]) << 8 | b[6];
    return DatagramBasligi{source, b[2], seq};
}

// ------------------------------------------------------------------ framer

Cerceveleyici::Cerceveleyici(core::Sender<std::vector<float>> frames, std::uint8_t output_channels)
    : frames_(std::move(frames)), input_channels_(output_channels), output_channels_(output_channels) {
    pending_.reserve(kCerceve * 4);
}

void Cerceveleyici::besle(std::span<const float> samples, std::uint32_t rate, std::uint8_t channels) {
    if (rate == 0) rate = 1;
    if (channels == 0) channels = 1;
    if (rate != input_rate_ || channels != input_channels_) {
        input_rate_ = rate;
        input_channels_ = channels;
        has_previous_ = false;
        pending_.clear();
        phase_ = 0.0;
    }
    const std::size_t out = output_channels_;
    const std::size_t frame_values = kCerceve * out;
    const std::size_t frames = samples.size() / channels;
    const double step = double(rate) / double(kOrnekHizi);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* in = samples.data() + f * channels;
        std::array<float, 2> cur{};
        if (out == 1) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += in[c];
            cur[0] = sum / float(channels);
        } else {
            cur[0] = in[0];
            cur[1] = channels >= 2 ? in[1] : in[0];
        }
        if (rate == kOrnekHizi) {
            pending_.insert(pending_.end(), cur.begin(), cur.begin() + out);
        } else {
            if (!has_previous_) {
                previous_ = cur;
                has_previous_ = true;
            }
            double p = phase_;
            while (p < 1.0) {
                const float pf = float(p);
                for (std::size_t c = 0; c < out; ++c) pending_.push_back(previous_[c] + pf * (cur[c] - previous_[c]));
                p += step;
            }
            phase_ = p - 1.0;
            previous_ = cur;
        }
        while (pending_.size() >= frame_values) {
            std::vector<float> frame(pending_.begin(), pending_.begin() + std::ptrdiff_t(frame_values));
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(frame_values));
            frames_.send(std::move(frame));
        }
    }
}

// ------------------------------------------------------------------ encoder

void Kodlayici::Sil::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }

core::Result<Kodlayici> Kodlayici::yeni(std::uint8_t channels, bool mikrofon, std::uint32_t bit_rate) {
    int err = OPUS_OK;
    OpusEncoder* e = opus_encoder_create(int(kOrnekHizi), int(channels),
                                         mikrofon ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &err);
    if (e == nullptr || err != OPUS_OK) {
        if (e != nullptr) opus_encoder_destroy(e);
        return core::fail(std::string("Opus kodlayıcı kurulamadı: ") + opus_strerror(err));
    }
    Kodlayici k;
    k.enc_.reset(e);
    k.out_.assign(kEnBuyukPaket, 0);
    k.channels_ = channels;
    k.bit_rate_ = hiz_sinirla(bit_rate);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(opus_int32(k.bit_rate_)));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(5));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    return k;
}

core::Result<std::span<const std::uint8_t>> Kodlayici::kodla(std::span<const float> samples) {
    if (samples.size() != std::size_t(channels_) * kCerceve)
        return core::fail(dil::bicimle("çerçeve boyu {} beklenmiyordu", {std::to_string(samples.size())}));
    const opus_int32 n =
        opus_encode_float(enc_.get(), samples.data(), int(kCerceve), out_.data(), opus_int32(out_.size()));
    if (n < 0) return core::fail(std::string("Opus kodlama hatası: ") + opus_strerror(n));
    return std::span<const std::uint8_t>(out_.data(), std::size_t(n));
}

void Kodlayici::bit_hizi_ayarla(std::uint32_t bit_rate) {
    bit_rate_ = hiz_sinirla(bit_rate);
    opus_encoder_ctl(enc_.get(), OPUS_SET_BITRATE(opus_int32(bit_rate_)));
}

// ------------------------------------------------------------------ bit rate

BitHizi::BitHizi(std::uint32_t rate, std::uint32_t cap, Saat saat, Clock::time_point created)
    : last_change_(created), rate_(rate), cap_(std::max(cap, kEnDusukHiz)), saat_(std::move(saat)) {}

std::uint32_t BitHizi::guncelle(std::uint64_t lost_packets, std::chrono::nanoseconds rtt) {
    if (rtt < min_rtt_) min_rtt_ = rtt;
    const bool lost = lost_packets > last_loss_;
    last_loss_ = lost_packets;
    const auto now = saat_();
    double next = rate_;
    if (lost || rtt > 2 * min_rtt_ + std::chrono::milliseconds(60)) {
        next = double(rate_) * 0.8;
        last_change_ = now;
    } else {
        const auto passed = now > last_change_ ? now - last_change_ : Clock::duration::zero();
        if (passed > std::chrono::seconds(2)) {
            next = double(rate_) * 1.25;
            last_change_ = now;
        }
    }
    const double limited = std::clamp(next, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    rate_ = std::clamp(std::uint32_t(limited), kEnDusukHiz, cap_);
    return rate_;
}

// ------------------------------------------------------------------ sender

void sender_thread(core::Receiver<std::vector<float>> frames, std::shared_ptr<Baglanti> baglanti,
                   std::uint8_t channels, bool mikrofon, std::shared_ptr<std::atomic<std::uint32_t>> bit_rate,
                   std::shared_ptr<std::atomic<bool>> stop, Kodlayici kodlayici) {
    isim_ver("zeltrix-ses-kodla");
    const auto source = mikrofon ? proto::AudioSource::Mic : proto::AudioSource::System;
    // The encoder was made with this rate; a different shared value is applied
    // with the next frame.
    std::uint32_t last_rate = kodlayici.bit_hizi();
    std::uint32_t seq = 0;
    if (stop->load()) return;
    for (;;) {
        auto got = frames.recv_timeout(kGonderiBekleme);
        auto& frame = got.value;
        if (frame) {
            const std::uint32_t rate = bit_rate->load();
            if (rate != last_rate) {
                kodlayici.bit_hizi_ayarla(rate);
                last_rate = rate;
            }
            auto packet = kodlayici.kodla(*frame);
            if (!packet) {
                logger()->debug("ses kodlanamadı: {}", packet.error().to_string());
            } else {
                ++seq;
                // A lost send is like a lost datagram: nothing is retried.
                (void)baglanti->send_datagram(datagram_yap(source, channels, seq, *packet));
            }
        }
        if (stop->load()) break;
        // Without a capture nothing can come any more.
        if (got.status == core::RecvStatus::Closed) break;
    }
}

SesGonderici::SesGonderici(std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<std::atomic<std::uint32_t>> bit_rate, core::Thread thread,
                           platform::mac::SesAkisi akisi, bool mikrofon)
    : stop_(std::move(stop)),
      bit_rate_(std::move(bit_rate)),
      thread_(std::move(thread)),
      akisi_(std::move(akisi)),
      mikrofon_(mikrofon) {}

SesGonderici::~SesGonderici() {
    stop_->store(true);
    stop_.reset();
    bit_rate_.reset();
    // akisi_ goes first: the capture stops, then its framer and frame sender,
    // which ends the thread's wait at once; then the thread is joined.
}

// ------------------------------------------------------------------ jitter

void Titresim::ekle(std::uint32_t seq, std::vector<std::uint8_t> payload) {
    if (started_ && seq < next_) return;
    queued_[seq] = std::move(payload);
    while (queued_.size() > kEnFazla) {
        auto oldest = queued_.begin();
        started_ = true;
        next_ = oldest->first + 1;
        queued_.erase(oldest);
    }
}

std::optional<std::vector<std::uint8_t>> Titresim::al() {
    if (!started_) {
        if (queued_.size() < kBaslangic) return std::nullopt;
        started_ = true;
        next_ = queued_.begin()->first;
    }
    if (auto it = queued_.find(next_); it != queued_.end()) {
        auto payload = std::move(it->second);
        queued_.erase(it);
        ++next_;
        return payload;
    }
    if (queued_.empty()) return std::nullopt;
    auto later = queued_.upper_bound(next_);
    if (later == queued_.end()) return std::nullopt;
    if (std::uint32_t(later->first - next_) <= kEnUzunBosluk) {
        ++next_;
        return std::vector<std::uint8_t>{};
    }
    next_ = later->first + 1;
    auto payload = std::move(later->second);
    queued_.erase(later);
    return payload;
}

// ------------------------------------------------------------------ decoder

void Cozucu::Sil::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

core::Result<Cozucu> Cozucu::yeni(std::uint8_t channels) {
    int err = OPUS_OK;
    OpusDecoder* d = opus_decoder_create(int(kOrnekHizi), int(channels), &err);
    if (d == nullptr || err != OPUS_OK) {
        if (d != nullptr) opus_decoder_destroy(d);
        return core::fail(std::string("Opus çözücü kurulamadı: ") + opus_strerror(err));
    }
    Cozucu c;
    c.dec_.reset(d);
    c.channels_ = channels;
    return c;
}

core::Result<std::size_t> Cozucu::coz(std::span<const std::uint8_t> payload, std::span<float> out) {
    const std::size_t room = out.size() / channels_;
    const int frame = int(std::min(room, kCerceve));
    const int n = payload.empty()
                      ? opus_decode_float(dec_.get(), nullptr, 0, out.data(), frame, 0)
                      : opus_decode_float(dec_.get(), payload.data(), opus_int32(payload.size()), out.data(), frame, 0);
    if (n < 0) return core::fail(std::string("Opus çözme hatası: ") + opus_strerror(n));
    return std::size_t(n);
}

// ------------------------------------------------------------------ ring

Halka::Halka() : buf_(kIlkYer, 0.0f) {}

void Halka::push_back(float v) {
    if (size_ == buf_.size()) {
        std::vector<float> bigger(buf_.size() * 2, 0.0f);
        for (std::size_t i = 0; i < size_; ++i) bigger[i] = at(i);
        buf_.swap(bigger);
        head_ = 0;
    }
    at(size_) = v;
    ++size_;
}

void Halka::oku(std::span<float> out) {
    const float level = level_.load();
    std::size_t n;
    {
        std::lock_guard lock(mu_);
        n = std::min(size_, out.size());
        for (std::size_t i = 0; i < n; ++i) out[i] = at(i) * level;
        head_ = (head_ + n) % buf_.size();
        size_ -= n;
    }
    std::fill(out.begin() + std::ptrdiff_t(n), out.end(), 0.0f);
}

void Halka::karistir(std::span<const CozulmusCerceve> frames) {
    std::lock_guard lock(mu_);
    const std::size_t ring_channels = channels_.load();
    const std::size_t base = size_;
    for (const auto& src : frames) {
        const std::size_t c = src.channels;
        if (c == 0) continue;
        const std::size_t count = src.values.size() / c;
        std::size_t pos = base;
        for (std::size_t f = 0; f < count; ++f) {
            const float* in = src.values.data() + f * c;
            std::array<float, 2> mapped{};
            if (ring_channels == 1) {
                float sum = 0.0f;
                for (std::size_t k = 0; k < c; ++k) sum += in[k];
                mapped[0] = sum / float(c);
            } else {
                mapped[0] = in[0];
                mapped[1] = c >= 2 ? in[1] : in[0];
            }
            for (std::size_t k = 0; k < ring_channels; ++k, ++pos) {
                if (pos < size_)
                    at(pos) = std::clamp(at(pos) + mapped[k], -1.0f, 1.0f);
                else
                    push_back(mapped[k]);
            }
        }
    }
}

std::size_t Halka::size() const {
    std::lock_guard lock(mu_);
    return size_;
}

std::vector<float> Halka::kopya() const {
    std::lock_guard lock(mu_);
    std::vector<float> v(size_);
    for (std::size_t i = 0; i < size_; ++i) v[i] = buf_[(head_ + i) % buf_.size()];
    return v;
}

// ------------------------------------------------------------------ receiver

namespace {

struct KaynakDurumu {
    proto::AudioSource source;
    Titresim titresim;
    std::optional<Cozucu> cozucu;
    std::vector<float> scratch;
};

}  // namespace

void player_thread(core::Receiver<Paket> packets, std::shared_ptr<Halka> ring, std::shared_ptr<std::atomic<bool>> stop) {
    isim_ver("zeltrix-ses-coz");
    const std::size_t target = kHedefKare * ring->channels();
    // In order of first appearance, which is also the mixing order.
    std::vector<KaynakDurumu> sources;
    std::vector<CozulmusCerceve> pass;
    for (;;) {
        if (stop->load()) return;
        bool worked = false;
        for (auto& p : packets.drain()) {
            worked = true;
            auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.source == p.source; });
            if (it == sources.end()) {
                sources.push_back(KaynakDurumu{p.source, {}, std::nullopt, {}});
                it = sources.end() - 1;
            }
            const auto c = std::uint8_t(std::clamp<int>(p.channels, 1, 2));
            if (!it->cozucu || it->cozucu->channels() != c) {
                auto made = Cozucu::yeni(c);
                if (made)
                    it->cozucu.emplace(std::move(*made));
                else
                    it->cozucu.reset();  // tried again with this source's next packet
            }
            it->titresim.ekle(p.seq, std::move(p.payload));
        }
        while (!sources.empty() && ring->size() < target) {
            pass.clear();
            for (auto& s : sources) {
                auto payload = s.titresim.al();
                if (!payload || !s.cozucu) continue;
                const std::size_t ch = s.cozucu->channels();
                if (s.scratch.size() < ch * kCerceve) s.scratch.resize(ch * kCerceve, 0.0f);
                auto n = s.cozucu->coz(*payload, s.scratch);
                if (!n) continue;  // that frame is skipped
                const std::size_t values = std::min(*n * ch, s.scratch.size()) / ch * ch;
                pass.push_back(CozulmusCerceve{std::span<const float>(s.scratch.data(), values), std::uint8_t(ch)});
            }
            if (pass.empty()) break;
            // Decoded first, mixed under one hold of the ring's lock: the
            // playback callback cannot take values out between the sources
            // of one pass and shift their shared span.
            ring->karistir(pass);
            worked = true;
        }
        if (!worked) std::this_thread::sleep_for(kCozucuUykusu);
    }
}

SesAlici::SesAlici(core::Sender<Paket> packets, std::shared_ptr<Halka> ring, std::shared_ptr<std::atomic<bool>> stop,
                   platform::mac::SesAkisi akisi, core::Thread thread)
    : packets_(std::move(packets)),
      ring_(std::move(ring)),
      stop_(std::move(stop)),
      akisi_(std::move(akisi)),
      thread_(std::move(thread)) {}

SesAlici::~SesAlici() {
    stop_->store(true);
    packets_ = core::Sender<Paket>();
    ring_.reset();
    stop_.reset();
    // The decode thread is joined first; akisi_ goes last: the playback
    // stops and releases its share of the ring.
}

core::Result<std::unique_ptr<SesAlici>> SesAlici::baslat() {
    auto ring = std::make_shared<Halka>();
    auto played = platform::mac::ses_oynat(
        [ring](std::span<float> out, std::uint8_t, std::uint32_t) { ring->oku(out); });
    if (!played) return core::fail(played.error());
    ring->channels(played->channels);
    auto [tx, rx] = core::channel<Paket>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto started = core::Thread::start("zeltrix-ses-coz", [rx = std::move(rx), ring, stop]() mutable {
        player_thread(std::move(rx), std::move(ring), std::move(stop));
    });
    if (!started) return core::fail(started.error().message());
    return std::unique_ptr<SesAlici>(
        new SesAlici(std::move(tx), std::move(ring), std::move(stop), std::move(played->akisi), std::move(*started)));
}

void SesAlici::paket(proto::AudioSource source, std::uint8_t channels, std::uint32_t seq,
                     std::vector<std::uint8_t> payload) {
    packets_.send(Paket{seq, source, channels, std::move(payload)});
}

// ------------------------------------------------------------------ session

OturumSesi::OturumSesi(std::shared_ptr<Baglanti> baglanti, Secenekler secenekler)
    : baglanti_(std::move(baglanti)),
      secenekler_(std::move(secenekler)),
      sistem_hiz_(kSistemHizi, kSistemTavani, secenekler_.saat, secenekler_.saat()),
      mikrofon_hiz_(kMikrofonHizi, kMikrofonTavani, secenekler_.saat, secenekler_.saat()) {}

std::shared_ptr<OturumSesi> OturumSesi::yeni(std::shared_ptr<Baglanti> baglanti, Secenekler secenekler) {
    if (!secenekler.saat) secenekler.saat = [] { return Clock::now(); };
    if (!secenekler.kodlayici_yap) secenekler.kodlayici_yap = &Kodlayici::yeni;
    return std::shared_ptr<OturumSesi>(new OturumSesi(std::move(baglanti), std::move(secenekler)));
}

OturumSesi::~OturumSesi() = default;

std::pair<bool, bool> OturumSesi::durum() {
    std::lock_guard s(sistem_mu_);
    std::lock_guard m(mikrofon_mu_);
    return {sistem_ != nullptr, mikrofon_ != nullptr};
}

core::Result<void> OturumSesi::sistem(bool on) { return ac_kapat(false, on); }
core::Result<void> OturumSesi::mikrofon(bool on) { return ac_kapat(true, on); }

core::Result<void> OturumSesi::ac_kapat(bool mik, bool on) {
    std::mutex& mu = mik ? mikrofon_mu_ : sistem_mu_;
    std::unique_ptr<SesGonderici>& slot = mik ? mikrofon_ : sistem_;
    if (!on) {
        std::unique_ptr<SesGonderici> old;
        {
            std::lock_guard lock(mu);
            old = std::move(slot);
        }
        return {};
    }
    {
        std::lock_guard lock(mu);
        if (slot) return {};
    }
    // The device opens without any lock held.
    auto made = gonderici_ac(mik);
    if (!made) return core::fail(made.error());
    std::unique_ptr<SesGonderici> old;
    {
        std::lock_guard lock(mu);
        old = std::exchange(slot, std::move(*made));
    }
    return {};
}

core::Result<std::unique_ptr<SesGonderici>> OturumSesi::gonderici_ac(bool mik) {
    const auto largest = baglanti_->max_datagram_size();
    if (!largest || *largest < kEnKucukDatagram) return core::fail(std::string(dil::t("Bu bağlantıda ses taşınamıyor")));
    const std::uint8_t channels = mik ? 1 : 2;
    const std::uint32_t first_rate = mik ? kMikrofonHizi : kSistemHizi;
    // The encoder exists before the capture starts, so a failure leaves the
    // slot empty instead of reporting a sender that sends nothing.
    auto kodlayici = secenekler_.kodlayici_yap(channels, mik, first_rate);
    if (!kodlayici) return core::fail(kodlayici.error());
    auto [tx, rx] = core::channel<std::vector<float>>();
    auto framer = std::make_shared<Cerceveleyici>(std::move(tx), channels);
    auto akisi = platform::mac::ses_yakala(
        mik, [framer](std::span<const float> v, std::uint32_t rate, std::uint8_t ch) { framer->besle(v, rate, ch); });
    framer.reset();
    if (!akisi) return core::fail(akisi.error());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto bit_rate = std::make_shared<std::atomic<std::uint32_t>>(first_rate);
    auto started = core::Thread::start("zeltrix-ses-kodla", [rx = std::move(rx), conn = baglanti_, channels, mik,
                                                             bit_rate, stop, k = std::move(*kodlayici)]() mutable {
        sender_thread(std::move(rx), std::move(conn), channels, mik, std::move(bit_rate), std::move(stop), std::move(k));
    });
    if (!started) return core::fail(started.error().message());  // the capture stops as akisi goes
    return std::make_unique<SesGonderici>(std::move(stop), std::move(bit_rate), std::move(*started), std::move(*akisi),
                                          mik);
}

void OturumSesi::uyarla() {
    const std::uint64_t lost = baglanti_->lost_packets();
    const auto rtt = baglanti_->rtt();
    {
        std::lock_guard s(sistem_mu_);
        if (sistem_) {
            std::lock_guard h(sistem_hiz_mu_);
            sistem_->bit_hizi_yaz(sistem_hiz_.guncelle(lost, rtt));
        }
    }
    std::lock_guard m(mikrofon_mu_);
    if (mikrofon_) {
        std::lock_guard h(mikrofon_hiz_mu_);
        mikrofon_->bit_hizi_yaz(mikrofon_hiz_.guncelle(lost, rtt));
    }
}

bool OturumSesi::datagram(std::span<const std::uint8_t> bytes) {
    const auto header = datagram_oku(bytes);
    if (!header) return false;
    if (!alma_.load()) return true;
    {
        std::lock_guard lock(alici_mu_);
        if (alici_) {
            alici_->paket(header->source, header->channels, header->seq,
                          std::vector<std::uint8_t>(bytes.begin() + kBaslikBoyu, bytes.end()));
            return true;
        }
    }
    if (baslatiliyor_.exchange(true)) return true;
    // The flag was clear, so the thread started last has done its work: the
    // assignment joins it at once. A thread that cannot be made leaves the
    // flag set: no start-up is tried again for this session.
    auto started = core::Thread::start("zeltrix-ses-ac", [this] { datagram_thread(*this); });
    if (started) {
        std::lock_guard lock(acici_mu_);
        acici_ = std::move(*started);
    }
    return true;
}

void datagram_thread(OturumSesi& oturum) {
    auto made = SesAlici::baslat();
    if (!made) {
        logger()->warn("ses çıkışı açılamadı: {}", made.error().to_string());
        oturum.alma_.store(false);
    } else {
        (*made)->halka()->duzey(std::clamp(oturum.duzey_.load(), 0.0f, 1.5f));
        std::unique_ptr<SesAlici> old;
        {
            std::lock_guard lock(oturum.alici_mu_);
            // Receiving switched off while the output opened: that switch
            // meant no receiver, so this one is not kept.
            if (oturum.alma_.load())
                old = std::exchange(oturum.alici_, std::move(*made));
            else
                old = std::move(*made);
        }
    }
    oturum.baslatiliyor_.store(false);
}

void OturumSesi::alma_izni(bool on) {
    alma_.store(on);
    if (on) return;
    std::unique_ptr<SesAlici> old;
    {
        std::lock_guard lock(alici_mu_);
        old = std::move(alici_);
    }
}

void OturumSesi::duzey_ayarla(float level) {
    const float v = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.5f);
    duzey_.store(v);
    std::lock_guard lock(alici_mu_);
    if (alici_) alici_->halka()->duzey(v);
}

bool OturumSesi::alici_calisiyor() {
    std::lock_guard lock(alici_mu_);
    return alici_ != nullptr;
}

std::optional<std::uint32_t> OturumSesi::gonderici_hizi(bool mik) {
    std::lock_guard lock(mik ? mikrofon_mu_ : sistem_mu_);
    const auto& slot = mik ? mikrofon_ : sistem_;
    if (!slot) return std::nullopt;
    return slot->bit_hizi();
}

std::shared_ptr<Halka> OturumSesi::alici_halkasi() {
    std::lock_guard lock(alici_mu_);
    return alici_ ? alici_->halka() : nullptr;
}

}  // namespace audio
