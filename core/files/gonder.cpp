// The sending end of a file list: one stream per send, each file copied with
// its reads overlapping the stream, progress throttled.
#include <chrono>

#include <sodium.h>

#include "core/base/boyut.hpp"
#include "core/base/dil.hpp"
#include "core/files/files.hpp"
#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"
#include "core/files/kopya.hpp"
#include "core/base/time.hpp"

namespace files {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Sends one header describing all entries, then the files' bytes back to back in entry order with
// nothing between them, so only the sizes in the header tell where one file ends and the next
// begins.
asio::awaitable<core::Result<void>> send_list(FileListKind kind, std::vector<fs::path> paths, Conn& conn,
                                              ListProgressSink progress) {
    auto job = [paths = std::move(paths)] { return collect(paths); };
    auto collected = co_await blocking(std::move(job));
    if (!collected) co_return core::fail("dosya listesi çıkarılamadı");
    // Two layers of result: the outer one is the pool's, the inner one collect's own, whose error
    // is passed on as it is.
    if (!*collected) co_return tl::unexpected(std::move(collected->error()));
    SendList list = std::move(**collected);
    if (list.entries.empty()) co_return core::fail("gönderilecek dosya yok");
    // The limit binds a paste only, and a total equal to it still passes.
    if (kind == FileListKind::Paste && list.total > kClipboardLimit) {
        co_return core::fail(dil::bicimle(dil::t("Panodaki dosyalar çok büyük ({}); 'Dosya gönder' kullanın"),
                                          {core::boyut_yazisi(list.total)}));
    }

    FileListHeader header;
    header.id = core::random_u64();
    header.kind = kind;
    header.names = list.names;
    header.entries.reserve(list.entries.size());
    for (const auto& e : list.entries) header.entries.push_back(e.entry);

    auto opened = co_await open_file_stream(conn, proto::StreamKind::FileSet, header);
    if (!opened) co_return tl::unexpected(std::move(opened.error()));
    std::unique_ptr<SendStream> stream = std::move(*opened);

    const std::string label = list_label(list.names);
    auto emit = [&](std::string file, std::uint64_t done) {
        if (progress) progress(ListProgress{label, std::move(file), header.id, done, list.total, true});
    };
    std::uint64_t done = 0;
    auto last = Clock::now();
    for (const auto& e : list.entries) {
        // An entry without a local path is named in the header but puts no bytes on the stream.
        if (!e.local_path) continue;
        emit(e.entry.path, done);
        auto opened_file = co_await open_read(*e.local_path, false);
        if (!opened_file) co_return tl::unexpected(std::move(opened_file.error()));
        File f = std::move(*opened_file);
        // The copy counts from zero for each file: with 1000 bytes sent before it and n = 300,
        // done becomes 1300.
        const std::uint64_t before = done;
        CopyOptions copy;
        copy.progress = [&](std::uint64_t n) {
            // Updated even when the report is held back, since the next file takes its starting
            // point from it.
            done = before + n;
            if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count() >= 201) {
                last = Clock::now();
                emit(e.entry.path, done);
            }
        };
        // Exactly the size announced in the header is sent: later growth of the file is left out,
        // and a shorter file ends the send.
        if (auto r = co_await file_to_stream(f, e.entry.size, *stream, std::move(copy)); !r) {
            if (r.error().where == CopyFailure::Where::ShortFile)
                co_return tl::unexpected(
                    core::Error("dosya okunurken kısaldı").caused_by(gezgin::yazi(*e.local_path)));
            co_return tl::unexpected(std::move(r.error().error));
        }
    }
    if (auto r = stream->finish(); !r) co_return r;
    // The peer may have taken everything or refused the stream; either way the
    // send is over, and only its answer on the control stream tells which.
    (void)co_await stream->stopped();
    // The throttle may have swallowed the last piece's report, so this one, with an empty file
    // name, brings the count to the total.
    emit(std::string(), list.total);
    co_return core::Result<void>{};
}

}  // namespace files
