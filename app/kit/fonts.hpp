// The font set of a window as plain data (fonts by name, families as
// ordered name lists), built from the system's files, and the ImGui fonts
// made from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/dil.hpp"
#include "qor-cizici/arayuz.hpp"

namespace kit {

// The sizes the kit's texts use, in points; made for the proportional and
// the "bold" family.
inline const std::vector<float> kFontSizes = {10.5f, 11, 11.5f, 12, 12.5f, 13, 14, 14.5f, 15, 17, 18, 19, 20, 24, 26, 30};

// The sizes at which the atlas holds the letters of the scripts other than
// the interface language's own: those most names are drawn at (rows, cards,
// titles). The other sizes draw them with the glyphs of the nearest of
// these, scaled (see qor_cizici::FontDefinitions).
inline const std::vector<float> kExtraScriptSizes = {12, 14, 17, 24};

inline const std::string kBold = "bold";
inline const std::string kBuiltin = "imgui";  // ImGui's own font: null bytes

// A whole file's bytes, or none when it is missing, unreadable or not a
// regular file.
using FileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;
std::optional<std::vector<std::uint8_t>> read_font_file(const std::string& path);

// Looks an environment variable up; null when unset.
using Environment = std::function<const char*(const char*)>;

struct FontInputs {
    Environment env;
    FileReader read = read_font_file;
    std::string script;                       // dil::betik(): "latin", "kiril", "arap"
    const dil::Tablo* texts = nullptr;        // dil::etkin_tablo(): the language's texts
    std::vector<std::string> symbol_fonts;    // the shell's symbol-font candidates
};

// ImGui's default set: its built-in font as the proportional and the
// monospace family.
qor_cizici::FontDefinitions default_font_set();

// The set: a regular and a bold system font in front, the family "bold",
// the shell's symbol font, a fallback for each script the pair may lack
// last; each call starts from the defaults. Every script is in it whatever
// the interface's language; the script's own letters at every size, the
// others' at kExtraScriptSizes.
qor_cizici::FontDefinitions build_font_set(const FontInputs& in);

// The code points the atlas holds at every size for a script ("latin",
// "kiril", "arap") and its language's texts: Latin, and of the script's own
// letters those the texts are drawn with (Arabic ones joined); all of them
// without texts.
std::vector<ImWchar> glyph_ranges(std::string_view script, const dil::Tablo* texts = nullptr);

// The code points held at kExtraScriptSizes: the other scripts the
// interface languages write, and the own script's when the texts are given.
// Together with glyph_ranges, every script whichever is in force.
std::vector<ImWchar> extra_ranges(std::string_view script, const dil::Tablo* texts = nullptr);

// The sizes every kit text needs, the default (Body) first.
std::vector<qor_cizici::FontId> font_sizes();

// Builds the set and hands it to the context, which makes the atlas before
// its next frame.
void install_fonts(qor_cizici::Context& ctx);

// The font of a family and size once built, else the current one.
ImFont* font(qor_cizici::Context& ctx, const std::string& family, float size);

}  // namespace kit
