// The transfer queue panel of the file browser: count, figures, controls,
// overall bar and one row per item, drawn from one summary.
#pragma once

#include <string>
#include <string_view>

#include "app/ortak/brand.hpp"
#include "app/viewer/dosyalar.hpp"
#include "qor-cizici/arayuz.hpp"

namespace dosyalar {

// One line of text in the given face, size and colour, as an item.
void yazi(qor_cizici::Ui& ui, std::string_view metin, float boy, brand::Colour renk,
          const std::string& aile = qor_cizici::kProportional);

// The queue command as the viewer's command.
viewer::ViewerCmd kuyruga(kuyruk::Komut k);
// The last item's tooltip while it is hovered (also when it is disabled, if
// asked).
void ipucu(const std::string& metin, bool devre_disi = false);

// The panel over the available width; its rows scroll past `satir_siniri`
// points. Mirrored in a right-to-left language.
void kuyruk_paneli(const kuyruk::Ozet& ozet, const brand::Brand& b, Komutlar& out, qor_cizici::Ui& ui,
                   float satir_siniri = 110);

}  // namespace dosyalar
