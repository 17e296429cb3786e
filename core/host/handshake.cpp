// The host side of the session handshake.
#include "core/host/handshake.hpp"

#include <chrono>
#include <span>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <sodium.h>

#include "core/net/auth.hpp"
#include "core/stores/cihazlar.hpp"
#include "core/org/belge.hpp"
#include "core/stores/kurum_anahtar.hpp"
#include "core/base/deadline.hpp"
#include "core/base/log.hpp"
#include "core/host/internal.hpp"
#include "core/base/runtime.hpp"
#include "proto/frame.hpp"
#include "proto/labels.hpp"
#include "proto/text.hpp"
#include "proto/video.hpp"

namespace host {

namespace {

// Used where with_deadline() comes back empty, so the caller sees a timeout as an ordinary error
// with the code "timeout", apart from the errors the read itself reports.
core::Error deadline() { return core::Error("deadline has elapsed", "timeout"); }

// The viewer reads the text, then the session ends with the reason. A write
// error replaces the reason.
asio::awaitable<core::Result<HandshakeResult>> refuse(net::SendStream& send, std::string viewer_text,
                                                      std::string reason) {
    // Two texts travel separately here: viewer_text goes over the wire, while reason stays on the
    // host inside the returned error. The result is therefore a failure even when the write
    // succeeds, and callers can co_return it directly.
    const proto::HostMsg msg = refusal(viewer_text);
    auto written = co_await proto::write_msg(send, msg);
    if (!written) co_return core::fail(std::move(written.error()));
    co_return core::fail(core::Error(std::move(reason), "host.refused"));
}

// Hashes the whole public key with SHA-256 and formats the 32-byte digest as text. The same key
// gives the same string each time, which is what lets the known-devices store look a viewer up by
// it.
std::string fingerprint_of(std::span<const std::uint8_t> public_key) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
    return proto::fingerprint_text(digest);
}

// The starting request for a viewer that proved no device identity. The values are positional, so
// a field added to SessionPerms has to be added here and in intersect() too.
proto::SessionPerms all_perms() { return {true, true, true, true, true, true, true, true}; }

// One count for the whole host, not one per viewer or address: the failure list lives in Shared,
// so eight recent failures from anywhere close the door to everyone until some age out.
constexpr std::size_t kLockoutLimit = 8;

// Drops failures that have aged out of the window; the caller holds the
// failure-list mutex. An instant later than now (a clock step) stays.
void prune_failures(Shared& shared) {
    const auto now = shared.timing.now();
    const auto window = shared.timing.lockout_window;
    // A failure exactly as old as the window is dropped. With a window of 300 seconds, one 299
    // seconds old still counts and one 300 seconds old does not. Testing now > t first keeps a
    // future instant from being judged by a negative age.
    std::erase_if(shared.failures, [&](auto t) { return now > t && now - t >= window; });
}

// A password attempt's place in the lockout count: it either becomes a
// failure or is given back, whatever way the attempt ends.
class AttemptSlot {
public:
    // Construction reserves nothing; take() does. The slot keeps a reference, so the Shared object
    // must outlive it, which handshake() ensures by holding its shared_ptr as a parameter.
    explicit AttemptSlot(Shared& shared) : shared_(shared) {}
    // A copy would give the same reservation back twice and leave the count of attempts too low.
    AttemptSlot(const AttemptSlot&) = delete;
    AttemptSlot& operator=(const AttemptSlot&) = delete;
    ~AttemptSlot() {
        if (!held_) return;
        std::lock_guard lock(shared_.failures_mu);
        --shared_.attempts_in_progress;
    }
    // Takes a slot unless failures and attempts under way already reach the limit.
    bool take() {
        // Pruning, testing and counting happen under one lock, so parallel attempts cannot all
        // pass on the same free place. With 5 failures and 3 attempts under way, 5 + 3 reaches 8
        // and a further attempt is turned away. Call it at most once per slot, since the
        // destructor gives back a single place.
        std::lock_guard lock(shared_.failures_mu);
        prune_failures(shared_);
        if (shared_.failures.size() + shared_.attempts_in_progress >= kLockoutLimit) return false;
        ++shared_.attempts_in_progress;
        held_ = true;
        return true;
    }
    void become_failure() {
        // The place is given up and the failure recorded under the same lock, so the sum that
        // take() tests does not dip in between. Clearing held_ stops the destructor from
        // decrementing again.
        std::lock_guard lock(shared_.failures_mu);
        if (held_) --shared_.attempts_in_progress;
        held_ = false;
        shared_.failures.push_back(shared_.timing.now());
    }
private:
    Shared& shared_;
    bool held_ = false;
};

}  // namespace

// A permission survives only if both sides grant it, so chaining calls can narrow a set but not
// widen it. The first field is the exception: it comes out true whatever the inputs hold.
proto::SessionPerms intersect(const proto::SessionPerms& a, const proto::SessionPerms& b) {
    return {true,
            a.input && b.input,
            a.clipboard && b.clipboard,
            a.file_send && b.file_send,
            a.file_browse && b.file_browse,
            a.audio_out && b.audio_out,
            a.audio_in && b.audio_in,
            a.restart && b.restart};
}

// Counts finished failures only, not attempts still under way; AttemptSlot::take() does the
// stricter test. It takes failures_mu itself, unlike prune_failures(), which expects the lock to
// be held already.
bool too_many_failures(Shared& shared) {
    std::lock_guard lock(shared.failures_mu);
    prune_failures(shared);
    return shared.failures.size() >= kLockoutLimit;
}

proto::HostMsg refusal(const std::string& text) { return proto::HostMsg{proto::HostMsg::Refused{text}}; }

// Identity is optional: a timeout, a stream error, a wrong kind byte or a bad signature all give
// nullopt, and the handshake carries on with an unrecognised viewer. The signature is checked
// against this connection's channel binding, so one made for a connection with another binding
// does not pass.
asio::awaitable<std::optional<CihazKimligi>> cihaz_kimligi(net::Connection& conn,
                                                           const std::vector<std::uint8_t>& binding,
                                                           const Timing& timing) {
    auto accept_op = conn.accept_uni();
    auto accepted = co_await core::with_deadline(std::move(accept_op), timing.identity_accept);
    // Two layers are tested: the outer one is empty when the time ran out, the inner one when the
    // accept itself failed. The reads below follow the same pattern.
    if (!accepted || !*accepted) co_return std::nullopt;
    net::RecvStream stream = std::move(**accepted);

    // The kind byte shares the frame's bound: a viewer that opens the stream
    // and goes quiet costs no more than one that never opens it.
    auto read_record = [](net::RecvStream& s) -> asio::awaitable<core::Result<DeviceIdentityRecord>> {
        std::array<std::uint8_t, 1> kind{};
        auto got = co_await s.read_exact(kind);
        if (!got) co_return core::fail(std::move(got.error()));
        if (kind[0] != static_cast<std::uint8_t>(proto::StreamKind::DeviceIdentity))
            co_return core::fail("yanlış akış türü");
        co_return co_await proto::read_msg<DeviceIdentityRecord>(s, kIdentityRecordLimit);
    };
    auto read_op = read_record(stream);
    auto read = co_await core::with_deadline(std::move(read_op), timing.identity_frame);
    if (!read || !*read) co_return std::nullopt;
    auto& record = **read;
    if (!cihazlar::imza_dogru(record.public_key, record.signature, binding)) {
        log()->warn("cihaz imzası doğrulanamadı; cihaz tanınmadı sayılıyor");
        co_return std::nullopt;
    }
    co_return CihazKimligi{fingerprint_of(record.public_key), std::move(record.name), record.perms};
}

// Gives the verified certificate body, or nullopt for whatever goes wrong, so that handshake() can
// fall through to the local user's approval. The certificate is checked against the organisation
// key, this host's id, the viewer's fingerprint and the current time.
asio::awaitable<std::optional<proto::BelgeGovdesi>> destek_belgesi(net::Connection& conn,
                                                                   const std::string& fingerprint,
                                                                   const config::Config& settings,
                                                                   const Timing& timing) {
    auto key = kurum::destek_anahtari();
    // Tested before the accept, so a host without an organisation key does not spend the
    // support_accept time waiting for a stream it could not verify.
    if (!key) co_return std::nullopt;
    auto accept_op = conn.accept_uni();
    auto accepted = co_await core::with_deadline(std::move(accept_op), timing.support_accept);
    if (!accepted || !*accepted) co_return std::nullopt;
    net::RecvStream stream = std::move(**accepted);

    auto read_certificate = [](net::RecvStream& s) -> asio::awaitable<core::Result<proto::ErisimBelgesi>> {
        std::array<std::uint8_t, 1> kind{};
        auto got = co_await s.read_exact(kind);
        if (!got) co_return core::fail(std::move(got.error()));
        if (kind[0] != static_cast<std::uint8_t>(proto::StreamKind::SupportCertificate))
            co_return core::fail("yanlış akış türü");
        co_return co_await proto::read_msg<proto::ErisimBelgesi>(s, kSupportCertificateLimit);
    };
    auto read_op = read_certificate(stream);
    auto read = co_await core::with_deadline(std::move(read_op), timing.support_frame);
    if (!read || !*read) co_return std::nullopt;

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A clock set before 1970 gives a negative count. Cast directly, -1 would turn into
    // 18446744073709551615, a time in the far future, so it is held at 0.
    const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    auto body = kurum::belge_dogrula(*key, **read, settings.id, fingerprint, now);
    if (!body) {
        log()->warn("destek erişim belgesi reddedildi: {}", body.error().to_string());
        co_return std::nullopt;
    }
    log()->info("kurumsal destek erişimi kabul edildi kullanici={} rol={} seri={}", body->kullanici,
                kurum::rol_metni(body->rol), body->seri);
    co_return std::move(*body);
}

asio::awaitable<void> remember_viewer(const HandshakeResult& r) {
    // A viewer without a proven identity has no key to be stored under. handshake() does not call
    // this function; it only fills in the result used here.
    if (r.fingerprint.empty()) co_return;
    // The fingerprint and name are copied into the job because it runs on the blocking pool, away
    // from this coroutine.
    auto store = [fp = r.fingerprint, name = r.device_name] { cihazlar::hatirla(gunluk::Rol::Viewer, "", fp, name); };
    co_await core::current_runtime()->blocking(std::move(store));
}

asio::awaitable<core::Result<HandshakeResult>> handshake(net::Connection& conn, net::SendStream& send,
                                                         net::RecvStream& recv, std::shared_ptr<Shared> shared,
                                                         Admission* admission) {
    // The reference stays valid across every suspension because the shared_ptr parameter lives in
    // the coroutine frame.
    const Timing& timing = shared->timing;
    auto ex = co_await asio::this_coro::executor;

    // 1. The greeting.
    auto greet_op = proto::read_msg<proto::ViewerMsg>(recv, kGreetingLimit);
    // A timeout, a read error or a first message other than Hello ends the handshake without a
    // Refused message. Later, hello and the password pointer point into this result, so it has to
    // stay alive until the end.
    auto greeted = co_await core::with_deadline(std::move(greet_op), timing.greeting);
    if (!greeted) co_return core::fail(deadline());
    auto& first = *greeted;
    if (!first) co_return core::fail(std::move(first.error()));
    auto* hello = std::get_if<proto::ViewerMsg::Hello>(&first->v);
    if (!hello) co_return core::fail("Hello bekleniyordu");

    // 2-4. Version, incoming policy, lockout.
    if (hello->version == 0)
        co_return co_await refuse(send, "Sürüm uyumsuz; lütfen Zeltrix'ı güncelleyin", "sürüm uyumsuz");
    // The session runs at the lower of the two versions: a viewer newer than the host gets
    // kProtocolVersion, an older one keeps its own. The version tests further down use this agreed
    // value, not the one the viewer sent.
    const std::uint32_t version = std::min(hello->version, kProtocolVersion);
    // One copy serves the whole handshake, so a setting changed while the local user is deciding
    // does not affect this connection.
    const config::Config settings = shared->settings();
    if (!settings.accept_incoming)
        co_return co_await refuse(send, "Bu cihaz gelen bağlantıları kabul etmiyor", "gelen bağlantılar kapalı");
    // Placed before the roads divide, so a lockout also turns away viewers that bring a
    // certificate or ask for approval, not just those with a password.
    if (too_many_failures(*shared))
        co_return co_await refuse(send, "Çok fazla hatalı deneme. 5 dakika sonra tekrar deneyin", "kilitli");
    // A host at its limit of sessions says so before a password is tried or
    // the local user is asked.
    if (sessions_full(*shared)) co_return co_await refuse(send, std::string(kSessionLimitText), "oturum sınırı dolu");

    // 5. Channel binding.
    auto binding_key = auth::channel_binding(conn);
    if (!binding_key) co_return core::fail(std::move(binding_key.error()));
    const std::vector<std::uint8_t> binding(binding_key->begin(), binding_key->end());

    // 6-7. Device identity.
    HandshakeResult result;
    // The name from Hello stands in for the device name until a verified identity supplies its
    // own. viewer_name keeps the Hello text in either case.
    result.viewer_name = hello->name;
    result.device_name = hello->name;
    result.version = version;
    result.platform = hello->kind;
    proto::SessionPerms requested = all_perms();
    if (version >= 4) {
        auto identity = co_await cihaz_kimligi(conn, binding, timing);
        if (identity) {
            result.fingerprint = std::move(identity->fingerprint);
            result.device_name = std::move(identity->name);
            requested = identity->requested;
        }
    }
    // The known-devices store is a file: its reads and writes go to the
    // blocking pool.
    bool known = false;
    if (!result.fingerprint.empty()) {
        auto ask = [fp = result.fingerprint] { return cihazlar::bilinir_mi(gunluk::Rol::Viewer, fp); };
        known = co_await core::current_runtime()->blocking(std::move(ask));
    }

    // 8. The password road.
    if (auto* password = std::get_if<proto::AuthStart::Password>(&hello->auth.v)) {
        // Lives until this block is left. An exit before the MAC check, or a correct password,
        // gives the place back; only a wrong MAC turns it into a failure. Earlier failures are not
        // cleared by a success.
        AttemptSlot slot(*shared);
        if (!slot.take())
            co_return co_await refuse(send, "Çok fazla hatalı deneme. 5 dakika sonra tekrar deneyin", "kilitli");
        const std::string key = effective_password_key(*shared);
        auto [state, own] = auth::start(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
        const proto::HostMsg pairing{proto::HostMsg::Pairing{proto::Bytes(own.begin(), own.end())}};
        auto sent = co_await proto::write_msg(send, pairing);
        if (!sent) co_return core::fail(std::move(sent.error()));
        auto session_key = std::move(state).finish(password->msg);
        if (!session_key) co_return core::fail(std::move(session_key.error()));

        auto confirm_op = proto::read_msg<proto::ViewerMsg>(recv, kAuthConfirmLimit);
        auto confirmed = co_await core::with_deadline(std::move(confirm_op), timing.auth_confirm);
        if (!confirmed) co_return core::fail(deadline());
        auto& second = *confirmed;
        if (!second) co_return core::fail(std::move(second.error()));
        auto* confirm = std::get_if<proto::ViewerMsg::AuthConfirm>(&second->v);
        if (!confirm) co_return core::fail("AuthConfirm bekleniyordu");

        // The MAC covers the channel binding as well as the session key, so it proves knowledge of
        // the password on this very connection.
        if (!auth::verify_mac(*session_key, proto::labels::kPairingViewer, binding, confirm->mac)) {
            // Recorded before the pause, so the failure already counts against other attempts
            // while this viewer waits for its answer.
            slot.become_failure();
            asio::steady_timer pause(ex, timing.wrong_password_delay);
            co_await pause.async_wait(asio::use_awaitable);
            co_return co_await refuse(send, "Parola hatalı", "hatalı parola (" + hello->name + ")");
        }
        // Tested only after the password proved right: a wrong password gets the same answer
        // whether or not the device is known.
        if (settings.only_known_devices && !known)
            co_return co_await refuse(send, "Bu cihaz tanınmıyor; yalnız bilinen cihazlar bağlanabilir",
                                      "bilinmeyen cihaz (" + hello->name + ")");
        result.perms = intersect(requested, settings.perms_unattended);
        // Made with the host's own label, so it differs from the viewer's MAC over the same key
        // and binding. It is not sent here but handed to the caller in the result.
        const auto tag = auth::confirm_mac(*session_key, proto::labels::kPairingHost, binding);
        result.confirm_tag = std::vector<std::uint8_t>(tag.begin(), tag.end());
        co_return result;
    }

    // 9. An organisation support certificate, when this host takes them.
    if (version >= 6 && settings.allow_org_support) {
        // An accepted certificate takes the unattended permissions and skips the approval; the
        // local user is only informed by an event. Without one, control falls through to step 10.
        auto support = co_await destek_belgesi(conn, result.fingerprint, settings, timing);
        if (support) {
            result.perms = intersect(requested, settings.perms_unattended);
                result.support_text = kurum::destek_aciklamasi(*support);
            shared->send(HostEvent{HostEvent::Info{result.support_text}});
            result.support = std::make_shared<const proto::BelgeGovdesi>(std::move(*support));
            co_return result;
        }
    }

    // 10. The local user's approval.
    if (!settings.allow_approval)
        co_return co_await refuse(send, "Bu cihaza yalnızca parola ile bağlanılabilir", "onay modu kapalı");
    const std::string address = conn.remote_address().address().to_string();
    std::uint64_t request_id = 0;
    randombytes_buf(&request_id, sizeof request_id);
    // The sending half goes into the approvals table under request_id, where the answer is
    // delivered; the receiving half is awaited below. An empty optional as the answer means the
    // user declined.
    auto [answer_tx, answer_rx] = core::reply<std::optional<proto::SessionPerms>>();
    bool room = false;
    bool log_refusal = false;
    {
        std::lock_guard lock(shared->approvals_mu);
        // operator[] creates a zero entry for a new address. The refusal branch removes it again,
        // so addresses that were turned away do not pile up in the map.
        auto& mine = shared->approvals_by_address[address];
        room = shared->approvals.size() < kApprovalLimit && mine < kApprovalPerAddress;
        if (room) {
            ++mine;
            shared->approvals.insert_or_assign(request_id, std::move(answer_tx));
        } else {
            if (mine == 0) shared->approvals_by_address.erase(address);
            const auto now = shared->timing.now();
            auto [it, fresh] = shared->approval_refusal_logged.try_emplace(address, now);
            // At most one warning a minute per address: a refusal at 0 s is logged, one at 30 s is
            // not, and one at 60 s is logged and restarts the minute. The erase below drops other
            // addresses' stale entries, which bounds the map's growth.
            log_refusal = fresh || now - it->second >= std::chrono::minutes(1);
            if (log_refusal) it->second = now;
            std::erase_if(shared->approval_refusal_logged,
                          [&](const auto& e) { return now - e.second >= std::chrono::minutes(1) && e.first != address; });
        }
    }
    // The viewer reads the same text as after a real refusal by the user; only the host's reason
    // tells that the table was full.
    if (!room) {
        if (log_refusal)
            log()->warn("onay isteği reddedildi: bekleyen istek çok fazla adres={}", address);
        co_return co_await refuse(send, "Uzak kullanıcı bağlantıyı reddetti", "onay istekleri dolu");
    }
    // Whatever ends the request, the address's count goes down with it.
    struct AddressCount {
        // Created after the locked block has ended, because its destructor takes approvals_mu
        // itself.
        Shared& shared;
        std::string address;
        ~AddressCount() {
            std::lock_guard lock(shared.approvals_mu);
            auto it = shared.approvals_by_address.find(address);
            if (it != shared.approvals_by_address.end() && --it->second == 0) shared.approvals_by_address.erase(it);
        }
    } address_count{*shared, address};
    // A write that fails still takes the request out of the table.
    struct DropRequest {
        Shared& shared;
        std::uint64_t id;
        // Covers the entry only until the window is told of it. It sends no event, since there is
        // nothing to close yet; after disarming, CloseRequest takes over, and no suspension lies
        // between the two.
        bool armed = true;
        ~DropRequest() {
            if (!armed) return;
            std::lock_guard lock(shared.approvals_mu);
            shared.approvals.erase(id);
        }
    } drop_request{*shared, request_id};

    // The request waits among the approvals now, which have their bound;
    // a person's answer must not age it into the first to be shed.
    if (admission) admission->release();
    const proto::HostMsg pending{proto::HostMsg::AwaitingApproval{}};
    // Written before the local user is asked, so a viewer that is already gone does not bring up a
    // request.
    auto sent = co_await proto::write_msg(send, pending);
    if (!sent) co_return core::fail(std::move(sent.error()));
    drop_request.armed = false;
    const proto::SessionPerms suggestion = intersect(requested, settings.perms_approval);
    auto request = std::make_shared<ApprovalRequest>();
    request->viewer_name = result.viewer_name;
    request->fingerprint = result.fingerprint;
    request->device_name = result.device_name;
    request->perms = suggestion;
    request->id = request_id;
    request->known = known;
    request->platform = result.platform;
    shared->send(HostEvent{HostEvent::ApprovalRequest{std::move(request)}});

    // Whatever ends the wait (answer, time-out, the connection dropping this
    // task), the pending entry goes and the window hears of it.
    struct CloseRequest {
        Shared& shared;
        std::uint64_t id;
        ~CloseRequest() {
            {
                std::lock_guard lock(shared.approvals_mu);
                shared.approvals.erase(id);
            }
            // Sent after the inner block has released the lock, so approvals_mu is not held during
            // the send.
            shared.send(HostEvent{HostEvent::ApprovalClosed{id}});
        }
    };
    // Three outcomes: the outer optional empty means no answer came, the inner one empty means the
    // user declined, and a value holds the permissions granted.
    std::optional<std::optional<proto::SessionPerms>> answer;
    bool viewer_left = false;
    {
        using namespace asio::experimental::awaitable_operators;
        // Destroyed at the end of this block, so the window's request closes before a refusal is
        // written to the viewer.
        CloseRequest close_request{*shared, request_id};
        // A viewer that leaves ends the wait: its request is gone at once,
        // not when the time runs out.
        auto answer_op = answer_rx.wait();
        auto closed_op = conn.closed();
        // Whichever side finishes first cancels the other: index 0 is the user's answer, index 1
        // the closed connection. If the approval time runs out, neither is set and the wait ends
        // as unanswered.
        auto answered = co_await core::with_deadline(std::move(answer_op) || std::move(closed_op), timing.approval);
        if (answered && answered->index() == 0) answer = std::move(std::get<0>(*answered));
        if (answered && answered->index() == 1) viewer_left = true;
    }
    if (viewer_left) {
        // Nothing is written on this path, as the connection has closed; its own close reason is
        // passed on when there is one.
        auto reason = conn.close_reason();
        co_return core::fail(reason ? reason->error : core::Error("bağlantı kapandı"));
    }
    if (!answer)
        co_return co_await refuse(send, "Uzak kullanıcı yanıt vermedi", "onay zaman aşımı");
    if (!*answer) co_return co_await refuse(send, "Uzak kullanıcı bağlantıyı reddetti", "reddedildi");
    // The answer is cut down to what was suggested. If the window returns file_send but the viewer
    // did not request it, or perms_approval lacks it, the session does not get it.
    result.perms = intersect(**answer, suggestion);
    co_return result;
}

}  // namespace host
