// The transfer queue panel of the file browser: count, figures, controls,
// overall bar and one row per item, drawn from one summary.
#pragma once

#include "app/brand.hpp"
#include "app/viewer/dosyalar.hpp"
#include "qor-cizici/arayuz.hpp"

namespace dosyalar {

void kuyruk_paneli(const kuyruk::Ozet& ozet, const brand::Brand& b, Komutlar& out, qor_cizici::Ui& ui);

}  // namespace dosyalar
