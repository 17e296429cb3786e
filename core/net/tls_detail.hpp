// The GnuTLS side of the TLS configurations, shared by the TLS module and the
// QUIC layer that makes one session per connection.
#pragma once

#include <string>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/net/tls.hpp"

namespace tls::detail {

struct ServerTls {
    ServerTls() = default;
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;
    ~ServerTls();

    gnutls_certificate_credentials_t cred = nullptr;
    gnutls_priority_t priority = nullptr;
    std::string alpn;
};

struct ClientTls {
    ClientTls() = default;
    ClientTls(const ClientTls&) = delete;
    ClientTls& operator=(const ClientTls&) = delete;
    ~ClientTls();

    gnutls_certificate_credentials_t cred = nullptr;
    gnutls_priority_t priority = nullptr;
    std::string alpn;
    FingerprintVerifier verifier;
};

// What one connection's TLS session points at. The ngtcp2 GnuTLS helper owns
// the session's user pointer and requires it to be an ngtcp2_crypto_conn_ref,
// so everything else is reached from there. Must not move while the session
// lives.
struct SessionContext {
    SessionContext();
    SessionContext(const SessionContext&) = delete;
    SessionContext& operator=(const SessionContext&) = delete;

    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_conn* conn = nullptr;
    const ClientTls* client = nullptr;
    // Why we refused the peer. GnuTLS only sends alert 42, so the reason is
    // kept here for the connect error.
    std::string failure;
};

// A configured session for a new server or client connection; the caller
// owns it (gnutls_deinit).
core::Result<gnutls_session_t> new_server_session(const ServerTls& cfg, SessionContext& ctx);
core::Result<gnutls_session_t> new_client_session(const ClientTls& cfg, SessionContext& ctx,
                                                  const std::string& server_name);

}  // namespace tls::detail
