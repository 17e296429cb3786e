// Until the session's workers exist, a session only waits for its end.
#include "core/host/workers.hpp"

namespace host {

asio::awaitable<core::Result<void>> run_workers(SessionStart start) {
    auto closed = co_await start.conn.closed();
    (void)closed;
    co_return core::Result<void>{};
}

}  // namespace host
