// What the links that have not yet finished their first message may hold
// together. Such a link is nobody yet: without a bound, a flood of them that
// each stop one byte short of a large first frame keeps the server's memory
// for as long as the first-message time lasts, and opens again.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <asio/ip/address.hpp>

namespace sunucu {

struct IlkIletiSinirlari {
    // Links of one source address that have not finished their first
    // message, at once. Computers behind one address open one link each and
    // send their first message at once.
    std::size_t adres_basina = 16;
    // The same for all addresses together.
    std::size_t en_fazla = 512;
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
    explicit IlkIletiKapisi(IlkIletiSinirlari s) : s_(s) {}
    IlkIletiKapisi(const IlkIletiKapisi&) = delete;
    IlkIletiKapisi& operator=(const IlkIletiKapisi&) = delete;

    enum class Red { Yok, Adres, Toplam, Butce };

    // One link's place until its first message is read (or it ends): its
    // count and the bytes it was given go back when the place is let go.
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
        Yer(IlkIletiKapisi* k, asio::ip::address a) : kapi_(k), adres_(a) {}
        IlkIletiKapisi* kapi_ = nullptr;
        asio::ip::address adres_;
        std::size_t bayt_ = 0;
    };

    // A place for a new link from `adres`, or why there is none.
    Yer gir(const asio::ip::address& adres, Red& neden);

    const IlkIletiSinirlari& sinirlar() const { return s_; }
    std::size_t bekleyen() const;
    std::size_t ayrilan() const;

private:
    IlkIletiSinirlari s_;
    mutable std::mutex mu_;
    std::unordered_map<asio::ip::address, std::size_t> adresler_;
    std::size_t bekleyen_ = 0;
    std::size_t ayrilan_ = 0;
};

}  // namespace sunucu
