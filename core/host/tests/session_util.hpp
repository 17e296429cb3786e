// The viewer's side of a session for the host's session tests: a real QUIC
// connection on loopback whose control stream and video streams are read by
// tasks that keep everything they saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/net/quic.hpp"
#include "core/base/sync.hpp"
#include "core/net/tests/quic_util.hpp"
#include "proto/frame.hpp"
#include "proto/session.hpp"
#include "proto/video.hpp"
#include "tests/support/collector.hpp"

namespace oturumtest {

using namespace std::chrono_literals;

using testsupport::Collector;

template <class Alt, class V>
const Alt* as(const V& v) {
    return std::get_if<Alt>(&v.v);
}

// The notice texts among host messages, in order.
inline std::vector<std::string> notices(const std::vector<proto::HostMsg>& msgs) {
    std::vector<std::string> out;
    for (const auto& m : msgs)
        if (auto* i = as<proto::HostMsg::Info>(m)) out.push_back(i->text);
    return out;
}

// One frame record as the viewer read it, with the number of its stream.
struct SeenFrame {
    int stream = 0;
    proto::VideoFrameHeader header;
    std::vector<std::uint8_t> data;
};

// The viewer end of one session connection.
class Viewer {
public:
    explicit Viewer(net::Connection conn) : conn_(std::move(conn)), st_(std::make_shared<St>()) {
        auto [tx, rx] = core::channel<proto::HostMsg>();
        host_msgs_ = std::make_unique<Collector<proto::HostMsg>>(testutil::rt(), std::move(rx));
        msg_tx_ = std::move(tx);
        auto [s, r] = testutil::run(open(conn_));
        send_ = std::make_shared<net::SendStream>(std::move(s));
        recv_ = std::make_shared<net::RecvStream>(std::move(r));
        testutil::rt().spawn(read_control(recv_, msg_tx_));
        testutil::rt().spawn(accept_video(conn_, st_));
    }

    // Opens the control stream; a first message makes it visible to the host.
    static asio::awaitable<std::pair<net::SendStream, net::RecvStream>> open(net::Connection c) {
        auto bi = co_await c.open_bi();
        if (!bi) throw std::runtime_error(bi.error().to_string());
        co_return std::move(*bi);
    }

    void send(const proto::ViewerMsg& m) {
        auto r = testutil::run(write(send_, m));
        if (!r) throw std::runtime_error("viewer write: " + r.error().to_string());
    }
    void send_raw(std::vector<std::uint8_t> bytes) {
        auto r = testutil::run(write_raw(send_, std::move(bytes)));
        if (!r) throw std::runtime_error("viewer write: " + r.error().to_string());
    }

    // A ping answered means the host handled everything sent before it.
    void sync(std::uint64_t stamp) {
        send(proto::ViewerMsg{proto::ViewerMsg::Ping{stamp}});
        const auto pong = msgs().wait([&](const proto::HostMsg& m) {
            auto* p = as<proto::HostMsg::Pong>(m);
            return p && p->stamp == stamp;
        });
        if (!pong) throw std::runtime_error("no pong after " + std::to_string(msgs().all().size()) + " messages");
    }

    const Collector<proto::HostMsg>& msgs() const { return *host_msgs_; }
    std::vector<SeenFrame> frames() const {
        std::lock_guard l(st_->mu);
        return st_->frames;
    }
    std::vector<int> kinds() const {
        std::lock_guard l(st_->mu);
        return st_->kinds;
    }
    net::Connection& conn() { return conn_; }

private:
    struct St {
        std::mutex mu;
        std::vector<SeenFrame> frames;
        std::vector<int> kinds;  // the first byte of each one-way stream
    };

    static asio::awaitable<core::Result<void>> write(std::shared_ptr<net::SendStream> s, proto::ViewerMsg m) {
        co_return co_await proto::write_msg(*s, m);
    }
    static asio::awaitable<core::Result<void>> write_raw(std::shared_ptr<net::SendStream> s,
                                                         std::vector<std::uint8_t> b) {
        co_return co_await s->write_all(std::span<const std::uint8_t>(b));
    }
    static asio::awaitable<void> read_control(std::shared_ptr<net::RecvStream> r, core::Sender<proto::HostMsg> out) {
        for (;;) {
            auto m = co_await proto::read_msg<proto::HostMsg>(*r);
            if (!m) co_return;
            out.send(std::move(*m));
        }
    }
    static asio::awaitable<void> accept_video(net::Connection c, std::shared_ptr<St> st) {
        for (int n = 1;; ++n) {
            auto s = co_await c.accept_uni();
            if (!s) co_return;
            testutil::rt().spawn(read_video(std::make_shared<net::RecvStream>(std::move(*s)), st, n));
        }
    }
    static asio::awaitable<void> read_video(std::shared_ptr<net::RecvStream> s, std::shared_ptr<St> st, int n) {
        std::uint8_t kind = 0;
        auto k = co_await s->read_exact(std::span<std::uint8_t>(&kind, 1));
        if (!k) co_return;
        {
            std::lock_guard l(st->mu);
            st->kinds.push_back(kind);
        }
        for (;;) {
            auto f = co_await proto::read_video_frame(*s);
            if (!f) co_return;
            std::lock_guard l(st->mu);
            st->frames.push_back(SeenFrame{n, f->header, std::move(f->data)});
        }
    }

    net::Connection conn_;
    std::shared_ptr<St> st_;
    core::Sender<proto::HostMsg> msg_tx_;
    std::unique_ptr<Collector<proto::HostMsg>> host_msgs_;
    std::shared_ptr<net::SendStream> send_;
    std::shared_ptr<net::RecvStream> recv_;
};

// A file-list stream's bytes as a viewer opens one: the stream's kind byte,
// then a framed manifest sending "a.txt" (3 bytes) under `id`.
inline std::vector<std::uint8_t> manifest_stream(std::uint64_t id) {
    proto::FileManifest m;
    m.id = id;
    m.kind = proto::ManifestKind::Send;
    m.names = {"a.txt"};
    m.entries = {proto::FileEntry{"a.txt", 3, false}};
    auto framed = proto::frame(m);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(proto::StreamKind::FileSet)};
    bytes.insert(bytes.end(), framed->begin(), framed->end());
    return bytes;
}

}  // namespace oturumtest
