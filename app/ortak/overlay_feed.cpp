/*
 * Converts a Durum to one JSON line and such a line back to a Durum. A line that does not parse or
 * whose fields do not read gives no value at all, never a partly filled one.
 */
#include "app/ortak/overlay_feed.hpp"

#include <nlohmann/json.hpp>

namespace overlay {

std::string write_status_line(const Durum& d) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const Item& i : d.items) {
        nlohmann::ordered_json o;
        o["outgoing"] = i.outgoing;
        o["name"] = i.name;
        o["current"] = i.current;
        o["done"] = i.done;
        o["total"] = i.total;
        items.push_back(std::move(o));
    }
    nlohmann::ordered_json line;
    line["items"] = std::move(items);
    line["ses"] = d.ses;
    line["mikrofon"] = d.mikrofon;
    // Left out at 0, which reads back as the member's default.
    if (d.daha > 0) line["daha"] = d.daha;
    // Indent -1 keeps the object on one line, and JSON escapes a line feed inside a name, so the
    // one appended below is the only one.
    std::string out = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
    return out;
}

core::Result<void> read_json(const proto::json::Value& v, Item& item) {
    proto::json::Fields f(v);
    f.req("outgoing", item.outgoing)
        .req("name", item.name)
        .req("current", item.current)
        .req("done", item.done)
        .req("total", item.total);
    return f.finish();
}

std::optional<Durum> read_status_line(std::string_view line) {
    auto v = proto::json::parse(line);
    if (!v) return std::nullopt;
    Durum d;
    proto::json::Fields f(*v);
    f.opt("items", d.items).opt("ses", d.ses).opt("mikrofon", d.mikrofon).opt("daha", d.daha);
    if (!f.finish()) return std::nullopt;
    return d;
}

}  // namespace overlay
