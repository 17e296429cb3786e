// The cage the decoder program enters once it has its libraries and its
// descriptors, before it reads a byte of the picture: a picture that takes
// over a decoder (a code-execution bug in libpng, libjpeg, libtiff or
// libwebp) then runs with no rights but to decode. It keeps reading and
// writing its given descriptors (resim_cozucu.hpp), its memory calls, the
// clocks and its exit; asking about the world (stat, fcntl, ioctl) fails
// with EPERM, and every other call (open, socket, fork, exec, ptrace, kill,
// chmod, unlink, rename, truncate, ...) ends the process with SIGSYS at
// once. With fork and clone among those from the start, nothing the picture
// runs has a child that could outlive the decoder; no-new-privileges holds
// whatever it would exec.
//
// The filter is built once in the program that starts decoders, with
// libseccomp (which also refuses every call of another architecture's
// numbering, x32 and i386, that would bypass the rules), as the kernel's
// own program; each decoder is handed it and only loads it, so that a
// decoder's start costs the kernel's work alone.
#pragma once

#include <cstdint>

namespace resim::kafes {

// The program's side: a sealed memory file holding the filter, made at the
// first call and kept for the life of the process; its descriptor, or the
// negated errno that kept it from being made. It is the decoder's
// cozucu::kKafes.
int suzgec();

// The filter's one rule that names the decoder itself (the signal a library
// raises at its own process) holds this number where the decoder's own pid
// goes, above any pid the system gives; the decoder puts its pid in.
inline constexpr std::uint32_t kKendisi = 0x6b616665;

// The decoder's side: the filter read from cozucu::kKafes, which is closed,
// and loaded. 0 once the filter holds for this process, else the errno that
// kept it out (then it must not go on to decode).
int gir();

}  // namespace resim::kafes
