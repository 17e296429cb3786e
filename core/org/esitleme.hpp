// Team book synchronisation: one exchange that sends the edits made here with
// the version the local book reflects, and takes the server's whole book.
#pragma once

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"

namespace kurum {

// The exchange and the write of the new book; the conflict flag of the
// server's merge on success. On any failure the book file is as it was, and
// the error says why; a token the server does not know fails with the kind
// `kOturumBilinmiyor`.
asio::awaitable<core::Result<bool>> defteri_esitle(config::Config ayarlar, Oturum oturum, Sureler sureler = {});

}  // namespace kurum
