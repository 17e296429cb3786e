// Changes a monitor's mode and ends normally: the restore at exit must put the
// mode back. Exit status 0 when the change was in place before the end.
#include <cstdlib>
#include <string>

#include "core/native/qrz.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const auto id = std::uint32_t(std::stoul(argv[1]));
    const int w = std::stoi(argv[2]), h = std::stoi(argv[3]);
    qrz_display_mode mode{};
    if (qrz_set_display_size(id, w, h, 1, &mode) != 1) return 1;
    qrz_display_record recs[16];
    const int n = qrz_list_displays(recs, 16);
    for (int i = 0; i < n; ++i)
        if (recs[i].id == id) return recs[i].pixel_width == w && recs[i].pixel_height == h ? 0 : 1;
    return 1;
}
