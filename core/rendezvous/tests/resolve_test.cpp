#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/net/resolve.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using asio::ip::make_address;
using asio::ip::udp;

struct Lookup {
    std::string host;
    std::uint16_t port;
};

// A resolver that records what it was asked and gives scripted answers.
struct Scripted {
    std::vector<Lookup> calls;
    std::mutex mu;

    net::Resolver resolver(core::Result<std::vector<asio::ip::address>> answer) {
        return [this, answer](const std::string& host, std::uint16_t port) {
            std::lock_guard lock(mu);
            calls.push_back({host, port});
            return answer;
        };
    }
};

core::Result<std::vector<asio::ip::address>> answers(std::initializer_list<const char*> ips) {
    std::vector<asio::ip::address> out;
    for (const char* ip : ips) out.push_back(make_address(ip));
    return out;
}

struct Case {
    const char* text;
    // The lookup expected, or none when the text is taken as written.
    std::optional<std::pair<const char*, std::uint16_t>> lookup;
    core::Result<std::vector<asio::ip::address>> answer;
    // The address expected, or the error text expected.
    std::optional<const char*> result;
    std::optional<const char*> error;
};

TEST(Resolve, FollowsTheAddressTextRules) {
    const std::vector<Case> cases = {
        {"name:443", std::pair{"name", 443}, answers({"2001:db8::1", "10.1.2.3", "10.1.2.4"}), "10.1.2.3:443", {}},
        {"name", std::pair{"name", 21116}, answers({"10.1.2.3"}), "10.1.2.3:21116", {}},
        {"  name:+443\t", std::pair{"name", 443}, answers({"10.1.2.3"}), "10.1.2.3:443", {}},
        {"name:0", std::pair{"name", 0}, answers({"10.1.2.3"}), "10.1.2.3:0", {}},
        // No valid port: the default is added and the lookup takes the rest as
        // its host, which fails; the message names the text as the user wrote it.
        {"name:70000", std::pair{"name:70000", 21116}, core::fail("Name or service not known"), {},
         "adres çözümlenemedi: name:70000: Name or service not known"},
        {" name: ", std::pair{"name:", 21116}, core::fail("Name or service not known"), {},
         "adres çözümlenemedi: name:: Name or service not known"},
        {"a:b:80", std::pair{"a:b:80", 21116}, core::fail("x"), {}, "adres çözümlenemedi: a:b:80: x"},
        {"10.0.0.5", std::pair{"10.0.0.5", 21116}, answers({"10.0.0.5"}), "10.0.0.5:21116", {}},
        {"v6only", std::pair{"v6only", 21116}, answers({"2001:db8::1"}), {}, "IPv4 adresi bulunamadı: v6only"},
        {"empty", std::pair{"empty", 21116}, answers({}), {}, "IPv4 adresi bulunamadı: empty"},
        // Written-out socket addresses never reach the resolver.
        {"10.0.0.5:21116", {}, answers({}), "10.0.0.5:21116", {}},
        {"  10.0.0.5:80  ", {}, answers({}), "10.0.0.5:80", {}},
        {"[2001:db8::1]:21116", {}, answers({}), "[2001:db8::1]:21116", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scripted s;
        auto r = testutil::run(net::resolve(c.text, 21116, s.resolver(c.answer)));
        if (c.lookup) {
            ASSERT_EQ(s.calls.size(), 1u);
            EXPECT_EQ(s.calls[0].host, c.lookup->first);
            EXPECT_EQ(s.calls[0].port, c.lookup->second);
        } else {
            EXPECT_TRUE(s.calls.empty());
        }
        if (c.result) {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(net::addr_text(*r), *c.result);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), *c.error);
        }
    }
}

// Two texts name one server exactly when resolve would reach the same host
// and port for them.
TEST(AddressKey, OneServerHoweverItIsWritten) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"10.0.0.1", "10.0.0.1:21116", true},
        {" 10.0.0.1 ", "10.0.0.1:+21116", true},
        {"Sunucu.Example.ORG", "sunucu.example.org:21116", true},
        {"sunucu.example.org:21116", "sunucu.example.org", true},
        {"[2001:db8::1]:21116", "[2001:db8::1]:21116", true},
        {"10.0.0.1", "10.0.0.1:21117", false},
        {"10.0.0.1", "10.0.0.2", false},
        {"sunucu.example.org", "sunucu.example.org.tr", false},
        // No valid port: the whole text is the host, as the lookup takes it.
        {"name:70000", "name", false},
        {"", "  ", true},
    };
    for (const auto& [a, b, same] : cases) {
        SCOPED_TRACE(std::string(a) + " | " + b);
        EXPECT_EQ(net::address_key(a, 21116) == net::address_key(b, 21116), same)
            << net::address_key(a, 21116) << " / " << net::address_key(b, 21116);
    }
    EXPECT_EQ(net::address_key("name:70000", 21116), "name:70000:21116");
    EXPECT_EQ(net::address_key(" Name:+443 ", 21116), "name:443");
}

TEST(Resolve, SystemResolverTakesANumericHost) {
    auto r = testutil::run(net::resolve("127.0.0.1", 21116));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, udp::endpoint(make_address("127.0.0.1"), 21116));
}

TEST(SocketAddrText, ReadsOnlyTheWrittenOutForms) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"1.2.3.4:5", true},       {"[::1]:5", true},        {"1.2.3.4", false},      {"1.2.3.4:", false},
        {"1.2.3.4:65536", false},  {"1.2.3:5", false},       {"01.2.3.4:5", false},   {"[::1]", false},
        {"[::1]:+5", false},       {"1.2.3.4:+5", false},    {"[fe80::1%eth0]:5", false}, {"host:5", false},
        {" 1.2.3.4:5", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        auto ep = net::parse_socket_addr(text);
        EXPECT_EQ(ep.has_value(), ok);
        if (ep) {
            EXPECT_EQ(net::addr_text(*ep), text);
        }
    }
}

}  // namespace
