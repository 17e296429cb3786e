// A scripted host for the viewer's tests: a real QUIC endpoint on loopback
// that plays the host's side of the session handshake as its script says
// (refusals, approval, pairing done right or wrong) and records what each
// viewer sent. Also the small helpers the viewer tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/quic.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "tests/support/ortam.hpp"
#include "core/net/tests/run_util.hpp"
#include "core/net/tls.hpp"
#include "core/viewer/session.hpp"
#include "core/viewer/viewer.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"

namespace fakehost {

// How the host answers a viewer that offered a password.
enum class Pairing {
    Pair,       // pairs, checks the viewer's tag, proves the key with its own
    Skip,       // accepts at once, without pairing
    NoTag,      // pairs, then accepts without its tag
    ForgedTag,  // pairs, then accepts with a tag made from another key
};

struct Script {
    // The host's password; empty: none, so only the user's approval admits.
    std::string password;
    // A refusal sent right after the greeting, by the greeting's version.
    std::function<std::optional<std::string>(std::uint32_t version)> refuse;
    // The host asks its user first (HostMsg 1) ...
    bool ask_user = false;
    // ... who refuses with this text.
    std::optional<std::string> user_refuses;
    Pairing pairing = Pairing::Pair;
    // Sends a pairing message to a viewer that offered no password.
    bool pair_unasked = false;
    // Once the viewer asks for the picture: this many notices (HostMsg
    // Info), each of this many bytes with line breaks and direction marks.
    int notices = 0;
    std::size_t notice_bytes = 0;
    // Sent as the host's closing reason after the notices, when not empty.
    std::string closing;
    // When set, the notices wait until it was first notified.
    std::shared_ptr<core::Event> notices_gate;
    // Messages of the running session sent before the acceptance.
    bool noise = false;
    std::string name = "Sahte host";
    // Once the viewer asks for the picture: this many video streams, each
    // with a record that announces 64 MiB of data and brings 9 bytes of it.
    int hostile_video = 0;
    // Texts of this many bytes where the host's messages carry names for a
    // person: the host name and the note of the acceptance, its displays
    // (as many 4 KiB names as fill the bytes), and, once the viewer asks for
    // the picture, clipboard offers of one name each and an unasked folder
    // listing (as many 40-byte names as fill the bytes). Each is followed by
    // the notice kEndOfHostile.
    std::size_t name_bytes = 0;
    std::size_t note_bytes = 0;
    std::size_t display_bytes = 0;
    int clipboard_offers = 0;
    std::size_t clipboard_name_bytes = 0;
    std::size_t listing_bytes = 0;
    // When set, those messages wait until it was first notified; the visit
    // says when it waits.
    std::shared_ptr<core::Event> hostile_gate;
};

// The notice that follows the host's long texts.
inline constexpr const char* kEndOfHostile = "uzun metinler bitti";

// What one viewer connection brought.
struct Visit {
    std::uint32_t version = 0;
    proto::Platform platform = proto::Platform::MacOS;
    std::string viewer_name;
    bool password_offered = false;
    bool viewer_tag_ok = false;
    // Kinds of the one-way streams, in the order they were accepted.
    std::vector<std::uint8_t> stream_kinds;
    std::optional<viewer::DeviceIdentityRecord> identity;
    bool identity_signed = false;
    std::optional<proto::ErisimBelgesi> certificate;
    bool accepted = false;
    std::optional<proto::StreamSettings> start_stream;
    // Hostile video streams the viewer stopped.
    int video_stopped = 0;
    // Notices sent to this viewer.
    int notices_sent = 0;
    // The long texts wait for the gate.
    bool at_hostile_gate = false;
    // Control messages after the stream start, by variant index.
    std::vector<std::size_t> later_messages;
    // How the connection ended, once it did.
    std::optional<net::CloseReason> closed;
};

class FakeHost {
public:
    explicit FakeHost(Script script);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:P"
    std::string address() const;
    // The fingerprint text the viewer pins.
    std::string fingerprint() const;
    const tls::Identity& identity() const;
    // Serves the connections of another endpoint too (a negotiated one).
    void serve(net::Endpoint endpoint);

    std::vector<Visit> visits() const;
    // Waits until `n` viewers have connected and `pred` holds for the list.
    bool wait_for(const std::function<bool(const std::vector<Visit>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // Closes every accepted connection with code 0 and the reason.
    void close_all(const std::string& reason);

    struct State;

private:
    std::shared_ptr<State> st_;
};

// ---- the viewer side --------------------------------------------------------

// A private configuration folder (device key, known devices) for one test.
struct Home {
    Home() { env.koy("ZELTRIX_HOME", dir.yol().string()); }
    testsupport::GeciciKlasor dir;
    testsupport::Ortam env;
};

config::Config viewer_config();

// Short waits, loopback-only candidates.
viewer::Timing fast_timing();

// The events of one session, gathered from a test thread.
struct Events {
    core::Receiver<viewer::ViewerEvent> rx;
    std::vector<viewer::ViewerEvent> seen;
    std::vector<std::chrono::steady_clock::time_point> when;

    // Takes events until one satisfies `pred` (true) or the deadline passes.
    bool until(const std::function<bool(const viewer::ViewerEvent&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Takes events until Closed; its reason, or nothing on time-out.
    std::optional<std::string> closed(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The texts of the Status events so far.
    std::vector<std::string> statuses() const;
    template <class E>
    std::vector<E> all() const {
        std::vector<E> out;
        for (const auto& e : seen)
            if (const auto* v = std::get_if<E>(&e.v)) out.push_back(*v);
        return out;
    }
    template <class E>
    std::size_t count() const {
        return all<E>().size();
    }
};

template <class E>
bool is(const viewer::ViewerEvent& e) {
    return std::holds_alternative<E>(e.v);
}

// A started session: its handle, slot and events.
struct Started {
    viewer::ViewerHandle handle;
    std::shared_ptr<viewer::FrameSlot> slot;
    Events events;
    std::shared_ptr<std::atomic<int>> repaints;
    // The session task, which ends with this.
    core::TaskGroup task;
};
Started start(const config::Config& config, const std::string& target, viewer::ConnectOptions options,
              viewer::Timing timing = fast_timing());

}  // namespace fakehost
