#include "core/viewer/file_service.hpp"

#include <cinttypes>
#include <cstdio>

#include "core/base/dil.hpp"
#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"
#include "core/base/log.hpp"

namespace viewer {

namespace {

namespace fs = std::filesystem;

void info(const core::Sender<ViewerEvent>& events, std::string text) {
    events.send(ViewerEvent{ViewerEvent::Info{std::move(text)}});
}

std::string hex16(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// Takes one outstanding request, if there is one.
bool take_request(std::atomic<std::uint32_t>& pending) {
    std::uint32_t n = pending.load();
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

}  // namespace

asio::awaitable<void> send_files(std::vector<fs::path> paths, files::FileListKind kind, files::ConnPtr conn,
                                 core::Sender<ViewerEvent> events, Repaint repaint,
                                 std::shared_ptr<std::atomic<bool>> paste_failed) {
    files::ListProgressSink sink = [events, repaint](files::ListProgress p) {
        events.send(ViewerEvent{
            ViewerEvent::FileProgress{p.id, std::move(p.label), std::move(p.file), p.done, p.total, p.outgoing}});
        if (repaint) repaint();
    };
    auto r = co_await files::send_list(kind, std::move(paths), *conn, std::move(sink));
    if (r) co_return;
    if (kind == files::FileListKind::Paste && paste_failed) paste_failed->store(true);
    info(events, dil::bicimle(dil::t("Dosya gönderilemedi: {}"), {r.error().to_string()}));
    if (repaint) repaint();
}

asio::awaitable<void> receive_clipboard_files(std::unique_ptr<files::RecvStream> stream, ClipboardReceiveContext ctx) {
    auto received = [&]() -> asio::awaitable<core::Result<void>> {
        auto header = co_await files::read_header(*stream);
        if (!header) co_return tl::unexpected(std::move(header.error()));
        const files::FileListHeader h = std::move(*header);
        const bool sent = h.kind == files::FileListKind::Send;
        if (!sent && !(ctx.pending_requests && take_request(*ctx.pending_requests))) {
            // Files nobody asked for never reach the clipboard.
            stream->stop(1);
            co_return core::fail(std::string(), "files.unrequested");
        }
        fs::path folder = files::download_dir();
        if (!sent) folder = folder / "Pano" / hex16(h.id);
        if (auto r = co_await files::create_dirs(folder); !r) co_return r;
        files::ListProgressSink sink = [events = ctx.events](files::ListProgress p) {
            events.send(ViewerEvent{
                ViewerEvent::FileProgress{p.id, std::move(p.label), std::move(p.file), p.done, p.total, p.outgoing}});
        };
        auto tops = co_await files::receive_tree(*stream, h, folder, std::move(sink));
        if (!tops) co_return tl::unexpected(std::move(tops.error()));
        (sent ? ctx.usage->dosya_gonderme : ctx.usage->pano).store(true);
        for (const auto& e : h.entries)
            if (!e.is_dir) ctx.usage->dosya(e.path, e.size, false);
        if (sent) {
            info(ctx.events, "Dosyalar kaydedildi: " + gezgin::yazi(files::download_dir()));
        } else {
            if (ctx.clipboard_files) ctx.clipboard_files(*tops);
            info(ctx.events, std::string(dil::t("Uzak dosyalar panonuza kopyalandı — yapıştırabilirsiniz")));
        }
        ctx.outgoing.send(proto::ViewerMsg{
            proto::ViewerMsg::FilesResult{h.id, true, std::string(dil::t("İzleyici dosyaları aldı"))}});
        co_return core::Result<void>{};
    };
    auto r = co_await received();
    if (!r && r.error().kind() == "files.unrequested") co_return;
    if (!r) info(ctx.events, dil::bicimle(dil::t("Dosya alınamadı: {}"), {r.error().to_string()}));
    if (ctx.repaint) ctx.repaint();
}

asio::awaitable<void> download_header_reader(std::unique_ptr<files::RecvStream> stream, kuyruk::Yonlendirici router) {
    auto header = co_await files::read_framed<proto::GetHeader>(*stream);
    if (!header) {
        core::log::get("files")->debug("indirme başlığı okunamadı: {}", header.error().to_string());
        co_return;
    }
    if (!router.akis(std::move(*header), std::move(stream)))
        core::log::get("files")->debug("beklenmeyen indirme akışı atıldı");
}

}  // namespace viewer
