// The stand-in server's bound on links that have not finished their first
// message, over real links from several loopback addresses: a cap per
// address and overall, and a byte budget for first frames larger than a
// link's window. Places come back when a link's first message is read or the
// link goes.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/deadline.hpp"
#include "core/net/tls.hpp"
#include "core/rendezvous/tests/from_address.hpp"
#include "core/rendezvous/tests/rv_util.hpp"

namespace {

using namespace rvtest;

constexpr std::size_t kPencere = 1024;

// A registration whose frame has `boyut` body bytes (its name is padded).
std::vector<std::uint8_t> kayit_cercevesi(const std::string& id, std::size_t boyut) {
    proto::ClientMsg m = reg(id, "sir-" + id);
    auto& r = std::get<proto::ClientMsg::Register>(m.v);
    while (proto::encode(m).size() < boyut) r.name.push_back('a');
    auto f = must(proto::frame(m), "frame");
    EXPECT_EQ(f.size(), boyut + 4) << "padding missed the size";
    return f;
}

// A link from `ip` that has sent its first frame but its last byte.
struct Yarim {
    rendezvous::ServerLink link;
    std::vector<std::uint8_t> cerceve;

    asio::awaitable<void> bitir() {
        auto w = co_await link.send.write_all(std::span<const std::uint8_t>(cerceve).last(1));
        RV_REQUIRE_OK(w);
    }
    asio::awaitable<proto::ServerMsg> yanit() {
        auto m = co_await proto::read_msg<proto::ServerMsg>(link.recv);
        RV_REQUIRE_OK(m);
        co_return std::move(*m);
    }
    // The server's close reason once it ended the link; empty when it did not
    // within the limit.
    asio::awaitable<std::string> kapanis(std::chrono::milliseconds limit = 5s) {
        auto why = co_await core::with_deadline(link.connection.closed(), limit);
        if (!why || !*why || (*why)->kind != net::CloseReason::Kind::ClosedByPeer) co_return std::string();
        co_return (*why)->reason;
    }
};

asio::awaitable<Yarim> yarim(StandIn& s, const std::string& ip, std::vector<std::uint8_t> cerceve) {
    auto cfg = tls::client_config(rendezvous::kAlpn, s.server->parmak_izi());
    RV_REQUIRE_OK(cfg);
    rendezvous::ServerLink l;
    l.endpoint = fromaddr::endpoint_at(ip);
    l.server_addr = {asio::ip::address_v4::loopback(), s.server->port()};
    auto c = co_await l.endpoint.connect(*cfg, l.server_addr, "qoruzak-server");
    RV_REQUIRE_OK(c);
    l.connection = std::move(*c);
    // A link refused a place may be gone before its stream opens or its
    // bytes go out: its close says why.
    if (auto st = co_await l.connection.open_bi()) {
        l.send = std::move(st->first);
        l.recv = std::move(st->second);
        (void)co_await l.send.write_all(std::span<const std::uint8_t>(cerceve).first(cerceve.size() - 1));
    }
    co_return Yarim{std::move(l), std::move(cerceve)};
}

bool kayitli(const proto::ServerMsg& m) { return std::holds_alternative<proto::ServerMsg::Registered>(m.v); }

// Waits until the server has taken (or refused) a place for `n` links.
void gelmis(StandIn& s, std::size_t n) {
    ASSERT_TRUE(testutil::eventually([&] { return s.log->events("baglanti").size() >= n; }));
}

TEST(StandInFirstMessage, LinksNotYetHeardAreCappedPerAddressAndOverallWhileOthersAreServed) {
    struct Case {
        const char* name;
        std::size_t adres_basina, en_fazla;
        const char* dorduncu_ip;  // where the link beyond the cap comes from
        const char* neden;
    };
    const std::vector<Case> cases = {
        {"three from one address", 3, 100, "127.0.0.3", "adres sınırı"},
        {"three from two addresses overall", 100, 3, "127.0.0.4", "toplam sınır"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn s([&](sunucu::Ayarlar& a) {
            a.ilk_ileti.adres_basina = c.adres_basina;
            a.ilk_ileti.en_fazla = c.en_fazla;
            a.ilk_ileti.pencere = kPencere;
            a.ilk_ileti_suresi = 60s;
        });
        testutil::run([&]() -> asio::awaitable<void> {
            std::vector<Yarim> tutulan;
            for (int i = 0; i < 3; ++i) {
                tutulan.push_back(co_await yarim(s, i == 2 && c.en_fazla == 3 ? "127.0.0.4" : "127.0.0.3",
                                                 kayit_cercevesi(std::to_string(300'000'000 + i), 200)));
                gelmis(s, std::size_t(i + 1));
            }
            auto fazla = co_await yarim(s, c.dorduncu_ip, kayit_cercevesi("300000009", 200));
            EXPECT_EQ(co_await fazla.kapanis(), "ilk ileti sınırı");

            // A link that finishes its first message is served and gives its
            // place back: the next one takes it and fills the cap again.
            co_await tutulan[0].bitir();
            EXPECT_TRUE(kayitli(co_await tutulan[0].yanit()));
            auto yeni = co_await yarim(s, c.dorduncu_ip, kayit_cercevesi("300000010", 200));
            gelmis(s, 5);
            auto yine_fazla = co_await yarim(s, c.dorduncu_ip, kayit_cercevesi("300000011", 200));
            EXPECT_EQ(co_await yine_fazla.kapanis(), "ilk ileti sınırı");

            // One that goes away gives its place back too.
            tutulan[1].link.connection.close(0, "vazgeçti");
            RV_REQUIRE(testutil::eventually([&] { return !s.log->events("gecersiz_ileti").empty(); }));
            auto sonraki = co_await yarim(s, c.dorduncu_ip, kayit_cercevesi("300000012", 200));
            co_await sonraki.bitir();
            EXPECT_TRUE(kayitli(co_await sonraki.yanit()));
            co_await yeni.bitir();
            EXPECT_TRUE(kayitli(co_await yeni.yanit()));
        }());
        auto red = s.log->events("ilk_ileti_reddedildi");
        ASSERT_EQ(red.size(), 2u);
        for (const auto& r : red) EXPECT_EQ(r["neden"], c.neden);
    }
}
TEST(StandInFirstMessage, FirstFramesBeyondTheWindowShareTheBudgetAndAreReadWhole) {
    // Two frames of 3,000 bytes take 1,976 bytes each beyond the window:
    // a third finds 48 left.
    StandIn s([&](sunucu::Ayarlar& a) {
        a.ilk_ileti.pencere = kPencere;
        a.ilk_ileti.butce = 4000;
        a.ilk_ileti_suresi = 60s;
    });
    testutil::run([&]() -> asio::awaitable<void> {
        std::vector<Yarim> buyuk;
        for (int i = 0; i < 3; ++i)
            buyuk.push_back(co_await yarim(s, "127.0.0." + std::to_string(3 + i),
                                           kayit_cercevesi(std::to_string(300'000'001 + i), 3000)));
        // Whichever came last to the budget is refused; the other two are
        // in as far as all but their last byte.
        auto kapanan = [&] {
            return std::count_if(buyuk.begin(), buyuk.end(),
                                 [](const Yarim& y) { return y.link.connection.close_reason().has_value(); });
        };
        RV_REQUIRE(testutil::eventually([&] { return kapanan() == 1; }));
        std::vector<Yarim> kalan;
        for (auto& y : buyuk) {
            if (y.link.connection.close_reason())
                EXPECT_EQ(co_await y.kapanis(), "ilk ileti sınırı");
            else
                kalan.push_back(std::move(y));
        }
        // A small first message needs no budget.
        auto kucuk = co_await yarim(s, "127.0.0.6", kayit_cercevesi("300000004", 200));
        co_await kucuk.bitir();
        EXPECT_TRUE(kayitli(co_await kucuk.yanit()));

        for (auto& y : kalan) {
            co_await y.bitir();
            EXPECT_TRUE(kayitli(co_await y.yanit()));
        }
        // Their bytes went back to the budget.
        auto yine = co_await yarim(s, "127.0.0.6", kayit_cercevesi("300000005", 3000));
        co_await yine.bitir();
        EXPECT_TRUE(kayitli(co_await yine.yanit()));
    }());
    auto red = s.log->events("ilk_ileti_reddedildi");
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0]["neden"], "bütçe");
}

}  // namespace
