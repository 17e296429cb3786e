/*
 * Forwards system requests to the qrz_ shim through one replaceable, process-wide Services slot;
 * while the slot is empty, services() hands out a single shared shim object. Showing the
 * application works by callback: the shim is given call_poster once per registration, and that
 * runs whichever callable is stored at the time.
 */
#include "core/platform/services.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "core/base/dil.hpp"
#include "core/native/qrz.h"
#include "core/platform/text.hpp"

namespace platform {

namespace {

class ShimServices final : public Services {
public:
    bool screen_access(bool ask) override { return qrz_screen_access(ask ? 1 : 0) != 0; }
    bool input_access(bool ask) override { return qrz_input_access(ask ? 1 : 0) != 0; }
    bool mic_access(bool ask) override { return qrz_mic_access(ask ? 1 : 0) != 0; }
    bool system_audio_available() override { return qrz_system_audio_available() != 0; }
    void prevent_sleep(bool on) override { qrz_prevent_sleep(on ? 1 : 0); }
    bool restart() override { return qrz_restart() != 0; }
    bool lock_screen() override { return qrz_lock_screen() != 0; }
};

// Never destroyed: threads that outlive main may still ask.
std::atomic<std::shared_ptr<Services>>& in_place() {
    static auto* slot = new std::atomic<std::shared_ptr<Services>>();
    return *slot;
}

}  // namespace

std::shared_ptr<Services> services() {
    // Loaded once, so a concurrent set_services(null) cannot empty the slot between the test and
    // the return.
    auto s = in_place().load();
    return s ? s : mac::native_services();
}

std::shared_ptr<Services> set_services(std::shared_ptr<Services> replacement) {
    return in_place().exchange(std::move(replacement));
}

namespace mac {

std::shared_ptr<Services> native_services() {
    static const auto* shim = new std::shared_ptr<Services>(std::make_shared<ShimServices>());
    return *shim;
}

core::Result<void> cop_kutusuna(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // c_str() would end at the first NUL, so a path "a\0b" would otherwise trash "a".
    if (bytes.find('\0') != std::string::npos) return core::fail(std::string(dil::t("Geçersiz dosya yolu")));
    std::array<char, 256> err{};
    if (qrz_trash(bytes.c_str(), err.data(), int(err.size())) == 0) return core::fail(hata_metni(err));
    return {};
}

}  // namespace mac
namespace {

std::mutex g_poster_mu;
std::function<void()> g_poster;

void call_poster(void*) {
    // Copied under the lock but run outside it, so the poster may itself call set_show_app_poster
    // without deadlock. A copy already taken can still run after a replacement.
    std::function<void()> p;
    {
        std::lock_guard lock(g_poster_mu);
        p = g_poster;
    }
    if (p) p();
}

}  // namespace

void show_app() { qrz_show_app(); }

void set_show_app_poster(std::function<void()> poster) {
    {
        std::lock_guard lock(g_poster_mu);
        g_poster = std::move(poster);
    }
    // Registered after the callable is stored, so the first call back finds it.
    qrz_set_show_app_poster(&call_poster, nullptr);
}

}  // namespace platform
