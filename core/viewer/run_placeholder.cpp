// Stands in for the session loop until it lands: waits for the connection to
// end and gives its close reason.
#include "core/net/quic.hpp"
#include "core/viewer/session.hpp"

namespace viewer {

asio::awaitable<core::Result<std::string>> run(SessionStart start) {
    auto closed = co_await start.connection.closed();
    if (!closed) co_return core::fail(std::move(closed.error()));
    co_return closed->error.to_string();
}

}  // namespace viewer
