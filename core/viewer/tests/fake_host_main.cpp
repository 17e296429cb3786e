// The scripted host in a process of its own, for tests where viewer and host
// must be two programs as on two computers. Prints "port N", then one line per
// viewer connection once it was accepted or ended:
//     visit I version=V accepted=0|1 kinds=K,K,...
// and runs until it is stopped. --hostile-video N opens N video streams that
// announce 64 MiB frames and bring 30 bytes each, once the viewer asks for
// the picture; --notices N --notice-bytes B sends N notices of B bytes each
// once the viewer asks for the picture, then prints "notices N"; with
// --notices-on-input 1 they wait until a line arrives on standard input.
// --name-bytes, --note-bytes, --display-bytes, --clipboard-offers with
// --clipboard-name-bytes and --listing-bytes send the long texts of the
// script; with --texts-on-input 1 they wait, after "texts-wait I" is printed,
// until a line arrives on standard input.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "core/viewer/tests/fake_host.hpp"

int main(int argc, char** argv) {
    fakehost::Script script;
    std::uint32_t newest = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--password") script.password = argv[i + 1];
        if (key == "--hostile-video") script.hostile_video = std::stoi(argv[i + 1]);
        if (key == "--notices") script.notices = std::stoi(argv[i + 1]);
        if (key == "--notice-bytes") script.notice_bytes = std::stoul(argv[i + 1]);
        if (key == "--notices-on-input" && std::string(argv[i + 1]) == "1")
            script.notices_gate = std::make_shared<core::Event>();
        if (key == "--name-bytes") script.name_bytes = std::stoul(argv[i + 1]);
        if (key == "--note-bytes") script.note_bytes = std::stoul(argv[i + 1]);
        if (key == "--display-bytes") script.display_bytes = std::stoul(argv[i + 1]);
        if (key == "--clipboard-offers") script.clipboard_offers = std::stoi(argv[i + 1]);
        if (key == "--clipboard-name-bytes") script.clipboard_name_bytes = std::stoul(argv[i + 1]);
        if (key == "--listing-bytes") script.listing_bytes = std::stoul(argv[i + 1]);
        if (key == "--texts-on-input" && std::string(argv[i + 1]) == "1")
            script.hostile_gate = std::make_shared<core::Event>();
        if (key == "--refuse-above") newest = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    }
    if (newest != 0)
        script.refuse = [newest](std::uint32_t v) {
            return v > newest ? std::optional<std::string>("Sürüm uyumsuz (host " + std::to_string(newest) + ")")
                              : std::nullopt;
        };
    fakehost::FakeHost host(script);
    std::cout << "port " << host.port() << std::endl;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::size_t told = 0;
    bool notices_told = false;
    std::size_t gates_told = 0;
    for (;;) {
        const auto visits = host.visits();
        while (told < visits.size() && (visits[told].start_stream || visits[told].closed)) {
            const auto& v = visits[told];
            std::string kinds;
            for (auto k : v.stream_kinds) kinds += (kinds.empty() ? "" : ",") + std::to_string(k);
            std::cout << "visit " << told << " version=" << v.version << " accepted=" << v.accepted
                      << " kinds=" << kinds << std::endl;
            ++told;
        }
        for (const auto& v : visits)
            if (script.notices > 0 && v.notices_sent == script.notices && !notices_told) {
                notices_told = true;
                std::cout << "notices " << v.notices_sent << std::endl;
            }
        for (; gates_told < visits.size() && visits[gates_told].at_hostile_gate; ++gates_told)
            std::cout << "texts-wait " << gates_told << std::endl;
        if (script.notices_gate || script.hostile_gate) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, 0) > 0) {
                for (auto* gate : {&script.notices_gate, &script.hostile_gate}) {
                    if (*gate) (*gate)->notify_all();
                    gate->reset();
                }
            }
        }
        timespec wait{0, 20'000'000};
        if (sigtimedwait(&stop, nullptr, &wait) > 0) return 0;
    }
}
