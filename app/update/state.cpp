/*
 * Keeps the process's single update state behind a mutex and words it for the window.
 * begin_download claims the state for a job, set_state replaces it as the job advances, and
 * current_state hands out copies. status_text and menu_item work on the state passed to them and
 * take no lock.
 */
#include "app/update/state.hpp"

#include <mutex>

#include "core/base/dil.hpp"

namespace update {

namespace {

struct Shared {
    std::mutex mu;
    UpdateState state;
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

UpdateState current_state() {
    auto& s = shared();
    std::lock_guard lock(s.mu);
    // The copy is made before the guard unlocks, so a reader never sees a half-replaced state.
    return s.state;
}

void set_state(UpdateState state, const std::function<void()>& notify) {
    {
        auto& s = shared();
        std::lock_guard lock(s.mu);
        s.state = std::move(state);
    }
    // Called after the lock is released: a callback that reads current_state would otherwise block
    // on the mutex its own thread holds.
    if (notify) notify();
}

// Test and change happen under one lock, so only one of two simultaneous callers gets true. That
// caller must start the job, or the state stays Downloading and blocks later attempts.
bool begin_download(const std::string& version) {
    auto& s = shared();
    std::lock_guard lock(s.mu);
    if (std::holds_alternative<UpdateState::Downloading>(s.state.v) ||
        std::holds_alternative<UpdateState::Installing>(s.state.v))
        return false;
    // A version waiting for a restart is not fetched again, but a different one is; after Failed
    // or ManualNeeded even the same version may be retried.
    if (const auto* done = std::get_if<UpdateState::Installed>(&s.state.v); done && done->version == version)
        return false;
    // Nobody is notified here. The total of 0 means the size is not known yet, and status_text
    // then leaves out the percentage.
    s.state.v = UpdateState::Downloading{version, 0, 0};
    return true;
}

std::optional<std::string> status_text(const UpdateState& state) {
    return std::visit(
        [](const auto& p) -> std::optional<std::string> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, UpdateState::Idle>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, UpdateState::Downloading>) {
                if (p.total == 0) return dil::bicimle(dil::t("Sürüm {} indiriliyor…"), {p.version});
                // Multiplying first keeps the integer division useful: 999 of 1000 gives 99, while
                // dividing first would give 0.
                return dil::bicimle(dil::t("Sürüm {} indiriliyor… %{}"),
                                    {p.version, std::to_string(p.done * 100 / p.total)});
            } else if constexpr (std::is_same_v<T, UpdateState::Installing>) {
                return dil::bicimle(dil::t("Sürüm {} kuruluyor…"), {p.version});
            } else if constexpr (std::is_same_v<T, UpdateState::Installed>) {
                return dil::bicimle(dil::t("Sürüm {} kuruldu. Yeniden başlatınca açılır."), {p.version});
            } else if constexpr (std::is_same_v<T, UpdateState::ManualNeeded>) {
                return dil::bicimle(dil::t("Otomatik güncelleme yapılamadı: {}. İndirme sayfasından güncelleyin."),
                                    {p.reason});
            } else {
                return dil::bicimle(dil::t("Güncelleme kurulamadı: {}"), {p.error});
            }
        },
        state.v);
}

MenuItem menu_item(const UpdateState& state, const std::optional<std::string>& newer_version) {
    if (const auto* d = std::get_if<UpdateState::Downloading>(&state.v))
        return {dil::bicimle(dil::t("Sürüm {} kuruluyor…"), {d->version}), 0};
    if (const auto* i = std::get_if<UpdateState::Installing>(&state.v))
        return {dil::bicimle(dil::t("Sürüm {} kuruluyor…"), {i->version}), 0};
    if (const auto* i = std::get_if<UpdateState::Installed>(&state.v))
        return {dil::bicimle(dil::t("Yeniden başlat ({} kuruldu)"), {i->version}), 2};
    // Reached for Idle, ManualNeeded and Failed, so a newer version is offered again after a
    // failed attempt.
    if (newer_version) return {dil::bicimle(dil::t("Yeni sürüm var: {} — İndir"), {*newer_version}), 1};
    return {std::string(dil::t("Güncellemeleri denetle")), 0};
}

}  // namespace update
