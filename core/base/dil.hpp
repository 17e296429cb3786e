// Translation of user-facing texts. Every text is written in Turkish where it
// is used and is the key of the built-in tables; the current interface
// language is one process-wide value. A text missing from the current table
// stays Turkish.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dil {

// The interface languages; the value is the language's number.
enum class Dil : std::uint8_t { Tr, En, De, Fr, Es, It, Pt, Ru, Ar, Fa, Az, Kk, Uz, Ky, Tk };

struct DilBilgisi {
    Dil dil;
    std::string_view kod;   // two letters
    std::string_view ad;    // native name, for the language picker
    bool sagdan_sola;       // right-to-left script
};

// All fifteen, in number order.
std::span<const DilBilgisi> diller();
const DilBilgisi& bilgi(Dil dil);

// The language a tag names ("de-DE", "pt_BR", "deu"); empty gives Turkish,
// anything unrecognised English.
Dil kod_coz(std::string_view etiket);

// Makes the language of this code current for the whole process; a blank
// code follows the system's preferred language.
void baslat(std::string_view kod);

// The current language.
Dil etkin();

struct MetinHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Turkish source text → translation; looked up by string_view without a copy.
using Tablo = std::unordered_map<std::string, std::string, MetinHash, std::equal_to<>>;

// The current language's table, parsed on its first use; null for Turkish.
const Tablo* etkin_tablo();

// The translation of a Turkish text, or the text itself. The view is the
// stored translation (valid until the process ends) or the argument.
std::string_view t(std::string_view metin);

// Like t, and for a text "prefix: detail" also the translation of the key
// "prefix: {}" filled with the untranslated detail.
std::string t_tel(std::string_view metin);

// Fills "{}" placeholders in order (extra ones removed, extra values
// ignored), or "{0}", "{1}"... when the template holds "{0}". In a
// right-to-left language the values are first prepared for display.
std::string bicimle(std::string_view sablon, std::initializer_list<std::string_view> degerler);
std::string bicimle(std::string_view sablon, std::span<const std::string> degerler);

// Reverses every left-to-right run (ASCII letters and digits, with the
// punctuation between them) of a text that holds right-to-left characters,
// for display by the interface's left-to-right line drawing.
std::string bidi_duzelt(std::string_view metin);

// The script of the current language: "arap", "kiril" or "latin".
std::string_view betik();

namespace detail {
// A table text parsed as the built-in tables are: one JSON object of
// strings (a repeated key keeps its last value), empty when it does not
// parse; right-to-left values get bidi_duzelt.
Tablo tablo_coz(std::string_view json, bool sagdan_sola);
}  // namespace detail

}  // namespace dil
