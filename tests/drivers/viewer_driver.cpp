// Test support: a viewer process for end-to-end sessions. Reads its settings
// from ZELTRIX_HOME, connects to the target (an address or a nine-digit ID),
// prints every event on one flushed line and takes one command a line on
// standard input:
//
//   move FX FY               pointer to a fraction of the host screen
//   button left|right|middle down|up FX FY
//   key CODE down|up         a key by its protocol code
//   text TEXT                text typed on the host
//   dump PATH                the newest picture as a binary PPM ("DUMPED seq w h")
//   download REMOTE FOLDER   one remote file through the transfer queue
//   audio on|off             the host's sound
//   close
//
//   viewer_driver TARGET [--password TEXT] [--no-clipboard] [--no-audio]
//
// After Closed it prints the viewer's stored record ("RECORD role result",
// then "FEATURES role feature,feature…") and exits.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/base/overloaded.hpp"
#include "core/stores/config.hpp"
#include "core/base/dil.hpp"
#include "core/stores/gunluk.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/thread.hpp"
#include "core/viewer/viewer.hpp"
#include "tests/drivers/surucu_baslangic.hpp"
#include "tests/support/say.hpp"

namespace {

using testsupport::say;

// Writes the newest picture to a binary PPM and reports it with DUMPED. It returns false when the
// slot has no picture yet or the file can't be written, and the dump command turns that into
// DUMP_FAILED.
bool dump(viewer::FrameSlot& slot, const std::string& path) {
    // The number and the picture are read in two separate steps, number first, so a picture that
    // arrives in between may be reported under the earlier number.
    const auto seq = slot.seq.load();
    auto pic = slot.copy();
    if (!pic) return false;
    std::ofstream f(path, std::ios::binary);
    // P6 wants width, height and the maximum sample value as text, then one whitespace byte, then
    // raw samples; the final newline is that byte, and the stream is binary so nothing gets
    // translated.
    f << "P6\n" << pic->width << ' ' << pic->height << "\n255\n";
    std::string rgb;
    // Three bytes a pixel: 1920x1080 reserves 6,220,800. The cast comes first so that the product
    // is worked out in size_t.
    rgb.reserve(std::size_t(pic->width) * pic->height * 3);
    // The slot's pixels are blue first.
    for (std::size_t i = 0; i + 4 <= pic->rgba.size(); i += 4) {
        const std::uint8_t* px = &pic->rgba[i];
        // PPM wants red first, so the bytes are taken in reverse and the fourth is dropped: 10 20
        // 30 255 becomes 30 20 10.
        rgb.push_back(char(px[2]));
        rgb.push_back(char(px[1]));
        rgb.push_back(char(px[0]));
    }
    f.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    // Closing flushes what is still buffered, so a full disk shows in the stream's state below. It
    // also comes before DUMPED is printed, so a test that waits for that line can read the whole
    // file.
    f.close();
    if (!f) return false;
    say(fmt::format("DUMPED {} {} {}", seq, pic->width, pic->height));
    return true;
}

// Matches the exact lower-case names. An unknown name gives nothing, and the caller then refuses
// the line before any input is sent.
std::optional<proto::MouseButton> button_of(const std::string& name) {
    if (name == "left") return proto::MouseButton::Left;
    if (name == "right") return proto::MouseButton::Right;
    if (name == "middle") return proto::MouseButton::Middle;
    return std::nullopt;
}

// One command line; false for a line it does not understand.
bool command(const viewer::ViewerHandle& handle, viewer::FrameSlot& slot, const std::string& text) {
    using Cmd = viewer::ViewerCmd;
    using E = proto::InputEvent;
    // Runs on the reader thread. The line is split at whitespace as each verb needs it, and words
    // left over after a verb's arguments are ignored.
    std::istringstream in(text);
    std::string verb;
    in >> verb;
    if (verb == "move") {
        float x = 0, y = 0;
        // Fractions of the screen, so 0.5 0.5 is its middle. A missing or non-numeric value
        // refuses the line; the range is not checked here.
        if (!(in >> x >> y)) return false;
        handle.input(E{E::MouseMove{x, y}});
    } else if (verb == "button") {
        std::string name, dir;
        float x = 0, y = 0;
        // One line is one half of a click: "button left down 0.5 0.25" holds the button until a
        // matching "up" line is sent.
        if (!(in >> name >> dir >> x >> y)) return false;
        auto b = button_of(name);
        if (!b || (dir != "down" && dir != "up")) return false;
        handle.input(E{E::MouseButton{*b, dir == "down", x, y}});
    } else if (verb == "key") {
        unsigned code = 0;
        std::string dir;
        // The code is held against the enum's size before the cast below, so a number past the
        // last key code is refused instead of becoming a key that does not exist.
        if (!(in >> code >> dir) || code >= enum_size(proto::keys::KeyCode{}) || (dir != "down" && dir != "up")) return false;
        handle.input(E{E::Key{static_cast<proto::keys::KeyCode>(code), dir == "down"}});
    } else if (verb == "text") {
        std::string rest;
        // Takes the rest of the line whole, so spaces inside the text survive. It still begins
        // with the space after the verb, and just that one is removed: with two spaces after
        // "text", the second is typed.
        std::getline(in, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        handle.input(E{E::Text{rest}});
    } else if (verb == "dump") {
        std::string path;
        if (!(in >> path)) return false;
        // A failed dump still counts as an understood line, so the test sees DUMP_FAILED and not
        // BAD_COMMAND. The file is written on this thread, so later commands wait for it.
        if (!dump(slot, path)) say("DUMP_FAILED");
    } else if (verb == "download") {
        std::string remote, folder;
        if (!(in >> remote >> folder)) return false;
        kuyruk::Komut::IndirOgesi oge;
        oge.yol = remote;
        // The queue item is named after the last part of the remote path: /srv/a/b.txt gives
        // b.txt.
        oge.ad = std::filesystem::path(remote).filename().string();
        kuyruk::Komut k{kuyruk::Komut::Indir{{oge}, folder}};
        handle.send(Cmd{Cmd::Queue{std::move(k)}});
    } else if (verb == "audio") {
        std::string on;
        if (!(in >> on)) return false;
        handle.send(Cmd{Cmd::Audio{on == "on", false}});
    } else if (verb == "display") {
        // The driver's stream settings (see main) on another display.
        proto::StreamSettings s;
        if (!(in >> s.display)) return false;
        // A new settings object goes out whole, so these three values are repeated; without them,
        // changing display would also put them back to their defaults. Keep them in step with
        // main.
        s.max_fps = 30;
        s.max_width = 1920;
        s.quality = proto::Quality::Quality;
        handle.send(Cmd{Cmd::Settings{s}});
    } else if (verb == "action") {
        std::string name;
        if (!(in >> name)) return false;
        if (name == "lock")
            handle.send(Cmd{Cmd::Action{proto::SpecialAction::LockScreen}});
        else if (name == "restart")
            handle.send(Cmd{Cmd::Action{proto::SpecialAction::Restart}});
        else
            return false;
    } else if (verb == "close") {
        // This just asks for the end. The process exits once the main loop has received Closed.
        handle.send(Cmd{Cmd::Close{}});
    } else {
        return false;
    }
    // True means the line was understood, not that the host has acted on it; results come back as
    // events.
    return true;
}

// Turns one event into lines whose first word names its kind. std::visit needs a handler for each
// alternative, so a new kind of event does not compile until it gets a line here.
void print(const viewer::ViewerEvent& ev) {
    using V = viewer::ViewerEvent;
    std::visit(core::Overloaded{
                   [](const V::Status& s) { say("STATUS " + s.text); },
                   [](const V::AwaitingApproval&) { say("AWAITING"); },
                   [](const V::Connected& c) {
                       // The displays come before CONNECTED, so a test that waits for CONNECTED
                       // has already been given them.
                       for (const auto& d : c.info.displays)
                           say(fmt::format("DISPLAY {} {}x{} {}", d.index, d.width, d.height, d.name));
                       say(fmt::format("CONNECTED {} | {}", c.route, c.info.name));
                   },
                   [](const V::StreamSize& s) { say(fmt::format("STREAM {} {} {}", s.width, s.height, s.display)); },
                   [](const V::Displays& l) {
                       // The whole list goes on one line, such as "DISPLAYS 0=1920x1080
                       // 1=1280x720"; an empty list prints the bare word.
                       std::string line = "DISPLAYS";
                       for (const auto& d : l.displays) line += fmt::format(" {}={}x{}", d.index, d.width, d.height);
                       say(line);
                   },
                   [](const V::Stats& s) {
                       say(fmt::format("STATS fps={:.1f} mbps={:.2f} rtt_ms={:.1f} decode_ms={:.1f} lost={} {}x{}", s.fps,
                                        s.mbps, s.rtt_ms, s.decode_ms, s.lost_packets, s.width, s.height));
                   },
                   [](const V::Info& i) { say("INFO " + i.text); },
                   [](const V::FileProgress& f) {
                       say(fmt::format("FILE {} {} {}/{} outgoing={}", f.id, f.name, f.done, f.total, f.outgoing));
                   },
                   [](const V::RemoteClipboardFiles& r) { say(fmt::format("CLIPFILES {}", r.offer ? r.offer->count : 0)); },
                   [](const V::HostInfo& h) { say(fmt::format("HOSTINFO resize={} version={}", h.allows_resize, h.version)); },
                   [](const V::DeviceIdentity& d) { say(fmt::format("IDENTITY known={} {}", d.known, d.fingerprint)); },
                   [](const V::KeyChanged&) { say("KEYCHANGED"); },
                   [](const V::Perms& p) {
                       say(fmt::format("PERMS input={} clipboard={} browse={} audio={}", p.perms.input,
                                        p.perms.clipboard, p.perms.file_browse, p.perms.audio_out));
                   },
                   [](const V::HostMic& m) { say(fmt::format("HOSTMIC {}", m.on)); },
                   [](const V::Audio& a) {
                       say(fmt::format("AUDIO system={} mic={} {}", a.system, a.mic, a.error.value_or("")));
                   },
                   [](const V::BrowseAvailable& b) { say(fmt::format("BROWSE {}", b.available)); },
                   [](const V::Listing&) { say("LISTING"); },
                   [](const V::BrowseResult& b) { say(fmt::format("BROWSERESULT {} {}", b.ok, b.text)); },
                   [](const V::QueueUpdate& q) {
                       // One line for each item in the update, with its state as the enum's
                       // number; an update without items prints nothing.
                       for (const auto& o : q.ozet.ogeler)
                           say(fmt::format("QUEUE {} {} state={} {}/{} {}", o.id, o.ad, static_cast<int>(o.durum),
                                            o.aktarilan, o.boyut, o.hata));
                   },
                   [](const V::Closed& c) { say("CLOSED " + c.reason); },
               },
               ev.v);
}

}  // namespace

// Exits with 2 for a wrong command line, 1 when the setup fails, and 0 once the events have ended.
int main(int argc, char** argv) {
    // Writing to a pipe or socket whose other end has gone now fails with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::cerr << "kullanım: viewer_driver HEDEF [--password PAROLA] [--no-clipboard] [--no-audio]\n";
        return 2;
    }
    viewer::ConnectOptions options;
    // Starts at 2 because argv[1] is the target. --password also consumes the next word; as the
    // last word it has no value and is reported as an unknown option.
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--password" && i + 1 < argc)
            options.password = argv[++i];
        else if (key == "--no-clipboard")
            options.clipboard_sync = false;
        else if (key == "--no-audio")
            options.audio = false;
        else {
            std::cerr << "bilinmeyen seçenek: " << key << '\n';
            return 2;
        }
    }
    auto cfg = surucu::baslat();
    // The shared start has already printed the reason.
    if (!cfg) return 1;
    auto rt = core::runtime();
    if (!rt) {
        std::cerr << rt.error().to_string() << '\n';
        return 1;
    }
    options.stream.max_fps = 30;
    options.stream.max_width = 1920;
    options.stream.quality = proto::Quality::Quality;

    auto target = viewer::Target::parse(argv[1]);
    if (!target) {
        std::cerr << target.error().to_string() << '\n';
        return 1;
    }
    auto session = viewer::connect(**rt, *cfg, std::move(*target), options, [] {});
    // The reader's lambda below copies both, while the event channel stays with the main loop.
    auto handle = session.handle;
    auto slot = session.slot;
    // Commands arrive whenever the test writes them; the reader never holds
    // up the events.
    auto reader = core::Thread::start("driver-stdin", [handle, slot](std::stop_token stop) {
        core::read_lines(STDIN_FILENO, stop, [&](std::string text) {
            if (text.empty()) return;
            // Echoes the refused line, so a typo in a test shows up in its output.
            if (!command(handle, *slot, text)) say("BAD_COMMAND " + text);
        });
    });
    if (!reader) {
        std::cerr << reader.error().to_string() << '\n';
        return 1;
    }

    for (;;) {
        auto got = session.events.recv_timeout(std::chrono::hours(24));
        if (got.status == core::RecvStatus::Closed) break;
        // A wait that runs out brings no value and simply starts again; a closed channel has
        // already left the loop above.
        if (!got.value) continue;
        print(*got.value);
        // Checked after printing, so CLOSED comes out before the RECORD and FEATURES lines.
        if (std::holds_alternative<viewer::ViewerEvent::Closed>(got.value->v)) break;
    }
    // The record is written on the blocking pool before Closed is sent.
    for (const auto& k : gunluk::yukle())
        if (k.rol == "izleyici") {
            // The break below stops at the first viewer record; a history without one prints
            // neither line.
            say(fmt::format("RECORD {} {}", k.rol, k.sonuc));
            // Joined with commas and no spaces: two features a and b give "a,b".
            std::string ozellikler;
            for (const auto& o : k.ozellikler) ozellikler += (ozellikler.empty() ? "" : ",") + o;
            say(fmt::format("FEATURES {} {}", k.rol, ozellikler));
            break;
        }
    // _Exit need not flush stdio buffers, so output still waiting there could be lost.
    std::fflush(stdout);
    // _Exit runs no destructors: the reader is stopped here.
    reader->stop();
    // The status is 0 however the session ended; a test has to read the reason from the CLOSED
    // line.
    std::_Exit(0);
}
