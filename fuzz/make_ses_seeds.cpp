// Writes the audio target's seeds: datagrams of both sources as the sending
// side makes them (a tone through the Opus encoder), in order, reordered,
// with a gap, and with a channel-count change. Run by hand: make_ses_seeds
// fuzz/corpus/fuzz_ses
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/media/audio.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One datagram with its 2-byte length, as the target reads its input.
void ekle(Bytes& out, const Bytes& d) {
    out.push_back(std::uint8_t(d.size() >> 8));
    out.push_back(std::uint8_t(d.size()));
    out.insert(out.end(), d.begin(), d.end());
}

std::vector<Bytes> paketler(std::uint8_t channels, bool mikrofon, int n) {
    auto k = audio::Kodlayici::yeni(channels, mikrofon, mikrofon ? 32000 : 64000);
    if (!k) std::abort();
    std::vector<Bytes> out;
    std::vector<float> s(audio::kCerceve * channels);
    for (int f = 0; f < n; ++f) {
        for (std::size_t i = 0; i < audio::kCerceve; ++i) {
            const double t = double(f * audio::kCerceve + i) / audio::kOrnekHizi;
            for (std::size_t c = 0; c < channels; ++c) s[i * channels + c] = float(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
        }
        auto p = k->kodla(s);
        if (!p) std::abort();
        out.emplace_back(p->begin(), p->end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto sistem = paketler(2, false, 6);
    const auto mik = paketler(1, true, 6);
    using S = proto::AudioSource;
    auto yaz = [&](const char* ad, const std::vector<std::pair<bool, std::uint32_t>>& sira) {
        Bytes out;
        for (const auto& [m, seq] : sira) {
            const auto& p = m ? mik.at(seq - 1) : sistem.at(seq - 1);
            ekle(out, audio::datagram_yap(m ? S::Mic : S::System, m ? 1 : 2, seq, p));
        }
        std::ofstream(dir / ad, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    };
    yaz("sistem-sirali", {{false, 1}, {false, 2}, {false, 3}, {false, 4}, {false, 5}, {false, 6}});
    yaz("mikrofon-karisik", {{true, 2}, {true, 1}, {true, 4}, {true, 3}, {true, 6}, {true, 5}});
    yaz("iki-kaynak-bosluklu", {{false, 1}, {true, 1}, {false, 2}, {true, 3}, {false, 5}, {true, 4}, {false, 6}});
    // The microphone's packets tagged as system audio: a channel-count change
    // of one source.
    Bytes degisen;
    ekle(degisen, audio::datagram_yap(S::System, 2, 1, sistem[0]));
    ekle(degisen, audio::datagram_yap(S::System, 1, 2, mik[1]));
    ekle(degisen, audio::datagram_yap(S::System, 2, 3, sistem[2]));
    std::ofstream(dir / "kanal-degisir", std::ios::binary)
        .write(reinterpret_cast<const char*>(degisen.data()), std::streamsize(degisen.size()));
    return 0;
}
