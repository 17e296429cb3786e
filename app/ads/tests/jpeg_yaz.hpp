// libjpeg's compressor writing a picture into memory, as every picture
// fixture of the feed tests and the picture cost bench makes its JPEGs.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace jpeg_yaz {

// A w × h picture of `bilesen` samples a pixel in `uzay`, from libjpeg's
// defaults changed by `ayarla(c)` (quality, progression, scans); `satir(y,
// row)` fills row y, which holds w × `bilesen` samples.
template <class Ayarla, class Satir>
std::vector<std::uint8_t> yaz(std::uint32_t w, std::uint32_t h, int bilesen, J_COLOR_SPACE uzay, Ayarla ayarla,
                              Satir satir) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = bilesen;
    c.in_color_space = uzay;
    jpeg_set_defaults(&c);
    ayarla(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(bilesen));
    while (c.next_scanline < h) {
        satir(c.next_scanline, row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> b(data, data + size);
    std::free(data);
    return b;
}

}  // namespace jpeg_yaz
