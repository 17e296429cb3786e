// GPU crash recovery: a crash on the GPU renderer records itself, switches
// the preference to the CPU and relaunches; a second within ten minutes stops
// and tells the user instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor_cizici::dusme {

// The window is closing: device-loss reports are expected then.
extern std::atomic<bool> KAPANIYOR;
// A crash is being handled; later callers wait.
extern std::atomic<bool> BASLADI;
// The handling ended without an exit (the relaunch failed).
extern std::atomic<bool> BITTI;

// Whether a panic at `dosya` with `mesaj` comes from the GPU stack.
bool gpu_cokmesi_mi(std::string_view mesaj, std::string_view dosya);

// The crash time a record holds: the last white-space separated piece that is
// an unsigned 64-bit decimal number (one optional leading "+").
std::optional<std::uint64_t> kayit_zamani(std::string_view metin);

// White space runs made one space, ends trimmed, more than 300 characters cut
// to 300 and "…".
std::string sebep_temizle(std::string_view mesaj);

// The crash path; ends the process unless it does nothing or the relaunch
// failed. Any thread.
void gpu_dustu(std::string_view mesaj);

// Shows the text on standard error and in a message box when a display
// opens, from a thread of its own that the caller waits for.
void kutu_goster(std::string baslik, std::string metin);

}  // namespace qor_cizici::dusme
