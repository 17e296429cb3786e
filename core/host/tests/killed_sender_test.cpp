// A viewer killed in the middle of sending a file: its session on the host
// still holds the partial file until the connection times out, and a newer
// session sending the same file takes it over instead of passing the name by.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "proto/frame.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first sender is killed, or still there and sending: a resend of the
// same file takes over the partial file of a killed one and lands under
// its own name, and never stops a live one, whose partial file stays with
// it while the resend lands under the next free name.
TEST(KilledSender, AResendTakesOverOnlyTheKilledSendersPartialFile) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "first sender killed" : "first sender live");
        testsupport::GeciciKlasor downloads;
        testsupport::Ortam env;
        env.koy("ZELTRIX_DOWNLOADS", downloads.yol().string());
        hosttest::TestHost host;

        const std::string name = "buyuk.bin";
        const std::uint64_t size = 4u << 20;
        const fs::path target = downloads.yol() / name;
        const fs::path part = gezgin::parca_yolu(target);

        testsupport::Child first({ZX_RAW_VIEWER_PEER, std::to_string(host.port()), host.password(), "6", "5", "send",
                                  name, std::to_string(size)},
                                 testsupport::reading_lines());
        ASSERT_TRUE(first.line_starting("held", 20s)) << "the first viewer never started its send";
        ASSERT_TRUE(testutil::eventually([&] {
            std::error_code ec;
            return fs::file_size(part, ec) >= files::kChunk && !ec;
        }, 20s)) << "the host never wrote what the first viewer sent" << [&] {
            std::string seen;
            for (const auto& l : first.lines()) seen += l + "\n";
            for (const auto& e : fs::recursive_directory_iterator(downloads.yol())) seen += e.path().string() + "\n";
            while (auto ev = host.events.next<host::HostEvent::Info>(10ms)) seen += "info " + ev->text + "\n";
            return seen;
        }();
        const std::uint64_t held = fs::file_size(part);
        if (killed) first.kill_now();

        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        rawviewer::Dialer dialer;
        auto second = testutil::run(rawviewer::paired(dialer, host.port(), host.password()));
        proto::FileManifest m;
        m.id = 8;
        m.kind = proto::ManifestKind::Send;
        m.names = {name};
        m.entries = {proto::FileEntry{name, size, false}};
        auto framed = proto::frame(m);
        ASSERT_TRUE(framed);
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(proto::StreamKind::FileSet)};
        bytes.insert(bytes.end(), framed->begin(), framed->end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        auto stream = testutil::run([](net::Connection c,
                                       std::vector<std::uint8_t> b) -> asio::awaitable<net::SendStream> {
            auto s = co_await c.open_uni();
            if (!s) throw std::runtime_error(s.error().to_string());
            if (auto w = co_await s->write_all(b); !w) throw std::runtime_error(w.error().to_string());
            if (auto f = s->finish(); !f) throw std::runtime_error(f.error().to_string());
            co_return std::move(*s);
        }(second->conn(), std::move(bytes)));

        std::optional<proto::HostMsg::FilesResult> result;
        for (int i = 0; i < 50 && !result; ++i) {
            auto msg = testutil::run(second->next_within(1s));
            if (!msg) continue;
            if (auto* r = std::get_if<proto::HostMsg::FilesResult>(&msg->v); r && r->id == 8) result = *r;
        }
        ASSERT_TRUE(result) << "no answer to the second send";
        EXPECT_TRUE(result->ok) << result->message;
        const fs::path landed = killed ? target : downloads.yol() / "buyuk (1).bin";
        EXPECT_TRUE(testsupport::dosya_oku(landed) == std::string(data.begin(), data.end())) << "not the file sent";
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(downloads.yol())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        if (killed) {
            EXPECT_EQ(names, std::vector<std::string>{name}) << "a second name or a partial file was left";
        } else {
            // The live sender's receive still holds its partial file, as it was.
            EXPECT_EQ(names, (std::vector<std::string>{"buyuk (1).bin", part.filename().string()}));
            EXPECT_TRUE(files::part_in_use(part)) << "the live sender's receive was stopped";
            EXPECT_EQ(fs::file_size(part), held);
            first.kill_now();
        }
    }
}

}  // namespace
