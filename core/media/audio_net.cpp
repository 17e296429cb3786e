/*
 * Awaits the connection's path statistics and stores them in atomics for the getters.
 */
#include "core/media/audio_net.hpp"

namespace audio {

asio::awaitable<void> QuicBaglanti::yenile() {
    const net::PathStats s = co_await conn_.stats();
    lost_.store(s.lost_packets);
    rtt_ns_.store(s.rtt.count());
}

}  // namespace audio
