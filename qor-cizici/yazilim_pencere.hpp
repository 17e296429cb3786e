// The window of the CPU renderer: SDL's events drive the state below, the
// application builds each frame in one toolkit pass, the CPU renderer draws it
// into a buffer of 0x00RRGGBB words and SDL's window surface shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor-cizici/arayuz.hpp"
#include "qor-cizici/gelistirici.hpp"
#include "qor-cizici/pencere.hpp"
#include "qor-cizici/secim.hpp"
#include "qor-cizici/uygulama.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace qor_cizici::yazilim {

// The repaint callback of the software window's context: sends the request
// through the event-loop proxy. Any thread.
void yeniden_cizim_istegi(ViewportId viewport, std::chrono::nanoseconds delay, std::uint64_t pass);

class Durum final : public pencere::PencereTemeli {
public:
    struct Ayarlar {
        ViewportBuilder tarif;
        bool ortala = false;
        bool pano_kisayollari = false;
    };
    Durum(Ayarlar ayarlar, secim::Deneme deneme, std::optional<gelistirici::Kancalar> kancalar,
          UygulamaKurucu kurucu);
    ~Durum() override;

    void resumed() override;
    void exiting() override;
    void kare() override;
    // Set when the window or its surface could not be made.
    const std::optional<std::string>& baslatma_hatasi() const { return baslatma_hatasi_; }

protected:
    void ic_boya(FrameOutput& out) override;
    gelistirici::Kancalar* kancalar() override { return kancalar_ ? &*kancalar_ : nullptr; }

private:
    // Draws and shows a frame's output; `alttaki`: the meshes of the window's
    // last frame, drawn first beneath it (a modal loop's frame).
    void boya(FrameOutput& out, const std::vector<ClippedPrimitive>* alttaki);
    // Shows the rectangles `parcalar` of the w×h frame `tampon`.
    bool sun(const std::vector<std::uint32_t>& tampon, int w, int h,
             const std::vector<software_backend::PixelRect>& parcalar, std::string& hata);
    void baslatma_basarisiz(std::string metin);

    Ayarlar ayarlar_;
    software_backend::SoftwareRender renderer_{software_backend::OutputOrder::Bgra};
    secim::Deneme deneme_;
    std::optional<gelistirici::Kancalar> kancalar_;
    UygulamaKurucu kurucu_;
    std::vector<std::uint32_t> tampon_;
    // The background the frame in tampon_ was drawn over.
    std::uint32_t tampon_zemini_ = 0;
    // The meshes of the last frame drawn, for a modal loop to draw beneath.
    std::vector<ClippedPrimitive> son_parcalar_;
    std::optional<std::string> baslatma_hatasi_;
};

}  // namespace qor_cizici::yazilim
