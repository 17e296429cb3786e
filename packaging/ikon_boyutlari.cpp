// Build-time tool: the brand's square icon at the freedesktop.org hicolor
// theme's sizes, <out>/<N>x<N>/apps/zeltrix.png, scaled down with the program's
// own Lanczos filter. Never installed.
//   ikon_boyutlari <icon.png> <out folder> <size>...
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ortak/resample.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <icon.png> <out folder> <size>...\n", argv[0]);
        return 2;
    }
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(argv[1], &w, &h, &n, 4);
    if (px == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    const std::vector<std::uint8_t> rgba(px, px + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(px);
    if (w != h) {
        std::fprintf(stderr, "%s: the icon is %dx%d, not square\n", argv[1], w, h);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // A size above the picture's own would only be blurred up.
        if (size <= 0 || size > w) {
            std::fprintf(stderr, "size %s: not between 1 and %d\n", argv[i], w);
            return 1;
        }
        const auto out = kit::resample::resize(rgba, std::uint32_t(w), std::uint32_t(h), std::uint32_t(size),
                                               std::uint32_t(size), kit::resample::lanczos3());
        const std::string n_n = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = std::filesystem::path(argv[2]) / n_n / "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string file = (folder / "zeltrix.png").string();
        if (ec || stbi_write_png(file.c_str(), size, size, 4, out.data(), size * 4) == 0) {
            std::fprintf(stderr, "%s: cannot write\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
