// Self-update: the state and its texts, the version rules, the check against
// a local HTTPS server, and the job with "macOS" injected and fake disk-image
// and signing tools that record what they were asked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <sodium.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "app/tests/bos_cerceve.hpp"
#include "app/tests/https_sunucu.hpp"
#include "app/update/check.hpp"
#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "app/ortak/web.hpp"
#include "core/base/log.hpp"
#include "tests/support/acici.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using update::UpdateState;

// The state belongs to the whole process, so a phase left by one test would reach the next. An
// empty notify is allowed, as this call relies on.
void idle() { update::set_state({UpdateState::Idle{}}, nullptr); }

using testsupport::LogCapture;

}  // namespace

namespace update {
// Failures name the phase by its text.
void PrintTo(const UpdateState& s, std::ostream* os) { *os << status_text(s).value_or("(Idle)"); }
}  // namespace update

namespace {

// The percentage is rounded down: 1023 of 1024 is 99.9 and shows as 99, so 100 cannot appear
// before the last byte. With a total of 0 there is nothing to divide by and the text leaves the
// percentage out.
TEST(UpdateState, StatusTexts) {
    struct Case {
        UpdateState state;
        std::optional<std::string> want;
    } cases[] = {
        {{UpdateState::Idle{}}, std::nullopt},
        {{UpdateState::Downloading{"0.4.0", 512, 1024}}, "Sürüm 0.4.0 indiriliyor… %50"},
        {{UpdateState::Downloading{"0.4.0", 1023, 1024}}, "Sürüm 0.4.0 indiriliyor… %99"},
        {{UpdateState::Downloading{"0.4.0", 0, 0}}, "Sürüm 0.4.0 indiriliyor…"},
        {{UpdateState::Installing{"0.4.0"}}, "Sürüm 0.4.0 kuruluyor…"},
        {{UpdateState::Installed{"0.4.0"}}, "Sürüm 0.4.0 kuruldu. Yeniden başlatınca açılır."},
        {{UpdateState::ManualNeeded{"Bu işletim sistemi için paket yok"}},
         "Otomatik güncelleme yapılamadı: Bu işletim sistemi için paket yok. İndirme sayfasından güncelleyin."},
        {{UpdateState::Failed{"paket özeti tutmuyor"}}, "Güncelleme kurulamadı: paket özeti tutmuyor"},
    };
    for (const auto& c : cases) EXPECT_EQ(update::status_text(c.state), c.want) << c.want.value_or("(none)");
}

// A running job or an installed version decides the item even when a newer version is known. Idle
// and Failed let the known version through: Failed with 0.5.0 offers the download page, action 1.
// Downloading and Installing share one text, and choosing the item then still only asks for a
// check.
TEST(UpdateState, MenuItemFollowsThePhaseThenTheCheck) {
    struct Case {
        UpdateState state;
        std::optional<std::string> newer;
        update::MenuItem want;
    } cases[] = {
        {{UpdateState::Idle{}}, std::nullopt, {"Güncellemeleri denetle", 0}},
        {{UpdateState::Idle{}}, "0.5.0", {"Yeni sürüm var: 0.5.0 — İndir", 1}},
        {{UpdateState::Failed{"x"}}, "0.5.0", {"Yeni sürüm var: 0.5.0 — İndir", 1}},
        {{UpdateState::Downloading{"0.5.0", 1, 2}}, "0.5.0", {"Sürüm 0.5.0 kuruluyor…", 0}},
        {{UpdateState::Installing{"0.5.0"}}, "0.5.0", {"Sürüm 0.5.0 kuruluyor…", 0}},
        {{UpdateState::Installed{"0.5.0"}}, "0.5.0", {"Yeniden başlat (0.5.0 kuruldu)", 2}},
        {{UpdateState::ManualNeeded{"x"}}, std::nullopt, {"Güncellemeleri denetle", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(update::menu_item(c.state, c.newer), c.want) << c.want.text;
}

TEST(UpdateState, AJobStartsOnlyFromAQuietPhase) {
    struct Case {
        UpdateState before;
        bool starts;
    } cases[] = {
        {{UpdateState::Idle{}}, true},
        {{UpdateState::Downloading{"0.4.0", 0, 0}}, false},
        {{UpdateState::Installing{"0.3.9"}}, false},
        {{UpdateState::Installed{"0.4.0"}}, false},
        {{UpdateState::Installed{"0.3.9"}}, true},
        {{UpdateState::ManualNeeded{"x"}}, true},
        {{UpdateState::Failed{"x"}}, true},
    };
    for (const auto& c : cases) {
        update::set_state(c.before, nullptr);
        EXPECT_EQ(update::begin_download("0.4.0"), c.starts) << update::status_text(c.before).value_or("Idle");
        // An accepted call has already moved the state to Downloading with zero progress, and a
        // refused one must leave the earlier phase untouched, progress included.
        if (c.starts)
            EXPECT_EQ(update::current_state(), (UpdateState{UpdateState::Downloading{"0.4.0", 0, 0}}));
        else
            EXPECT_EQ(update::current_state(), c.before);
    }
    // Counts the calls, since a notify that never ran would also skip the check inside it.
    int notified = 0;
    update::set_state({UpdateState::Failed{"y"}}, [&] {
        // The lock is free by now: reading the state does not deadlock.
        EXPECT_EQ(update::current_state(), (UpdateState{UpdateState::Failed{"y"}}));
        ++notified;
    });
    EXPECT_EQ(notified, 1);
    idle();
}

// Leading blanks, the no-break space included, and any number of small v's are dropped; the rest
// splits at dots, hyphens and plus signs, and the first three parts count. A part that is not a
// number or overflows 64 bits becomes 0. So "0.+3.1" splits into 0, empty, 3 and 1 and gives {0,
// 0, 3}, while "V1.0.0" gives {0, 0, 0} because a capital V stays in its part. Newer means greater
// than 0.3.1, compared part by part: {1} wins on its first part.
TEST(UpdateCheck, ParseVersionAndNewer) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> parsed;
        bool newer;
    } cases[] = {
        {"0.3.2", {0, 3, 2}, true},
        {"v0.3.2", {0, 3, 2}, true},
        {"vv0.3.2", {0, 3, 2}, true},
        {" \u00a00.3.2\n", {0, 3, 2}, true},
        {"0.3.1", {0, 3, 1}, false},
        {"0.3.1-beta", {0, 3, 1}, false},
        {"0.3.1.9", {0, 3, 1}, false},
        {"0.03.1", {0, 3, 1}, false},
        {"1", {1}, true},
        {"0..4", {0, 0, 4}, false},
        {"abc", {0}, false},
        {"", {0}, false},
        {"0.4.", {0, 4, 0}, true},
        {"V0.4.0", {0, 4, 0}, true},
        {"V1.0.0", {0, 0, 0}, false},
        {"0.4.0-rc1", {0, 4, 0}, true},
        {"0.4+7", {0, 4, 7}, true},
        {"18446744073709551616.0", {0, 0}, false},
        {"18446744073709551615", {18446744073709551615ull}, true},
        {"0.+3.1", {0, 0, 3}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::parse_version(c.text), c.parsed) << c.text;
        EXPECT_EQ(update::is_newer(c.text), c.newer) << c.text;
    }
}

TEST(Web, ARequiredOptionLibcurlRefusesFailsTheRequestBeforeAnyIsSent) {
    testhttps::Sunucu server;
    web::set_ca_file(server.ca().string());
    server.koy("a.txt", "merhaba");
    const int options[] = {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_FAILONERROR,
                           CURLOPT_TIMEOUT_MS, CURLOPT_CAINFO};
    // One option is refused at a time, so each is shown to be required by itself. Going on without
    // the protocol limits, the time limit or the CA file would send a request with less protection
    // than the caller counts on.
    for (int refused : options) {
        web::refuse_options_for_tests([refused](int o) { return o == refused; });
        auto got = web::get_capped(server.url("a.txt"), {}, 100);
        ASSERT_FALSE(got) << refused;
        EXPECT_EQ(got.error().kind(), web::kRequest) << refused;
    }
    // The error alone could also come from a request that was sent and then failed; the server's
    // record shows that none arrived.
    EXPECT_EQ(server.istekler().find("/a.txt"), std::string::npos) << server.istekler();
    web::refuse_options_for_tests({});
    // The same address now succeeds, so the failures above came from the refused options and not
    // from the server or its certificate.
    EXPECT_EQ(web::get_capped(server.url("a.txt"), {}, 100), "merhaba");
    web::set_ca_file("");
}

TEST(UpdateCheck, OnlyAnExactHttpsAddressTurnsChecksOn) {
    struct Case {
        std::string url;
        bool on;
    } cases[] = {
        {"https://ornek.test/surum.json", true}, {"https://", true},   {"https:/", false},
        {"http://ornek.test/surum.json", false}, {"HTTPS://ornek.test", false}, {"", false},
        {" https://ornek.test", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::checks_enabled(c.url), c.on) << c.url;
        auto [tx, rx] = core::channel<update::CheckRequest>();
        auto status = std::make_shared<update::CheckStatus>();
        update::CheckOptions o;
        // A job that does nothing keeps a check that happens to succeed from going on to an
        // installation.
        o.start_job = [](const std::string&, const std::string&) {};
        auto t = update::start_check_thread(c.url, std::move(rx), status, o);
        EXPECT_EQ(t.has_value(), c.on) << c.url;
        if (!c.on) {
            // With checks off no thread is handed back and the shared record stays as it was
            // created, still read under its lock like everywhere else.
            std::lock_guard lock(status->mu);
            EXPECT_EQ(status->checks, 0u);
        }
    }
}

// The check thread against the local server, its jobs recorded.
class CheckAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_ca_file(server.ca().string());
        idle();
    }
    // The loop has to end before anything else is undone. Its callback uses this object, and
    // jobs_mu, jobs and on_job are declared after the thread, so they are destroyed before it.
    void TearDown() override {
        stop();
        web::set_ca_file("");
        idle();
    }
    void start(const std::string& path, std::chrono::milliseconds timeout = 15s) {
        auto [tx, rx] = core::channel<update::CheckRequest>();
        requests = std::move(tx);
        update::CheckOptions o;
        o.timeout = timeout;
        // Six hours is far beyond a test's length, so the checks seen are the one made at the
        // start plus one for each request sent.
        o.period = std::chrono::hours(6);
        // Runs on the check thread, hence the lock around the record. The job is given the address
        // of the version file, not of a package.
        o.start_job = [this](const std::string& version, const std::string& url) {
            std::lock_guard lock(jobs_mu);
            jobs.push_back(version);
            EXPECT_EQ(url, server.url(path_));
            // Called with jobs_mu held, so on_job must not use jobs_now. In return, whoever sees a
            // job in the list knows that its on_job has finished.
            if (on_job) on_job();
        };
        // Set before the thread starts, because the callback above compares against it from that
        // thread.
        path_ = path;
        // The thread takes over the receiver and holds its own reference to the status record, so
        // a test may later put a new record in the member without pulling this one from under the
        // loop.
        thread = std::move(*core::Thread::start(
            "surum", [url = server.url(path), rx = std::move(rx), st = status, o](std::stop_token stop) mutable {
                update::check_loop(url, std::move(rx), st, o, stop);
            }));
    }
    // Ends the loop by dropping every sender, as the window does.
    void stop() {
        // Replacing the member with an empty sender drops the last one. The loop must then finish
        // by itself: that is awaited before the thread's own stop, which could otherwise hide a
        // loop that ignores a closed channel.
        requests = {};
        ASSERT_TRUE(testsupport::eventually([&] { return thread.finished(); }, 20s)) << "the loop did not end";
        thread.stop();
    }
    bool checked(std::uint64_t n) {
        return testsupport::eventually([&] {
            std::lock_guard lock(status->mu);
            // At least n, not exactly n: a poll that comes late may already find a higher count.
            return status->checks >= n;
        }, 20s);
    }
    struct Seen {
        std::optional<std::string> newer, error;
        std::uint64_t checks = 0;
    };
    // Copies the three fields under one lock, so they describe the same moment and can be compared
    // without holding it.
    Seen seen() {
        std::lock_guard lock(status->mu);
        return {status->newer_version, status->error, status->checks};
    }
    std::vector<std::string> jobs_now() {
        std::lock_guard lock(jobs_mu);
        return jobs;
    }
    // The loop counts a check before it starts that check's job.
    std::vector<std::string> jobs_once(std::size_t n) {
        (void)testsupport::eventually([&] { return jobs_now().size() >= n; }, 20s);
        // On a timeout this returns the shorter list, so the caller's comparison fails and shows
        // which jobs did arrive.
        return jobs_now();
    }

    testhttps::Sunucu server;
    std::shared_ptr<update::CheckStatus> status = std::make_shared<update::CheckStatus>();
    core::Sender<update::CheckRequest> requests;
    core::Thread thread;
    std::mutex jobs_mu;
    std::vector<std::string> jobs;
    std::function<void()> on_job;
    std::string path_;
};

TEST_F(CheckAgainstServer, RepliesAndWhatTheyLeave) {
    // The version object is 17 bytes long, so after 65,600 spaces the stray x sits at offset
    // 65,617, beyond the 65,536 that are read. What remains is valid JSON with trailing blanks;
    // the case before it has its x within the limit and fails.
    const std::string spaces(65600, ' ');
    // A check has three outcomes: a newer version, an error, or neither, as for 0.3.1-beta, which
    // is well formed but no newer than 0.3.1. The accepted text is kept as the server wrote it, so
    // "v0.3.2" keeps its v. Up to four numeric parts pass and five do not; a suffix such as -rc1
    // passes, but one of thirty letters makes the text too long. A companion is a second entry at
    // the same path that changes the reply, to status 500 or to a redirect away from https.
    struct Case {
        std::string body;
        std::optional<std::string> newer;
        bool fails;
        std::string companion = "";
        std::string companion_text = "";
    } cases[] = {
        {R"({"surum":"0.3.2"})", "0.3.2", false},
        {R"({"surum":"v0.3.2","dosyalar":[]})", "v0.3.2", false},
        {R"({"surum":"0.3.1-beta"})", std::nullopt, false},
        {R"({"surum":"0.4.0"} x)", std::nullopt, true},
        // Past the first 65,536 bytes nothing is read.
        {R"({"surum":"0.4.0"})" + spaces + "x", "0.4.0", false},
        {R"({"surum":"0.4.0","surum":"0.5.0"})", std::nullopt, true},
        {R"({"surum":4})", std::nullopt, true},
        {R"({"baska":"0.4.0"})", std::nullopt, true},
        {R"({"surum":"0.4.0"})", std::nullopt, true, ".durum", "500"},
        {R"({"surum":"0.4.0"})", std::nullopt, true, ".yonlendir", "http://127.0.0.1:9/surum.json"},
        // Only a short version number is taken: what the server wrote
        // reaches the notice, the settings and the menu.
        {R"({"surum":"9.0.0\u202e\n)" + std::string(60000, 'x') + R"("})", std::nullopt, true},
        {R"({"surum":"9.0.0\nYeni sürüm"})", std::nullopt, true},
        {R"({"surum":"\u202e9.0.0"})", std::nullopt, true},
        {R"({"surum":" 9.0.0"})", std::nullopt, true},
        {R"({"surum":"9.0.0.0.1"})", std::nullopt, true},
        {R"({"surum":"9.0.0-)" + std::string(30, 'b') + R"("})", std::nullopt, true},
        {R"({"surum":"9"})", "9", false},
        {R"({"surum":"9.0.0.1"})", "9.0.0.1", false},
        {R"({"surum":"0.4.0-rc1"})", "0.4.0-rc1", false},
        {R"({"surum":"0.4+7"})", "0.4+7", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own path, so a companion entry cannot leak into the next case.
        const std::string path = "c" + std::to_string(n++) + ".json";
        server.koy(path, c.body);
        if (!c.companion.empty()) server.koy(path + c.companion, c.companion_text);
        // A fresh record starts again at zero checks; with the old one, checked(1) would be true
        // before the new loop had done anything. The state goes back to Idle because an earlier
        // case left it at Downloading, which would refuse this case's job.
        status = std::make_shared<update::CheckStatus>();
        idle();
        start(path);
        ASSERT_TRUE(checked(1)) << c.body.substr(0, 40);
        const Seen s = seen();
        EXPECT_EQ(s.newer, c.newer) << c.body.substr(0, 40);
        EXPECT_EQ(s.error.has_value(), c.fails) << c.body.substr(0, 40) << " " << s.error.value_or("");
        // The count goes up before the job starts: look once the loop ended.
        stop();
        EXPECT_EQ(jobs_now().size(), c.newer ? 1u : 0u) << c.body.substr(0, 40);
        // No lock is needed, as the loop that writes the list has ended.
        jobs.clear();
    }
    // The request names the running version, 0.3.1, which is the one the cases above are measured
    // against.
    EXPECT_NE(server.istekler().find("/c0.json Zeltrix/0.3.1\n"), std::string::npos) << server.istekler();
}

TEST_F(CheckAgainstServer, AFailedCheckKeepsTheVersionAndRetriesAFailedJob) {
    LogCapture lines;
    server.koy("s.json", R"({"surum":"0.4.0"})");
    // Without this the state would stay at Downloading, set when the job was accepted, and the
    // second check could not start another.
    on_job = [] { update::set_state({UpdateState::Failed{"kurulamadı"}}, nullptr); };
    start("s.json");
    ASSERT_TRUE(checked(1));
    // Waits until the first job has failed, since the list can only be read after on_job has let
    // go of the lock.
    EXPECT_EQ(jobs_once(1), std::vector<std::string>{"0.4.0"});
    server.koy("s.json", "bozuk");
    ASSERT_TRUE(requests.send(update::CheckRequest{}));
    ASSERT_TRUE(checked(2));
    const Seen s = seen();
    EXPECT_EQ(s.newer, "0.4.0");
    EXPECT_TRUE(s.error.has_value());
    EXPECT_EQ(s.checks, 2u);
    // The second reply was not even JSON, yet the job starts again: it is the remembered version
    // that counts, not the latest reply. A failed installation is therefore retried while the
    // server is unreachable or broken.
    EXPECT_EQ(jobs_once(2), (std::vector<std::string>{"0.4.0", "0.4.0"}));
    EXPECT_NE(lines.str().find("zeltrix::update: sürüm denetlenemedi: " + *s.error), std::string::npos) << lines.str();
}

// The running process is still 0.3.1 after an update is installed, so 0.4.0 keeps looking newer at
// every check. Only the Installed phase stops the same package from being fetched again before the
// restart.
TEST_F(CheckAgainstServer, AnInstalledVersionStartsNothingUntilTheServerMovesOn) {
    update::set_state({UpdateState::Installed{"0.4.0"}}, nullptr);
    server.koy("s.json", R"({"surum":"0.4.0"})");
    start("s.json");
    ASSERT_TRUE(checked(1));
    EXPECT_TRUE(jobs_now().empty());
    EXPECT_EQ(update::current_state(), (UpdateState{UpdateState::Installed{"0.4.0"}}));
    server.koy("s.json", R"({"surum":"0.5.0"})");
    ASSERT_TRUE(requests.send(update::CheckRequest{}));
    ASSERT_TRUE(checked(2));
    EXPECT_EQ(jobs_once(1), std::vector<std::string>{"0.5.0"});
    // The recording job never touches the state, so what is seen here was set when the job was
    // accepted.
    EXPECT_EQ(update::current_state(), (UpdateState{UpdateState::Downloading{"0.5.0", 0, 0}}));
}

TEST_F(CheckAgainstServer, EachQueuedRequestIsOneCheck) {
    server.koy("s.json", R"({"surum":"0.3.1"})");
    start("s.json");
    ASSERT_TRUE(checked(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(requests.send(update::CheckRequest{}));
    // One check at the start and three requests make four: requests that wait in the queue are not
    // merged into one.
    ASSERT_TRUE(checked(4));
    EXPECT_TRUE(testsupport::holds_for([&] { return seen().checks == 4; }, 300ms)) << "more checks than requests";
}

TEST_F(CheckAgainstServer, ASlowReplyFailsAtTheTimeLimit) {
    server.koy("s.json", R"({"surum":"0.4.0"})");
    server.koy("s.json.yavas", "30");
    const auto began = std::chrono::steady_clock::now();
    start("s.json", 300ms);
    ASSERT_TRUE(checked(1));
    // The usual limit in these tests is 15 s, so an end within 10 s shows that the 300 ms passed
    // in were used.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_TRUE(seen().error.has_value());
    EXPECT_FALSE(seen().newer.has_value());
}

// ---- the job ------------------------------------------------------------------

TEST(UpdateJob, BundleOfAnExecutable) {
    // The bundle is the third folder up from the executable's name, and only its own name is
    // tested: it must end in ".app", in small letters, with something before it. The folders
    // between may be called anything, so /x/a.b.app/C/M/z counts. The path is treated as text and
    // need not exist, and a relative one stays relative.
    struct Case {
        std::string exe;
        std::optional<std::string> bundle;
    } cases[] = {
        {"/Applications/Zeltrix.app/Contents/MacOS/zeltrix", "/Applications/Zeltrix.app"},
        {"/opt/zeltrix/bin/zeltrix", std::nullopt},
        {"/Zeltrix.App/Contents/MacOS/zeltrix", std::nullopt},
        {"/x/.app/Contents/MacOS/zeltrix", std::nullopt},
        {"/x/a.b.app/C/M/z", "/x/a.b.app"},
        {"Zeltrix.app/Contents/MacOS/zeltrix", "Zeltrix.app"},
        {"Contents/MacOS/zeltrix", std::nullopt},
        {"/MacOS/zeltrix", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = update::app_bundle_path(c.exe);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.bundle) << c.exe;
    }
}

// Writes each byte as two small hex digits, high half first: 0xAF becomes "af". The 32 bytes of a
// sum give the 64 digits a manifest must carry.
std::string sha256_hex(const std::string& data) {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sum) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement. The tests run some of
    // these files right away, and Linux refuses to execute a file that is still open for writing.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all);
}

// The job with "macOS" injected: a bundle in a private folder, the temporary
// folder private too, and fake tools that log their arguments. The fake
// hdiutil "mounts" a bundle holding the downloaded bytes, or what the test
// asks for through the file `gorunti`.
class UpdateJobMac : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_ca_file(server.ca().string());
        // The seams are one record for the whole process, so the copy has to be taken before the
        // first change for TearDown to put it back.
        saved = update::seams();
        auto& s = update::seams();
        s.system_name = [] { return std::string("macOS"); };
        // Reads the member at each call, so a test can move the executable after SetUp simply by
        // assigning to exe.
        s.executable = [this]() -> core::Result<fs::path> { return exe; };
        s.temp_dir = [this] { return tmp(); };
        const auto bin = dir.yol() / "bin";
        const std::string log = (dir.yol() / "araclar.log").string();
        const std::string image_mode = (dir.yol() / "goruntu").string();
        const std::string sign_mode = (dir.yol() / "imza").string();
        // The arguments are taken by position: for attach the seventh is the mount folder and the
        // eighth the image, for detach the fourth is the mount folder. Changing the order of the
        // real call breaks this fake too. "baglanti" mounts a link in place of the application and
        // "acilmaz" fails the attach. Detaching empties the mount folder but keeps it, as a real
        // unmount would, so removing it is left to the job.
        write_file(bin / "hdiutil",
                   "#!/bin/sh\necho \"hdiutil $*\" >> '" + log + "'\n"
                   "if [ \"$1\" = attach ]; then M=\"$7\"; D=\"$8\"; mode=$(cat '" + image_mode + "' 2>/dev/null)\n"
                   "  case \"$mode\" in\n"
                   "    baglanti) mkdir -p \"$M/../hedef\"; ln -s \"$M/../hedef\" \"$M/Zeltrix.app\";;\n"
                   "    acilmaz) exit 1;;\n"
                   "    *) mkdir -p \"$M/Zeltrix.app/Contents\" && cp \"$D\" \"$M/Zeltrix.app/Contents/icerik\";;\n"
                   "  esac\nelse rm -rf \"$4\"/* \"$4/../hedef\"; fi\n",
                   true);
        write_file(bin / "ditto", "#!/bin/sh\necho \"ditto $*\" >> '" + log + "'\ncp -a \"$1\" \"$2\"\n", true);
        write_file(bin / "xattr", "#!/bin/sh\necho \"xattr $*\" >> '" + log + "'\n", true);
        // The fourth argument is the bundle being verified. "imzasiz" reports a bad signature;
        // "sil" deletes the bundle and still reports success, so that a later step finds it gone.
        write_file(bin / "codesign",
                   "#!/bin/sh\necho \"codesign $*\" >> '" + log + "'\nmode=$(cat '" + sign_mode + "' 2>/dev/null)\n"
                   "case \"$mode\" in imzasiz) exit 1;; sil) rm -rf \"$4\";; esac\nexit 0\n",
                   true);
        s.hdiutil = (bin / "hdiutil").string();
        s.ditto = (bin / "ditto").string();
        s.xattr = (bin / "xattr").string();
        s.codesign = (bin / "codesign").string();
        // The seam only names the temporary folder; it has to exist before a download can be put
        // there.
        fs::create_directories(tmp());
        exe = dir.yol() / "Apps" / "Zeltrix.app" / "Contents" / "MacOS" / "zeltrix";
        // This text marks the old version: while the executable still reads "eski surum", the
        // bundle has not been replaced, or has been put back whole.
        write_file(exe, "eski surum", true);
        idle();
    }
    void TearDown() override {
        update::seams() = saved;
        web::set_ca_file("");
        idle();
    }
    fs::path tmp() const { return dir.yol() / "tmp"; }
    fs::path bundle() const { return dir.yol() / "Apps" / "Zeltrix.app"; }
    std::string tools() const { return testsupport::dosya_oku(dir.yol() / "araclar.log"); }
    // The entry for another system comes first, with a digest that would be refused. An
    // installation that succeeds therefore shows that the entry is found by name and that the
    // others are not validated.
    std::string manifest(const std::string& surum, std::uint64_t size, const std::string& digest,
                         const std::string& name = "Zeltrix-macOS.dmg") const {
        return R"({"surum":")" + surum + R"(","dosyalar":[{"ad":"Zeltrix.exe","boyut":5,"sha256":"x"},{"ad":")" + name +
               R"(","boyut":)" + std::to_string(size) + R"(,"sha256":")" + digest + R"("}]})";
    }
    // The package sits beside the manifest. The job is given only the manifest's address and works
    // out the package's from it.
    void serve(const std::string& manifest_text, const std::string& package) {
        server.koy("guncel/son.json", manifest_text);
        server.koy("guncel/Zeltrix-macOS.dmg", package);
    }
    // The job runs on the calling thread and reports through the process's state alone, so its
    // outcome can be read as soon as it returns. It is started directly here, without
    // begin_download.
    UpdateState run(const std::string& version = "0.4.0") {
        update::DownloadJob job;
        job.version = version;
        job.update_url = server.url("guncel/son.json");
        update::download_and_install(job);
        return update::current_state();
    }
    bool temp_empty() const { return fs::is_empty(tmp()); }

    testhttps::Sunucu server;
    testsupport::GeciciKlasor dir;
    fs::path exe;
    update::Seams saved;
    // At 300,003 bytes it is well over the 65,536 a version check reads, so a package fetched with
    // that limit would come up short.
    const std::string package = std::string(300000, 'p') + "son";
};

UpdateState failed(const std::string& text) { return {UpdateState::Failed{text}}; }

// The manifest's version loses its blanks and leading v before the comparison, but the job's is
// taken as given, so a job for "v0.4.0" does not match a manifest of "v0.4.0". The digest must be
// exactly 64 hex digits, and sizes of 0 and 2,000,000,001 are refused. Size is judged before
// digest: with one byte too few announced, the error is the incomplete download, 300003 of 300002,
// whatever the digest says.
TEST_F(UpdateJobMac, ManifestAndDownloadFaults) {
    const std::string digest = sha256_hex(package);
    const auto n = package.size();
    std::string upper = digest;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string manifest;
        std::string served;
        std::string job_version;
        UpdateState want;
    } cases[] = {
        {manifest("v0.4.0", n, digest), package, "v0.4.0", failed("sunucudaki sürüm değişti (v0.4.0)")},
        {manifest("0.4.1", n, digest), package, "0.4.0", failed("sunucudaki sürüm değişti (0.4.1)")},
        {manifest("0.4.0", n, digest.substr(1)), package, "0.4.0", failed("sürüm bilgisi geçersiz")},
        {manifest("0.4.0", n, digest + "a"), package, "0.4.0", failed("sürüm bilgisi geçersiz")},
        {manifest("0.4.0", n, "g" + digest.substr(1)), package, "0.4.0", failed("sürüm bilgisi geçersiz")},
        {manifest("0.4.0", 0, digest), package, "0.4.0", failed("sürüm bilgisi geçersiz")},
        {manifest("0.4.0", 2000000001, digest), package, "0.4.0", failed("sürüm bilgisi geçersiz")},
        {manifest("0.4.0", n, digest, "Zeltrix-Linux.dmg"), package, "0.4.0",
         failed("Zeltrix-macOS.dmg sürüm bilgisinde yok")},
        {manifest("0.4.0", n - 1, upper), package, "0.4.0",
         failed("eksik indirme (" + std::to_string(n) + " / " + std::to_string(n - 1) + " bayt)")},
        {manifest("0.4.0", n + 5, digest), package, "0.4.0",
         failed("eksik indirme (" + std::to_string(n) + " / " + std::to_string(n + 5) + " bayt)")},
        {manifest("0.4.0", n, sha256_hex("baska")), package, "0.4.0",
         failed("paket özeti tutmuyor; güncelleme kurulmadı")},
        {R"({"surum":"0.4.0"})", package, "0.4.0", UpdateState{}},
    };
    for (const auto& c : cases) {
        serve(c.manifest, c.served);
        const UpdateState got = run(c.job_version);
        // Idle cannot be the result of a failed job, so the table uses it as a mark: any failure
        // whose text names the missing field "dosyalar" will do, without fixing the JSON reader's
        // wording.
        if (std::holds_alternative<UpdateState::Idle>(c.want.v)) {
            ASSERT_TRUE(std::holds_alternative<UpdateState::Failed>(got.v)) << c.manifest;
            EXPECT_NE(std::get<UpdateState::Failed>(got.v).error.find("dosyalar"), std::string::npos)
                << std::get<UpdateState::Failed>(got.v).error;
        } else {
            EXPECT_EQ(got, c.want) << c.manifest << "\n" << update::status_text(got).value_or("");
        }
        EXPECT_TRUE(temp_empty()) << c.manifest;
        EXPECT_EQ(testsupport::dosya_oku(exe), "eski surum");
    }
    // The tools' log collects over all the cases, so one look at the end covers every one of them.
    EXPECT_EQ(tools(), "") << "nothing is mounted before a download checks out";
}

TEST_F(UpdateJobMac, InstallsThroughTheImageAndSwapsTheBundle) {
    std::string upper = sha256_hex(package);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Blanks, a leading v and capital digits in the digest must all be accepted for the job to get
    // through.
    serve(manifest(" v0.4.0 ", package.size(), upper), package);
    std::vector<UpdateState> states;
    EXPECT_EQ(run("0.4.0"), (UpdateState{UpdateState::Installed{"0.4.0"}}));
    // Compared inside EXPECT_TRUE so that a failure does not print 300,003 bytes twice.
    EXPECT_TRUE(testsupport::dosya_oku(bundle() / "Contents" / "icerik") == package) << "the new bundle holds the package";
    // The old executable's folder is gone, so the bundle was replaced as a whole and not copied
    // over the old one, which would leave stale files behind.
    EXPECT_FALSE(fs::exists(bundle() / "Contents" / "MacOS"));
    EXPECT_FALSE(fs::exists(dir.yol() / "Apps" / ".Zeltrix.app.yeni"));
    EXPECT_FALSE(fs::exists(dir.yol() / "Apps" / ".Zeltrix.app.eski"));
    EXPECT_TRUE(temp_empty());
    // The names carry the process id, which is the test's own because the job runs inside it.
    const std::string mount = (tmp() / ("qorkurulum-mnt-" + std::to_string(::getpid()))).string();
    const std::string yeni = (dir.yol() / "Apps" / ".Zeltrix.app.yeni").string();
    const std::string dmg = (tmp() / ("qorkurulum-" + std::to_string(::getpid()) + "-Zeltrix-macOS.dmg")).string();
    // The order is part of the check. The copy is made beside the installed bundle, so the final
    // step can be a rename within one folder, and both the attribute clearing and the signature
    // check work on that copy, the very files that will be swapped in. The image is detached even
    // though nothing more is read from it, or it would stay mounted.
    EXPECT_EQ(tools(), "hdiutil attach -nobrowse -readonly -noautoopen -quiet -mountpoint " + mount + " " + dmg +
                           "\nditto " + mount + "/Zeltrix.app " + yeni + "\nxattr -cr " + yeni +
                           "\ncodesign --verify --deep --strict " + yeni + "\nhdiutil detach -quiet -force " + mount +
                           "\n");
    EXPECT_NE(server.istekler().find("/guncel/Zeltrix-macOS.dmg Zeltrix/0.3.1"), std::string::npos);
}

// The link case has a real folder behind it, so following the link would find something to copy;
// the job refuses it as no application. Each fault stops the job before the old bundle is moved.
TEST_F(UpdateJobMac, InstallFaultsLeaveTheOldBundle) {
    const std::string digest = sha256_hex(package);
    struct Case {
        std::string image, sign;
        UpdateState want;
    } cases[] = {
        {"baglanti", "", failed("disk görüntüsünde uygulama yok")},
        {"acilmaz", "", failed("disk görüntüsü açılamadı")},
        {"", "imzasiz", failed("yeni sürümün imzası doğrulanamadı")},
    };
    for (const auto& c : cases) {
        // Both mode files are rewritten in every case. An empty one selects the fakes' normal
        // behaviour, so no fault carries over from the case before.
        write_file(dir.yol() / "goruntu", c.image);
        write_file(dir.yol() / "imza", c.sign);
        serve(manifest("0.4.0", package.size(), digest), package);
        EXPECT_EQ(run(), c.want) << c.image << c.sign;
        EXPECT_EQ(testsupport::dosya_oku(exe), "eski surum");
        EXPECT_FALSE(fs::exists(dir.yol() / "Apps" / ".Zeltrix.app.yeni"));
        // Only a failed attach leaves the mount folder behind.
        EXPECT_EQ(fs::is_empty(tmp()), c.image != "acilmaz") << c.image;
        // Clears what the failed attach left, so that the next case's look at the folder sees only
        // its own leftovers.
        fs::remove_all(tmp());
        fs::create_directories(tmp());
    }
}

// The swap is two renames: the old bundle to .eski, then the new one into its place. The fake
// signing tool has deleted the new bundle by then, so the second rename fails with the old one
// already moved away. Without the step back there would be no application left at all.
TEST_F(UpdateJobMac, AFailedSecondRenamePutsTheOldBundleBack) {
    write_file(dir.yol() / "imza", "sil");
    serve(manifest("0.4.0", package.size(), sha256_hex(package)), package);
    const UpdateState got = run();
    ASSERT_TRUE(std::holds_alternative<UpdateState::Failed>(got.v)) << update::status_text(got).value_or("");
    EXPECT_NE(std::get<UpdateState::Failed>(got.v).error.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(testsupport::dosya_oku(exe), "eski surum");
    // The backup is gone because it was renamed back, not copied.
    EXPECT_FALSE(fs::exists(dir.yol() / "Apps" / ".Zeltrix.app.eski"));
}

// The manifest still arrives over https, so the failure belongs to the package request alone. The
// limit to https has to hold for redirects as well as for the first address.
TEST_F(UpdateJobMac, ARedirectToPlainHttpFailsTheDownload) {
    serve(manifest("0.4.0", package.size(), sha256_hex(package)), package);
    server.koy("guncel/Zeltrix-macOS.dmg.yonlendir", "http://127.0.0.1:" + std::to_string(server.port()) + "/x.dmg");
    const UpdateState got = run();
    ASSERT_TRUE(std::holds_alternative<UpdateState::Failed>(got.v));
    EXPECT_TRUE(temp_empty());
    EXPECT_EQ(server.istekler().find("/x.dmg"), std::string::npos) << "the http address was never asked";
}

TEST_F(UpdateJobMac, AFolderWithoutWriteAccessIsManualAfterTheDownload) {
    // Nobody, root included, can make a folder in /sys.
    exe = "/sys/Zeltrix.app/Contents/MacOS/zeltrix";
    serve(manifest("0.4.0", package.size(), sha256_hex(package)), package);
    // The write check comes after the download and before the mount. The result is ManualNeeded
    // and not Failed, because trying again would not help and the text sends the user to the
    // download page.
    EXPECT_EQ(run(), (UpdateState{UpdateState::ManualNeeded{"Uygulamanın bulunduğu klasöre yazma izni yok"}}));
    EXPECT_NE(server.istekler().find("/guncel/Zeltrix-macOS.dmg "), std::string::npos) << "downloaded first";
    EXPECT_EQ(tools(), "") << "no mount, no copy";
    EXPECT_TRUE(temp_empty());
}

TEST_F(UpdateJobMac, ALinkPlantedAtTheDownloadNameIsNotFollowed) {
    const fs::path victim = dir.yol() / "kurban";
    write_file(victim, "dokunulmadı");
    // The download's name can be worked out from the process id, so something may already stand
    // there. Opening it for writing would go through the link and overwrite its target.
    fs::create_symlink(victim, tmp() / ("qorkurulum-" + std::to_string(::getpid()) + "-Zeltrix-macOS.dmg"));
    serve(manifest("0.4.0", package.size(), sha256_hex(package)), package);
    // The job still succeeds, so an existing entry at that name is replaced and does not block the
    // update.
    EXPECT_EQ(run(), (UpdateState{UpdateState::Installed{"0.4.0"}}));
    EXPECT_EQ(testsupport::dosya_oku(victim), "dokunulmadı");
    EXPECT_TRUE(temp_empty());
}

TEST_F(UpdateJobMac, NotInABundleIsManualBeforeAnyRequest) {
    // Outside a bundle there is nothing to swap. This is known from the path alone, so it is
    // decided before the network is used, unlike the write check.
    exe = dir.yol() / "bin" / "zeltrix";
    serve(manifest("0.4.0", package.size(), sha256_hex(package)), package);
    EXPECT_EQ(run(), (UpdateState{UpdateState::ManualNeeded{"Uygulama bir .app paketinden çalışmıyor"}}));
    EXPECT_EQ(server.istekler(), "");
}

TEST_F(UpdateJobMac, LeftoversBesideTheBundleGoAtStart) {
    const auto apps = dir.yol() / "Apps";
    write_file(apps / ".Zeltrix.app.eski" / "Contents" / "a", "x");
    write_file(apps / ".Zeltrix.app.yeni" / "b", "x");
    write_file(apps / ".Baska.app.eski" / "c", "x");
    // The names to remove come from the running bundle's own name, so for Zeltrix.app only
    // .Zeltrix.app.eski and .Zeltrix.app.yeni go. Another application's leftover in the same
    // folder stays, as does the bundle itself.
    update::remove_leftovers();
    EXPECT_FALSE(fs::exists(apps / ".Zeltrix.app.eski"));
    EXPECT_FALSE(fs::exists(apps / ".Zeltrix.app.yeni"));
    EXPECT_TRUE(fs::exists(apps / ".Baska.app.eski" / "c"));
    EXPECT_EQ(testsupport::dosya_oku(exe), "eski surum");
}

// The seams are left as they are, so this depends on the tests running on Linux. No server is
// started for the address: a job that asked it first would end in Failed and not in ManualNeeded.
TEST(UpdateJob, OnLinuxThereIsNoPackage) {
    idle();
    update::DownloadJob job;
    job.version = "0.4.0";
    job.update_url = "https://127.0.0.1:9/son.json";
    update::download_and_install(job);
    const UpdateState got = update::current_state();
    EXPECT_EQ(got, (UpdateState{UpdateState::ManualNeeded{"Bu işletim sistemi için paket yok"}}));
    EXPECT_EQ(update::status_text(got),
              "Otomatik güncelleme yapılamadı: Bu işletim sistemi için paket yok. İndirme sayfasından güncelleyin.");
    idle();
}

TEST(UpdateJob, RelaunchStartsTheShellThenExits) {
    const update::Seams saved = update::seams();
    auto& s = update::seams();
    std::vector<std::vector<std::string>> spawned;
    std::vector<int> exits;
    s.executable = []() -> core::Result<fs::path> { return fs::path("/Applications/Zeltrix.app/Contents/MacOS/zeltrix"); };
    // Recorders replace both calls, as a real exit would end the test program. Because the fake
    // exit returns, the code after it goes on running.
    s.spawn = [&](const std::vector<std::string>& argv) { spawned.push_back(argv); };
    s.exit = [&](int code) { exits.push_back(code); };
    s.system_name = [] { return std::string("macOS"); };
    update::relaunch_after_update();
    // The script's wait for the old process is proven by running it (the
    // next test); here its form: 108 characters ending in the bundle's open,
    // the same wait as on Linux.
    const std::string open_bundle = "/usr/bin/open -n \"$2\"";
    ASSERT_EQ(spawned.size(), 1u);
    // After "-c" and the script, the shell takes "sh" as $0, the old process id as $1 and the path
    // as $2. Passing the path as an argument keeps blanks or quotes in it from being read as
    // script.
    ASSERT_EQ(spawned[0].size(), 6u);
    const std::string script = spawned[0][2];
    EXPECT_EQ(script.size(), 108u);
    EXPECT_TRUE(script.ends_with(open_bundle)) << script;
    // kill -0 sends nothing and only asks whether the process still exists. The limit of 100
    // rounds lets the new version open even if the old process never goes away.
    EXPECT_TRUE(script.starts_with("i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do ")) << script;
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"/bin/sh", "-c", script, "sh", std::to_string(::getpid()),
                                                    "/Applications/Zeltrix.app"}));
    EXPECT_EQ(exits, std::vector<int>{0});

    // Here the executable itself starts, once the old process is gone.
    s.system_name = [] { return std::string("Linux"); };
    s.executable = []() -> core::Result<fs::path> { return fs::path("/usr/bin/zeltrix"); };
    spawned.clear();
    update::relaunch_after_update();
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].back(), "/usr/bin/zeltrix");
    // Both systems share the wait and differ only in the last command: the text before the
    // bundle's open is the same, followed by an exec of the program itself.
    EXPECT_EQ(spawned[0][2], script.substr(0, script.size() - open_bundle.size()) + "exec \"$2\"");
    // A plain TEST has no TearDown, and the recorders refer to local variables, so they must be
    // out of the seams before this function returns.
    update::seams() = saved;
}

TEST(UpdateJob, TheRelaunchScriptWaitsForTheOldProcess) {
    testsupport::GeciciKlasor dir;
    const fs::path mark = dir.yol() / "acildi";
    const fs::path target = dir.yol() / "yeni";
    write_file(target, "#!/bin/sh\necho acildi > '" + mark.string() + "'\n", true);
    // A long sleep stands in for the old process; it outlasts the test unless it is killed.
    testsupport::Child old({"sleep", "60"});
    const auto argv = update::relaunch_argv(old.pid(), target.string());
    testsupport::Child shell(argv);
    // Checks the waiting half first: a script that opened the target at once would also pass the
    // check after the kill.
    EXPECT_TRUE(testsupport::holds_for([&] { return !fs::exists(mark); }, 300ms)) << "opened while the old one ran";
    // A killed child still answers kill -0 until its parent has reaped it, so the script moves on
    // only after that or once its rounds are used up.
    old.kill_now();
    EXPECT_TRUE(testsupport::eventually([&] { return fs::exists(mark); }, 10s));
    // The script ends in exec, so this is the target's own exit status.
    EXPECT_EQ(shell.wait(10s), 0);
}

}  // namespace

// ---- the update control, in headless frames --------------------------------

#include "app/kit/kit.hpp"
#include "app/kit/theme.hpp"
#include "app/ana_pencere/ana_pencere.hpp"
#include "app/update/banner.hpp"
#include "core/base/runtime.hpp"

namespace {

using kittest::Headless;

TEST(UpdateControls, TheBannerByPhaseAndTheMenuItemByItsState) {
    testsupport::GeciciKlasor dir;
    testsupport::Ortam env;
    env.koy("ZELTRIX_HOME", (dir.yol() / "home").string());
    config::Config cfg;
    cfg.server = "";
    // With port 0 the host picks a free one, which is why the test later waits for listen_port to
    // become non-zero.
    cfg.direct_port = 0;
    auto rt = core::runtime();
    ASSERT_TRUE(rt.has_value());
    auto started = host::start(**rt, cfg);
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    const host::HostHandle host = started->first;

    // The download page goes to the opener, which records its arguments.
    const testsupport::RecordingOpener opener(dir.yol());
    kit::set_link_opener(opener.path().string());
    const update::Seams saved = update::seams();
    std::vector<std::string> order;
    update::seams().executable = []() -> core::Result<fs::path> { return fs::path("/opt/zeltrix/zeltrix"); };
    // Writes down the number of sessions at the moment of the start, which is what proves that
    // they ended before the relaunch and not merely at some time.
    update::seams().spawn = [&](const std::vector<std::string>& argv) {
        order.push_back("spawn " + argv.back() + " sessions " + std::to_string(host.running_sessions()));
    };
    update::seams().exit = [&](int code) { order.push_back("exit " + std::to_string(code)); };

    Headless h;
    auto body = [&](qor_cizici::Ui& ui) {
        // A fixed position puts the button under the point (32, 32) that is clicked below.
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        update::banner_buttons(host, ui);
    };
    const qor_cizici::Pos2 inside{32, 32};

    update::set_state({UpdateState::Downloading{"0.4.0", 1, 2}}, nullptr);
    for (int i = 0; i < 2; ++i) {
        auto out = h.frame(body);
        EXPECT_TRUE(out.repaint_delay.has_value()) << "a spinner keeps the window drawing";
    }
    // During a download or an installation a click must neither restart nor open the page; both
    // records are still empty afterwards.
    h.click(body, inside);
    update::set_state({UpdateState::Installing{"0.4.0"}}, nullptr);
    h.click(body, inside);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(opener.opened().empty());

    // A viewer on loopback: the restart ends its session before relaunching.
    ASSERT_TRUE(testsupport::eventually([&] { return host.listen_port() != 0; }, 20s));
    testsupport::ChildOptions v;
    v.env["ZELTRIX_HOME"] = (dir.yol() / "viewer").string();
    v.env["ZELTRIX_LOG"] = std::nullopt;
    v.out = dir.yol() / "viewer.out";
    v.err = dir.yol() / "viewer.err";
    testsupport::Child viewer({ZELTRIX_BIN, "--test-connect", "127.0.0.1:" + std::to_string(host.listen_port()),
                               "--password", host.temp_password(), "--seconds", "60"},
                              v);
    // The session has to be up before the restart is clicked, or "sessions 0" below would hold
    // without anything having been ended.
    ASSERT_TRUE(testsupport::eventually([&] { return host.running_sessions() == 1; }, 30s))
        << viewer.output() << viewer.errors();
    update::set_state({UpdateState::Installed{"0.4.0"}}, nullptr);
    // One frame draws the new phase's button before the click is aimed at it.
    h.frame(body);
    h.click(body, inside);
    EXPECT_EQ(order, (std::vector<std::string>{"spawn /opt/zeltrix/zeltrix sessions 0", "exit 0"}));
    EXPECT_TRUE(viewer.wait_output("bağlantı bitti: ", 20s)) << viewer.output();
    // The viewer reports that the host ended the connection, so it was told and did not just run
    // into a timeout.
    EXPECT_NE(viewer.output().find("Host bağlantıyı sonlandırdı"), std::string::npos) << viewer.output();
    EXPECT_TRUE(opener.opened().empty());

    order.clear();
    // These three phases lead to the same place: each click opens the download page once, which
    // makes the three starts expected below.
    for (UpdateState s : {UpdateState{UpdateState::Idle{}}, UpdateState{UpdateState::Failed{"x"}},
                          UpdateState{UpdateState::ManualNeeded{"y"}}}) {
        update::set_state(s, nullptr);
        h.frame(body);
        h.click(body, inside);
    }
    const std::string page = brand::BRAND().download_page;
    using Opened = std::vector<testsupport::RecordingOpener::Args>;
    // The opener runs as a process of its own and writes its record a little later, so the result
    // is awaited. Three equal entries are expected, each with the page as its only argument.
    EXPECT_TRUE(testsupport::eventually([&] { return opener.opened() == Opened(3, {page}); }, 10s))
        << opener.opened().size() << " starts";
    EXPECT_TRUE(order.empty());

    // The menu's update item by its state: 0 asks the window for a check,
    // 1 opens the download page, 2 restarts into the installed version.
    auto [tray_tx, tray_rx] = core::channel<tray::TrayCommand>();
    // The last member holds the action number of the menu item, so the handler can act without
    // working out the phase again.
    main_ui::MenuHandler handler{tray_tx, h.ctx, host, std::make_shared<std::atomic<std::uint8_t>>(0)};
    opener.clear();
    main_ui::handle_menu_event(handler, main_ui::kMenuUpdates);
    auto sent = tray_rx.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<tray::TrayCommand::CheckUpdates>(sent[0].v));
    handler.update_state->store(1);
    main_ui::handle_menu_event(handler, main_ui::kMenuUpdates);
    EXPECT_TRUE(testsupport::eventually([&] { return opener.opened() == Opened(1, {page}); }, 10s));
    handler.update_state->store(2);
    main_ui::handle_menu_event(handler, main_ui::kMenuUpdates);
    // The restart takes the same path as the button's; order was cleared before the three phases,
    // so these two entries come from the menu alone.
    EXPECT_EQ(order, (std::vector<std::string>{"spawn /opt/zeltrix/zeltrix sessions 0", "exit 0"}));
    EXPECT_TRUE(tray_rx.drain().empty()) << "only state 0 reaches the window";
    EXPECT_EQ(opener.opened(), Opened(1, {page}));

    // The opener and the seams belong to the whole process. The spawn and exit recorders refer to
    // order and host, which end with this test, so they are taken out first.
    kit::set_link_opener("");
    update::seams() = saved;
    idle();
}

}  // namespace
