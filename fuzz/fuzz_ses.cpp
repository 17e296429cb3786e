// Audio datagrams from a peer as the receiving side takes them: the header
// (audio::datagram_oku), each source's jitter buffer, the Opus decoder of its
// channel count and the ring that mixes the sources, in the order of the
// session's decode thread.
//
// Input: datagrams, each as a 2-byte big-endian length and its bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "core/media/audio.hpp"

namespace {

// Plays a sequence of datagrams through the receiving path, keeping one entry per audio source
// across the whole input. Each accepted datagram is queued in its source's jitter buffer, then
// passes run over all sources: decode one packet from each, mix the frames, empty the ring. The
// decoded frames are only views into each source's scratch, so a pass has to be mixed before the
// next one decodes over them.
struct Kaynak {
    proto::AudioSource source;
    audio::Titresim titresim;
    std::optional<audio::Cozucu> cozucu;
    std::vector<float> scratch;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    std::vector<Kaynak> kaynaklar;
    audio::Halka halka;
    std::vector<float> cikis(audio::kCerceve * 2);
    while (in.size() >= 2) {
        // The length is cut to what is left: 0x01 0x00 asks for 256 bytes but takes 10 if only 10
        // follow. Even a zero length uses up its two bytes, so the loop ends.
        const std::size_t n = std::min<std::size_t>((std::size_t(in[0]) << 8) | in[1], in.size() - 2);
        const auto datagram = in.subspan(2, n);
        in = in.subspan(2 + n);
        const auto h = audio::datagram_oku(datagram);
        if (!h) continue;
        if (h->channels < 1 || h->channels > 2) std::abort();
        // Written again, the header reads back the same.
        const auto payload = datagram.subspan(audio::kBaslikBoyu);
        const auto again = audio::datagram_yap(h->source, h->channels, h->seq, payload);
        const auto back = audio::datagram_oku(again);
        if (!back || back->source != h->source || back->channels != h->channels || back->seq != h->seq) std::abort();

        auto it = std::find_if(kaynaklar.begin(), kaynaklar.end(), [&](const Kaynak& k) { return k.source == h->source; });
        if (it == kaynaklar.end()) {
            kaynaklar.push_back(Kaynak{h->source, {}, std::nullopt, {}});
            // The push may reallocate the vector, so the iterator is taken afresh.
            it = kaynaklar.end() - 1;
        }
        // A decoder is tied to its channel count, so a source that switches between mono and
        // stereo gets a new one, while its jitter buffer stays.
        if (!it->cozucu || it->cozucu->channels() != h->channels) {
            auto made = audio::Cozucu::yeni(h->channels);
            if (!made) std::abort();
            it->cozucu.emplace(std::move(*made));
        }
        it->titresim.ekle(h->seq, std::vector<std::uint8_t>(payload.begin(), payload.end()));
        if (it->titresim.queued() > audio::Titresim::kEnFazla) std::abort();

        for (;;) {
            std::vector<audio::CozulmusCerceve> pass;
            for (auto& k : kaynaklar) {
                auto p = k.titresim.al();
                if (!p || !k.cozucu) continue;
                const std::size_t ch = k.cozucu->channels();
                if (k.scratch.size() < ch * audio::kCerceve) k.scratch.resize(ch * audio::kCerceve, 0.0f);
                auto decoded = k.cozucu->coz(*p, k.scratch);
                if (!decoded) continue;
                if (*decoded > audio::kCerceve) std::abort();
                // The decoder counts samples per channel: 5 samples in stereo are 10 interleaved
                // values.
                const std::size_t values = std::min(*decoded * ch, k.scratch.size()) / ch * ch;
                pass.push_back(audio::CozulmusCerceve{std::span<const float>(k.scratch.data(), values), std::uint8_t(ch)});
            }
            // Also reached when packets were taken but none decoded; what is still queued then
            // waits for the next accepted datagram.
            if (pass.empty()) break;
            halka.karistir(pass);
            while (halka.size() > 0) {
                const std::size_t before = halka.size();
                halka.oku(cikis);
                for (float v : cikis)
                    if (!std::isfinite(v)) std::abort();
                // Each read must shrink the ring, or this loop would not end.
                if (halka.size() >= before) std::abort();
            }
        }
    }
    return 0;
}
