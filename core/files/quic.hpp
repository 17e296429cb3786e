// The file code's stream interfaces over a session's QUIC connection.
#pragma once

#include <memory>

#include "core/files/akis.hpp"
#include "core/net/quic.hpp"

namespace files {

ConnPtr quic_conn(net::Connection conn);
std::unique_ptr<SendStream> quic_send(net::SendStream s);
std::unique_ptr<RecvStream> quic_recv(net::RecvStream s);

}  // namespace files
