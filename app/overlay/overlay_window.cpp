/*
 * Draws a status strip from lines arriving on standard input. A reader thread runs read_feed_loop,
 * which cuts the input into lines, parses them and stores the latest status in SharedStatus; each
 * frame of OverlayApp::ui copies that status under the same mutex, then sizes the window and
 * paints from the copy. When the input ends, the loop sets ended and the next frame closes the
 * window. Going the other way, the destructor wakes the reader through an eventfd and joins it
 * before closing that descriptor.
 */
#include "app/overlay/overlay_window.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include <imgui_internal.h>

#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/base/thread.hpp"
#include "core/main_ui/transfer_line.hpp"
#include "proto/wire.hpp"
#include "qor-cizici/secim.hpp"

namespace overlay {

namespace {

class OverlayApp final : public qor_cizici::Uygulama {
public:
    // Starts the thread that reads the status lines from standard input.
    OverlayApp(std::shared_ptr<SharedStatus> shared, qor_cizici::Context ctx)
        : shared_(std::move(shared)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        // The thread holds its own shared_ptr to the status and its own copy of ctx, so neither
        // depends on this object's members. If eventfd failed, stop is -1 and the loop waits on
        // the input alone.
        auto t = core::Thread::start("dosya-uyari", [sh = shared_, ctx, stop = stop_]() mutable {
            read_feed_loop(STDIN_FILENO, *sh, [&ctx] { ctx.request_repaint(); }, stop);
        });
        if (t) {
            reader_ = std::move(*t);
        } else {
            // Without the reader nothing ever arrives: the strip ends at once.
            std::lock_guard lock(shared_->mu);
            // The first frame sees this and sends Close.
            shared_->ended = true;
        }
    }
    // Wakes the reader out of its wait on standard input and joins it.
    ~OverlayApp() override {
        if (stop_ >= 0) {
            // An eventfd takes 8-byte writes; a non-zero count makes it readable, which ends the
            // reader's poll.
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
        }
        // Has to come before the close: the reader may still be polling stop_, and a closed number
        // could be given to another descriptor.
        reader_.stop();
        if (stop_ >= 0) ::close(stop_);
    }
    OverlayApp(const OverlayApp&) = delete;
    OverlayApp& operator=(const OverlayApp&) = delete;

    // Only reads the monitor's size; the input itself is left as it is.
    void raw_input_hook(qor_cizici::Context&, qor_cizici::RawInput& input) override {
        auto it = input.viewports.find(input.viewport_id);
        // Stays empty while the monitor's size is unknown; ui then sends no position and does not
        // limit the height.
        monitor_ = it == input.viewports.end() ? std::nullopt : it->second.monitor_size;
    }

    void ui(qor_cizici::Ui& ui) override;

private:
    std::shared_ptr<SharedStatus> shared_;
    std::optional<qor_cizici::Vec2> monitor_;
    // Counts the frames that sent a position, up to 3.
    std::uint32_t positions_sent_ = 0;
    // The size last asked for and the size the window had then: a command in
    // a frame asks for the next one at once, so the size is asked for only
    // when it should change, or once more when something else changed it.
    std::optional<ImVec2> size_sent_;
    std::optional<ImVec2> size_seen_;
    int stop_;
    core::Thread reader_;
};

void OverlayApp::ui(qor_cizici::Ui& ui) {
    Durum d;
    bool ended = false;
    {
        // Takes a copy so that the reader is not held up while the frame is drawn.
        std::lock_guard lock(shared_->mu);
        d = shared_->status;
        ended = shared_->ended;
    }
    auto& ctx = ui.ctx();
    if (ended) {
        ctx.send_viewport_cmd({qor_cizici::ViewportCommand::Close{}});
        return;
    }
    // The position is sent in three frames, and frames without a known monitor do not use up a
    // try. On a 1920-point monitor x is (1920 - 470) / 2 = 725; a monitor narrower than the strip
    // gives 0 instead of a negative x.
    if (positions_sent_ < 3) {
        if (monitor_) {
            const float x = std::max(0.0f, (monitor_->x - kWidth) * 0.5f);
            ctx.send_viewport_cmd({qor_cizici::ViewportCommand::OuterPosition{{x, 34}}});
            ++positions_sent_;
        }
    }
    const bool audio = d.ses || d.mikrofon;
    const std::size_t shown = std::min(d.items.size(), kShownItems);
    // Adds the transfers the status merely counts in daha to those it lists beyond kShownItems:
    // with two listed too many and a daha of 5, the last row says +7.
    const std::uint64_t more = d.daha + (d.items.size() - shown);
    // The limit below applies only to monitors taller than 92 points, so it cannot push the height
    // under the 58 of a bare banner. On a 600-point monitor the strip gets at most 566.
    float height = window_height(d.items.size() + std::size_t(std::min<std::uint64_t>(d.daha, kShownItems)), audio);
    // Whatever the status, the window stays on the screen below its 34-point top.
    if (monitor_ && monitor_->y > 34 + 58) height = std::min(height, monitor_->y - 34);
    const ImVec2 wanted(kWidth, height);
    const ImVec2 now = ImGui::GetIO().DisplaySize;
    const auto same = [](ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) < 0.5f && std::fabs(a.y - b.y) < 0.5f; };
    const bool wanted_changed = !size_sent_ || !same(*size_sent_, wanted);
    // While a request is still pending the window keeps the size it had when asked, so nothing is
    // sent again. Say 236 was asked for at a height of 140: frames at 140 or 236 stay quiet, but
    // one at 200 means something else resized the window, and 236 is asked for once more.
    const bool moved_away = !same(now, wanted) && (!size_seen_ || !same(*size_seen_, now));
    if (wanted_changed || moved_away) {
        ctx.send_viewport_cmd({qor_cizici::ViewportCommand::InnerSize{{kWidth, height}}});
        size_sent_ = wanted;
        size_seen_ = now;
    }

    const brand::Brand& b = brand::BRAND();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 origin = w->Pos;
    const ImVec2 size = w->Size;
    // Square, over the whole window: past the root area's clip and its rounding.
    ImGui::GetWindowDrawList()->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), false);
    {
        kit::DrawListPainter p(ImGui::GetWindowDrawList());
        p.rect({origin.x, origin.y}, {origin.x + size.x, origin.y + size.y}, 0, b.primary);
    }
    ImGui::GetWindowDrawList()->PopClipRect();
    // The panel's margins: 16 left and right, 12 top and bottom.
    const float saved_work = w->WorkRect.Max.x, saved_content = w->ContentRegionRect.Max.x;
    // Rows that fill the available width take it from these limits, so they now stop 16 short of
    // the right edge: from 16 to 454 in a 470-point window. Both values belong to the enclosing
    // window and are put back after the group.
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = origin.x + size.x - 16;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 16, origin.y + 12));
    ImGui::BeginGroup();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Right to left each row is mirrored: its mark at the right edge, the
    // text ending beside it.
    const bool rtl = kit::right_to_left();
    const float right = origin.x + size.x - 16;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Lays out a mark with text beside it. Left to right, the Dummy reserves the mark's space and
    // SameLine puts the text after it. Right to left, the text's start is worked out from its
    // width: with right at 454, a 12-point mark starts at 442, and a 200-point text with a gap of
    // 8 starts at 234.
    auto mark_and_text = [&](std::string_view role, float mark_w, float mark_h, const kit::StyledText& text,
                             const std::function<void(ImVec2)>& mark) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float text_w = kit::text_width(ui, text);
        const ImVec2 m(rtl ? right - mark_w : at.x, at.y);
        // Painting goes straight to the draw list and leaves the cursor alone; the Dummy below is
        // what makes the row take up room.
        mark(m);
        kit::kutular::kaydet(role, {{m.x, m.y}, {m.x + mark_w, m.y + mark_h}});
        ImGui::Dummy(ImVec2(mark_w, mark_h));
        ImGui::SameLine();
        if (rtl) ImGui::SetCursorScreenPos(ImVec2(m.x - gap - text_w, ImGui::GetCursorScreenPos().y));
        text.add(ui);
    };
    const std::string banner(d.items.empty() ? dil::t("Zeltrix · Uzak bağlantı sürüyor")
                                             : dil::t("Zeltrix · Uzak bağlantı üzerinden dosya kopyalanıyor"));
    mark_and_text("isaret:baslik", 12, 12, kit::StyledText{banner, b.accent, kit::kBold, 12, 0}, [&](ImVec2 c) {
        kit::DrawListPainter p(dl);
        p.circle({c.x + 6, c.y + 6}, 5, b.accent);
    });

    if (audio) {
        ImGui::Dummy(ImVec2(0, 4));
        // At least one of the two flags is set here, so the last choice means the microphone
        // alone.
        const std::string text(d.ses && d.mikrofon ? dil::t("Sesiniz paylaşılıyor · mikrofon açık")
                               : d.ses             ? dil::t("Sesiniz paylaşılıyor")
                                                   : dil::t("Mikrofon açık"));
        mark_and_text("isaret:ses", 22, 18, kit::StyledText{text, brand::kWhite, kit::kBold, 12.5f, 0}, [&](ImVec2 c) {
            kit::DrawListPainter p(dl);
            kit::paint_loudspeaker(p, brand::kWhite, d.ses, c.x + 11, c.y + 9, 8);
        });
    }
    const kit::TransferColours colours{brand::kWhite, {190, 190, 190, 190}, b.accent, {40, 40, 40, 40}};
    for (std::size_t i = 0; i < shown; ++i) {
        ImGui::Dummy(ImVec2(0, 4));
        kit::full_width_layout(ui, d.items[i], colours);
    }
    if (more > 0) {
        ImGui::Dummy(ImVec2(0, 4));
        const kit::StyledText line{dil::sayili("+{n} aktarım daha", std::int64_t(more)), brand::kWhite,
                                   kit::kBold, 12.5f, 0};
        // Unlike the rows above, this line has no mark; its start is set back from the right
        // margin by its own width.
        if (rtl) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::SetCursorScreenPos(ImVec2(right - kit::text_width(ui, line), at.y));
        }
        line.add(ui);
    }
    ImGui::EndGroup();
    w->WorkRect.Max.x = saved_work;
    w->ContentRegionRect.Max.x = saved_content;
    // Keeps frames coming twice a second when no line arrives, so a monitor size learned late or a
    // window resized from outside is still acted on.
    ctx.request_repaint_after(std::chrono::milliseconds(500));
    kit::kutular::kare_bitti();
}

}  // namespace

// The layout in numbers: one transfer with the sound row needs 96 + 44 + 26 = 166, and the sound
// row without transfers 58 + 26 = 84. The rows that ui draws have to fit these figures, so change
// both together.
float window_height(std::size_t items, bool audio_row) {
    const std::size_t shown = std::min(items, kShownItems);
    float h = items > 0 ? 96.0f * float(shown) + 44.0f : 58.0f;
    if (items > shown) h += 26.0f;
    return audio_row ? h + 26.0f : h;
}

// Collects reads in pending and hands each complete line to take. What follows the last line feed
// waits for the next read.
void read_feed_loop(int fd, SharedStatus& shared, const std::function<void()>& repaint, int stop_fd) {
    std::string pending;
    std::size_t scanned = 0;  // bytes of pending known to hold no line feed
    bool skipping = false;    // in a line over the limit, until its end
    char buf[65536];
    // Returns false only for text that is not UTF-8, which ends the loop. A line that is valid
    // text but no valid status returns true and leaves the old status in place. One trailing
    // carriage return is dropped first.
    auto take = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!proto::valid_utf8(line)) return false;
        if (auto d = read_status_line(line)) {
            // Parsing and shortening happen before the lock is taken, so a frame waits only for
            // the move.
            for (Item& i : d->items) {
                i.name = main_ui::bounded_transfer_text(i.name, kNameChars);
                i.current = main_ui::bounded_transfer_text(i.current, kNameChars);
            }
            {
                std::lock_guard lock(shared.mu);
                shared.status = std::move(*d);
            }
            // Called with the lock released, so a callback that leads to a frame cannot block on
            // it.
            repaint();
        }
        return true;
    };
    bool ok = true;
    while (ok) {
        // Waits for input or the owner's stop; the input may even have been
        // made non-blocking behind our back.
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(p, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the input, so a stop wins even when more lines are waiting.
        if (stop_fd >= 0 && (p[1].revents & POLLIN)) return;
        // Runs whatever woke the poll: on a hang-up, read gives the remaining bytes first and then
        // 0, the end of the input.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            // At a proper end a last line without its line feed still counts; after a read error,
            // or inside a line being skipped, the rest is dropped.
            if (n == 0 && !pending.empty() && !skipping) take(pending);
            break;
        }
        pending.append(buf, std::size_t(n));
        std::size_t start = 0;
        // scanned saves searching the same bytes again when a line spans many reads. With "ab"
        // left over and "c\nd" arriving, the search starts at 2, finds the line feed at 3 and
        // takes "abc"; "d" stays with scanned at 1.
        for (std::size_t lf; ok && (lf = pending.find('\n', std::max(start, scanned))) != std::string::npos;
             start = lf + 1) {
            if (skipping)
                skipping = false;  // the end of the line that was too long
            else
                ok = take(std::string_view(pending).substr(start, lf - start));
        }
        // Erased once per read, not once per line, so the tail is moved a single time.
        pending.erase(0, start);
        scanned = pending.size();
        // A line that never ends is dropped as it comes, up to its end.
        if (pending.size() > kMaxLine) {
            // Checked after complete lines are gone, so pending holds at most kMaxLine plus one
            // buffer, 320 KiB. A line still running on fills pending again and is cleared again,
            // with skipping left set.
            pending.clear();
            scanned = 0;
            skipping = true;
        }
    }
    {
        std::lock_guard lock(shared.mu);
        // Reached at the end of the input, on a read or poll error and after bad text; the stop
        // above returns without it.
        shared.ended = true;
    }
    repaint();
}

std::unique_ptr<qor_cizici::Uygulama> create_overlay_app(std::shared_ptr<SharedStatus> shared,
                                                         qor_cizici::Context& ctx) {
    brand::apply_theme(ctx);
    return std::make_unique<OverlayApp>(std::move(shared), ctx);
}

core::Result<void> run_overlay_window() {
    auto shared = std::make_shared<SharedStatus>();
    const std::string title(dil::t("Zeltrix — Uzak oturum"));
    qor_cizici::Secenekler s;
    // A height of 140 is what one transfer without the sound row needs (96 + 44); the first frame
    // asks for the size that fits the actual status.
    s.pencere.with_title(title)
        .with_inner_size({kWidth, 140})
        .with_resizable(false)
        .with_decorations(false)
        .with_active(false)
        .with_taskbar(false)
        .with_mouse_passthrough(true)
        .with_window_level(qor_cizici::WindowLevel::AlwaysOnTop);
    s.ad = title;
    s.ortala = false;
    s.pano_kisayollari = true;
    s.kalici_tercih = false;
    auto r = qor_cizici::secim::calistir(
        std::move(s), [shared](qor_cizici::Context& ctx) { return create_overlay_app(shared, ctx); });
    if (!r) return core::fail(r.error().metin());
    return {};
}

}  // namespace overlay
