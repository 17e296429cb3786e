// What an application gives the shell: the window's operations, and a
// one-shot creator the shell calls once the window's context exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qor-cizici/arayuz.hpp"

namespace qor_cizici {

class Uygulama {
public:
    virtual ~Uygulama() = default;
    // Every frame, inside the root area.
    virtual void ui(Ui& ui) = 0;
    // Before each frame's pass; may read and change the input.
    virtual void raw_input_hook(Context&, RawInput&) {}
    // Every 30 s or more, and once at exit before on_exit.
    virtual void save() {}
    virtual void on_exit() {}
};

// A callable the shell calls at most once with the new window's context.
class UygulamaKurucu {
public:
    UygulamaKurucu() = default;
    template <class F>
    UygulamaKurucu(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}  // NOLINT: a callable converts
    UygulamaKurucu(UygulamaKurucu&&) noexcept = default;
    UygulamaKurucu& operator=(UygulamaKurucu&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }
    // Calls and consumes the creator.
    std::unique_ptr<Uygulama> operator()(Context& ctx) && {
        auto impl = std::move(impl_);
        return impl->call(ctx);
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::unique_ptr<Uygulama> call(Context& ctx) = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F f) : f(std::move(f)) {}
        std::unique_ptr<Uygulama> call(Context& ctx) override { return f(ctx); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

// A modal loop for a caller that must block inside a frame (a picker):
// runs frames of this thread's window, with only `kare` in them, until
// `kare` returns false. The frame under way waits and goes on afterwards;
// the CPU renderer shows its last picture beneath. A close of the window ends
// the loop early and closes it afterwards. False, with nothing drawn, when
// no window's frame is under way on this thread (or a modal loop already
// runs).
bool modal_dongu(const std::function<bool(Ui&)>& kare);

// The shell's error: one text.
class Hata {
public:
    explicit Hata(std::string metin) : metin_(std::move(metin)) {}
    // The display form: the text itself.
    const std::string& metin() const { return metin_; }
    // The debug form: Hata("…").
    std::string debug() const { return "Hata(\"" + metin_ + "\")"; }
    bool operator==(const Hata&) const = default;

private:
    std::string metin_;
};

// The options of one window run.
struct Secenekler {
    ViewportBuilder pencere;
    std::string ad;
    bool ortala = false;            // centre on the monitor when it opens
    bool pano_kisayollari = false;  // Ctrl+C/X/V and the Copy/Cut/Paste keys become clipboard events
    bool kalici_tercih = false;     // read and write the renderer preference and start marker
};

}  // namespace qor_cizici
