// The GPU runner: owns the event loop's window with an OpenGL context and
// drives an application through its four operations, the way the shell's
// bridge expects a GPU window framework to.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "qor-cizici/arayuz.hpp"
#include "qor-cizici/uygulama.hpp"

namespace qor_cizici::gl {

struct Ayarlar {
    ViewportBuilder tarif;
    std::string ad;
    bool ortala = false;
    bool pano_kisayollari = false;
};

// Called once the window and its context exist; its error ends the start.
using Kurucu = std::function<tl::expected<std::unique_ptr<Uygulama>, std::string>(Context&)>;

// Runs the window until it closes; the first failure of its start as text.
// The event loop must have been set up in this process.
tl::expected<void, std::string> calistir(const Ayarlar& ayarlar, Kurucu kurucu);

}  // namespace qor_cizici::gl
