// kit-galeri: every widget and glyph of the kit in one themed window, at the
// places kit_galeri.hpp gives. Built with the tests; its test takes a
// screenshot on the CPU renderer and checks the pixels.
//
//   kit-galeri [--rapor FILE]   FILE gets "rect NAME x0 y0 x1 y1" lines
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "app/ortak/brand.hpp"
#include "app/kit/theme.hpp"
#include "app/kit/tests/kit_galeri.hpp"
#include "app/kit/tests/kit_galeri_sahne.hpp"
#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/secim.hpp"

int main(int argc, char** argv) {
    std::string rapor;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rapor" && i + 1 < argc) rapor = argv[++i];
        else {
            std::fprintf(stderr, "kullanım: kit-galeri [--rapor DOSYA]\n");
            return 2;
        }
    }
    qor_cizici::gunluk::hazirla({"KitGaleri", "1.0", qor_cizici::secim::temel_klasor("KitGaleri")});
    qor_cizici::Secenekler s;
    s.pencere.with_title("Kit galerisi").with_inner_size({galeri::kGenislik, galeri::kYukseklik}).with_resizable(false);
    s.ad = "KitGaleri";
    s.ortala = true;
    auto r = qor_cizici::secim::calistir(std::move(s), [rapor](qor_cizici::Context& ctx) {
        brand::apply_theme(ctx);
        return galeri::sahne(rapor);
    });
    if (!r) return qor_cizici::gunluk::olumcul(r.error().metin());
    return 0;
}
