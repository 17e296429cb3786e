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
#pragma once

namespace resim::kafes {

// 0 once the filter holds for this process, else the errno that kept it out
// (then it must not go on to decode).
int gir();

}  // namespace resim::kafes
