// The host side of the session handshake: greeting, version, incoming policy,
// lockout, device identity, and admission by password, support certificate or
// the local user's approval.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base_error/error.hpp"
#include "core/host/internal.hpp"
#include "core/host/events.hpp"
#include "core/net/quic.hpp"
#include "proto/perms.hpp"
#include "proto/server.hpp"
#include "proto/session.hpp"

namespace host {

// The highest session protocol version this host speaks.
inline constexpr std::uint32_t kProtocolVersion = 6;

// Largest frame bodies read before the viewer is let in. A greeting holds a
// name and a 33-byte pairing message, an AuthConfirm a 32-byte tag, an
// identity record a key, a signature, a name and the permissions, a support
// certificate nine short fields and a signature: each fits in a few hundred
// bytes, so these leave a wide margin while a stranger's length field can no
// longer make the host hold more. A larger frame is a malformed message.
inline constexpr std::uint32_t kGreetingLimit = 16 * 1024;
inline constexpr std::uint32_t kAuthConfirmLimit = 4 * 1024;
inline constexpr std::uint32_t kIdentityRecordLimit = 16 * 1024;
inline constexpr std::uint32_t kSupportCertificateLimit = 16 * 1024;

// Approval requests pending at once, overall and per source address: the
// local user answers them one by one, and a stranger must not fill the
// screen with names of its choosing.
inline constexpr std::size_t kApprovalLimit = 4;
inline constexpr std::size_t kApprovalPerAddress = 1;

// What a successful handshake hands to the session start.
struct HandshakeResult {
    std::string viewer_name;
    std::string fingerprint;  // empty without a proven device identity
    std::string device_name;  // the greeting name without an identity
    std::optional<std::vector<std::uint8_t>> confirm_tag;  // only after password pairing
    // The verified support certificate's body; null off the support road.
    std::shared_ptr<const proto::BelgeGovdesi> support;
    proto::SessionPerms perms;
    std::uint32_t version = 0;
    proto::Platform platform = proto::Platform::MacOS;
    // The translated one-line description of `support`; empty without one.
    std::string support_text;
};

// The viewer's proven device identity.
struct CihazKimligi {
    std::string fingerprint;
    std::string name;
    proto::SessionPerms requested;
};

// Permissions of both sets, with view always granted.
proto::SessionPerms intersect(const proto::SessionPerms& a, const proto::SessionPerms& b);

// Prunes the failure list and answers whether the lockout is in force.
bool too_many_failures(Shared& shared);

// `admission`, when given, is the connection's place among those in the
// handshake; it is given back once the local user is asked.
asio::awaitable<core::Result<HandshakeResult>> handshake(net::Connection& conn, net::SendStream& send,
                                                         net::RecvStream& recv, std::shared_ptr<Shared> shared,
                                                         Admission* admission = nullptr);

// Remembers a viewer that proved a device key and was let in (the known
// devices). The store is synced to disk, which may take milliseconds: the
// session does it once its acceptance has left, not while the viewer waits.
asio::awaitable<void> remember_viewer(const HandshakeResult& r);

// The support certificate step: the verified body, or nothing on any failure.
asio::awaitable<std::optional<proto::BelgeGovdesi>> destek_belgesi(net::Connection& conn,
                                                                   const std::string& fingerprint,
                                                                   const config::Config& settings,
                                                                   const Timing& timing);

// The device identity step: nothing on any failure.
asio::awaitable<std::optional<CihazKimligi>> cihaz_kimligi(net::Connection& conn,
                                                           const std::vector<std::uint8_t>& binding,
                                                           const Timing& timing);

}  // namespace host

namespace host {

using proto::DeviceIdentityRecord;

}  // namespace host
