// What the main window's background tasks report: one value per outcome on
// the window's unbounded task-result channel, drained once per frame.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "core/org/oturum.hpp"
#include "core/main_ui/repaint.hpp"
#include "core/base/sync.hpp"
#include "proto/server.hpp"

namespace main_ui {

// No alternative prints itself: BrowserSignIn holds a poll handle and
// SignedIn a token, neither of which may reach a log.
struct TaskResult {
    // The methods the server offers; empty when the query failed.
    struct SignInMethods {
        std::vector<proto::GirisYontemi> yontemler;
    };
    // The new session, already stored.
    struct SignedIn {
        kurum::Oturum oturum;
    };
    // A failure with its causes, worded for the user.
    struct SignInFailed {
        std::string metin;
    };
    struct BrowserSignIn {
        std::string adres;
        std::string kod;
        std::string tutamac;
    };
    // IDs the server reports online.
    struct OnlineIds {
        std::vector<std::string> kimlikler;
    };
    // After the new team book was written; set when another user's change
    // met ours.
    struct TeamBookSynced {
        bool cakisma = false;
        // Entries the server's older book lacked, written here to go out again.
        std::size_t yeniden_gonderilecek = 0;
        // Changes of ours that did not stand only because the server's book
        // was put back from an older copy.
        std::size_t geri_konan = 0;
    };
    struct TeamBookSyncFailed {
        std::string metin;
    };
    // The server no longer knows the session of this token; the sync that
    // found it out changed nothing.
    struct SessionEnded {
        std::string jeton;
    };

    std::variant<SignInMethods, SignedIn, SignInFailed, BrowserSignIn, OnlineIds, TeamBookSynced, TeamBookSyncFailed,
                 SessionEnded>
        v;
};

// Sends one result and asks the window to repaint. A window that is gone
// drops the value; that is no failure of the task.
inline void bildir(const core::Sender<TaskResult>& kanal, TaskResult sonuc) {
    (void)kanal.send(std::move(sonuc));
    repaint_callback();
}

}  // namespace main_ui
