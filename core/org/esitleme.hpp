// Team book synchronisation: the edits made here go to the server with the
// version (and the identity of the book) the local book reflects, and the
// server's whole book comes back.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/org/istek.hpp"
#include "core/org/oturum.hpp"
#include "proto/server.hpp"

namespace kurum {

// What a synchronisation that succeeded brought: whether a change sent from
// here lost to another person's change this book never saw (one made after
// the version it was made over, or in a book other than the one this book
// reflects, or an entry this book held lost to one changed there since);
// how many changes sent from here did not stand only because the server's
// book went back past what they were made over (put back from an older copy)
// and nobody's change stands in their place that this book did not see; and
// how many entries this book held that the server's book, another one than
// this book's (it lost its own, or was put back from an older copy), older
// than it, or holding an entry older than this book's copy of it (its disk
// taken back to a snapshot), lacked, or held only as it was before: they
// were sent again and are in the book now as they were here.
struct Esitleme {
    bool cakisma = false;
    std::size_t yeniden_gonderilecek = 0;
    std::size_t geri_konan = 0;
    bool operator==(const Esitleme&) const = default;
};
// As a failed test shows it.
std::ostream& operator<<(std::ostream& os, const Esitleme& e);

// The exchange and the write of the new book. On any failure the book file is as it was, and
// the error says why; a token the server does not know fails with the kind
// `kOturumBilinmiyor`.
asio::awaitable<core::Result<Esitleme>> defteri_esitle(config::Config ayarlar, Oturum oturum, Sureler sureler = {});

// A push as pushes whose frames are at most `sinir` bytes, each with the
// push's token, version and identity: entries first, then the deleted keys
// not written in the same push (the write stands, as in one push). Always
// at least one; one that only fetches when there is nothing to send. An
// entry larger than a frame goes alone.
std::vector<proto::ClientMsg::DefterGonder> parcalara_bol(const proto::ClientMsg::DefterGonder& tum,
                                                          std::size_t sinir = proto::kSunucuCerceveSiniri);

}  // namespace kurum
