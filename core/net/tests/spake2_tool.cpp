// One end of the pairing exchange driven over standard input and output, for
// the cross-check against python3-spake2:
//   spake2_tool element            prints "S <hex>"
//   spake2_tool exchange PWKEY     prints "msg <hex>", reads the peer's
//                                  message as hex, prints "key <hex>" or
//                                  "error <text>"
#include <iostream>
#include <string>
#include <vector>

#include "core/net/auth.hpp"
#include "proto/text.hpp"

namespace {

std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "element") {
        std::cout << "S " << proto::hex(auth::kElementS) << std::endl;
        return 0;
    }
    if (mode != "exchange" || argc < 3) return 2;
    const std::string pw = argv[2];
    auto [state, msg] = auth::start({reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()});
    std::cout << "msg " << proto::hex(msg) << std::endl;
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    auto key = std::move(state).finish(unhex(line));
    if (key)
        std::cout << "key " << proto::hex(*key) << std::endl;
    else
        std::cout << "error " << key.error().to_string() << std::endl;
    return 0;
}
