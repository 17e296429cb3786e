// A program that decodes the picture in the file it is given as the feed
// does, through resim::coz and the decoder program beside it, and prints
// "shown", the size and its pixels' bytes in hex (a small picture's), or
// "refused: " and why, and on a line of its own "kind: " and the failure's
// kind.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/ortak/resim.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto p = resim::coz(bytes);
    if (p) {
        std::printf("shown %ux%u", p->width, p->height);
        if (p->rgba.size() <= 64) {
            std::printf(" ");
            for (const std::uint8_t b : p->rgba) std::printf("%02x", b);
        }
        std::printf("\n");
    } else
        std::printf("refused: %s\nkind: %s\n", p.error().to_string().c_str(), p.error().kind().c_str());
    return 0;
}
