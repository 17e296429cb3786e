// File lists of a multi-file send, and the framing of file-stream headers.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/stores/config_util.hpp"
#include "core/files/files.hpp"
#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"

namespace files {

namespace {

// A header's body is taken in pieces of this size as its bytes arrive.
constexpr std::size_t kHeaderPiece = 262'144;

// unique_ptr does not call its deleter on a null pointer, so a failed opendir never reaches
// closedir.
struct DirKapat {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool cmp_entry_name(const std::string& a, const std::string& b) {
    // std::string compares its bytes as unsigned, and a proper prefix first.
    return a < b;
}

core::Error open_error(int err) { return system_error("Dosya açılamadı", err); }
core::Error read_error(int err) { return system_error("Dosya okunamadı", err); }
core::Error invalid_path_error(const fs::path& path) {
    return core::Error("geçersiz yol").caused_by(gezgin::yazi(path));
}

// Appends path and what lies below it to list in pre-order, so a folder comes before its contents.
// rel is the name the other side sees and grows with "/", while path is the place on this disk. On
// an error the entries added so far stay in list, and collect then drops the whole list.
core::Result<void> walk(const fs::path& path, const std::string& rel, std::vector<SendEntry>& list) {
    struct stat st {};
    // lstat does not follow links, so a link is judged as a link and skipped below. With stat, a
    // link to a parent folder would send the recursion round in circles.
    if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(system_error(errno));
    if (S_ISREG(st.st_mode)) {
        list.push_back(SendEntry{proto::FileEntry{rel, static_cast<std::uint64_t>(st.st_size), false}, path});
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};  // links, sockets, FIFOs, devices
    list.push_back(SendEntry{proto::FileEntry{rel, 0, true}, std::nullopt});
    std::unique_ptr<DIR, DirKapat> dir(::opendir(path.c_str()));
    if (!dir) return tl::unexpected(system_error(errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir.get());
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
    dir.reset();
    // readdir gives names in no set order; sorting makes the same tree give the same list.
    std::stable_sort(names.begin(), names.end(), cmp_entry_name);
    for (const auto& name : names) {
        // The local path keeps the name's own bytes so that it can still be opened; just the sent
        // name goes through utf8_lossy.
        auto r = walk(path / name, rel + "/" + core::utf8_lossy(name), list);
        if (!r) return r;
    }
    return {};
}

core::Result<SendList> collect(const std::vector<fs::path>& paths) {
    SendList out;
    for (const auto& p : paths) {
        auto name = gezgin::son_ad(p.native());
        if (!name) return tl::unexpected(invalid_path_error(p));
        std::string text = core::utf8_lossy(*name);
        out.names.push_back(text);
        if (auto r = walk(p, text, out.entries); !r) return tl::unexpected(r.error());
    }
    // Folders carry size 0, so the total is the file bytes alone.
    for (const auto& e : out.entries) out.total += e.entry.size;
    return out;
}

template <class T>
asio::awaitable<core::Result<T>> read_framed(RecvStream& s) {
    std::array<std::uint8_t, 4> len{};
    if (auto r = co_await s.read_exact(len); !r) co_return tl::unexpected(std::move(r.error()));
    const std::uint32_t n = proto::load_be32(len.data());
    // Checked before the body is read, so an oversized length is refused without allocating for
    // it.
    if (n > proto::kMaxFrame) co_return tl::unexpected(proto::frame_too_large(n));
    // Grown piece by piece: a length the sender never backs with bytes costs
    // at most one piece of memory.
    std::vector<std::uint8_t> body;
    while (body.size() < n) {
        const std::size_t old = body.size();
        // A body of 300,000 bytes would be read as 262,144 and then 37,856. With n = 0 the loop is
        // skipped and decode gets an empty body.
        const std::size_t piece = std::min<std::size_t>(kHeaderPiece, n - old);
        body.resize(old + piece);
        if (auto r = co_await s.read_exact(std::span<std::uint8_t>(body).subspan(old)); !r)
            co_return tl::unexpected(std::move(r.error()));
    }
    co_return proto::decode<T>(body);
}

// The template is defined in this source file, so other sources can link only against the types
// instantiated here. A new header type needs its own line.
template asio::awaitable<core::Result<proto::FileManifest>> read_framed(RecvStream&);
template asio::awaitable<core::Result<proto::UploadHeader>> read_framed(RecvStream&);
template asio::awaitable<core::Result<proto::GetHeader>> read_framed(RecvStream&);

asio::awaitable<core::Result<FileListHeader>> read_header(RecvStream& s) {
    co_return co_await read_framed<FileListHeader>(s);
}

template <class T>
asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_file_stream(Conn& conn, proto::StreamKind kind,
                                                                           const T& header) {
    // Framed before the stream is opened, so a header that cannot be framed leaves no stream
    // behind.
    auto frame = proto::frame(header);
    if (!frame) co_return tl::unexpected(std::move(frame.error()));
    auto opened = co_await conn.open_uni();
    if (!opened) co_return tl::unexpected(std::move(opened.error()));
    std::unique_ptr<SendStream> s = std::move(*opened);
    s->set_priority(kFilePriority);
    // A local of the coroutine lives in its frame, so the span over it stays valid while the write
    // is suspended.
    const std::uint8_t k = static_cast<std::uint8_t>(kind);
    // The kind byte goes ahead of the length and body. The other side has to take it with
    // read_kind before it reads the framed header.
    if (auto r = co_await s->write_all(std::span<const std::uint8_t>(&k, 1)); !r)
        co_return tl::unexpected(std::move(r.error()));
    if (auto r = co_await s->write_all(*frame); !r) co_return tl::unexpected(std::move(r.error()));
    co_return s;
}

template asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_file_stream(Conn&, proto::StreamKind,
                                                                                    const proto::FileManifest&);
template asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_file_stream(Conn&, proto::StreamKind,
                                                                                    const proto::UploadHeader&);
template asio::awaitable<core::Result<std::unique_ptr<SendStream>>> open_file_stream(Conn&, proto::StreamKind,
                                                                                    const proto::GetHeader&);

// A failed read gives nullopt and its error is dropped. The byte is returned as it came, not
// matched against the known kinds.
asio::awaitable<std::optional<std::uint8_t>> read_kind(RecvStream& s) {
    std::uint8_t k = 0;
    if (auto r = co_await s.read_exact(std::span<std::uint8_t>(&k, 1)); !r) co_return std::nullopt;
    co_return k;
}

}  // namespace files
