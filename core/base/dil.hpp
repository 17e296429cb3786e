// Translation of user-facing texts. Every text is written in Turkish where it
// is used and is the key of the built-in tables; the current interface
// language is one process-wide value. A text missing from the current table
// stays Turkish.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
namespace detail {
// Whether the current language reads right to left; written by baslat.
extern std::atomic<bool> g_sagdan_sola;
}  // namespace detail

// Whether the current language reads right to left: the question every
// window asks before it mirrors a layout or orders a line, of every text it
// measures and draws.
inline bool etkin_sagdan_sola() { return detail::g_sagdan_sola.load(std::memory_order_relaxed); }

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

// A counted text: the Turkish text holds "{n}" where the count stands. The
// translation is the form the current language's plural rules give the
// count (ICU's categories "zero", "one", "two", "few", "many", "other"; a
// table holds each counted text as an object of them, and a form it lacks,
// or an older table's single text, reads as "other"). "{n}" is filled with
// the count and the "{}" placeholders with `degerler` in order; a form may
// word the count instead of holding "{n}" ("one record").
std::string sayili(std::string_view metin, std::int64_t sayi, std::initializer_list<std::string_view> degerler = {});
// The plural category a language's rules give a whole count.
std::string cogul_bicimi(Dil dil, std::int64_t sayi);

// The texts of a list joined as the current language writes a list: with
// its own separator (", ", in Arabic and Persian "، "), which its table
// holds as the translation of ", ".
std::string liste(std::span<const std::string> ogeler);
std::string_view liste_ayiraci();

// Like t, and for a text "prefix: detail" also the translation of the key
// "prefix: {}" filled with the untranslated detail.
std::string t_tel(std::string_view metin);

// Fills "{}" placeholders in order (extra ones removed, extra values
// ignored), or "{0}", "{1}"... when the template holds "{0}". Texts stay in
// logical order (as typed) in every language: a terminal, the desktop's
// panel and window titles order right-to-left script themselves.
std::string bicimle(std::string_view sablon, std::initializer_list<std::string_view> degerler);
std::string bicimle(std::string_view sablon, std::span<const std::string> degerler);

// The visual order of a text that holds right-to-left characters, for a
// drawing that puts code points left to right (the windows' text path):
// each line is laid out as a right-to-left paragraph, so its right-to-left
// characters come reversed while left-to-right runs inside it (words,
// numbers, "0.3.1", paths) keep their order, and brackets are mirrored; an
// ID, address, date and time or size (bolunmez_birimler) reads left to
// right as one piece, its digit groups in the order they were written.
// With `sagdan_sola` false the lines are left-to-right paragraphs (a window
// in a left-to-right language): only the right-to-left runs come reversed.
// A text without right-to-left characters comes back unchanged.
std::string bidi_duzelt(std::string_view metin, bool sagdan_sola = true);
// The visual order of each line of a text broken into lines (`satirlar`,
// byte ranges of `metin` in logical order, none across a line break), as
// bidi_duzelt orders a line, but with the levels resolved over each whole
// paragraph before it is broken: a dash or a bracket at a line's end takes
// the direction of the text around it, not of the line's end. A line that
// is a whole paragraph comes out as bidi_duzelt gives it.
std::vector<std::string> bidi_satirlari(std::string_view metin,
                                        std::span<const std::pair<std::size_t, std::size_t>> satirlar,
                                        bool sagdan_sola = true);
// The places of a text that read left to right as one piece whatever the
// line's direction, as byte ranges [first, second): an ID in groups
// ("155 555 556"), an address ("10.0.0.5:21118"), a date and time
// ("2026-12-18 07:24"), a size, count or rate with its unit ("12.3 MB",
// "42%", "60 fps"). Each is digits with ".,:/-" between them, such runs
// joined by single spaces, a percent sign at either end and a unit word
// after them; a bare number is none, nor digits inside a word ("H264").
// A run cut short with "…" holds its mark ("10.0.0.5:211…").
// bidi_duzelt keeps each in reading order inside a right-to-left line, and
// the windows' line wrapping never breaks one.
std::vector<std::pair<std::size_t, std::size_t>> bolunmez_birimler(std::string_view metin);
// The text for a program that orders it itself (a window manager's title
// bar): when it holds right-to-left letters, each of its units
// (bolunmez_birimler) isolated and read left to right (U+2066 U+202D …
// U+202C U+2069), as the windows' own drawing keeps them; else the text.
std::string birimleri_yalit(std::string_view metin);
// Whether the text holds a right-to-left character (Hebrew, Arabic and
// their presentation forms).
bool sagdan_sola_yazi_var(std::string_view metin);

// Arabic-script letters (Persian's too) in the form their place in the word
// takes — the presentation forms of U+FB50–U+FEFF: initial, medial, final
// or isolated, lam and alef as one sign — still in logical order, for a
// drawing that has no shaping engine of its own; presentation forms already
// in the text stay as they are. A form for which `cizilebilir` says no
// stays the plain letter (lam and alef then stay two letters). A text
// without Arabic letters comes back unchanged. Vowel marks and shadda stay
// the combining marks they are (a drawing puts them over or under their
// letter), never a spacing form of their own. Run it before bidi_duzelt:
// the joining follows the logical order.
std::string harfleri_bagla(std::string_view metin, const std::function<bool(char32_t)>& cizilebilir = {});

// The script of the current language: "arap", "kiril" or "latin".
std::string_view betik();

namespace detail {
// A table text parsed as the built-in tables are: one JSON object of
// strings (a repeated key keeps its last value), a counted text's value an
// object of its forms by plural category; empty when it does not parse.
// A form is kept under the text's key, kSayiAyraci and its category; the
// "other" form also under the key itself. Values are kept as written, in
// logical order.
inline constexpr char kSayiAyraci = '\x1f';
// The form of a counted text that `sayili` fills: the table's form for the
// count's category in `dil`, else its "other" form or single text, else the
// Turkish text.
std::string_view sayili_sablon(const Tablo* tablo, Dil dil, std::string_view metin, std::int64_t sayi);
Tablo tablo_coz(std::string_view json);
}  // namespace detail

}  // namespace dil
