// The plain data that passes between the toolkit layer and the painters:
// textures and their changes, and the meshes of one frame. Nothing here
// knows the GUI library, so the CPU renderer depends on this header alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qor_cizici {

struct Pos2 {
    float x = 0;
    float y = 0;
    bool operator==(const Pos2&) const = default;
};

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

struct Rect {
    Pos2 min;
    Pos2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Pos2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
    bool operator==(const Rect&) const = default;
};

// Four bytes red, green, blue, alpha. Meshes carry it premultiplied; images
// carry straight alpha until a painter converts them.
struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

// A texture of the toolkit: the font atlas and the textures it manages are
// `managed`, the application's images are `user`.
struct TextureId {
    enum class Kind : std::uint8_t { Managed, User };
    Kind kind = Kind::Managed;
    std::uint64_t value = 0;
    bool operator==(const TextureId&) const = default;
    bool operator<(const TextureId& o) const {
        return kind != o.kind ? kind < o.kind : value < o.value;
    }
};
inline constexpr TextureId kFontAtlas{TextureId::Kind::Managed, 0};

enum class TextureFilter : std::uint8_t { Nearest = 0, Linear = 1 };
enum class TextureWrapMode : std::uint8_t { ClampToEdge = 0, Repeat = 1, MirroredRepeat = 2 };

struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
    TextureWrapMode wrap_mode = TextureWrapMode::ClampToEdge;
    std::optional<TextureFilter> mipmap_mode;
    bool operator==(const TextureOptions&) const = default;
};

// The byte order of an image's pixels; alpha is last either way.
enum class PixelOrder : std::uint8_t { Rgba = 0, Bgra = 1 };

// An 8-bit four-channel image, row-major, `width` × `height` × 4 bytes, red
// first unless `order` says blue first. Blue first is what both renderers take
// as it is (a software OpenGL samples it fastest and copies it without a
// conversion; the CPU renderer's texels are kept in that order), so a picture
// that is replaced every frame is best handed over so.
struct ColorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    PixelOrder order = PixelOrder::Rgba;
};

// One update of a texture: the whole image, or a patch at `pos`.
struct ImageDelta {
    ColorImage image;
    TextureOptions options;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pos;
};

// A frame's texture changes: updates in order, then the textures to free
// once the frame has been painted.
struct TexturesDelta {
    std::vector<std::pair<TextureId, ImageDelta>> set;
    std::vector<TextureId> free;
    bool empty() const { return set.empty() && free.empty(); }
};

struct Vertex {
    Pos2 pos;  // points
    Pos2 uv;   // 0..1 across the texture
    Color32 color;
};

struct Mesh {
    std::vector<std::uint32_t> indices;  // whole triples
    std::vector<Vertex> vertices;
    TextureId texture_id;
};

// A mesh with the rectangle (points) it must stay inside.
struct ClippedPrimitive {
    Rect clip_rect;
    Mesh mesh;
};

}  // namespace qor_cizici
