// Lists as each language writes them. Apart from the engine (dil.cpp) so
// that the separator's text is found where the program's texts are.
#include "core/base/dil.hpp"

namespace dil {

std::string_view liste_ayiraci() { return dil::t(", "); }

std::string liste(std::span<const std::string> ogeler) {
    const std::string_view ayirac = liste_ayiraci();
    std::string out;
    for (std::size_t i = 0; i < ogeler.size(); ++i) {
        if (i) out += ayirac;
        out += ogeler[i];
    }
    return out;
}

}  // namespace dil
