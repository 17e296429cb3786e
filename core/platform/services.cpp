#include "core/platform/services.hpp"

#include <array>
#include <string>

#include "core/base/dil.hpp"
#include "core/native/qrz.h"
#include "core/platform/text.hpp"

namespace platform::mac {

core::Result<void> cop_kutusuna(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (bytes.find('\0') != std::string::npos) return core::fail(std::string(dil::t("Geçersiz dosya yolu")));
    std::array<char, 256> err{};
    if (qrz_trash(bytes.c_str(), err.data(), int(err.size())) == 0) return core::fail(hata_metni(err));
    return {};
}

}  // namespace platform::mac
