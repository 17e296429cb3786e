#include "app/kit/glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

namespace kit {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr brand::Colour kWhite{255, 255, 255, 255};

ImVec2 v(Point p) { return ImVec2(p.x, p.y); }

// Shapes of a glyph in units of s around (x, y).
struct Frame {
    float x, y, s;
    Point operator()(float u, float w) const { return {x + u * s, y + w * s}; }
    std::vector<Point> pts(std::initializer_list<std::pair<float, float>> l) const {
        std::vector<Point> out;
        for (auto [u, w] : l) out.push_back((*this)(u, w));
        return out;
    }
};

}  // namespace

// ---- the ImGui painter ----------------------------------------------------

void DrawListPainter::line(Point a, Point b, Stroke s) {
    // AddLine moves both ends by half a pixel; a path does not.
    dl_->PathLineTo(v(a));
    dl_->PathLineTo(v(b));
    dl_->PathStroke(to_imu32(s.colour), 0, s.width);
}

void DrawListPainter::polyline(const std::vector<Point>& pts, bool closed, Stroke s) {
    for (auto p : pts) dl_->PathLineTo(v(p));
    dl_->PathStroke(to_imu32(s.colour), closed ? ImDrawFlags_Closed : 0, s.width);
}

void DrawListPainter::fill_fan(std::optional<Point> centre, const std::vector<Point>& pts, brand::Colour c) {
    if (pts.size() < 2) return;
    if (!centre) {
        std::vector<ImVec2> poly;
        for (auto p : pts) poly.push_back(v(p));
        dl_->AddConvexPolyFilled(poly.data(), int(poly.size()), to_imu32(c));
        return;
    }
    // A star is not convex: one triangle of the fan at a time, without
    // anti-aliasing (fringes of touching triangles would leave seams), then
    // a thin anti-aliased outline for a smooth edge.
    const ImDrawListFlags saved = dl_->Flags;
    dl_->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const ImVec2 tri[3] = {v(*centre), v(pts[k]), v(pts[(k + 1) % pts.size()])};
        dl_->AddConvexPolyFilled(tri, 3, to_imu32(c));
    }
    dl_->Flags = saved;
    for (auto p : pts) dl_->PathLineTo(v(p));
    dl_->PathStroke(to_imu32(c), ImDrawFlags_Closed, 1.0f);
}

void DrawListPainter::circle(Point c, float r, brand::Colour fill) { dl_->AddCircleFilled(v(c), r, to_imu32(fill)); }

void DrawListPainter::ring(Point c, float r, Stroke s) { dl_->AddCircle(v(c), r, to_imu32(s.colour), 0, s.width); }

void DrawListPainter::rect(Point min, Point max, float radius, brand::Colour fill) {
    dl_->AddRectFilled(v(min), v(max), to_imu32(fill), radius);
}

void DrawListPainter::rect_outline(Point min, Point max, float radius, Stroke s) {
    // AddRect insets the path by half a pixel; the kit's strokes sit on it.
    dl_->PathRect(v(min), v(max), radius);
    dl_->PathStroke(to_imu32(s.colour), ImDrawFlags_Closed, s.width);
}

void DrawListPainter::mesh(const std::vector<Point>& pts, const std::vector<brand::Colour>& colours,
                           const std::vector<std::uint32_t>& indices) {
    if (pts.empty() || indices.empty() || pts.size() > 60000) return;
    const ImVec2 uv = dl_->_Data->TexUvWhitePixel;
    dl_->PrimReserve(int(indices.size()), int(pts.size()));
    const auto base = ImDrawIdx(dl_->_VtxCurrentIdx);
    for (std::size_t i = 0; i < pts.size(); ++i) dl_->PrimWriteVtx(v(pts[i]), uv, to_imu32(colours[i]));
    for (auto i : indices) dl_->PrimWriteIdx(ImDrawIdx(base + i));
}

// ---- the recording painter ------------------------------------------------

void RecordingPainter::line(Point a, Point b, Stroke s) {
    shapes.push_back({Shape::Kind::Line, {a, b}, {}, 0, s, {}, {}, {}});
}
void RecordingPainter::polyline(const std::vector<Point>& pts, bool closed, Stroke s) {
    shapes.push_back({closed ? Shape::Kind::Closed : Shape::Kind::Polyline, pts, {}, 0, s, {}, {}, {}});
}
void RecordingPainter::fill_fan(std::optional<Point> centre, const std::vector<Point>& pts, brand::Colour c) {
    shapes.push_back({Shape::Kind::Fan, pts, centre, 0, {}, c, {}, {}});
}
void RecordingPainter::circle(Point c, float r, brand::Colour fill) {
    shapes.push_back({Shape::Kind::Circle, {c}, {}, r, {}, fill, {}, {}});
}
void RecordingPainter::ring(Point c, float r, Stroke s) {
    shapes.push_back({Shape::Kind::Ring, {c}, {}, r, s, {}, {}, {}});
}
void RecordingPainter::rect(Point min, Point max, float radius, brand::Colour fill) {
    shapes.push_back({Shape::Kind::Rect, {min, max}, {}, radius, {}, fill, {}, {}});
}
void RecordingPainter::rect_outline(Point min, Point max, float radius, Stroke s) {
    shapes.push_back({Shape::Kind::RectOutline, {min, max}, {}, radius, s, {}, {}, {}});
}
void RecordingPainter::mesh(const std::vector<Point>& pts, const std::vector<brand::Colour>& colours,
                            const std::vector<std::uint32_t>& indices) {
    shapes.push_back({Shape::Kind::Mesh, pts, {}, 0, {}, {}, colours, indices});
}

// ---- the glyphs -----------------------------------------------------------

float radius_of(float k, float s) { return std::clamp(std::round(k * s), 0.0f, 255.0f); }

void paint_arrow(Painter& p, bool up, brand::Colour c, float x, float y) {
    const float h = up ? -6.0f : 6.0f;
    p.line({x, y - h}, {x, y + h}, {1.8f, c});
    p.polyline({{x - 3.6f, y + 0.35f * h}, {x, y + h}, {x + 3.6f, y + 0.35f * h}}, false, {1.8f, c});
}

void paint_os_glyph(Painter& p, std::string_view os, float x, float y, float s) {
    const Frame f{x, y, s};
    bool mac = os.size() == 5;
    for (std::size_t i = 0; mac && i < 5; ++i)
        mac = char(std::tolower(static_cast<unsigned char>(os[i]))) == "macos"[i];
    if (mac) {
        p.rect_outline(f(-0.41f, -0.34f), f(0.41f, 0.18f), radius_of(0.06f, s), {2.6f, kWhite});
        p.rect(f(-0.52f, 0.24f), f(0.52f, 0.30f), radius_of(0.03f, s), kWhite);
    } else {
        p.rect_outline(f(-0.5f, -0.41f), f(0.5f, 0.21f), radius_of(0.07f, s), {2.6f, kWhite});
        p.line(f(0, 0.21f), f(0, 0.39f), {2.6f, kWhite});
        p.line(f(-0.2f, 0.39f), f(0.2f, 0.39f), {2.6f, kWhite});
    }
}

void paint_shield(Painter& p, brand::Colour c, float x, float y, float s) {
    const Frame f{x, y, s};
    p.polyline(f.pts({{0, -1}, {0.82f, -0.62f}, {0.72f, 0.2f}, {0, 1}, {-0.72f, 0.2f}, {-0.82f, -0.62f}}), true,
               {1.4f, c});
    p.polyline(f.pts({{-0.45f, 0.02f}, {-0.135f, 0.335f}, {0.45f, -0.295f}}), false, {1.5f, c});
}

void paint_refresh(Painter& p, brand::Colour c, float x, float y, float s) {
    std::vector<Point> arc;
    for (int k = 0; k <= 20; ++k) {
        const float a = (-0.35f + float(k) * 0.08f) * kPi;
        arc.push_back({x + s * std::cos(a), y + s * std::sin(a)});
    }
    p.polyline(arc, false, {1.5f, c});
    const Point q = arc.front();
    const Frame f{q.x, q.y, s};
    p.fill_fan(std::nullopt, f.pts({{-0.45f, -0.15f}, {0.25f, -0.45f}, {0.20f, 0.35f}}), c);
}

void paint_loudspeaker(Painter& p, brand::Colour c, bool on, float x, float y, float s) {
    const Frame f{x, y, s};
    p.polyline(f.pts({{-1, -0.35f}, {-0.45f, -0.35f}, {0.05f, -1}, {0.05f, 1}, {-0.45f, 0.35f}, {-1, 0.35f}}), true,
               {1.5f, c});
    if (on) {
        p.polyline(f.pts({{0.575f, -0.45f}, {0.825f, 0}, {0.575f, 0.45f}}), false, {1.4f, c});
        p.polyline(f.pts({{0.75f, -0.8f}, {1, 0}, {0.75f, 0.8f}}), false, {1.4f, c});
    } else {
        p.line(f(0.4f, -0.55f), f(1.15f, 0.55f), {1.6f, c});
        p.line(f(1.15f, -0.55f), f(0.4f, 0.55f), {1.6f, c});
    }
}

void paint_broadcast(Painter& p, brand::Colour c, float x, float y, float s) {
    p.circle({x, y}, 0.18f * s, c);
    for (float r : {0.5f, 0.9f}) {
        for (float mid : {0.0f, kPi}) {
            std::vector<Point> arc;
            for (int k = 0; k <= 10; ++k) {
                const float a = mid - 0.27f * kPi + float(k) * (0.54f * kPi / 10.0f);
                arc.push_back({x + r * s * std::cos(a), y + r * s * std::sin(a)});
            }
            p.polyline(arc, false, {1.6f, c});
        }
    }
}

void arc_points(std::vector<Point>& out, float cx, float cy, float r, float start) {
    if (r <= 0) {
        out.push_back({cx, cy});
        return;
    }
    for (int k = 0; k <= 8; ++k) {
        const float a = start + float(k) * kPi / 16.0f;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
}

void paint_gradient_card(Painter& p, Point min, Point max, brand::Colour top, brand::Colour bottom, float rt,
                         float rb) {
    std::vector<Point> outline;
    arc_points(outline, min.x + rt, min.y + rt, rt, kPi);
    arc_points(outline, max.x - rt, min.y + rt, rt, 1.5f * kPi);
    arc_points(outline, max.x - rb, max.y - rb, rb, 0);
    arc_points(outline, min.x + rb, max.y - rb, rb, 0.5f * kPi);
    std::vector<Point> pts{{(min.x + max.x) / 2, (min.y + max.y) / 2}};
    pts.insert(pts.end(), outline.begin(), outline.end());
    const float h = std::max(max.y - min.y, 1.0f);
    std::vector<brand::Colour> colours;
    for (auto q : pts) colours.push_back(brand::mix(top, bottom, std::clamp((q.y - min.y) / h, 0.0f, 1.0f)));
    const auto n = std::uint32_t(outline.size());
    std::vector<std::uint32_t> idx;
    for (std::uint32_t k = 1; k < n; ++k) idx.insert(idx.end(), {0, k, k + 1});
    idx.insert(idx.end(), {0, n, 1});
    p.mesh(pts, colours, idx);
}

void paint_halo(Painter& p, float x, float y, float s) {
    constexpr float kRadii[] = {1.0f, 0.915f, 0.83f, 0.745f, 0.66f, 0.575f, 0.49f, 0.405f, 0.32f, 0.235f};
    constexpr std::uint8_t kAlpha[] = {9, 9, 10, 10, 10, 10, 11, 11, 11, 12};
    for (int i = 0; i < 10; ++i) p.circle({x, y}, s * kRadii[i], {kAlpha[i], kAlpha[i], kAlpha[i], kAlpha[i]});
}

void paint_microphone(Painter& p, brand::Colour c, bool on, float x, float y) {
    p.rect_outline({x - 3, y - 6.375f}, {x + 3, y + 2.625f}, 3, {1.5f, c});
    p.polyline({{x - 5.25f, y + 1.5f}, {x - 5.25f, y + 3.375f}, {x + 5.25f, y + 3.375f}, {x + 5.25f, y + 1.5f}},
               false, {1.4f, c});
    p.line({x, y + 3.375f}, {x, y + 7.5f}, {1.4f, c});
    if (!on) p.line({x - 6.75f, y - 6.75f}, {x + 6.75f, y + 6.75f}, {1.7f, c});
}

void paint_document(Painter& p, brand::Colour c, float x, float y, float s) {
    const Frame f{x, y, s};
    p.polyline(f.pts({{-0.7f, -0.9f}, {0.2f, -0.9f}, {0.7f, -0.4f}, {0.7f, 0.9f}, {-0.7f, 0.9f}}), true, {1.5f, c});
    p.polyline(f.pts({{0.2f, -0.9f}, {0.2f, -0.4f}, {0.7f, -0.4f}}), false, {1.2f, c});
}

void paint_star(Painter& p, bool filled, brand::Colour c, float x, float y, float s) {
    std::vector<Point> pts;
    for (int k = 0; k < 10; ++k) {
        const float a = (-90.0f + 36.0f * float(k)) * kPi / 180.0f;
        const float r = k % 2 == 0 ? s : 0.45f * s;
        pts.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    }
    if (filled) p.fill_fan(Point{x, y}, pts, c);
    else p.polyline(pts, true, {1.4f, c});
}

void paint_alert(Painter& p, brand::Colour c, float cx, float cy) {
    p.ring({cx, cy}, 7.5f, {1.5f, c});
    p.line({cx, cy - 3.75f}, {cx, cy + 1.125f}, {1.8f, c});
    p.circle({cx, cy + 3.75f}, 1.3f, c);
}

void paint_person(Painter& p, brand::Colour c, float x, float y, float s) {
    p.ring({x, y - 0.42f * s}, 0.38f * s, {1.5f, c});
    std::vector<Point> shoulders;
    for (int k = 0; k <= 12; ++k) {
        const float a = kPi + float(k) * kPi / 12.0f;
        shoulders.push_back({x + 0.8f * s * std::cos(a), y + 0.95f * s + 0.75f * s * std::sin(a)});
    }
    p.polyline(shoulders, false, {1.5f, c});
}

void paint_monitor(Painter& p, brand::Colour c, float x, float y, const MonitorShape& m) {
    const float cy = y - m.lift;
    p.rect_outline({x - m.hw, cy - m.hh}, {x + m.hw, cy + m.hh}, m.r, {m.stroke, c});
    const float bottom = cy + m.hh;
    p.line({x, bottom}, {x, bottom + m.stand}, {m.stroke, c});
    p.line({x - m.foot, bottom + m.stand}, {x + m.foot, bottom + m.stand}, {m.stroke, c});
}

void paint_gear(Painter& p, brand::Colour c, float x, float y) {
    for (int k = 0; k < 8; ++k) {
        const float a = float(k) * kPi / 4.0f;
        p.line({x + 4.65f * std::cos(a), y + 4.65f * std::sin(a)}, {x + 7.5f * std::cos(a), y + 7.5f * std::sin(a)},
               {2.4f, c});
    }
    p.ring({x, y}, 4.65f, {1.95f, c});
    p.circle({x, y}, 1.5f, c);
}

std::vector<Point> rounded_outline(Point min, Point max, float radius) {
    const float r = std::max(0.0f, std::min({radius, (max.x - min.x) / 2, (max.y - min.y) / 2}));
    const Point centres[] = {{max.x - r, min.y + r}, {max.x - r, max.y - r}, {min.x + r, max.y - r}, {min.x + r, min.y + r}};
    const float starts[] = {-0.5f * kPi, 0, 0.5f * kPi, kPi};
    std::vector<Point> out;
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 7; ++k) {
            const float a = starts[c] + float(k) * kPi / 12.0f;
            out.push_back({centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a)});
        }
    out.push_back(out.front());
    return out;
}

void dashed_path(Painter& p, const std::vector<Point>& pts, bool closed, float dash, float gap, Stroke s) {
    if (pts.size() < 2 || !(dash > 0) || !(gap >= 0)) return;
    std::vector<Point> path = pts;
    if (closed && !(path.front() == path.back())) path.push_back(path.front());
    bool drawing = true;
    float left = dash;  // of the current dash or gap
    std::vector<Point> piece{path.front()};
    for (std::size_t i = 1; i < path.size(); ++i) {
        Point a = path[i - 1];
        const Point b = path[i];
        float seg = std::hypot(b.x - a.x, b.y - a.y);
        while (seg > 0) {
            if (seg < left) {
                left -= seg;
                if (drawing) piece.push_back(b);
                break;
            }
            const float t = left / seg;
            const Point cut{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            if (drawing) {
                piece.push_back(cut);
                p.polyline(piece, false, s);
            }
            piece.assign(1, cut);
            seg -= left;
            a = cut;
            drawing = !drawing;
            left = drawing ? dash : gap;
        }
    }
    if (drawing && piece.size() > 1) p.polyline(piece, false, s);
}

}  // namespace kit

