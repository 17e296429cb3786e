// The kit's icons, drawn as vector shapes through a small painter: ImGui's
// draw list in the windows, a recording painter in tests. No glyph takes
// layout space, reads input or keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/ortak/brand.hpp"
#include "app/kit/theme.hpp"

namespace kit {

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// Colours are premultiplied; strokes are centred on the path and their
// widths never scale.
class Painter {
public:
    virtual ~Painter() = default;
    virtual void line(Point a, Point b, Stroke s) = 0;
    virtual void polyline(const std::vector<Point>& pts, bool closed, Stroke s) = 0;
    // A fan from `centre`, or from the first point when there is none.
    virtual void fill_fan(std::optional<Point> centre, const std::vector<Point>& pts, brand::Colour c) = 0;
    virtual void circle(Point c, float r, brand::Colour fill) = 0;
    virtual void ring(Point c, float r, Stroke s) = 0;
    virtual void rect(Point min, Point max, float radius, brand::Colour fill) = 0;
    virtual void rect_outline(Point min, Point max, float radius, Stroke s) = 0;
    // Triangles with a colour per vertex.
    virtual void mesh(const std::vector<Point>& pts, const std::vector<brand::Colour>& colours,
                      const std::vector<std::uint32_t>& indices) = 0;
};

class DrawListPainter final : public Painter {
public:
    explicit DrawListPainter(ImDrawList* dl) : dl_(dl) {}
    void line(Point a, Point b, Stroke s) override;
    void polyline(const std::vector<Point>& pts, bool closed, Stroke s) override;
    void fill_fan(std::optional<Point> centre, const std::vector<Point>& pts, brand::Colour c) override;
    void circle(Point c, float r, brand::Colour fill) override;
    void ring(Point c, float r, Stroke s) override;
    void rect(Point min, Point max, float radius, brand::Colour fill) override;
    void rect_outline(Point min, Point max, float radius, Stroke s) override;
    void mesh(const std::vector<Point>& pts, const std::vector<brand::Colour>& colours,
              const std::vector<std::uint32_t>& indices) override;

private:
    ImDrawList* dl_;
};

// Every call as a value, in order.
struct Shape {
    enum class Kind { Line, Polyline, Closed, Fan, Circle, Ring, Rect, RectOutline, Mesh };
    Kind kind;
    std::vector<Point> pts;  // line: both ends; rectangles: min and max; circles: the centre
    std::optional<Point> centre;
    float radius = 0;
    Stroke stroke;
    brand::Colour fill;
    std::vector<brand::Colour> colours;
    std::vector<std::uint32_t> indices;
};

class RecordingPainter final : public Painter {
public:
    std::vector<Shape> shapes;
    void line(Point a, Point b, Stroke s) override;
    void polyline(const std::vector<Point>& pts, bool closed, Stroke s) override;
    void fill_fan(std::optional<Point> centre, const std::vector<Point>& pts, brand::Colour c) override;
    void circle(Point c, float r, brand::Colour fill) override;
    void ring(Point c, float r, Stroke s) override;
    void rect(Point min, Point max, float radius, brand::Colour fill) override;
    void rect_outline(Point min, Point max, float radius, Stroke s) override;
    void mesh(const std::vector<Point>& pts, const std::vector<brand::Colour>& colours,
              const std::vector<std::uint32_t>& indices) override;
};

// round(k × s), halves away from zero, clamped to 0..255.
float radius_of(float k, float s);

void paint_arrow(Painter& p, bool up, brand::Colour c, float x, float y);
void paint_os_glyph(Painter& p, std::string_view os, float x, float y, float s);
void paint_shield(Painter& p, brand::Colour c, float x, float y, float s);
void paint_refresh(Painter& p, brand::Colour c, float x, float y, float s);
void paint_loudspeaker(Painter& p, brand::Colour c, bool on, float x, float y, float s);
void paint_broadcast(Painter& p, brand::Colour c, float x, float y, float s);
void paint_gradient_card(Painter& p, Point min, Point max, brand::Colour top, brand::Colour bottom, float rt,
                         float rb);
void arc_points(std::vector<Point>& out, float cx, float cy, float r, float start);
void paint_halo(Painter& p, float x, float y, float s);
void paint_microphone(Painter& p, brand::Colour c, bool on, float x, float y);
void paint_document(Painter& p, brand::Colour c, float x, float y, float s);
void paint_star(Painter& p, bool filled, brand::Colour c, float x, float y, float s);
// A person: head circle and shoulders arc, outlined.
void paint_person(Painter& p, brand::Colour c, float x, float y, float s);
// A monitor: screen rectangle of half extents (hw, hh) with its centre `lift`
// above (x, y), a stand of `stand` down from its bottom edge and a foot of
// half width `foot`, all in `stroke` width; corner radius `r`.
struct MonitorShape {
    float hw, hh, lift, stand, foot, r, stroke;
};
void paint_monitor(Painter& p, brand::Colour c, float x, float y, const MonitorShape& m);
// A gear: eight 2.4-pt spokes from radius 4.65 to 7.5, a 1.95-pt ring of
// radius 4.65 and a hub of radius 1.5.
void paint_gear(Painter& p, brand::Colour c, float x, float y);
// The outline of a rounded rectangle, each corner seven points at 15° steps,
// closed back to its first point.
std::vector<Point> rounded_outline(Point min, Point max, float radius);
// Strokes `pts` (closed when asked) as dashes of `dash` with gaps of `gap`,
// the pattern running on across the corners.
void dashed_path(Painter& p, const std::vector<Point>& pts, bool closed, float dash, float gap, Stroke s);
// The alert sign of an error row: ring, bar and dot in an 18 × 18 square.
void paint_alert(Painter& p, brand::Colour c, float cx, float cy);

}  // namespace kit
