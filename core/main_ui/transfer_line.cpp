#include "core/main_ui/transfer_line.hpp"

#include "core/base/dil.hpp"
#include "core/base/text.hpp"

namespace main_ui {

std::pair<std::string, std::string> transfer_line(bool outgoing, std::string_view name, std::string_view current) {
    const std::string_view source = current.empty() ? name : current;
    const auto slash = source.rfind('/');
    std::string title(slash == std::string_view::npos ? source : source.substr(slash + 1));
    std::string subtitle(outgoing ? dil::t("Bu bilgisayardan karşı tarafa") : dil::t("Karşı taraftan bu bilgisayara"));
    if (title != name) {
        subtitle += " · ";
        subtitle += name;
    }
    return {std::move(title), std::move(subtitle)};
}

std::string bounded_transfer_text(std::string_view text, std::size_t max_chars) {
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return core::one_line(text, max_chars);
    return core::one_line(text.substr(0, slash), max_chars) + "/" + core::one_line(text.substr(slash + 1), max_chars);
}

}  // namespace main_ui
