// The session's input thread "zeltrix-input": the only place where the
// viewer's keyboard and mouse are posted on the host. Locking the screen is
// not posted here: it runs a system command, which the control loop starts
// as a task of its own so that no input waits behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base_error/error.hpp"
#include "core/base/thread.hpp"
#include "core/host/stream.hpp"
#include "core/platform/input.hpp"
#include "core/base/sync.hpp"
#include "proto/session.hpp"

namespace host {

// Virtual key and modifier flags of this system's secure-attention keys:
// X has no such sequence, so the host presses what Linux desktops bind to
// their session or task dialog, Delete with Control and Alt.
inline constexpr int kSecureAttentionKey = 117;
inline constexpr std::uint64_t kSecureAttentionFlags = 0xC0000;

// What the thread posts through; the native shim unless a test records.
struct InputEnv {
    std::function<std::unique_ptr<platform::InputSink>()> make_sink;
    std::function<void(int vk, bool pressed, std::uint64_t flags)> key;
};
InputEnv native_input_env();

// The thread's body: runs the commands until every sender is gone or a stop
// is requested, then releases whatever is still held.
void input_thread(std::shared_ptr<SharedDisplay> target, core::Receiver<InputCmd> commands,
                  core::Sender<proto::HostMsg> outgoing, InputEnv env, std::stop_token stop = {});

// The running thread and its channel's sender. Dropping it stops the thread,
// which releases what the viewer held on its way out, and joins it.
struct InputThread {
    core::Sender<InputCmd> commands;
    core::Thread thread;
};

// Starts the thread.
core::Result<InputThread> spawn_input_thread(std::shared_ptr<SharedDisplay> target,
                                             core::Sender<proto::HostMsg> outgoing,
                                             InputEnv env = native_input_env());

}  // namespace host
