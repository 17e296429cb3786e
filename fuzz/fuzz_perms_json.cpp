// Arbitrary bytes through the JSON reader of session permissions: never a
// crash, and whatever reads writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proto/json.hpp"
#include "proto/perms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = proto::json::parse(text);
    if (!value) return 0;
    proto::SessionPerms perms;
    if (!proto::json::read(*value, perms)) return 0;

    const nlohmann::ordered_json j = perms;
    auto written = proto::json::write(j);
    if (!written) std::abort();
    auto again = proto::json::parse(*written);
    if (!again) std::abort();
    proto::SessionPerms back;
    if (!proto::json::read(*again, back)) std::abort();
    if (!(back == perms)) std::abort();
    return 0;
}
