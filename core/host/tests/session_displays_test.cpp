// The numbers a session gives the host's displays as the system's list
// changes under it, and the one notice each change sends the viewer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/session_displays.hpp"

namespace {

// The label comes from the same function the product code offers, built from the system's index,
// so a display that is given another number needs a new label as well.
platform::Display display(std::uint32_t id, double x, std::uint32_t w, std::uint32_t h, std::uint32_t index,
                          bool primary = false) {
    platform::Display d;
    d.id = id;
    d.x = x;
    d.width = w;
    d.height = h;
    d.pixel_width = w;
    d.pixel_height = h;
    d.index = index;
    d.primary = primary;
    d.name = platform::mac::display_label(index, w, h, primary);
    return d;
}

using Numbers = std::vector<std::pair<std::uint32_t, std::string>>;  // number, label

// Keeps the list's order, so the comparisons also check that displays come back in the order the
// system gave them.
Numbers numbers(const std::vector<platform::Display>& list) {
    Numbers out;
    for (const auto& d : list) out.emplace_back(d.index, d.name);
    return out;
}

// One book goes through all the steps, so each step depends on the numbers handed out before it
// and their order matters.
TEST(SessionDisplays, EachDisplayKeepsItsFirstNumberAndEveryChangeIsToldOnce) {
    const auto a = display(5, 0, 1920, 1080, 0, true), b = display(7, 1920, 1280, 720, 1);
    auto [tx, rx] = core::bounded_channel<proto::HostMsg>(64);
    // The display list and the tag are deliberately unlike what later messages should hold: "eski"
    // must be replaced by the current displays and the tag left out, while the name and note are
    // kept.
    proto::HostMsg::Accepted accepted{proto::Bytes{1, 2, 3}, "masa", proto::Platform::Linux,
                                      {proto::DisplayInfo{0, "eski", 1, 1, true}}, "not"};
    host::SessionDisplays book({a, b}, tx, accepted);

    struct Step {
        const char* what;
        std::vector<platform::Display> now;  // as the system numbers them
        Numbers want;
        // Whether the step sends a message. An unchanged list and an empty one both stay silent,
        // and the empty one also leaves the previous displays in place.
        bool told;
    };
    // Numbers are not reused. Display 7 stays number 1 when the system moves it to index 0, and
    // the display without an id gets 3 although display 9, the holder of 2, is absent in that
    // step.
    const std::vector<Step> steps = {
        {"the same list", {a, b}, {{0, "Ekran 1 (1920x1080) • ana"}, {1, "Ekran 2 (1280x720)"}}, false},
        {"the first goes and the system numbers the other first",
         {display(7, 1920, 1280, 720, 0, true)},
         {{1, "Ekran 2 (1280x720) • ana"}},
         true},
        {"the system could not be asked", {}, {{1, "Ekran 2 (1280x720) • ana"}}, false},
        {"the first comes back", {a, b}, {{0, "Ekran 1 (1920x1080) • ana"}, {1, "Ekran 2 (1280x720)"}}, true},
        {"one never seen takes a number past all",
         {a, b, display(9, 3200, 800, 600, 2)},
         {{0, "Ekran 1 (1920x1080) • ana"}, {1, "Ekran 2 (1280x720)"}, {2, "Ekran 3 (800x600)"}},
         true},
        {"one without an id is known by its place",
         {a, display(0, 4000, 640, 480, 1)},
         {{0, "Ekran 1 (1920x1080) • ana"}, {3, "Ekran 4 (640x480)"}},
         true},
        {"and keeps its number when it is resized",
         {a, display(0, 4000, 1024, 768, 1), display(9, 3200, 800, 600, 2)},
         {{0, "Ekran 1 (1920x1080) • ana"}, {3, "Ekran 4 (1024x768)"}, {2, "Ekran 3 (800x600)"}},
         true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto got = book.update(s.now);
        EXPECT_EQ(numbers(got), s.want);
        EXPECT_EQ(numbers(book.current()), s.want);
        // Emptied at each step, so the count below covers this update alone.
        const auto sent = rx.drain();
        // Must stop the test on a mismatch, because sent[0] is read next.
        ASSERT_EQ(sent.size(), s.told ? 1u : 0u);
        if (!s.told) continue;
        const auto* again = std::get_if<proto::HostMsg::Accepted>(&sent[0].v);
        ASSERT_NE(again, nullptr);
        EXPECT_FALSE(again->confirm) << "the handshake's tag went once";
        EXPECT_EQ(again->name, "masa");
        EXPECT_EQ(again->note, "not");
        Numbers told;
        for (const auto& d : again->displays) told.emplace_back(d.index, d.name);
        // The viewer must be told the same numbers and labels that update() returned to the host.
        EXPECT_EQ(told, s.want);
    }
}

// The request is matched against the display's number. 2 picks the second entry, while 0 and 7
// match no number and fall back to the first, even though display 9 lies further left at x 0.
TEST(SessionDisplays, AStreamStartsOnTheDisplayAskedForWhileItIsThereElseOnTheFirst) {
    const std::vector<platform::Display> list = {display(7, 1920, 1280, 720, 1, true), display(9, 0, 800, 600, 2)};
    struct Case {
        std::uint32_t asked;
        std::optional<std::uint32_t> started;
    };
    for (const auto& c : std::vector<Case>{{2, 2}, {1, 1}, {0, 1}, {7, 1}}) {
        SCOPED_TRACE(c.asked);
        const auto d = host::display_to_start(list, c.asked);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->index, *c.started);
    }
    // With no displays there is nothing to fall back to, so the result is empty and callers must
    // check it before use.
    EXPECT_FALSE(host::display_to_start({}, 0));
}

}  // namespace
