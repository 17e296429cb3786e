// One request to the organisation server and its one reply, each over a link
// of its own, and the presence query built on it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "proto/server.hpp"

namespace kurum {

// Error kinds callers may branch on.
inline constexpr std::string_view kSunucuYok = "kurum.sunucu_yok";
inline constexpr std::string_view kYanitYok = "kurum.yanit_yok";
inline constexpr std::string_view kBeklenmeyen = "kurum.beklenmeyen";

// Every wait of the organisation operations; tests shorten them.
struct Sureler {
    std::chrono::milliseconds baglanti{8000};  // link established
    std::chrono::milliseconds yanit{30000};    // whole reply frame, from the end of the write
    std::chrono::milliseconds yoklama{3000};   // between browser sign-in polls
    std::chrono::milliseconds tarayici_sinir{600000};  // last browser poll after the start answer
};

// Opens a fresh link to the settings' server, writes the request as one frame
// and waits for one reply frame. Success closes the link with (0, "bye");
// every failure, and a caller that abandons the call, releases the link
// without it. The reply is returned whatever its variant. The settings must
// outlive the call; the operations built on it take their own copy.
asio::awaitable<core::Result<proto::ServerMsg>> istek(const config::Config& ayarlar, proto::ClientMsg ileti,
                                                      Sureler sureler = {});

// The settings' server key trimmed, absent when blank.
std::optional<std::string> sunucu_anahtari(const config::Config& ayarlar);

// The "unexpected reply" error every caller gives for a variant it does not
// take.
core::Error beklenmeyen_yanit();

// Which of the IDs the server sees online. An empty list asks nothing.
asio::awaitable<core::Result<std::vector<std::string>>> cevrimici_cihazlar(config::Config ayarlar,
                                                                          std::vector<std::string> kimlikler,
                                                                          Sureler sureler = {});

}  // namespace kurum
