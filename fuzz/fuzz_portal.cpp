// The desktop portal's Response as the pickers read it
// (dosya_secici::portal_yanitini_oku), from a bus message built out of the
// input. The first byte picks the body's shape: mostly a code and a results
// dictionary, else a body no portal should send. The rest fills it: the
// code, each result's key, the type of its value (strings, numbers, nested
// arrays, structures, dictionaries and variants) and what it holds. The
// reading must give back what was put in: the code when the body begins with
// one, else 2; and, when the results follow the code, the strings of every
// top-level "uris" entry that holds an array of strings, in order.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "app/dosya_secici/portal_cevabi.hpp"

namespace {

// The input read front to back; past its end every byte reads as 0.
class Girdi {
public:
    Girdi(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t al() { return p_ < end_ ? *p_++ : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(al()) << (8 * i);
        return v;
    }
    // Up to 31 bytes, each kept within 1..127: a bus string is UTF-8
    // without NUL, and the reading treats every byte of it alike.
    std::string metin() {
        std::string s(al() % 32, ' ');
        for (char& c : s) {
            const std::uint8_t b = al() & 0x7f;
            c = char(b ? b : 'x');
        }
        return s;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The message under construction; the first failed call fails the rest.
struct Yazici {
    sd_bus_message* m;
    bool ok = true;
    void ac(char tur, const char* icerik) { ok = ok && sd_bus_message_open_container(m, tur, icerik) >= 0; }
    void kapat() { ok = ok && sd_bus_message_close_container(m) >= 0; }
    void s(const std::string& v) { ok = ok && sd_bus_message_append_basic(m, 's', v.c_str()) >= 0; }
    void u(std::uint32_t v) { ok = ok && sd_bus_message_append_basic(m, 'u', &v) >= 0; }
    void b(bool v) {
        const int i = v;
        ok = ok && sd_bus_message_append_basic(m, 'b', &i) >= 0;
    }
    void y(std::uint8_t v) { ok = ok && sd_bus_message_append_basic(m, 'y', &v) >= 0; }
};

void sozluk(Yazici& w, Girdi& in, int derinlik, std::vector<std::string>* uris);

// One variant: its type chosen by the input. Strings in an "as" go to
// `uris` when it is given.
void deger(Yazici& w, Girdi& in, int derinlik, std::vector<std::string>* uris) {
    unsigned tur = in.al() % 12;
    if (derinlik >= 3 && (tur == 8 || tur == 9)) tur = 3;
    switch (tur) {
        case 0:
        case 1:
        case 2: {
            w.ac('v', "as");
            w.ac('a', "s");
            for (unsigned n = in.al() % 5; n > 0; --n) {
                const std::string v = in.metin();
                w.s(v);
                if (uris) uris->push_back(v);
            }
            w.kapat();
            w.kapat();
            break;
        }
        case 3:
            w.ac('v', "s");
            w.s(in.metin());
            w.kapat();
            break;
        case 4:
            w.ac('v', "u");
            w.u(in.u32());
            w.kapat();
            break;
        case 5:
            w.ac('v', "b");
            w.b(in.al() & 1);
            w.kapat();
            break;
        case 6:
            w.ac('v', "ay");
            w.ac('a', "y");
            for (unsigned n = in.al() % 16; n > 0; --n) w.y(in.al());
            w.kapat();
            w.kapat();
            break;
        case 7: {
            // The shape of the portal's "choices".
            w.ac('v', "a(sa(us))");
            w.ac('a', "(sa(us))");
            for (unsigned n = in.al() % 4; n > 0; --n) {
                w.ac('r', "sa(us)");
                w.s(in.metin());
                w.ac('a', "(us)");
                for (unsigned k = in.al() % 4; k > 0; --k) {
                    w.ac('r', "us");
                    w.u(in.u32());
                    w.s(in.metin());
                    w.kapat();
                }
                w.kapat();
                w.kapat();
            }
            w.kapat();
            w.kapat();
            break;
        }
        case 8:
            // A variant inside the variant: an array of strings in it is not a list of uris.
            w.ac('v', "v");
            deger(w, in, derinlik + 1, nullptr);
            w.kapat();
            break;
        case 9:
            w.ac('v', "a{sv}");
            sozluk(w, in, derinlik + 1, nullptr);
            w.kapat();
            break;
        case 10:
            w.ac('v', "o");
            if (w.ok) w.ok = sd_bus_message_append_basic(w.m, 'o', "/org/freedesktop/portal/desktop") >= 0;
            w.kapat();
            break;
        default:
            w.ac('v', "g");
            if (w.ok) w.ok = sd_bus_message_append_basic(w.m, 'g', "a{sv}") >= 0;
            w.kapat();
            break;
    }
}

// An "a{sv}": up to seven entries, keys mostly the portal's own.
void sozluk(Yazici& w, Girdi& in, int derinlik, std::vector<std::string>* uris) {
    w.ac('a', "{sv}");
    for (unsigned n = in.al() % 8; n > 0; --n) {
        w.ac('e', "sv");
        std::string anahtar;
        switch (in.al() % 6) {
            case 0:
            case 1:
            case 2: anahtar = "uris"; break;
            case 3: anahtar = "choices"; break;
            case 4: anahtar = "current_filter"; break;
            default: anahtar = in.metin(); break;
        }
        w.s(anahtar);
        deger(w, in, derinlik, anahtar == "uris" ? uris : nullptr);
        w.kapat();
    }
    w.kapat();
}

// A connection that is never answered: sd-bus makes messages only for a
// started bus, and sealing one needs nothing more.
sd_bus* bus() {
    static sd_bus* b = [] {
        sd_bus* out = nullptr;
        int fds[2];
        if (sd_bus_new(&out) < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 ||
            sd_bus_set_fd(out, fds[0], fds[0]) < 0 || sd_bus_start(out) < 0)
            std::abort();
        return out;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Girdi in(data, size);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus(), &m, "/org/freedesktop/portal/desktop/request/1_2/zeltrix0",
                                  "org.freedesktop.portal.Request", "Response") < 0)
        std::abort();
    Yazici w{m};
    std::uint32_t kod = 2;
    std::vector<std::string> uris;
    auto kod_yaz = [&] {
        const std::uint8_t secim = in.al();
        kod = secim % 4 < 3 ? secim % 4 : in.u32();
        w.u(kod);
    };
    switch (in.al() % 11) {
        case 6:  // nothing at all
            break;
        case 7:  // a text where the code belongs
            w.s(in.metin());
            sozluk(w, in, 0, nullptr);
            break;
        case 8:  // the code alone
            kod_yaz();
            break;
        case 9: {  // the code, then a bare list where the results belong
            kod_yaz();
            w.ac('a', "s");
            for (unsigned n = in.al() % 4; n > 0; --n) w.s(in.metin());
            w.kapat();
            break;
        }
        case 10:  // the whole answer, then more
            kod_yaz();
            sozluk(w, in, 0, &uris);
            w.s(in.metin());
            break;
        default:
            kod_yaz();
            sozluk(w, in, 0, &uris);
            break;
    }
    if (!w.ok || sd_bus_message_seal(m, 1, 0) < 0) std::abort();
    const dosya_secici::PortalYaniti y = dosya_secici::portal_yanitini_oku(m);
    sd_bus_message_unref(m);
    if (y.kod != kod || y.uris != uris) std::abort();
    return 0;
}
