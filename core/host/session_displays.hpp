// The displays one session's viewer is offered, under the numbers it knows
// them by, and the notice of every change to that list.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sync.hpp"
#include "core/platform/display.hpp"
#include "proto/session.hpp"

namespace host {

// A display keeps the number it was first offered under for the whole
// session, also once the system numbers its list afresh: a choice the viewer
// makes by number must never land on another display, and a display that
// comes back is the one the viewer knew. One never seen before takes the
// number past every one given so far. Labels carry the session's number, so
// the picker's entries and its closed box name the same display.
//
// Every change of the list (a display added, gone, moved or resized) is sent
// to the viewer at once as a repeated acceptance, which carries the whole list
// and which viewers that do not follow the list pass over once the session
// runs. The capture thread and the session's watch both go through here, so
// what the picker offers and what the stream reports never disagree.
class SessionDisplays {
public:
    // `first` is the list the viewer was accepted with, numbered as given.
    SessionDisplays(std::vector<platform::Display> first, core::Sender<proto::HostMsg> outgoing,
                    proto::HostMsg::Accepted accepted);

    // Takes the system's list as it is now and gives it back numbered for the
    // viewer; a change is announced before this returns. An empty list says
    // nothing (the system could not be asked) and gives the last list.
    std::vector<platform::Display> update(const std::vector<platform::Display>& now);

    std::vector<platform::Display> current() const;

private:
    mutable std::mutex mu_;
    std::vector<platform::Display> current_;
    std::vector<platform::Display> seen_;  // every display numbered so far
    std::uint32_t next_ = 0;
    core::Sender<proto::HostMsg> outgoing_;
    proto::HostMsg::Accepted accepted_;
};

// The display a stream asked for `number` starts on: that one while the list
// holds it, else the list's first (the main display). Nothing when the list
// is empty.
std::optional<platform::Display> display_to_start(const std::vector<platform::Display>& list, std::uint32_t number);

}  // namespace host
