// Team book synchronisation: one exchange that sends the edits made here with
// the version the local book reflects, and takes the server's whole book.
#pragma once

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"

namespace kurum {

// What a synchronisation that succeeded brought: the server's conflict flag
// (a change sent from here lost to one made after this book's version), and
// how many entries this book held that the server's answer, older than this
// book, no longer had: they are written here again, to go out next time.
struct Esitleme {
    bool cakisma = false;
    std::size_t yeniden_gonderilecek = 0;
    bool operator==(const Esitleme&) const = default;
};

// The exchange and the write of the new book. On any failure the book file is as it was, and
// the error says why; a token the server does not know fails with the kind
// `kOturumBilinmiyor`.
asio::awaitable<core::Result<Esitleme>> defteri_esitle(config::Config ayarlar, Oturum oturum, Sureler sureler = {});

}  // namespace kurum
