// The small tasks beside a session's control loop: the local user's
// commands to the session, the local clipboard's changes for the viewer, and
// the one-way streams the viewer opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/media/audio.hpp"
#include "core/media/audio_net.hpp"
#include "core/media/clipboard.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/control.hpp"
#include "core/host/internal.hpp"
#include "core/host/stream.hpp"
#include "core/net/quic.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"
#include "proto/session.hpp"

namespace host {

inline constexpr std::chrono::milliseconds kAudioAdaptInterval{400};

// Carries out the local user's commands until the session's table entry,
// their only sender, is gone, and steps the session audio's bit rates every
// 400 ms (read from `link` when there is one). Withdrawing input releases
// what the viewer still holds.
asio::awaitable<void> command_handler(std::uint64_t session_id, core::Receiver<OturumCmd> commands,
                                      std::shared_ptr<PermCell> perms, std::shared_ptr<audio::OturumSesi> ses,
                                      std::shared_ptr<audio::QuicBaglanti> link,
                                      core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                      core::Sender<InputCmd> input);

// The names the viewer is shown for the clipboard's files: each path's last
// normal component, as text.
std::vector<std::string> clipboard_names(const std::vector<std::filesystem::path>& paths);

// Forwards local clipboard changes while the clipboard is allowed, and keeps
// the list of files the viewer may fetch.
asio::awaitable<void> clipboard_files_watch(core::Receiver<clipboard::ClipEvent> events,
                                            std::shared_ptr<PermCell> perms,
                                            std::shared_ptr<ClipboardFileSlot> slot,
                                            core::Sender<proto::HostMsg> outgoing, std::uint32_t version);

// Hands every one-way stream the viewer opens to the file service, each as a
// task of the session's group.
asio::awaitable<void> extra_streams(net::Connection conn, std::shared_ptr<const clipboard::ClipboardSync> clipboard,
                                    core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events,
                                    std::shared_ptr<PermCell> perms, std::shared_ptr<Shared> shared,
                                    std::shared_ptr<gunluk::Kullanim> usage, core::TaskSpawner tasks);

}  // namespace host
