// The input thread against a recording sink: what each command posts, on
// which display, and the release when its channel closes.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/input_thread.hpp"
#include "core/net/tests/run_util.hpp"

namespace {

using namespace std::chrono_literals;

// Shared by the test thread, which polls it, and the input thread, which writes to it, so both
// methods take the mutex. The getter returns a copy, which lets a test compare the lines without
// holding the lock.
struct Log {
    std::mutex mu;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard l(mu);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard l(mu);
        return lines;
    }
};

// Writes the variant index of an event, not its name, so the expected strings depend on the order
// of the alternatives in InputEvent: a MouseMove on display 5 gives "event 0 on 5" and a Key gives
// "event 3 on 5". Reordering them changes these strings.
class RecordingSink final : public platform::InputSink {
public:
    explicit RecordingSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void handle(const platform::Display& d, const proto::InputEvent& e) override {
        log_->add("event " + std::to_string(e.v.index()) + " on " + std::to_string(d.id));
    }
    void release_all() override { log_->add("release all"); }

private:
    std::shared_ptr<Log> log_;
};

// Each callback captures the shared pointer by value, which keeps the log alive for as long as a
// callback or a sink still refers to it, even after the test's own pointer is gone.
host::InputEnv recording_env(std::shared_ptr<Log> log) {
    host::InputEnv env;
    env.make_sink = [log] { return std::make_unique<RecordingSink>(log); };
    env.key = [log](int vk, bool pressed, std::uint64_t flags) {
        char buf[64];
        // The # flag puts 0x before a nonzero value, hence "0xc0000" in the expected lines.
        std::snprintf(buf, sizeof buf, "key %d %s %#llx", vk, pressed ? "down" : "up",
                      static_cast<unsigned long long>(flags));
        log->add(buf);
    };
    return env;
}

platform::Display with_id(std::uint32_t id) {
    platform::Display d;
    d.id = id;
    d.pixel_width = d.pixel_height = 100;
    return d;
}

TEST(InputThread, CarriesOutEachCommandOnTheCurrentTargetAndReleasesWhenClosed) {
    struct Case {
        const char* name;
        std::vector<host::InputCmd> cmds;
        std::vector<std::string> posted;  // before the release on close
    };
    const proto::InputEvent key{proto::InputEvent::Key{proto::keys::KeyCode::KeyA, true}};
    const proto::InputEvent move{proto::InputEvent::MouseMove{0.5f, 0.5f}};
    const std::vector<Case> cases = {
        {"the secure-attention action is Delete down and up with Control and Alt",
         {host::InputCmd{host::InputCmd::Action{0}}},
         {"key 117 down 0xc0000", "key 117 up 0xc0000"}},
        // Locking the screen is the control loop's task, never a wait here.
        {"other actions do nothing",
         {host::InputCmd{host::InputCmd::Action{1}}, host::InputCmd{host::InputCmd::Action{3}}},
         {}},
        {"events go to the sink in order",
         {host::InputCmd{key}, host::InputCmd{move}},
         {"event 3 on 5", "event 0 on 5"}},
        {"release all", {host::InputCmd{host::InputCmd::ReleaseAll{}}}, {"release all"}},
    };
    for (const auto& c : cases) {
        // A fresh log and thread for each case keep a late line from one case out of the next.
        auto log = std::make_shared<Log>();
        auto target = std::make_shared<host::SharedDisplay>(with_id(5));
        auto [otx, orx] = core::channel<proto::HostMsg>();
        auto tx = host::spawn_input_thread(target, otx, recording_env(log));
        ASSERT_TRUE(tx) << c.name;
        for (const auto& cmd : c.cmds) tx->commands.send(cmd);
        // Assigning an empty sender drops the one in use and closes the channel. Commands already
        // queued must still be carried out first, as the expected list puts their lines before the
        // final release.
        tx->commands = core::Sender<host::InputCmd>();
        auto want = c.posted;
        // The release on close comes on top of any commanded one, so the "release all" case waits
        // for two such lines and the "other actions" case for just one.
        want.push_back("release all");
        EXPECT_TRUE(testutil::eventually([&] { return log->get() == want; }, 5s)) << c.name;
        // None of these commands may send a message back through the outgoing channel.
        EXPECT_TRUE(orx.drain().empty()) << c.name;
    }
}

TEST(InputThread, AnEventLandsOnTheDisplayThatIsCurrentWhenItIsHandled) {
    auto log = std::make_shared<Log>();
    auto target = std::make_shared<host::SharedDisplay>(with_id(5));
    auto [otx, orx] = core::channel<proto::HostMsg>();
    auto tx = host::spawn_input_thread(target, otx, recording_env(log));
    ASSERT_TRUE(tx);
    const proto::InputEvent move{proto::InputEvent::MouseMove{0.5f, 0.5f}};
    tx->commands.send(host::InputCmd{move});
    // Without this wait the target could change before the first move is handled, and both moves
    // would land on display 8.
    ASSERT_TRUE(testutil::eventually([&] { return log->get().size() == 1; }, 5s));
    target->set(with_id(8));
    tx->commands.send(host::InputCmd{move});
    ASSERT_TRUE(testutil::eventually([&] { return log->get().size() == 2; }, 5s));
    // The command sender is still open here, so no "release all" line is expected yet.
    EXPECT_EQ(log->get(), (std::vector<std::string>{"event 0 on 5", "event 0 on 8"}));
}

}  // namespace
