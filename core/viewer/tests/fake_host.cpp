/*
 * Plays the host's end of the session protocol over real QUIC connections and notes in one Visit
 * per connection what the viewer sent. The constructor starts accept_loop, which spawns a session
 * per connection; that session watches the close, reads the one-way streams and runs the handshake
 * before it takes control messages. All these coroutines share one State, whose mutex guards the
 * visits, connections and tasks, while the script and identity are set before the first accept and
 * only read after it. Tests look at copies of the visits. The last part drives the viewer: short
 * timings, a started session and its gathered events.
 */
#include "core/viewer/tests/fake_host.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <thread>

#include "core/net/auth.hpp"
#include "core/stores/cihaz_anahtari.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/stores/config_util.hpp"
#include "core/net/udp.hpp"
#include "proto/frame.hpp"
#include "proto/labels.hpp"
#include "proto/video.hpp"

namespace fakehost {

namespace {

// Turns a failed result into an exception, so a host whose setup fails is never constructed;
// `what` names the step in the message.
template <class T>
T must(core::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
    return std::move(*r);
}

}  // namespace

// Held by shared_ptr from the FakeHost and from each coroutine, so a task still ending after the
// destructor finds it alive. The mutex also covers the Visit objects behind the pointers, not just
// the list.
struct FakeHost::State {
    Script script;
    tls::Identity identity;
    net::Endpoint endpoint;
    mutable std::mutex mu;
    std::vector<std::shared_ptr<Visit>> visits;
    std::vector<net::Connection> connections;
    std::vector<core::TaskHandle> tasks;

    // Changes a visit under the lock, so a copy taken by visits() never shows half a change. f
    // must not call update or visits itself: the mutex is not recursive.
    template <class F>
    void update(const std::shared_ptr<Visit>& v, F f) {
        std::lock_guard lock(mu);
        f(*v);
    }
};

namespace {

using StatePtr = std::shared_ptr<FakeHost::State>;

// The message is taken by value so that it lives in this coroutine's frame until the write is
// done; the stream is a reference and must outlive the call.
asio::awaitable<bool> put(net::SendStream& s, proto::HostMsg m) {
    auto r = co_await proto::write_msg(s, m);
    co_return r.has_value();
}

// Every one-way stream of the viewer: its kind and, for the two the
// handshake knows, its record.
asio::awaitable<void> read_streams(StatePtr st, net::Connection conn, std::shared_ptr<Visit> visit, auth::Key binding) {
    for (;;) {
        auto stream = co_await conn.accept_uni();
        if (!stream) co_return;
        std::array<std::uint8_t, 1> kind{};
        // A stream that ends before its kind byte leaves no trace in the visit. Streams are read
        // one after another, so one that stays silent holds up those behind it.
        if (!co_await stream->read_exact(kind)) continue;
        // Noted before the record is read, so a stream with an unreadable record still shows its
        // kind.
        st->update(visit, [&](Visit& v) { v.stream_kinds.push_back(kind[0]); });
        if (kind[0] == static_cast<std::uint8_t>(proto::StreamKind::DeviceIdentity)) {
            auto rec = co_await proto::read_msg<viewer::DeviceIdentityRecord>(*stream);
            if (!rec) continue;
            // Checked against the binding of this very connection. The record is kept whatever the
            // result; identity_signed tells the two cases apart.
            const bool ok = cihazlar::imza_dogru(rec->public_key, rec->signature, binding);
            st->update(visit, [&](Visit& v) {
                v.identity = *rec;
                v.identity_signed = ok;
            });
        } else if (kind[0] == static_cast<std::uint8_t>(proto::StreamKind::SupportCertificate)) {
            auto belge = co_await proto::read_msg<proto::ErisimBelgesi>(*stream);
            if (belge) st->update(visit, [&](Visit& v) { v.certificate = *belge; });
        }
    }
}

asio::awaitable<void> record_close(StatePtr st, net::Connection conn, std::shared_ptr<Visit> visit) {
    auto closed = co_await conn.closed();
    if (closed) st->update(visit, [&](Visit& v) { v.closed = *closed; });
}

// A text of n bytes as a hostile host writes one: line breaks, a direction
// override and a two-byte character, so that a cut must mind all three.
std::string long_text(std::size_t n) {
    std::string text(n, 'y');
    // The inserted text is 1 + 3 + 2 = 6 bytes in UTF-8 and replaces six, so the length stays n.
    // With n = 100 only i = 0 is replaced, since 97 + 8 is past the end; texts of 8 bytes or fewer
    // stay plain.
    for (std::size_t i = 0; i + 8 < text.size(); i += 97) text.replace(i, 6, "\n\u202eç");
    return text;
}

// Waits for the script's gate, if any, saying so in the visit.
asio::awaitable<bool> hostile_gate(StatePtr st, std::shared_ptr<Visit> visit) {
    if (!st->script.hostile_gate) co_return true;
    // Set before the wait, so a test that sees the flag knows that the texts behind this gate have
    // not gone out yet.
    st->update(visit, [](Visit& v) { v.at_hostile_gate = true; });
    co_return co_await st->script.hostile_gate->wait(0);
}

// The long texts of the running session: clipboard offers, then a folder
// listing nobody asked for, then the notice that ends them.
asio::awaitable<bool> hostile_session_texts(StatePtr st, net::SendStream& send, std::shared_ptr<Visit> visit) {
    const Script& script = st->script;
    // With neither offers nor a listing, the end notice is not sent from here either;
    // clipboard_name_bytes alone has no effect.
    if (script.clipboard_offers == 0 && script.listing_bytes == 0) co_return true;
    if (!co_await hostile_gate(st, visit)) co_return false;
    for (int i = 0; i < script.clipboard_offers; ++i) {
        proto::HostMsg offer{proto::HostMsg::ClipboardFiles{{long_text(script.clipboard_name_bytes)}, 1}};
        if (!co_await put(send, std::move(offer))) co_return false;
    }
    if (script.listing_bytes > 0) {
        proto::DirListing l;
        l.id = 77;
        l.path = "/ev";
        l.parent = "/";
        l.writable = true;
        // Each entry counts as 52 bytes and the number is rounded up: listing_bytes = 100 gives i
        // = 0 and 1, so two entries.
        for (std::size_t i = 0; i * 52 < script.listing_bytes; ++i) {
            std::string name = std::to_string(i);
            // Pads the index to 40 bytes, so 12 becomes "12" and 38 letters; the digits in front
            // keep the names distinct.
            name.resize(40, 'd');
            l.entries.push_back(proto::RemoteEntry{std::move(name), i, false, 1'700'000'000});
        }
        proto::HostMsg listing{proto::HostMsg::DirListing{std::move(l)}};
        if (!co_await put(send, std::move(listing))) co_return false;
    }
    // Goes out on the same ordered stream, so a viewer that reports this notice has already read
    // the texts before it.
    proto::HostMsg end{proto::HostMsg::Info{kEndOfHostile}};
    co_return co_await put(send, std::move(end));
}

// The host's side of the handshake, as scripted; returns once it accepted
// (true) or gave up (false).
asio::awaitable<bool> handshake(StatePtr st, net::Connection& conn, net::SendStream& send, net::RecvStream& recv,
                                std::shared_ptr<Visit> visit, const auth::Key& binding) {
    const Script& script = st->script;
    auto hello_msg = co_await proto::read_msg<proto::ViewerMsg>(recv);
    // A stream that ends, or a first message other than Hello, gives up without a refusal text.
    if (!hello_msg) co_return false;
    auto* hello = std::get_if<proto::ViewerMsg::Hello>(&hello_msg->v);
    if (!hello) co_return false;
    // Points into hello_msg, which lives in this frame to the end, so it is still valid when the
    // pairing uses it further down.
    const auto* offered = std::get_if<proto::AuthStart::Password>(&hello->auth.v);
    // Recorded before any refusal, so the greeting of a refused viewer can be checked too.
    st->update(visit, [&](Visit& v) {
        v.version = hello->version;
        v.platform = hello->kind;
        v.viewer_name = hello->name;
        v.password_offered = offered != nullptr;
    });

    if (script.refuse) {
        // The callback decides by version; when it returns nothing, the handshake goes on.
        if (auto text = script.refuse(hello->version)) {
            proto::HostMsg refused{proto::HostMsg::Refused{*text}};
            co_await put(send, refused);
            co_return false;
        }
    }
    if (script.noise) {
        proto::HostMsg info{proto::HostMsg::Info{"henüz değil"}};
        proto::HostMsg size{proto::HostMsg::StreamSize{640, 480, 0}};
        co_await put(send, info);
        co_await put(send, size);
    }

    std::optional<proto::Bytes> confirm;
    // Pairing needs an offer, a host password and a mode other than Skip. The branch below is only
    // for viewers without an offer, so pair_unasked and ask_user do not touch one that made an
    // offer.
    if (offered && !script.password.empty() && script.pairing != Pairing::Skip) {
        const std::string pk = config::derive_password_key(script.password);
        auto started = auth::start(std::span(reinterpret_cast<const std::uint8_t*>(pk.data()), pk.size()));
        proto::HostMsg pairing{proto::HostMsg::Pairing{proto::Bytes(started.second.begin(), started.second.end())}};
        // Our half must go out before the viewer's tag is read, because the viewer needs it to
        // compute the key behind that tag.
        if (!co_await put(send, pairing)) co_return false;
        auto key = std::move(started.first).finish(offered->msg);
        auto tag_msg = co_await proto::read_msg<proto::ViewerMsg>(recv);
        if (!tag_msg) co_return false;
        auto* tag = std::get_if<proto::ViewerMsg::AuthConfirm>(&tag_msg->v);
        // The order matters: key and tag are used only once both are known to exist. A missing
        // key, another kind of message and a wrong tag all end in the same refusal.
        const bool ok = key && tag && auth::verify_mac(*key, proto::labels::kPairingViewer, binding, tag->mac);
        st->update(visit, [&](Visit& v) { v.viewer_tag_ok = ok; });
        if (!ok) {
            proto::HostMsg refused{proto::HostMsg::Refused{"Parola hatalı"}};
            co_await put(send, refused);
            co_return false;
        }
        if (script.pairing == Pairing::Pair) {
            // The host's label differs from the viewer's, so a viewer's tag sent back would not
            // pass as the host's. With NoTag neither branch runs and confirm stays empty.
            const auth::Key mine = auth::confirm_mac(*key, proto::labels::kPairingHost, binding);
            confirm = proto::Bytes(mine.begin(), mine.end());
        } else if (script.pairing == Pairing::ForgedTag) {
            // Only the key is wrong here; label and binding are the right ones, so the viewer's
            // check can fail on nothing but the key.
            auth::Key other{};
            randombytes_buf(other.data(), other.size());
            const auth::Key forged = auth::confirm_mac(other, proto::labels::kPairingHost, binding);
            confirm = proto::Bytes(forged.begin(), forged.end());
        }
    } else if (!offered) {
        if (script.pair_unasked) {
            // Filler bytes with no key exchange behind them. No answer is read: the session then
            // just waits for the connection to close.
            proto::HostMsg pairing{proto::HostMsg::Pairing{proto::Bytes(33, 7)}};
            co_await put(send, pairing);
            co_return false;
        }
        if (script.ask_user) {
            proto::HostMsg asking{proto::HostMsg::AwaitingApproval{}};
            if (!co_await put(send, asking)) co_return false;
            // Without a refusal text the user counts as having agreed, and the acceptance follows
            // at once.
            if (script.user_refuses) {
                proto::HostMsg refused{proto::HostMsg::Refused{*script.user_refuses}};
                co_await put(send, refused);
                co_return false;
            }
        }
    }
    std::vector<proto::DisplayInfo> displays{proto::DisplayInfo{0, "Ekran 1", 1920, 1080, true}};
    const bool hostile = script.name_bytes > 0 || script.note_bytes > 0 || script.display_bytes > 0;
    if (hostile && !co_await hostile_gate(st, visit)) co_return false;
    // Adds one display per full 4096 bytes after the ordinary one at index 0: 10000 gives two,
    // anything under 4096 none.
    for (std::size_t i = 1; i * 4096 <= script.display_bytes; ++i)
        displays.push_back(proto::DisplayInfo{static_cast<std::uint32_t>(i), long_text(4096), 800, 600, false});
    {
        // name_bytes = 0 keeps the script's plain name, while note_bytes = 0 gives an empty note.
        proto::HostMsg accepted{proto::HostMsg::Accepted{
            confirm, script.name_bytes > 0 ? long_text(script.name_bytes) : script.name, proto::Platform::Linux,
            std::move(displays), long_text(script.note_bytes)}};
        if (!co_await put(send, std::move(accepted))) co_return false;
    }
    // Means that the acceptance was written, not that the viewer has read or believed it.
    st->update(visit, [&](Visit& v) { v.accepted = true; });
    if (hostile) {
        proto::HostMsg end{proto::HostMsg::Info{kEndOfHostile}};
        if (!co_await put(send, std::move(end))) co_return false;
    }
    (void)conn;
    co_return true;
}

// One hostile video stream: the kind byte and 29 bytes of a record that
// announces 64 MiB, left open; counts the viewer's stop.
asio::awaitable<void> hostile_video(StatePtr st, net::Connection conn, std::shared_ptr<Visit> visit) {
    auto s = co_await conn.open_uni();
    if (!s) co_return;
    proto::VideoFrameHeader h;
    h.seq = 1;
    h.keyframe = true;
    auto head = proto::encode(h);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(proto::StreamKind::Video)};
    std::array<std::uint8_t, 4> len{};
    proto::store_be32(len.data(), static_cast<std::uint32_t>(head.size()));
    bytes.insert(bytes.end(), len.begin(), len.end());
    bytes.insert(bytes.end(), head.begin(), head.end());
    // The second length announces kMaxFrame bytes that never come.
    proto::store_be32(len.data(), proto::kMaxFrame);
    bytes.insert(bytes.end(), len.begin(), len.end());
    // Zeros stand for the start of the data. The bytes before them are 1 + 4 + header + 4, so a
    // header of more than 21 bytes would make this cut the second length instead of padding.
    bytes.resize(30, 0);
    if (!co_await s->write_all(bytes)) co_return;
    // The stream is neither finished nor dropped while this waits, so the viewer sees an
    // incomplete record. Only a reported stop is counted, not a wait that fails.
    auto stopped = co_await s->stopped();
    if (stopped && *stopped) st->update(visit, [](Visit& v) { ++v.video_stopped; });
}

asio::awaitable<void> session(StatePtr st, net::Connection conn, std::shared_ptr<Visit> visit) {
    auto rt = core::runtime();
    // Spawned outside the lock: a task may start running at once. The close
    // is watched first: a viewer that gives up at once may have closed the
    // connection before anything else here runs.
    auto closer = (*rt)->spawn(record_close(st, conn, visit));
    {
        std::lock_guard lock(st->mu);
        st->tasks.push_back(std::move(closer));
    }
    auto binding = auth::channel_binding(conn);
    if (!binding) co_return;
    auto reader = (*rt)->spawn(read_streams(st, conn, visit, *binding));
    {
        std::lock_guard lock(st->mu);
        st->tasks.push_back(std::move(reader));
    }
    auto bi = co_await conn.accept_bi();
    if (!bi) co_return;
    // Both halves stay in this frame, since the handshake and the sending helpers take them by
    // reference.
    net::SendStream send = std::move(bi->first);
    net::RecvStream recv = std::move(bi->second);
    const bool accepted = co_await handshake(st, conn, send, recv, visit, *binding);
    if (!accepted) {
        // The viewer ends the connection after a refusal; keep ours open
        // until then so the refusal is read, not a reset.
        auto closed = co_await conn.closed();
        (void)closed;
        co_return;
    }
    for (;;) {
        auto msg = co_await proto::read_msg<proto::ViewerMsg>(recv);
        if (!msg) co_return;
        if (auto* s = std::get_if<proto::ViewerMsg::StartStream>(&msg->v)) {
            bool first = false;
            // Only the first StartStream sets off the scripted traffic. A repeated one neither
            // replaces the stored settings nor shows up in later_messages.
            st->update(visit, [&](Visit& v) {
                first = !v.start_stream;
                if (!v.start_stream) v.start_stream = s->settings;
            });
            // Control messages are not read while texts, gates or notices are pending; they wait
            // in the stream until this branch is done.
            if (first && !co_await hostile_session_texts(st, send, visit)) co_return;
            for (int i = 0; first && i < st->script.hostile_video; ++i) {
                auto task = core::runtime().value()->spawn(hostile_video(st, conn, visit));
                // Taken after the spawn and released at the end of each round, with no co_await in
                // between: a suspended coroutine must not hold the mutex.
                std::lock_guard lock(st->mu);
                st->tasks.push_back(std::move(task));
            }
            if (first && st->script.notices > 0) {
                if (st->script.notices_gate && !co_await st->script.notices_gate->wait(0)) co_return;
                std::string text(st->script.notice_bytes, 'y');
                // One byte for the line break and three for the direction mark replace four, so
                // the notice keeps its notice_bytes length.
                for (std::size_t i = 0; i + 8 < text.size(); i += 97) text.replace(i, 4, "\n\u202e");
                for (int i = 0; i < st->script.notices; ++i) {
                    // Named, not a temporary in the co_await: g++ 12 frees
                    // such a temporary twice.
                    proto::HostMsg notice{proto::HostMsg::Info{text}};
                    const bool sent = co_await put(send, std::move(notice));
                    if (!sent) co_return;
                    // Counted after each write, so the number shows how far the host got with
                    // sending, not what the viewer took in.
                    st->update(visit, [&](Visit& v) { ++v.notices_sent; });
                }
            }
            if (first && !st->script.closing.empty()) {
                // Only the message is sent; the connection stays open and the loop goes on
                // reading.
                proto::HostMsg closing{proto::HostMsg::Closing{st->script.closing}};
                if (!co_await put(send, std::move(closing))) co_return;
            }
        } else {
            // Takes every message but StartStream, also one that comes before it. The index is the
            // alternative's position in the variant, so reordering the alternatives changes the
            // numbers tests see.
            st->update(visit, [&](Visit& v) { v.later_messages.push_back(msg->v.index()); });
        }
    }
}

asio::awaitable<void> accept_loop(StatePtr st, net::Endpoint endpoint) {
    auto rt = core::runtime();
    for (;;) {
        auto conn = co_await endpoint.accept();
        // Ends the loop when accepting fails, as it does once the endpoint is closed.
        if (!conn) co_return;
        auto visit = std::make_shared<Visit>();
        {
            std::lock_guard lock(st->mu);
            // Entered before the session is spawned, so the visits stand in the order of
            // acceptance and close_all can reach the connection from the start.
            st->visits.push_back(visit);
            st->connections.push_back(*conn);
        }
        auto task = (*rt)->spawn(session(st, *conn, visit));
        std::lock_guard lock(st->mu);
        st->tasks.push_back(std::move(task));
    }
}

}  // namespace

// The order counts: runtime and crypto come before the identity, and script and identity before
// serve, because the accept loop's sessions read them without the lock. Port 0 lets the system
// pick a free port, so hosts can run side by side.
FakeHost::FakeHost(Script script) : st_(std::make_shared<State>()) {
    testutil::rt();
    core::init_crypto();
    st_->script = std::move(script);
    st_->identity = must(tls::generate_identity(), "identity");
    auto cfg = must(tls::server_config(st_->identity, net::kSessionAlpn), "server config");
    st_->endpoint = must(net::endpoint(must(net::bind_udp(0), "bind"), cfg), "endpoint");
    serve(st_->endpoint);
}

// The handles are copied under the lock but aborted outside it, so a task that is just finishing
// can still take the mutex. Only the host's own endpoint is closed here; one passed to serve()
// belongs to its accept loop.
FakeHost::~FakeHost() {
    std::vector<core::TaskHandle> tasks;
    {
        std::lock_guard lock(st_->mu);
        tasks = st_->tasks;
        st_->connections.clear();
    }
    for (auto& t : tasks) t.abort();
    st_->endpoint.close(0, "test bitti");
}

// Can be called for several endpoints; their visits all land in the same list.
void FakeHost::serve(net::Endpoint endpoint) {
    auto task = testutil::rt().spawn(accept_loop(st_, std::move(endpoint)));
    std::lock_guard lock(st_->mu);
    st_->tasks.push_back(std::move(task));
}

std::uint16_t FakeHost::port() const { return st_->endpoint.local_addr().port(); }

std::string FakeHost::address() const { return "127.0.0.1:" + std::to_string(port()); }

// Computed from a chain of just this host's certificate; the text is empty if that fails.
std::string FakeHost::fingerprint() const {
    const std::vector<std::vector<std::uint8_t>> chain{st_->identity.cert};
    return cihazlar::es_parmak_izi(chain).value_or("");
}

const tls::Identity& FakeHost::identity() const { return st_->identity; }

// Returns copies, so a test can examine them while the sessions go on writing to the originals.
std::vector<Visit> FakeHost::visits() const {
    std::lock_guard lock(st_->mu);
    std::vector<Visit> out;
    for (const auto& v : st_->visits) out.push_back(*v);
    return out;
}

// Hands pred a fresh copy at each poll, outside the lock. Nothing but pred is checked, so it must
// cope with an empty list before the first viewer connects.
bool FakeHost::wait_for(const std::function<bool(const std::vector<Visit>&)>& pred,
                        std::chrono::milliseconds limit) const {
    return testutil::eventually([&] { return pred(visits()); }, limit);
}

void FakeHost::close_all(const std::string& reason) {
    std::vector<net::Connection> conns;
    {
        std::lock_guard lock(st_->mu);
        conns = st_->connections;
    }
    // Closed outside the lock, because record_close needs the mutex to note the end in the visit.
    for (auto& c : conns) c.close(0, reason);
}

// ---- the viewer side --------------------------------------------------------

config::Config viewer_config() {
    config::Config c;
    c.display_name = "Test izleyici";
    return c;
}

viewer::Timing fast_timing() {
    viewer::Timing t;
    // Offers no address whatever the port, so the outcome does not hang on the network interfaces
    // of the machine.
    t.rendezvous.candidates = [](std::uint16_t) { return std::vector<asio::ip::udp::endpoint>{}; };
    t.rendezvous.connect = std::chrono::seconds(3);
    t.rendezvous.peer_candidates = std::chrono::seconds(3);
    t.rendezvous.probe = {5, std::chrono::milliseconds(100)};
    t.rendezvous.race.direct = std::chrono::seconds(2);
    t.rendezvous.race.relay = std::chrono::seconds(3);
    return t;
}

// The limit covers the whole call; an event that does not match does not renew it. Events from
// earlier calls are not looked at again, so waits must follow the order in which the events come.
bool Events::until(const std::function<bool(const viewer::ViewerEvent&)>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        auto got = rx.recv_timeout(end - now);
        // Also reached when the channel has closed, so false does not always mean that the time
        // ran out.
        if (got.status != core::RecvStatus::Value) return false;
        // seen and when grow together, so the same index gives an event and its arrival. On
        // success the match is the last entry, which closed() relies on.
        seen.push_back(std::move(*got.value));
        when.push_back(std::chrono::steady_clock::now());
        if (pred(seen.back())) return true;
    }
}

std::optional<std::string> Events::closed(std::chrono::milliseconds limit) {
    // Gives nothing as well if an earlier wait already took the Closed event.
    if (!until(is<viewer::ViewerEvent::Closed>, limit)) return std::nullopt;
    return std::get<viewer::ViewerEvent::Closed>(seen.back().v).reason;
}

std::vector<std::string> Events::statuses() const {
    std::vector<std::string> out;
    for (const auto& s : all<viewer::ViewerEvent::Status>()) out.push_back(s.text);
    return out;
}

// The target must parse, since value() is taken unchecked. The repaint callback shares ownership
// of its counter, so it can still run after the Started is gone.
Started start(const config::Config& config, const std::string& target, viewer::ConnectOptions options,
              viewer::Timing timing) {
    auto repaints = std::make_shared<std::atomic<int>>(0);
    auto session = viewer::connect(testutil::rt(), config, viewer::Target::parse(target).value(), std::move(options),
                                   [repaints] { repaints->fetch_add(1); }, std::move(timing));
    return Started{std::move(session.handle), std::move(session.slot), Events{std::move(session.events), {}, {}},
                   repaints, std::move(session.task)};
}

}  // namespace fakehost
