// The viewer's file tasks outside the transfer queue: sending local files
// (a paste, or "Dosya gönder"), receiving the host's clipboard files, and
// reading the header of a download stream for the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/files/files.hpp"
#include "core/stores/gunluk.hpp"
#include "core/files/kuyruk.hpp"
#include "core/base/sync.hpp"
#include "core/viewer/events.hpp"
#include "proto/session.hpp"

namespace viewer {

// Sends local files as one file list. A failed clipboard send sets
// `paste_failed` (the session's paste handling reads and clears it).
asio::awaitable<void> send_files(std::vector<std::filesystem::path> paths, files::FileListKind kind,
                                 files::ConnPtr conn, core::Sender<ViewerEvent> events, Repaint repaint,
                                 std::shared_ptr<std::atomic<bool>> paste_failed);

// What the receiving task of a host's file list shares with its session.
struct ClipboardReceiveContext {
    core::Sender<ViewerEvent> events;
    std::shared_ptr<gunluk::Kullanim> usage;
    // Puts files on the local clipboard; empty when clipboard sync is off.
    std::function<void(std::vector<std::filesystem::path>)> clipboard_files;
    core::Sender<proto::ViewerMsg> outgoing;
    Repaint repaint;
    // The session's count of clipboard-file requests (ViewerMsg 12) not yet
    // answered by a list: a clipboard list is taken only against one of them.
    std::shared_ptr<std::atomic<std::uint32_t>> pending_requests;
};

// A file-list stream of the host whose kind byte was read.
asio::awaitable<void> receive_clipboard_files(std::unique_ptr<files::RecvStream> stream, ClipboardReceiveContext ctx);

// A download stream whose kind byte was read: hands header and stream to the
// download waiting for its id, or drops the stream.
asio::awaitable<void> download_header_reader(std::unique_ptr<files::RecvStream> stream, kuyruk::Yonlendirici router);

}  // namespace viewer
