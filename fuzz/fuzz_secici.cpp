// What the file pickers take from outside the program: a URI of the desktop
// portal's answer (dosya_secici::uri_yolu) and zenity's printed answer
// (dosya_secici::cevabi_coz). The first byte picks which. A path that comes
// out is absolute; one from a URI also holds no NUL (an escaped one is
// refused).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/dosya_secici/dosya_secici.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        auto p = dosya_secici::uri_yolu(text);
        if (p && (!p->is_absolute() || p->native().find('\0') != std::string::npos)) std::abort();
    } else {
        for (const auto& p : dosya_secici::cevabi_coz(text))
            if (!p.is_absolute()) std::abort();
    }
    return 0;
}
