// Support access certificates on the verifying side: the ordered checks a
// host runs before it lets organisation support in without the user's
// approval, and the one-line description shown for a certificate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/base_error/error.hpp"
#include "core/org/istek.hpp"
#include "core/stores/kurum_anahtar.hpp"
#include "proto/server.hpp"

namespace kurum {

// The decoded body when every check passes, else the error of the first check
// that fails (plain Turkish texts, not translated). `simdi` is the current
// time in Unix seconds; a certificate is good from `baslangic` − 60 s up to,
// not including, `bitis`. Never fails on malformed input other than by value.
core::Result<proto::BelgeGovdesi> belge_dogrula(const DestekAnahtar& anahtar, const proto::ErisimBelgesi& belge,
                                                std::string_view kendi_kimlik, std::string_view izleyici_parmak_izi,
                                                std::uint64_t simdi);

// The role's display text, inserted untranslated into descriptions.
std::string_view rol_metni(proto::Rol rol);

// "Kurum desteği: {ad} ({role})", translated.
std::string destek_aciklamasi(const proto::BelgeGovdesi& govde);

// Asks the server for a certificate binding this device's key to `hedef`
// (a device ID as typed, or empty for any device) under the signed-in token.
// A refusal is the server's text, translated.
asio::awaitable<core::Result<proto::ErisimBelgesi>> erisim_belgesi_iste(config::Config ayarlar,
                                                                       std::string jeton, std::string_view hedef,
                                                                       Sureler sureler = {});

}  // namespace kurum
