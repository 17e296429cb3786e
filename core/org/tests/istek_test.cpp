// One request, one reply over a link of its own, against the stand-in
// process: what a silent, stalling or hostile server gives, and what the
// server sees of the link's end.
#include "core/org/istek.hpp"

#include <dirent.h>

#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/net/quic.hpp"
#include "tests/support/udp_proxy.hpp"
#include "core/org/tests/org_ortam.hpp"

namespace {

using namespace orgtest;

// Wall clock time, because it is compared with the "zaman" stamp that the server process puts in
// its log.
std::int64_t simdi_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The iterator's own descriptor is listed too. It is part of each count, so comparing two counts
// still works.
std::size_t acik_tanimlayicilar() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

proto::ClientMsg sorgu(std::vector<std::string> kimlikler = {"111222333"}) {
    return proto::ClientMsg{proto::ClientMsg::CevrimiciSorgu{std::nullopt, std::move(kimlikler)}};
}

core::Result<proto::ServerMsg> iste(const config::Config& ayar, kurum::Sureler sureler = {}) {
    return testutil::run(kurum::istek(ayar, sorgu(), sureler));
}

TEST(Istek, BlankServerFailsBeforeAnySocketExists) {
    KonfigKlasoru home;
    // Starts the shared runtime before the first count, so descriptors it opens are not blamed on
    // the request.
    testutil::rt();
    const auto fd_once = acik_tanimlayicilar();
    const auto uc_once = net::live_counts().endpoints;
    config::Config ayar;
    // Blanks alone count as no server. The fingerprint is filled in, so the address is the only
    // setting that is empty.
    ayar.server = " \t ";
    ayar.server_fingerprint = "00";
    auto r = iste(ayar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Kurumsal sunucu tanımlı değil");
    EXPECT_EQ(net::live_counts().endpoints, uc_once);
    EXPECT_EQ(acik_tanimlayicilar(), fd_once);
}

TEST(Istek, SuccessReturnsTheReplyAndClosesWithBye) {
    KonfigKlasoru home;
    StandIn s;
    auto r = iste(s.ayarlar());
    ASSERT_TRUE(r) << r.error().to_string();
    // Any variant comes back unchanged; the caller judges it.
    ASSERT_TRUE(std::holds_alternative<proto::ServerMsg::Cevrimici>(r->v));
    // The event is the server's view of the close: code 0 with the reason "bye", and karsi_taraf
    // true because the client ended the link.
    auto kapanis = s.olay_bekle("baglanti_kapandi", [](const json& j) { return j.contains("kod"); });
    ASSERT_TRUE(kapanis);
    EXPECT_EQ((*kapanis)["kod"], 0);
    EXPECT_EQ((*kapanis)["neden"], "bye");
    EXPECT_EQ((*kapanis)["karsi_taraf"], true);
}

struct ArizaDurumu {
    const char* ariza;
    std::string beklenen;
    bool sureye_bagli;  // fails only once the reply limit has run out
};

TEST(Istek, AFaultyServerGivesItsErrorWithinTheReplyLimitAndNoBye) {
    // The first two faults leave the client waiting, so the reply limit must end them. The third
    // announces 67108865 bytes, which is 64 MiB plus one, and is refused with an error of its own
    // instead of a timeout.
    const std::vector<ArizaDurumu> durumlar = {
        {"sessiz", "Sunucu yanıt vermedi", true},
        {"uzunluk_bekle", "Sunucu yanıt vermedi", true},
        {"buyuk", "çerçeve çok büyük: 67108865", false},
    };
    KonfigKlasoru home;
    StandIn s;
    const auto sinir = 600ms;
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ariza);
        ASSERT_EQ(s.komut(std::string("hata CevrimiciSorgu ") + d.ariza), "tamam");
        // The rows share one server and its log keeps growing. Exactly one more event than before
        // also shows that a failed request is not sent again.
        const auto onceki = s.olaylar("CevrimiciSorgu").size();
        auto r = iste(s.ayarlar(), kurum::Sureler{.baglanti = 5s, .yanit = sinir});
        // Taken straight after the call returns, so the time spent reading the log does not count
        // towards the limit.
        const auto bitti = simdi_ms();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), d.beklenen);

        auto istekler = s.olaylar("CevrimiciSorgu");
        ASSERT_EQ(istekler.size(), onceki + 1);
        // The link number ties the close event to this request, since the log also holds the
        // closes of earlier rows.
        const std::uint64_t link = istekler.back()["link"];
        const std::int64_t alindi = istekler.back()["zaman"];
        if (d.sureye_bagli) {
            // The limit runs from the end of the write, which precedes the
            // server's receipt; a few ms of slack for the two clocks' reads.
            EXPECT_GE(bitti - alindi, sinir.count() - 20);
            // With the limit of 600 ms, the difference must be at least 580 ms and below 3600 ms.
            // The wide upper side allows for a loaded machine.
            EXPECT_LT(bitti - alindi, sinir.count() + 3000);
        }
        auto kapanis = s.olay_bekle("baglanti_kapandi", [&](const json& j) { return j["link"] == link; });
        ASSERT_TRUE(kapanis);
        // The default covers a close event without a reason, which also counts as no "bye".
        EXPECT_NE(kapanis->value("neden", ""), "bye");
    }
}

TEST(Istek, ReplyLimitStartsAfterTheWriteNotAtTheCall) {
    KonfigKlasoru home;
    StandIn s;
    ASSERT_EQ(s.komut("hata CevrimiciSorgu sessiz"), "tamam");
    // Each way through the proxy takes 200 ms, so the handshake alone lasts
    // longer than the reply limit: a limit counted from the call would end
    // the request before the server ever saw it.
    testsupport::UdpProxy proxy({asio::ip::address_v4::loopback(), s.port()}, {.delay = 200ms});
    // Only the address changes. The pinned fingerprint stays that of the server, which still
    // answers the handshake through the proxy.
    auto ayar = s.ayarlar();
    ayar.server = "127.0.0.1:" + std::to_string(proxy.port());
    const auto sinir = 300ms;
    const auto basladi = std::chrono::steady_clock::now();
    auto r = iste(ayar, kurum::Sureler{.baglanti = 5s, .yanit = sinir});
    const auto gecen = std::chrono::steady_clock::now() - basladi;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Sunucu yanıt vermedi");
    EXPECT_EQ(s.olaylar("CevrimiciSorgu").size(), 1u);
    // The handshake needs at least one round trip, 2 x 200 ms, and the reply limit adds 300 ms
    // after it, so the call lasts at least 700 ms. A limit counted from the call would be over
    // after 300 ms.
    EXPECT_GE(gecen, 400ms + sinir);
}

TEST(Istek, WrongPinIsAConnectionFailureNamingThePin) {
    KonfigKlasoru home;
    StandIn s;
    auto ayar = s.ayarlar();
    // Sixty-four hex digits that do not match the server's certificate, so the pin fails on
    // comparison.
    ayar.server_fingerprint = std::string(64, 'a');
    auto r = iste(ayar);
    ASSERT_FALSE(r);
    // message() gives just the outer text, while to_string() also carries the cause, where the pin
    // is named.
    EXPECT_EQ(r.error().message(), "sunucuya bağlanılamadı");
    EXPECT_NE(r.error().to_string().find("sunucu sertifika parmak izi eşleşmiyor"), std::string::npos)
        << r.error().to_string();
    // The pin is checked before anything is sent, so the query never reaches a server with the
    // wrong certificate.
    EXPECT_TRUE(s.olaylar("CevrimiciSorgu").empty());
}

TEST(Istek, AbandonedRequestsLeaveNothingBehind) {
    KonfigKlasoru home;
    StandIn s;
    ASSERT_EQ(s.komut("hata CevrimiciSorgu sessiz"), "tamam");
    testutil::rt();
    // One request first, so lazily built process state (TLS, device key)
    // is not counted as a leak.
    (void)iste(s.ayarlar(), kurum::Sureler{.baglanti = 5s, .yanit = 50ms});
    // The warm-up request's endpoint must be gone before the baseline is taken. Counted while
    // still open, it would raise the baseline and could hide a leak.
    ASSERT_TRUE(testutil::eventually([] { return net::live_counts().endpoints == 0; }));
    const auto fd_once = acik_tanimlayicilar();

    const auto ayar = s.ayarlar();
    testutil::run(
        [&]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            for (int tur = 0; tur < 10; ++tur) {
                // Ten rounds of ten make a hundred abandoned requests. Each round is joined before
                // the next begins, so at most ten run at once.
                std::vector<core::TaskHandle> gorevler;
                for (int i = 0; i < 10; ++i) {
                    auto g = [&ayar]() -> asio::awaitable<void> {
                        // The server stays silent, so this timer is meant to win. The || operator
                        // then cancels the request wherever it stands, and its cleanup has to run
                        // from there.
                        asio::steady_timer t(co_await asio::this_coro::executor, 150ms);
                        auto istek_gorevi = kurum::istek(ayar, sorgu());
                        (void)co_await (std::move(istek_gorevi) || t.async_wait(asio::use_awaitable));
                    };
                    gorevler.push_back(testutil::rt().spawn(g()));
                }
                for (auto& g : gorevler) co_await g.join();
            }
        }(),
        60s);
    // Some requests may be dropped before the server sees them. At least half must have arrived,
    // or the test would mostly abandon links that were still connecting.
    EXPECT_GE(s.olaylar("CevrimiciSorgu").size(), 50u);
    EXPECT_TRUE(testutil::eventually(
        [] {
            auto c = net::live_counts();
            return c.endpoints == 0 && c.connections == 0 && c.streams == 0;
        },
        15s))
        << net::live_counts().endpoints << " " << net::live_counts().connections;
    // Links close in the background after the tasks end, so the count is polled. Fewer descriptors
    // than the baseline are fine, only more would be a leak.
    EXPECT_TRUE(testutil::eventually([&] { return acik_tanimlayicilar() <= fd_once; }, 15s))
        << acik_tanimlayicilar() << " > " << fd_once;
}

}  // namespace
