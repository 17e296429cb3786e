// An in-memory connection pair with the stream operations of the QUIC layer:
// bounded buffers (a writer waits while the reader lags), finish, reset, stop
// with a code, and "stopped or everything taken". The building blocks of the
// file code are exercised over it; end-to-end runs use real QUIC.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <asio.hpp>

#include "core/files/akis.hpp"
#include "core/base_error/stream.hpp"
#include "core/base/sync.hpp"

namespace bellek {

struct Boru {
    std::mutex mu;
    std::deque<std::uint8_t> veri;
    std::size_t kapasite = 1 << 20;
    bool bitti = false;                       // the writer finished
    std::optional<std::uint64_t> sifirlandi;  // the writer reset, with its code
    std::optional<std::uint64_t> durduruldu;  // the reader stopped, with its code
    std::uint64_t okunan = 0;                 // bytes the reader took
    std::uint64_t yazilan = 0;                // bytes the writer put in
    core::Event olay;

    // Bytes lent by write_lent: held, as a transport holds them until they
    // are acknowledged, until the reader has taken them, then let go of.
    // Lent bytes that changed meanwhile are counted: the lender broke its
    // word.
    struct Odunc {
        std::shared_ptr<const void> sahip;
        std::span<const std::uint8_t> bayt;
        std::vector<std::uint8_t> ilk;  // as they were lent
        std::uint64_t son;              // stream offset after them
    };
    std::deque<Odunc> odunc;
    std::size_t odunc_verilen = 0;
    std::size_t odunc_bozulan = 0;
    // Lets go of what the reader has taken (everything when `hepsi`); under mu.
    void birak(bool hepsi) {
        while (!odunc.empty() && (hepsi || odunc.front().son <= okunan)) {
            const auto& o = odunc.front();
            if (!std::equal(o.bayt.begin(), o.bayt.end(), o.ilk.begin(), o.ilk.end())) ++odunc_bozulan;
            odunc.pop_front();
        }
    }
};

inline core::Error kapali_hata() { return core::Error("bağlantı kapandı", "quic.closed_locally"); }

class Gonderen final : public files::SendStream {
public:
    explicit Gonderen(std::shared_ptr<Boru> b) : b_(std::move(b)) {}
    ~Gonderen() override {
        std::lock_guard l(b_->mu);
        b_->birak(true);
        if (!b_->sifirlandi) b_->bitti = true;
        b_->olay.notify_all();
    }

    asio::awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data) override {
        yazimlar.push_back(data.size());
        std::size_t i = 0;
        for (;;) {
            const auto seen = b_->olay.epoch();
            {
                std::lock_guard l(b_->mu);
                if (b_->durduruldu) co_return core::fail("akış karşı tarafça durduruldu", "quic.stream_stopped");
                if (b_->bitti || b_->sifirlandi) co_return core::fail("akış kapalı", "quic.stream_closed");
                const std::size_t yer = b_->kapasite - std::min(b_->kapasite, b_->veri.size());
                const std::size_t n = std::min(yer, data.size() - i);
                b_->veri.insert(b_->veri.end(), data.begin() + i, data.begin() + i + n);
                b_->yazilan += n;
                i += n;
            }
            b_->olay.notify_all();
            if (i == data.size()) co_return core::Result<void>{};
            if (!co_await b_->olay.wait(seen)) co_return core::fail("iptal", "cancelled");
        }
    }
    asio::awaitable<core::Result<void>> write_lent(std::span<const std::uint8_t> data,
                                                   std::shared_ptr<const void> owner) override {
        auto r = co_await write_all(data);
        std::lock_guard l(b_->mu);
        ++b_->odunc_verilen;
        b_->odunc.push_back({std::move(owner), data, std::vector<std::uint8_t>(data.begin(), data.end()), b_->yazilan});
        b_->birak(false);
        co_return r;
    }
    core::Result<void> finish() override {
        std::lock_guard l(b_->mu);
        if (b_->durduruldu) return core::fail("akış karşı tarafça durduruldu", "quic.stream_stopped");
        b_->bitti = true;
        b_->olay.notify_all();
        return {};
    }
    void reset(std::uint64_t code) override {
        std::lock_guard l(b_->mu);
        if (!b_->bitti) b_->sifirlandi = code;
        b_->olay.notify_all();
    }
    void set_priority(int p) override { oncelik = p; }
    asio::awaitable<core::Result<std::optional<std::uint64_t>>> stopped() override {
        for (;;) {
            const auto seen = b_->olay.epoch();
            {
                std::lock_guard l(b_->mu);
                if (b_->durduruldu) co_return std::optional<std::uint64_t>(*b_->durduruldu);
                if (b_->bitti && b_->veri.empty()) co_return std::optional<std::uint64_t>{};
                if (b_->sifirlandi) co_return core::fail("akış sıfırlandı", "quic.stream_reset");
            }
            if (!co_await b_->olay.wait(seen)) co_return core::fail("iptal", "cancelled");
        }
    }

    int oncelik = 0;
    std::vector<std::size_t> yazimlar;  // the size of every write_all call

private:
    std::shared_ptr<Boru> b_;
};

class Alan final : public files::RecvStream {
public:
    explicit Alan(std::shared_ptr<Boru> b) : b_(std::move(b)) {}
    ~Alan() override {
        std::lock_guard l(b_->mu);
        if (!(b_->bitti && b_->veri.empty()) && !b_->durduruldu) {
            b_->durduruldu = 0;
            b_->veri.clear();
        }
        b_->olay.notify_all();
    }

    asio::awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf) override {
        std::size_t i = 0;
        for (;;) {
            const auto seen = b_->olay.epoch();
            {
                std::lock_guard l(b_->mu);
                if (b_->sifirlandi) co_return core::fail("akış karşı tarafça sıfırlandı", "quic.stream_reset");
                const std::size_t n = std::min(b_->veri.size(), buf.size() - i);
                std::copy_n(b_->veri.begin(), n, buf.begin() + i);
                b_->veri.erase(b_->veri.begin(), b_->veri.begin() + n);
                b_->okunan += n;
                b_->birak(false);
                i += n;
                if (i == buf.size()) {
                    b_->olay.notify_all();
                    co_return core::Result<void>{};
                }
                if (b_->bitti) co_return core::fail("akış beklenmedik biçimde bitti", core::kStreamEnded);
            }
            b_->olay.notify_all();
            if (!co_await b_->olay.wait(seen)) co_return core::fail("iptal", "cancelled");
        }
    }
    asio::awaitable<core::Result<std::optional<std::vector<std::uint8_t>>>> read_chunk(std::size_t max) override {
        for (;;) {
            const auto seen = b_->olay.epoch();
            {
                std::lock_guard l(b_->mu);
                if (b_->sifirlandi) co_return core::fail("akış karşı tarafça sıfırlandı", "quic.stream_reset");
                if (!b_->veri.empty()) {
                    const std::size_t n = std::min(max, b_->veri.size());
                    std::vector<std::uint8_t> out(b_->veri.begin(), b_->veri.begin() + n);
                    b_->veri.erase(b_->veri.begin(), b_->veri.begin() + n);
                    b_->okunan += n;
                    b_->birak(false);
                    b_->olay.notify_all();
                    co_return std::optional<std::vector<std::uint8_t>>(std::move(out));
                }
                if (b_->bitti) co_return std::optional<std::vector<std::uint8_t>>{};
            }
            if (!co_await b_->olay.wait(seen)) co_return core::fail("iptal", "cancelled");
        }
    }
    void stop(std::uint64_t code) override {
        std::lock_guard l(b_->mu);
        if (!b_->durduruldu) b_->durduruldu = code;
        b_->veri.clear();
        b_->olay.notify_all();
    }

    std::shared_ptr<Boru> boru() const { return b_; }

private:
    std::shared_ptr<Boru> b_;
};

// One side of the pair.
class Baglanti final : public files::Conn {
public:
    struct Ortak {
        std::mutex mu;
        bool kapali = false;
        core::Event olay;
    };
    struct Kuyruk {
        std::deque<std::unique_ptr<files::RecvStream>> akislar;
    };

    Baglanti(std::shared_ptr<Ortak> o, std::shared_ptr<Kuyruk> benim, std::shared_ptr<Kuyruk> karsi)
        : o_(std::move(o)), benim_(std::move(benim)), karsi_(std::move(karsi)) {}

    asio::awaitable<core::Result<std::unique_ptr<files::SendStream>>> open_uni() override {
        auto b = std::make_shared<Boru>();
        {
            std::lock_guard l(o_->mu);
            if (o_->kapali) co_return tl::unexpected(kapali_hata());
            karsi_->akislar.push_back(std::make_unique<Alan>(b));
            acilan.push_back(b);
        }
        o_->olay.notify_all();
        co_return std::unique_ptr<files::SendStream>(std::make_unique<Gonderen>(b));
    }
    asio::awaitable<core::Result<std::unique_ptr<files::RecvStream>>> accept_uni() override {
        for (;;) {
            const auto seen = o_->olay.epoch();
            {
                std::lock_guard l(o_->mu);
                if (!benim_->akislar.empty()) {
                    auto s = std::move(benim_->akislar.front());
                    benim_->akislar.pop_front();
                    co_return s;
                }
                if (o_->kapali) co_return tl::unexpected(kapali_hata());
            }
            if (!co_await o_->olay.wait(seen)) co_return core::fail("iptal", "cancelled");
        }
    }
    bool is_closed() const override {
        std::lock_guard l(o_->mu);
        return o_->kapali;
    }
    asio::awaitable<void> wait_closed() override {
        for (;;) {
            const auto seen = o_->olay.epoch();
            if (is_closed()) co_return;
            if (!co_await o_->olay.wait(seen)) co_return;
        }
    }
    // Closes both sides; streams in flight are reset.
    void kapat() {
        std::vector<std::shared_ptr<Boru>> borular;
        {
            std::lock_guard l(o_->mu);
            o_->kapali = true;
            borular = acilan;
        }
        for (auto& b : borular) {
            std::lock_guard l(b->mu);
            if (!b->bitti) b->sifirlandi = 0;
            b->olay.notify_all();
        }
        o_->olay.notify_all();
    }

    // Every stream this side opened, in order.
    std::vector<std::shared_ptr<Boru>> acilan;

private:
    std::shared_ptr<Ortak> o_;
    std::shared_ptr<Kuyruk> benim_;
    std::shared_ptr<Kuyruk> karsi_;
};

inline std::pair<std::shared_ptr<Baglanti>, std::shared_ptr<Baglanti>> cift() {
    auto o = std::make_shared<Baglanti::Ortak>();
    auto a = std::make_shared<Baglanti::Kuyruk>();
    auto b = std::make_shared<Baglanti::Kuyruk>();
    return {std::make_shared<Baglanti>(o, a, b), std::make_shared<Baglanti>(o, b, a)};
}

// A lone stream pair.
inline std::pair<std::unique_ptr<Gonderen>, std::unique_ptr<Alan>> akis(std::size_t kapasite = 1 << 20) {
    auto b = std::make_shared<Boru>();
    b->kapasite = kapasite;
    return {std::make_unique<Gonderen>(b), std::make_unique<Alan>(b)};
}

}  // namespace bellek
