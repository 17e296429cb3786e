// What the links that have not yet finished their first message may hold
// together. Such a link is nobody yet: without a bound, a flood of them that
// each stop one byte short of a large first frame keeps the server's memory
// for as long as the first-message time lasts, and opens again. A full table
// lets the newcomer in and sheds an older waiting link instead
// (core/net/unheard_links.hpp says which), so an outsider holding many
// idle links never keeps a client that speaks at once away.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "core/net/unheard_links.hpp"

namespace sunucu {

struct IlkIletiSinirlari {
    // Links of one address group (IPv4 /24, IPv6 /64) that have not
    // finished their first message, at once: beyond it the group's oldest
    // goes. Computers behind one address open one link each and send their
    // first message at once.
    std::size_t adres_basina = 16;
    // The same for all addresses together.
    std::size_t en_fazla = 256;
    // A waiting link older than this is shed before younger ones.
    std::chrono::milliseconds bekleme_payi{1000};
    // Once a link of an address was shed, that address starts one handshake
    // per this long for a while, its others refused before they cost anything
    // (net::HandshakePacing): an outsider reopening what is shed the moment
    // it goes cannot keep the server busy with handshakes. Zero paces nobody.
    std::chrono::milliseconds atilan_grup_araligi{1000};
    // What a link may send before it is heard: its transport window. Every
    // registration, introduction and sign-in fits with room to spare.
    std::size_t pencere = 16 * 1024;
    // The bytes beyond the window of first frames larger than it, all links
    // together: a frame gets them from here before they are let in, or its
    // link is closed.
    std::size_t butce = 32 * 1024 * 1024;
};

class IlkIletiKapisi {
public:
    using Saat = std::function<std::chrono::steady_clock::time_point()>;
    explicit IlkIletiKapisi(IlkIletiSinirlari s, Saat saat = {});
    IlkIletiKapisi(const IlkIletiKapisi&) = delete;
    IlkIletiKapisi& operator=(const IlkIletiKapisi&) = delete;

    enum class Red { Yok, Atildi, Butce };

    // One link's place until its first message is read (or it ends): its
    // bytes go back when the place is let go.
    class Yer {
    public:
        Yer() = default;
        Yer(Yer&& o) noexcept;
        Yer& operator=(Yer&& o) noexcept;
        ~Yer() { birak(); }
        // Bytes beyond the window for this link's first frame; false (and
        // nothing taken) when the budget has not that many left.
        bool ayir(std::size_t n);
        void birak();
        explicit operator bool() const { return kapi_ != nullptr; }

    private:
        friend class IlkIletiKapisi;
        Yer(IlkIletiKapisi* k, net::UnheardLinks::Id id) : kapi_(k), id_(id) {}
        IlkIletiKapisi* kapi_ = nullptr;
        net::UnheardLinks::Id id_ = 0;
        std::size_t bayt_ = 0;
    };

    // A place for a new link from `adres`; `at` is called (outside the
    // gate's lock) should the link be shed later to make room for another.
    // None only with a zero limit.
    Yer gir(const asio::ip::address& adres, std::function<void()> at);
    // Whether the place `yer` held was shed (its link is being closed).
    bool atildi_mi(const Yer& yer) const;

    const IlkIletiSinirlari& sinirlar() const { return s_; }
    std::size_t bekleyen() const;
    std::size_t ayrilan() const;
    // Links shed since the start.
    std::uint64_t atilan() const;

private:
    IlkIletiSinirlari s_;
    Saat saat_;
    mutable std::mutex mu_;
    net::UnheardLinks tablo_;
    std::unordered_map<net::UnheardLinks::Id, std::function<void()>> aticilar_;
    std::size_t ayrilan_ = 0;
    std::uint64_t atilan_ = 0;
};

}  // namespace sunucu
