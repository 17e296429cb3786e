// The eight permission flags of one session.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "proto/wire.hpp"

namespace proto::json {
class Value;
}

namespace proto {

struct SessionPerms {
    bool view = false;
    bool input = false;
    bool clipboard = false;
    bool file_send = false;
    bool file_browse = false;
    bool audio_out = false;
    bool audio_in = false;
    bool restart = false;
    ZX_FIELDS(view, input, clipboard, file_send, file_browse, audio_out, audio_in, restart)

    // Names match exactly; an unknown name reads as false.
    bool get(std::string_view name) const;
    // "view" and unknown names are ignored: seeing the screen is what a session is.
    void set(std::string_view name, bool on);
};

// JSON form: an object with all eight names as keys and boolean values (other
// keys skipped), or an array of exactly eight booleans in flag order.
core::Result<void> read_json(const json::Value& v, SessionPerms& out);
// Writes the object form, keys in flag order.
void to_json(nlohmann::ordered_json& j, const SessionPerms& p);

}  // namespace proto
