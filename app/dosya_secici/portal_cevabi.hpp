// The desktop portal's answer to a file-chooser request: the body of its
// Response signal, read apart from the bus that brought it, so that any
// message can be put through the same reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace dosya_secici {

struct PortalYaniti {
    std::uint32_t kod = 2;  // 0 chosen, 1 cancelled, anything else failed
    std::vector<std::string> uris;
};

// Reads "u" (the code) and then the results "a{sv}", taking the strings of
// each "uris" entry that holds "as" and skipping every other entry. A body
// that does not begin with "u" reads as code 2; from a body that holds
// anything else where the results belong, or a result of another shape, the
// uris read before it are kept and the rest is left unread.
PortalYaniti portal_yanitini_oku(sd_bus_message* m);

}  // namespace dosya_secici
