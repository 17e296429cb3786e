// The seam between a session's start and its workers: everything the
// session's tasks and threads are built from, once the handshake has admitted
// the viewer and the opening messages are written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/handshake.hpp"
#include "core/host/internal.hpp"
#include "core/net/quic.hpp"
#include "core/platform/display.hpp"
#include "core/base/sync.hpp"

namespace host {

struct SessionStart {
    net::Connection conn;
    std::shared_ptr<Shared> shared;
    std::uint64_t id = 0;
    std::string route;
    std::shared_ptr<gunluk::Kullanim> usage;
    std::shared_ptr<KayitSlot> kayit;
    net::SendStream control_send;
    net::RecvStream control_recv;
    HandshakeResult handshake;
    std::vector<platform::Display> displays;
    // What the viewer was accepted with; sent again, with the list as it then
    // stands, whenever the displays change.
    proto::HostMsg::Accepted accepted{};
    bool allow_resize = true;
    bool screen_access = false;
    bool input_access = false;
    std::shared_ptr<PermCell> perms;
    core::Receiver<OturumCmd> commands;
};

// Runs the session's workers and control loop to the end of the session and
// tears them down; the result is the session's result.
asio::awaitable<core::Result<void>> run_workers(SessionStart start);

}  // namespace host
