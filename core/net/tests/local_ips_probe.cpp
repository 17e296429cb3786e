// Prints net::local_ips() and exits 0 when it equals the addresses given as
// arguments, in order. Run inside a private network namespace by CTest, where
// the interface list is known.
#include <cstdio>
#include <string>
#include <vector>

#include "core/net/udp.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> want(argv + 1, argv + argc);
    std::vector<std::string> got;
    for (const auto& ip : net::local_ips()) got.push_back(ip.to_string());
    for (const auto& g : got) std::printf("local ip: %s\n", g.c_str());
    const auto cands = net::candidates_with_port(4242);
    bool ok = got == want && cands.size() == got.size();
    for (std::size_t i = 0; ok && i < cands.size(); ++i)
        ok = cands[i].address().to_string() == got[i] && cands[i].port() == 4242;
    std::printf("%s\n", ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}
