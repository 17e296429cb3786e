/*
 * Reads a Response body through sd-bus's read cursor, entering and leaving each container in step,
 * and appends the strings of matching entries straight into the result, so that a break at a
 * malformed part still returns what came before it.
 */
#include "app/dosya_secici/portal_cevabi.hpp"

#include <cstring>

namespace dosya_secici {

namespace {

// One "uris" value, its variant entered: the strings of its array.
bool uris_oku(sd_bus_message* m, std::vector<std::string>& uris) {
    if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
    const char* uri = nullptr;
    int r;
    while ((r = sd_bus_message_read_basic(m, 's', &uri)) > 0) uris.emplace_back(uri);
    // Zero means the array's end was reached, a negative r a failed read; only the first lets the
    // caller go on to leave the variant.
    return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

PortalYaniti portal_yanitini_oku(sd_bus_message* m) {
    PortalYaniti y;
    if (sd_bus_message_read_basic(m, 'u', &y.kod) <= 0) {
        y.kod = 2;
        return y;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return y;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* anahtar = nullptr;
        const char* tur = nullptr;
        if (sd_bus_message_read_basic(m, 's', &anahtar) <= 0) break;
        if (sd_bus_message_peek_type(m, nullptr, &tur) <= 0 || !tur) break;
        // The variant's type is checked before it is entered, so an "uris" holding another type is
        // skipped whole.
        if (std::strcmp(anahtar, "uris") == 0 && std::strcmp(tur, "as") == 0) {
            if (sd_bus_message_enter_container(m, 'v', "as") <= 0) break;
            if (!uris_oku(m, y.uris) || sd_bus_message_exit_container(m) < 0) break;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            break;
        }
        if (sd_bus_message_exit_container(m) < 0) break;
    }
    return y;
}

}  // namespace dosya_secici
