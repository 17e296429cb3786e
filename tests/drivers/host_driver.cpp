// Test support: a host process for end-to-end sessions. Reads its settings
// from ZELTRIX_HOME, sets the permanent password and the direct port it is
// given, starts the host side and prints every event on one flushed line.
//
//   host_driver --port P --password TEXT [--browse FOLDER] [--handshake-wait-ms N] [--audio-out on|off]
//               [--restart-touches FILE]
//
// --browse lets password sessions browse and download from FOLDER.
// --restart-touches lets password sessions restart the computer, which
// then only touches FILE.
// --audio-out off takes the system sound out of what password sessions may use.
// --handshake-wait-ms replaces the waits for a connection's control stream
// and greeting (10 s each), so a test can keep silent connections in the
// handshake for as long as it looks at them.
//
// Approval requests are refused: a session needs the password.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/base/overloaded.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"
#include "core/base/dil.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/host.hpp"
#include "core/native/seams.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "proto/text.hpp"
#include "tests/drivers/surucu_baslangic.hpp"
#include "tests/support/say.hpp"

using testsupport::say;

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string password;
    long port = 0;
    std::string browse;
    std::string restart_marker;
    long handshake_wait_ms = 0;
    bool audio_out = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--audio-out")
            audio_out = std::string(argv[i + 1]) != "off";
        else if (key == "--browse")
            browse = argv[i + 1];
        else if (key == "--restart-touches")
            restart_marker = argv[i + 1];
        else if (key == "--port")
            port = std::strtol(argv[i + 1], nullptr, 10);
        else if (key == "--password")
            password = argv[i + 1];
        else if (key == "--handshake-wait-ms")
            handshake_wait_ms = std::strtol(argv[i + 1], nullptr, 10);
        else {
            std::cerr << "bilinmeyen seçenek: " << key << '\n';
            return 2;
        }
    }
    if (password.empty() || port <= 0 || port > 65535) {
        std::cerr << "kullanım: host_driver --port P --password PAROLA\n";
        return 2;
    }
    auto cfg = surucu::baslat();
    if (!cfg) return 1;
    cfg->permanent_password_key = config::derive_password_key(password);
    cfg->direct_port = static_cast<std::uint16_t>(port);
    if (!audio_out) cfg->perms_unattended.audio_out = false;
    if (!browse.empty()) {
        cfg->perms_unattended.file_browse = true;
        cfg->browse_roots = {browse};
    }
    if (!restart_marker.empty()) {
        cfg->perms_unattended.restart = true;
        qrz::seams::set_command(qrz::seams::Command::Restart, {"touch", restart_marker});
    }
    if (auto saved = cfg->save(); !saved) {
        std::cerr << saved.error().to_string() << '\n';
        return 1;
    }
    auto rt = core::runtime();
    if (!rt) {
        std::cerr << rt.error().to_string() << '\n';
        return 1;
    }
    host::Timing timing;
    if (handshake_wait_ms > 0) {
        timing.control_accept = std::chrono::milliseconds(handshake_wait_ms);
        timing.greeting = std::chrono::milliseconds(handshake_wait_ms);
    }
    auto started = host::start(**rt, *cfg, std::move(timing));
    if (!started) {
        std::cerr << started.error().to_string() << '\n';
        return 1;
    }
    auto handle = std::move(started->first);
    auto events = std::move(started->second);
    say(fmt::format("ID {}", proto::format_id(cfg->id)));

    for (;;) {
        auto got = events.recv_timeout(std::chrono::hours(24));
        if (got.status == core::RecvStatus::Closed) break;
        if (!got.value) continue;
        auto* ev = &*got.value;
        std::visit(core::Overloaded{
                       [](const host::HostEvent::Status& s) { say(fmt::format("STATUS {} online={}", s.text, s.online)); },
                       [&handle](const host::HostEvent::ApprovalRequest& r) {
                           say(fmt::format("APPROVAL {}", r.request->viewer_name));
                           handle.approve_with(r.request->id, std::nullopt);
                       },
                       [](const host::HostEvent::ApprovalClosed& c) { say(fmt::format("APPROVAL_CLOSED {}", c.id)); },
                       [&handle](const host::HostEvent::SessionStarted& s) {
                           say(fmt::format("SESSION_STARTED {} route={} viewer={}", s.id, s.route, s.viewer));
                           say(fmt::format("PORT {}", handle.listen_port()));
                       },
                       [](const host::HostEvent::SessionEnded& e) {
                           // What the history holds at the moment the end is reported.
                           const auto kayitlar = gunluk::yukle();
                           std::string son = "-", ozellikler;
                           for (const auto& k : kayitlar)
                               if (k.id == e.id) {
                                   son = k.sonuc;
                                   for (const auto& o : k.ozellikler) ozellikler += (ozellikler.empty() ? "" : ",") + o;
                               }
                           say(fmt::format("FEATURES {} {}", e.id, ozellikler));
                           say(fmt::format("RECORD {} {}", e.id, son));
                           say(fmt::format("SESSION_ENDED {} {}", e.id, e.reason));
                       },
                       [](const host::HostEvent::PermsChanged& p) { say(fmt::format("PERMS {}", p.id)); },
                       [](const host::HostEvent::Audio& a) {
                           say(fmt::format("AUDIO {} system={} mic={}", a.id, a.system, a.mic));
                       },
                       [](const host::HostEvent::FileProgress& f) {
                           say(fmt::format("FILE {} {} {}/{} outgoing={}", f.id, f.name, f.done, f.total, f.outgoing));
                       },
                       [](const host::HostEvent::Info& i) { say(fmt::format("INFO {}", i.text)); },
                   },
                   ev->v);
    }
    return 0;
}
