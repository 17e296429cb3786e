#include "core/media/clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

#include "core/base/log.hpp"
#include "core/native/qrz.h"
#include "core/platform/text.hpp"
#include "proto/wire.hpp"

namespace clipboard {

namespace detail {

// Wakes the clipboard thread's poll when a command is queued or the handle
// goes. Without an eventfd the thread still sees both at its next poll tick.
struct Uyandirici {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Uyandirici() = default;
    Uyandirici(const Uyandirici&) = delete;
    Uyandirici& operator=(const Uyandirici&) = delete;
    ~Uyandirici() {
        if (fd >= 0) ::close(fd);
    }
    void uyandir() const {
        if (fd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void bosalt() const {
        if (fd < 0) return;
        std::uint64_t v = 0;
        [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
    }
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::filesystem::path>;

constexpr auto kYoklama = std::chrono::milliseconds(350);
// How long start() waits for the thread to read the clipboard it starts from.
constexpr auto kBaslangicSiniri = std::chrono::seconds(2);
// One byte past the longest text that is sent tells an over-long one apart
// without reading all of it.
constexpr std::size_t kOkumaSiniri = kEnUzunMetin + 1;

std::shared_ptr<spdlog::logger> logger() { return core::log::get("clipboard"); }

constexpr const char* kUtf8 = "UTF8_STRING";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";

bool url_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local clipboard of this thread.
class Pano {
public:
    static std::optional<Pano> ac() {
        qrz_pasteboard* p = qrz_pasteboard_open();
        if (p == nullptr) return std::nullopt;
        return Pano(p);
    }
    Pano(Pano&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Pano& operator=(Pano&&) = delete;
    ~Pano() { qrz_pasteboard_close(p_); }

    int fd() const { return qrz_pasteboard_fd(p_); }
    int pump() { return qrz_pasteboard_pump(p_); }

    // The text, or none on a read error (which includes an empty clipboard
    // and one without text).
    std::optional<std::string> metin() {
        std::string bytes;
        if (oku(kUtf8, bytes) <= 0) return std::nullopt;
        return platform::lossy_utf8(bytes);
    }

    // The files; a read error gives none.
    Paths dosyalar() {
        std::string bytes;
        if (oku(kUriList, bytes) != 1) return {};
        return uri_list_paths(bytes);
    }

    bool metin_yaz(const std::string& text) {
        const char* targets[] = {kUtf8};
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        const std::size_t len = text.size();
        return qrz_pasteboard_write(p_, targets, &data, &len, 1) == 1;
    }

    // Offers the files as a URI list, as the list file managers paste, and
    // as their paths in plain text.
    bool dosya_yaz(const std::vector<std::string>& urls) {
        std::string uri_list, gnome = "copy", text;
        for (const auto& u : urls) {
            uri_list += u + "\r\n";
            gnome += "\n" + u;
            if (!text.empty()) text += '\n';
            text += uri_list_paths(u).front().string();
        }
        const char* targets[] = {kUriList, kGnomeFiles, kUtf8};
        const std::uint8_t* data[] = {reinterpret_cast<const std::uint8_t*>(uri_list.data()),
                                      reinterpret_cast<const std::uint8_t*>(gnome.data()),
                                      reinterpret_cast<const std::uint8_t*>(text.data())};
        const std::size_t lens[] = {uri_list.size(), gnome.size(), text.size()};
        return qrz_pasteboard_write(p_, targets, data, lens, 3) == 1;
    }

    void temizle() { qrz_pasteboard_clear(p_); }

private:
    explicit Pano(qrz_pasteboard* p) : p_(p) {}

    int oku(const char* target, std::string& out) {
        return qrz_pasteboard_read(
            p_, target, kOkumaSiniri,
            [](void* ctx, const std::uint8_t* data, std::size_t len) {
                static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(data), len);
            },
            &out);
    }

    qrz_pasteboard* p_;
};

// The thread's own memory of what the clipboard held.
struct Bellek {
    Paths son_dosyalar;
    std::optional<std::string> son_metin;
};

void komut(Pano& pano, Bellek& b, ClipCommand::SetText& c) {
    if (!pano.metin_yaz(c.text)) return;
    b.son_metin = std::move(c.text);
    b.son_dosyalar.clear();
}

void komut(Pano& pano, Bellek& b, ClipCommand::SetFiles& c) {
    pano.temizle();
    const auto urls = file_urls(c.paths);
    if (urls.empty()) return;
    if (!pano.dosya_yaz(urls)) return;
    auto back = pano.dosyalar();
    b.son_dosyalar = back.empty() ? std::move(c.paths) : std::move(back);
    b.son_metin = pano.metin();
}

void yokla(Pano& pano, Bellek& b, const core::Sender<ClipEvent>& events) {
    auto files = pano.dosyalar();
    if (!files.empty()) {
        // Equal paths compare component by component.
        if (files == b.son_dosyalar) return;
        b.son_dosyalar = files;
        // It holds the names of the copied files: remembered, not reported.
        b.son_metin = pano.metin();
        logger()->debug("panoda yeni dosyalar n={}", files.size());
        events.send(ClipEvent{ClipEvent::Files{std::move(files)}});
        return;
    }
    b.son_dosyalar.clear();
    auto text = pano.metin();
    if (!text) return;
    if (b.son_metin && *b.son_metin == *text) return;
    b.son_metin = text;
    if (!text->empty() && text->size() <= kEnUzunMetin) events.send(ClipEvent{ClipEvent::Text{std::move(*text)}});
}

void watch_thread(core::Sender<ClipEvent> events, core::Receiver<ClipCommand> commands,
                  std::shared_ptr<detail::Uyandirici> wake, std::promise<void> hazir) {
    auto pano = Pano::ac();
    if (!pano) {
        logger()->warn("panoya erişilemiyor");
        return;
    }
    Bellek b;
    b.son_dosyalar = pano->dosyalar();
    b.son_metin = pano->metin();
    hazir.set_value();
    auto deadline = Clock::now() + kYoklama;
    bool changed = false;
    for (;;) {
        // Handles whatever the work above left queued in the connection, so
        // that the poll below only sleeps while nothing waits.
        const int pumped = pano->pump();
        if (pumped < 0) {
            logger()->debug("pano bağlantısı koptu");
            return;
        }
        changed = changed || pumped > 0;
        const auto now = Clock::now();
        const auto left =
            now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1 : 0;
        pollfd fds[2] = {{pano->fd(), POLLIN, 0}, {wake->fd, POLLIN, 0}};
        ::poll(fds, wake->fd >= 0 ? 2 : 1, int(left));
        wake->bosalt();
        while (auto c = commands.try_recv()) std::visit([&](auto& cmd) { komut(*pano, b, cmd); }, c->v);
        if (commands.senders_gone()) return;
        if (Clock::now() < deadline) continue;
        deadline = Clock::now() + kYoklama;
        if (events.is_closed()) return;
        // Every copy re-asserts ownership, so without a notice nothing new
        // was copied and a large clipboard is not read again.
        if (!changed) continue;
        changed = false;
        yokla(*pano, b, events);
    }
}

}  // namespace

std::vector<std::string> file_urls(const std::vector<std::filesystem::path>& paths) {
    static const char* hex = "0123456789ABCDEF";
    std::vector<std::string> urls;
    for (const auto& p : paths) {
        const std::string& raw = p.native();
        if (raw.find('\0') != std::string::npos || !proto::valid_utf8(raw)) continue;
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(p, ec);
        if (ec) continue;
        const std::string& c = canonical.native();
        if (!proto::valid_utf8(c)) continue;
        std::string url = "file://";
        for (const unsigned char ch : c) {
            if (url_safe(ch)) {
                url += char(ch);
            } else {
                url += '%';
                url += hex[ch >> 4];
                url += hex[ch & 15];
            }
        }
        urls.push_back(std::move(url));
    }
    return urls;
}

std::vector<std::filesystem::path> uri_list_paths(std::string_view list) {
    Paths out;
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with("file://")) continue;
        line.remove_prefix(7);
        // The host part: empty or this machine.
        if (line.starts_with("localhost/")) line.remove_prefix(9);
        if (!line.starts_with('/')) continue;
        std::string path;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '%' && i + 2 < line.size() && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
                path += char(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
                i += 2;
            } else {
                path += line[i];
            }
        }
        if (path.find('\0') != std::string::npos) continue;
        out.emplace_back(std::move(path));
    }
    return out;
}

ClipboardSync::ClipboardSync(core::Sender<ClipCommand> commands, std::shared_ptr<detail::Uyandirici> wake,
                             core::Thread thread)
    : commands_(std::move(commands)), wake_(std::move(wake)), thread_(std::move(thread)) {}

ClipboardSync ClipboardSync::start(core::Sender<ClipEvent> events) {
    auto [tx, rx] = core::channel<ClipCommand>();
    auto wake = std::make_shared<detail::Uyandirici>();
    std::promise<void> hazir;
    auto izliyor = hazir.get_future();
    auto thread = core::Thread::start("zeltrix-clipboard", [events = std::move(events), rx = std::move(rx), wake,
                                                            hazir = std::move(hazir)]() mutable {
        watch_thread(std::move(events), std::move(rx), std::move(wake), std::move(hazir));
    });
    if (!thread) {
        logger()->critical("pano iş parçacığı: {}", thread.error().message());
        std::abort();
    }
    // What the clipboard held before is not sent; what is copied once this
    // returns is, however late a loaded machine runs the thread: the thread
    // has taken its starting point by then. An X server that does not answer
    // holds the caller no longer than the bound.
    (void)izliyor.wait_for(kBaslangicSiniri);
    return ClipboardSync(std::move(tx), std::move(wake), std::move(*thread));
}

ClipboardSync& ClipboardSync::operator=(ClipboardSync&& o) noexcept {
    if (this != &o) {
        end();
        commands_ = std::move(o.commands_);
        wake_ = std::move(o.wake_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

ClipboardSync::~ClipboardSync() { end(); }

void ClipboardSync::end() {
    if (!wake_) return;
    // The thread sees the channel without senders once it wakes.
    commands_ = core::Sender<ClipCommand>();
    wake_->uyandir();
    wake_.reset();
    thread_.stop();
}

void ClipboardSync::set_text(std::string text) const {
    if (commands_.send(ClipCommand{ClipCommand::SetText{std::move(text)}}) && wake_) wake_->uyandir();
}

void ClipboardSync::set_files(std::vector<std::filesystem::path> paths) const {
    if (commands_.send(ClipCommand{ClipCommand::SetFiles{std::move(paths)}}) && wake_) wake_->uyandir();
}

}  // namespace clipboard
