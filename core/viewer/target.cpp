// The connection target, the frame slot, the status reporter and the call
// that starts a session.
#include <algorithm>
#include <utility>

#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/stores/config_util.hpp"
#include "core/viewer/session.hpp"
#include "proto/text.hpp"

namespace viewer {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

core::Error refused(std::string text, const char* kind) { return core::Error(std::move(text), kind); }

core::Error bad_address(std::string_view text) {
    return refused(dil::bicimle(dil::t("Geçersiz adres: {}"), {std::string(text)}), "viewer.target_address");
}

// Four decimal numbers of 0..255 without leading zeros: the one IPv4 form
// everybody reads the same. The resolver would also take "127.1", "0x7f.1",
// "010.0.0.1" (octal) or a bare number, each naming some other machine than a
// person reading it expects.
bool dotted_quad(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < host.size() && digit(host[i]) && i - start < 3) value = value * 10 + unsigned(host[i++] - '0');
        const std::size_t len = i - start;
        if (len == 0 || value > 255 || (len > 1 && host[start] == '0')) return false;
        ++parts;
        if (i == host.size()) return parts == 4;
        if (host[i] != '.' || parts == 4) return false;
        ++i;
    }
}

// Labels of letters, digits, '-' and '_' (1..63 each, no '-' at either end),
// an optional final dot, 253 characters at most. A name whose last label is
// all digits would be a number form of an address to the resolver, and a
// name that is hexadecimal digits only ("0x7f000001") is one too.
bool host_name(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::string_view last;
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!(digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
        last = label;
        if (dot == host.size()) break;
        start = dot + 1;
    }
    if (std::all_of(last.begin(), last.end(), digit)) return false;
    const bool hex_number = last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
                            std::all_of(last.begin() + 2, last.end(), [](char c) {
                                return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                            });
    return !hex_number;
}

}  // namespace

namespace {

// The check of an address whose digits are ASCII; a refusal shows `shown`,
// the text as it was typed.
core::Result<void> check_ascii_address(std::string_view address, std::string_view shown) {
    if (address.empty()) return core::fail(bad_address(shown));
    if (address.front() == '[')
        return core::fail(refused(dil::bicimle(dil::t("IPv6 adresleri desteklenmiyor: {}"), {std::string(shown)}),
                                  "viewer.target_address"));
    std::string_view host = address;
    if (const auto colon = address.find(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        const std::string_view port = address.substr(colon + 1);
        const bool port_ok = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), digit) &&
                             std::stoul(std::string(port)) >= 1 && std::stoul(std::string(port)) <= 65535;
        if (!port_ok) return core::fail(bad_address(shown));
    }
    const bool number_form = std::all_of(host.begin(), host.end(), [](char c) { return digit(c) || c == '.'; });
    if (number_form ? !dotted_quad(host) : !host_name(host)) return core::fail(bad_address(shown));
    return {};
}

}  // namespace

core::Result<void> check_address(std::string_view address) { return check_ascii_address(address, address); }

core::Result<Target> Target::parse(std::string_view text) {
    const std::string_view typed = core::trim(text);
    // A Persian or Arabic keyboard types its own digits: they are read as
    // the digits they are, and what is dialled holds ASCII ones.
    const std::string ascii = proto::ascii_digits(typed);
    const std::string_view trimmed = ascii;
    if (trimmed.empty())
        return core::fail(
            refused(std::string(dil::t("ID ya da adres girilmeli.")), "viewer.target_empty"));
    const bool id_shaped = std::all_of(trimmed.begin(), trimmed.end(),
                                       [](char c) { return digit(c) || c == ' ' || c == '-'; });
    if (id_shaped) {
        std::string digits = proto::normalize_id(trimmed);
        if (digits.size() == 9) return Target{Id{std::move(digits)}};
        return core::fail(refused(dil::bicimle(dil::t("Cihaz ID'si dokuz haneden oluşur: {}"), {std::string(typed)}),
                                  "viewer.target_id"));
    }
    if (auto ok = check_ascii_address(trimmed, typed); !ok) return core::fail(std::move(ok.error()));
    return Target{Addr{std::string(trimmed)}};
}

std::string Target::label() const {
    if (const auto* id = std::get_if<Id>(&v)) return proto::format_id(id->digits);
    return std::get<Addr>(v).address;
}

const std::string& Target::text() const {
    if (const auto* id = std::get_if<Id>(&v)) return id->digits;
    return std::get<Addr>(v).address;
}

void FrameSlot::publish(Picture& picture) {
    {
        std::lock_guard lock(mu);
        if (!frame) {
            frame.emplace(std::move(picture));
            picture = Picture{};
        } else {
            std::swap(*frame, picture);
        }
        // Raised under the lock: a window that sees the new value and then
        // locks is sure to find this picture or a newer one.
        seq.fetch_add(1, std::memory_order_release);
    }
}

std::optional<FrameSlot::Picture> FrameSlot::copy() {
    std::lock_guard lock(mu);
    return frame;
}

bool FrameSlot::copy_into(Picture& out) {
    std::lock_guard lock(mu);
    if (!frame) return false;
    out.rgba.assign(frame->rgba.begin(), frame->rgba.end());
    out.width = frame->width;
    out.height = frame->height;
    out.host_seq = frame->host_seq;
    return true;
}

rendezvous::StatusCallback status_callback(core::Sender<ViewerEvent> events, Repaint repaint) {
    return [events = std::move(events), repaint = std::move(repaint)](const std::string& text) {
        events.send(ViewerEvent{ViewerEvent::Status{text}});
        if (repaint) repaint();
    };
}

Session connect(core::Runtime& runtime, config::Config config, Target target, ConnectOptions options,
                Repaint repaint, Timing timing) {
    core::init_crypto();
    auto [cmd_tx, cmd_rx] = core::channel<ViewerCmd>();
    auto [ev_tx, ev_rx] = core::channel<ViewerEvent>();
    auto slot = std::make_shared<FrameSlot>();
    (void)runtime;  // built by the caller; the session's group spawns on it
    Session session{ViewerHandle(std::move(cmd_tx)), slot, std::move(ev_rx), {}};
    session.task.spawn(run_with_retry(std::move(target), std::move(config), std::move(options), std::move(cmd_rx),
                                      std::move(ev_tx), std::move(slot), std::move(repaint), std::move(timing)));
    return session;
}

}  // namespace viewer
