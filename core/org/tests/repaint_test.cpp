// The repaint slot is filled once and does nothing while empty. Each check
// runs in a fresh process of its own, since the slot lives for a process.
#include "core/main_ui/repaint.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/main_ui/task_result.hpp"

namespace {

// For code in the child process: the exit code carries the outcome to the parent, and a different
// number for each check tells which one failed. _Exit ends the process at once, without running
// destructors.
#define CHECK_OR_EXIT(cond, code) \
    if (!(cond)) std::_Exit(code)

TEST(Repaint, EmptySlotIgnoresRequestsAndTheFirstFillWins) {
    // This style starts the test program anew for the child, so the slot is empty there whatever
    // this process has filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            main_ui::repaint_callback();  // nothing set yet: no effect, no failure
            std::atomic<int> sayac{0};
            std::atomic<int> kazanan{0};
            std::vector<std::thread> dolduranlar;
            for (int i = 0; i < 8; ++i) {
                // Eight threads race to fill the slot and exactly one call may return true. All
                // callbacks raise the same counter, so the check holds whichever thread wins.
                dolduranlar.emplace_back([&] {
                    if (main_ui::gui_context_ayarla([&sayac] { ++sayac; })) ++kazanan;
                });
            }
            for (auto& t : dolduranlar) t.join();
            CHECK_OR_EXIT(kazanan.load() == 1, 2);
            main_ui::repaint_callback();
            CHECK_OR_EXIT(sayac.load() == 1, 3);
            CHECK_OR_EXIT(!main_ui::gui_context_ayarla([] { std::_Exit(4); }), 5);
            main_ui::repaint_callback();
            CHECK_OR_EXIT(sayac.load() == 2, 6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs only in a child process and never returns: it ends with code 0 or with the number of the
// failed check.
void gone_window_check() {
    std::atomic<int> boyama{0};
    CHECK_OR_EXIT(main_ui::gui_context_ayarla([&] { ++boyama; }), 2);
    auto kanal = core::channel<main_ui::TaskResult>();
    auto& tx = kanal.first;
    main_ui::bildir(tx, main_ui::TaskResult{main_ui::TaskResult::TeamBookSynced{true}});
    auto alinan = kanal.second.drain();
    CHECK_OR_EXIT(alinan.size() == 1, 3);
    CHECK_OR_EXIT(std::get<main_ui::TaskResult::TeamBookSynced>(alinan[0].v).cakisma, 4);
    { auto gone = std::move(kanal.second); }
    main_ui::bildir(tx, main_ui::TaskResult{main_ui::TaskResult::OnlineIds{{"1"}}});
    // One repaint for the delivered result and one for the result nobody could receive.
    CHECK_OR_EXIT(boyama.load() == 2, 5);
    std::_Exit(0);
}

TEST(Repaint, ASendToAGoneWindowIsIgnoredAndStillRepaints) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gone_window_check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
