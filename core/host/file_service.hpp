// The host's file service: the tasks the host session starts for the viewer's
// browse requests, downloads and clipboard-file requests, and for every
// one-way stream the viewer opens (uploads and file lists).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/stores/config.hpp"
#include "core/files/akis.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/events.hpp"
#include "core/base/sync.hpp"
#include "proto/session.hpp"

namespace host {

// What the receiving task of one stream shares with its session. The session
// wires each reader to its own state: the permissions under their read lock,
// a copy of the settings under theirs, and the clipboard synchroniser when the
// session has one (an empty function when it has none).
struct FileContext {
    std::function<proto::SessionPerms()> perms;
    core::Sender<proto::HostMsg> outgoing;
    std::shared_ptr<gunluk::Kullanim> usage;
    std::function<config::Config()> settings;
    core::Sender<HostEvent> events;
    std::function<void(std::vector<std::filesystem::path>)> clipboard_files;
    // When the session's viewer was last heard from; a later session takes
    // over a partial file its receives hold once the viewer has gone silent.
    files::LastHeard last_heard;
};

// The progress context of a transfer the host receives.
struct FileProgressContext {
    std::string name;
    core::Sender<HostEvent> events;
    std::uint64_t id = 0;
    std::uint64_t total = 0;
};

// Sends FileProgress {id, name, name, done, total, not outgoing}.
void report_file_progress(const FileProgressContext& ctx, std::uint64_t done);

// A listing request: answers with the listing, or an operation result.
asio::awaitable<void> list_directory(config::Config settings, std::string path, std::uint64_t id,
                                     core::Sender<proto::HostMsg> outgoing);

// New folder, rename or move to the Trash; answers with an operation result
// and tells the local user about a move to the Trash.
asio::awaitable<void> file_operation(proto::FileOp op, config::Config settings, std::uint64_t id,
                                     core::Sender<proto::HostMsg> outgoing, core::Sender<HostEvent> events);

// A download request: the file on a stream of its own from `offset`, closed
// by the digest of the whole file; a refusal or failure as an operation result.
asio::awaitable<void> serve_download(config::Config settings, std::string path, std::uint64_t id,
                                     std::uint64_t offset, files::ConnPtr conn,
                                     std::shared_ptr<gunluk::Kullanim> usage, core::Sender<proto::HostMsg> outgoing);

// Sends the host clipboard's files to the viewer; a failure becomes a notice
// to the viewer.
asio::awaitable<void> send_clipboard_files(std::vector<std::filesystem::path> paths, files::ConnPtr conn,
                                           core::Sender<HostEvent> events, core::Sender<proto::HostMsg> outgoing);

// One one-way stream the viewer opened: an upload or a file list; any other
// kind is dropped unanswered.
asio::awaitable<void> receive_files(std::unique_ptr<files::RecvStream> stream, FileContext ctx);

}  // namespace host
