#include "core/net/auth.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator (aligned new, matching
// delete) for a mismatch once the connection test below is inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/stores/config_util.hpp"
#include "core/host/password_key.hpp"
#include "core/net/quic.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/labels.hpp"

namespace {

using testutil::run;
using Bytes = std::vector<std::uint8_t>;
namespace labels = proto::labels;

std::span<const std::uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

const std::string kPw1(64, 'a');
const std::string kPw2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Pairing, TheSymmetricElementIsAValidPointOfThePrimeOrderGroup) {
    ASSERT_GE(sodium_init(), 0);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(auth::kElementS.data()), 1);
}

TEST(Pairing, EqualPasswordKeysAgreeAndTagsHoldOnlyWithTheirRole) {
    const Bytes binding(32, 7);
    auto [a, ma] = auth::start(bytes(kPw1));
    auto [b, mb] = auth::start(bytes(kPw1));
    EXPECT_EQ(ma[0], 0x53);
    EXPECT_NE(ma, mb);
    auto ka = std::move(a).finish(mb);
    auto kb = std::move(b).finish(ma);
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(*ka, *kb);
    const auto viewer_tag = auth::confirm_mac(*ka, labels::kPairingViewer, binding);
    const auto host_tag = auth::confirm_mac(*kb, labels::kPairingHost, binding);
    EXPECT_TRUE(auth::verify_mac(*kb, labels::kPairingViewer, binding, viewer_tag));
    EXPECT_TRUE(auth::verify_mac(*ka, labels::kPairingHost, binding, host_tag));
    EXPECT_FALSE(auth::verify_mac(*kb, labels::kPairingHost, binding, viewer_tag));
    EXPECT_FALSE(auth::verify_mac(*ka, labels::kPairingViewer, binding, host_tag));
}

TEST(Pairing, DifferentPasswordKeysFinishWithDifferentKeysAndEveryTagFails) {
    const Bytes binding(32, 1);
    auto [a, ma] = auth::start(bytes(kPw1));
    auto [b, mb] = auth::start(bytes(kPw2));
    auto ka = std::move(a).finish(mb);
    auto kb = std::move(b).finish(ma);
    ASSERT_TRUE(ka && kb);
    EXPECT_NE(*ka, *kb);
    for (auto role : {labels::kPairingViewer, labels::kPairingHost}) {
        EXPECT_FALSE(auth::verify_mac(*kb, role, binding, auth::confirm_mac(*ka, role, binding)));
        EXPECT_FALSE(auth::verify_mac(*ka, role, binding, auth::confirm_mac(*kb, role, binding)));
    }
}

TEST(Pairing, MalformedPeerMessagesFailWithTheirText) {
    auto [probe, good] = auth::start(bytes(kPw2));
    (void)probe;
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes m(good.begin(), good.end());
        m[at] = v;
        return m;
    };
    Bytes not_a_point(33, 0xff);
    not_a_point[0] = 0x53;
    Bytes neutral(33, 0);  // the neutral element: small order
    neutral[0] = 0x53;
    neutral[1] = 1;
    Bytes non_canonical(33, 0xff);  // y >= p
    non_canonical[0] = 0x53;
    non_canonical[32] = 0x7f;
    non_canonical[1] = 0xee;
    struct Case {
        const char* name;
        Bytes msg;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"32 bytes", Bytes(good.begin(), good.end() - 1), "SPAKE2 hatası: WrongLength"},
        {"34 bytes", [&] { Bytes m(good.begin(), good.end()); m.push_back(0); return m; }(), "SPAKE2 hatası: WrongLength"},
        {"empty", Bytes{}, "SPAKE2 hatası: WrongLength"},
        {"side A", with(0, 0x41), "SPAKE2 hatası: BadSide"},
        {"not a point", not_a_point, "SPAKE2 hatası: CorruptMessage"},
        {"neutral element", neutral, "SPAKE2 hatası: CorruptMessage"},
        {"non-canonical", non_canonical, "SPAKE2 hatası: CorruptMessage"},
    };
    for (const auto& c : cases) {
        auto [st, mine] = auth::start(bytes(kPw1));
        auto r = std::move(st).finish(c.msg);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
}

TEST(Pairing, TheHostPairsWithItsPermanentKeyOrElseTheTemporaryPasswordsKey) {
    config::Config settings;
    EXPECT_EQ(host::effective_password_key(settings, "abc123xy"), config::derive_password_key("abc123xy"));
    EXPECT_EQ(host::effective_password_key(settings, "abc123xy").size(), 64u);
    settings.permanent_password_key = kPw2;
    EXPECT_EQ(host::effective_password_key(settings, "abc123xy"), kPw2);
}

TEST(Pairing, ATagOfShortLengthIsRefusedAtOnce) {
    const Bytes key(32, 3), binding(32, 4);
    auto tag = auth::confirm_mac(key, labels::kPairingViewer, binding);
    EXPECT_TRUE(auth::verify_mac(key, labels::kPairingViewer, binding, tag));
    EXPECT_FALSE(auth::verify_mac(key, labels::kPairingViewer, binding, std::span(tag).first(31)));
    Bytes longer(tag.begin(), tag.end());
    longer.push_back(0);
    EXPECT_FALSE(auth::verify_mac(key, labels::kPairingViewer, binding, longer));
}

TEST(Pairing, ATagFromOneConnectionFailsOnAnother) {
    testutil::Loopback lo;
    run([&]() -> asio::awaitable<void> {
        auto [c1, s1] = co_await lo.pair();
        auto [c2, s2] = co_await lo.pair();
        auto [v, vm] = auth::start(bytes(kPw1));
        auto [h, hm] = auth::start(bytes(kPw1));
        auto kv = std::move(v).finish(hm);
        auto kh = std::move(h).finish(vm);
        EXPECT_TRUE(kv && kh);
        if (!kv || !kh) co_return;
        auto b1v = auth::channel_binding(c1);
        auto b1h = auth::channel_binding(s1);
        auto b2h = auth::channel_binding(s2);
        EXPECT_TRUE(b1v && b1h && b2h);
        if (!b1v || !b1h || !b2h) co_return;
        // Both ends of one connection export the same binding.
        EXPECT_EQ(*b1v, *b1h);
        const auto tag = auth::confirm_mac(*kv, labels::kPairingViewer, *b1v);
        EXPECT_TRUE(auth::verify_mac(*kh, labels::kPairingViewer, *b1h, tag));
        EXPECT_FALSE(auth::verify_mac(*kh, labels::kPairingViewer, *b2h, tag));
        // Once the connection is gone there is nothing to export.
        c1.close(0, "");
        co_await c1.closed();
        co_await s1.closed();
        // The TLS session goes with the end of the closing period.
        EXPECT_TRUE(co_await testutil::co_eventually([&] { return !auth::channel_binding(c1); }, std::chrono::seconds(5)))
            << "the closed connection still exports a binding after 5 s";
        auto gone = auth::channel_binding(c1);
        EXPECT_FALSE(gone);
        if (!gone) {
            EXPECT_EQ(gone.error().message(), "TLS anahtar materyali alınamadı");
        }
    }());
}

}  // namespace
