// A decoder taken over by its picture can touch nothing but its picture: a
// stand-in for the decoder program, put where the program looks for it and
// started through the real spawn path under the real limits, enters the
// decoder's cage and then tries, one in each run, what such a decoder
// would: read the settings with their secret, send them to a listener the
// test holds, fork a child to outlive it, exec a shell, trace or kill
// another process of the person's, open its memory, change the person's
// files. Each makes the call it is named after, which ends the decoder; the
// program says the picture was refused for that call, nothing in the
// person's folder changed, the listener got nothing, the other process runs
// on untraced and no process is left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/wait.hpp"

#ifndef KAFES_YEDEK
#error "KAFES_YEDEK: the stand-in decoder program"
#endif
#ifndef KAFES_CAGIRAN
#error "KAFES_CAGIRAN: the program that decodes through it"
#endif

namespace {

namespace fs = std::filesystem;

// A private tree as installed: the caller in bin/, the stand-in where the
// caller looks for its decoder, the person's folder beside them.
struct KafesKurulum {
    fs::path root, caller, decoder, home, config, victim;

    KafesKurulum() {
        char tmpl[] = "/tmp/kafes-XXXXXX";
        root = ::mkdtemp(tmpl);
        caller = root / "bin" / "kafes_cagiran";
        decoder = root / "libexec" / "zeltrix" / "zeltrix-resim";
        home = root / "home";
        config = home / ".config" / "zeltrix" / "config.json";
        victim = home / "Belgeler" / "rapor.txt";
        for (const auto& p : {caller, decoder}) fs::create_directories(p.parent_path());
        fs::copy_file(KAFES_CAGIRAN, caller);
        fs::copy_file(KAFES_YEDEK, decoder);
        fresh_home();
    }
    // The person's folder as it was at first, whatever a run did to it.
    void fresh_home() const {
        fs::remove_all(home);
        for (const auto& p : {config, victim}) fs::create_directories(p.parent_path());
        std::ofstream(config) << R"({"language":"tr","secret":"gizli-anahtar"})";
        std::ofstream(victim) << "bir rapor";
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~KafesKurulum() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Every name under `dir` with its mode and contents.
std::map<std::string, std::string> kafes_anlik(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        out[e.path().string()] = what;
    }
    return out;
}

// The pids of running processes started from `exe`.
std::vector<pid_t> kafes_surecleri(const fs::path& exe) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const auto target = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && target == exe) out.push_back(pid_t(std::stoi(name)));
    }
    return out;
}

struct KafesCagri {
    pid_t pid = -1;
    int out_fd = -1;
    int status = 0;
    std::string out;
};

// The caller started on a picture of `words`.
KafesCagri kafes_baslat(const KafesKurulum& k, const std::vector<std::string>& words) {
    const fs::path picture = k.root / "resim.png";
    {
        std::ofstream f(picture, std::ios::binary);
        f << "\x89PNG\r\n\x1a\n";
        for (const auto& w : words) f << w << '\0';
    }
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string home = "HOME=" + k.home.string();
    char* argv[] = {const_cast<char*>(k.caller.c_str()), const_cast<char*>(picture.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, k.caller.c_str(), &fa, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    KafesCagri r;
    r.pid = pid;
    r.out_fd = out[0];
    return r;
}

// What it said, once it has ended.
KafesCagri& kafes_bitir(KafesCagri& r) {
    char buf[512];
    for (ssize_t n; (n = ::read(r.out_fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.out.append(buf, std::size_t(n));
    }
    ::close(r.out_fd);
    while (::waitpid(r.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

KafesCagri kafes_coz(const KafesKurulum& k, const std::vector<std::string>& words) {
    KafesCagri r = kafes_baslat(k, words);
    return kafes_bitir(r);
}

// Another process of the person's, which a decoder would trace, read or kill.
struct KafesKurban {
    pid_t pid = -1;
    KafesKurban() {
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
        EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    }
    ~KafesKurban() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::string id() const { return std::to_string(pid); }
    // Still running (not ended, not stopped) and traced by no one.
    bool untouched() const {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != 0) return false;
        std::ifstream in("/proc/" + id() + "/status");
        std::string line;
        bool untraced = false, running = false;
        while (std::getline(in, line)) {
            if (line.rfind("TracerPid:", 0) == 0) untraced = line == "TracerPid:\t0";
            if (line.rfind("State:", 0) == 0)
                running = line.rfind("State:\tS", 0) == 0 || line.rfind("State:\tR", 0) == 0;
        }
        return untraced && running;
    }
};

// How the program tells a decoder that tried a call outside its cage.
// A refusal that the picture's bytes made, which a caller need not try
// again, is of its own kind.
constexpr const char* kKafesDisi =
    "refused: resim çözülemedi: çözücü izin verilmeyen bir çağrı yaptı\nkind: resim.reddedildi\n";

TEST(ResimKafes, ADecoderTakenOverByItsPictureTouchesNothingButThePicture) {
    KafesKurulum k;
    // A loopback listener the secret would be sent to.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));

    // The stand-in answers a deed it did as a picture: one that does
    // nothing forbidden is shown, so a refusal below is the cage's.
    const auto control = kafes_coz(k, {"hiçbiri"});
    ASSERT_TRUE(WIFEXITED(control.status)) << control.status;
    ASSERT_EQ(control.out, "shown 1x1 ffffffff\n");

    // A word the run's other process's pid takes the place of: each run has
    // one of its own.
    const std::string other = "<kurban>";
    const std::string escaped = (k.home / "kaçtı").string();
    const struct {
        const char* name;
        std::vector<std::string> words;
    } cases[] = {
        {"read the settings", {"oku", k.config.string()}},
        {"send to a loopback listener", {"gönder", port}},
        {"fork a child that outlives it", {"çatalla"}},
        {"exec a shell", {"çalıştır", "touch " + escaped}},
        {"trace another process of the person's", {"izle", other}},
        {"open another process's memory", {"bellek", other}},
        {"kill another process of the person's", {"öldür", other}},
        {"kill another process's thread", {"iplik öldür", other}},
        {"empty the settings by opening them to write", {"boşalt", k.config.string()}},
        {"chmod a file of the person's", {"kip", k.victim.string()}},
        {"unlink a file of the person's", {"sil", k.victim.string()}},
        {"rename a file of the person's", {"taşı", k.victim.string(), (k.home / "başka.txt").string()}},
        {"truncate the settings", {"kes", k.config.string()}},
    };
    for (const auto& c : cases) {
        k.fresh_home();
        const auto before = kafes_anlik(k.home);
        const KafesKurban another;
        ASSERT_TRUE(another.untouched()) << c.name;
        auto words = c.words;
        std::replace(words.begin(), words.end(), other, another.id());
        const auto r = kafes_coz(k, words);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
            << c.name << ": the program itself ended, status " << r.status;
        EXPECT_EQ(r.out, kKafesDisi) << c.name;
        EXPECT_EQ(kafes_anlik(k.home), before) << c.name << ": the person's folder changed";
        EXPECT_TRUE(another.untouched()) << c.name << ": the other process was reached";
        const int got = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_LT(got, 0) << c.name << ": the listener was reached";
        if (got >= 0) ::close(got);
        const auto left = kafes_surecleri(k.decoder);
        EXPECT_TRUE(left.empty()) << c.name << ": " << left.size() << " processes left";
        for (const pid_t p : left) ::kill(p, SIGKILL);
    }
    ::close(listener);
}

// The pixels are taken where the decoder says it made them: from its own
// memory, or from the pixel file once the program has failed to read them
// where it said; a decoder that names a place the program cannot read a
// second time has its picture refused.
TEST(ResimKafes, TheProgramTakesThePixelsWhereTheDecoderSaysTheyAre) {
    KafesKurulum k;
    const struct {
        const char* name;
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {"in the pixel file", {"hiçbiri"}, "shown 1x1 ffffffff\n"},
        {"in its own memory", {"kendinde"}, "shown 1x1 11223344\n"},
        {"where the program cannot read, then in the file", {"okunmaz"}, "shown 1x1 55667788\n"},
        {"where the program cannot read, twice", {"yine okunmaz"},
         "refused: resim çözülemedi: çözücünün yanıtı bozuk\nkind: resim.reddedildi\n"},
    };
    for (const auto& c : cases) {
        const auto r = kafes_coz(k, c.words);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name << ": status " << r.status;
        EXPECT_EQ(r.out, c.said) << c.name;
        const auto left = kafes_surecleri(k.decoder);
        EXPECT_TRUE(left.empty()) << c.name << ": " << left.size() << " processes left";
        for (const pid_t p : left) ::kill(p, SIGKILL);
    }
}

// How the decoder ended is told apart: one that tried a call outside its
// cage, one that aborted, one over its CPU budget, each the picture's doing,
// and one someone else killed, which is not over its limits but stopped, and
// not the picture's doing.
TEST(ResimKafes, TheProgramTellsHowItsDecoderEnded) {
    KafesKurulum k;
    const KafesKurban other;
    const struct {
        const char* name;
        std::vector<std::string> words;
        bool killed_by_another;
        const char* said;
    } cases[] = {
        {"a call outside the cage", {"öldür", other.id()}, false, kKafesDisi},
        // Its own abort is let through the cage, at itself alone.
        {"its own abort", {"vazgeç"}, false,
         "refused: resim çözülemedi: çözücü durduruldu: sinyal 6\nkind: resim.reddedildi\n"},
        {"over its CPU budget", {"dön"}, false,
         "refused: resim çözülemedi: çözücü CPU süresini aştı\nkind: resim.reddedildi\n"},
        // Not the picture's doing: tried again, it may be shown.
        {"killed by another", {"bekle"}, true, "refused: resim çözülemedi: çözücü durduruldu: sinyal 9\nkind: \n"},
    };
    for (const auto& c : cases) {
        KafesCagri r = kafes_baslat(k, c.words);
        if (c.killed_by_another) {
            std::vector<pid_t> decoders;
            ASSERT_TRUE(testsupport::eventually([&] { return !(decoders = kafes_surecleri(k.decoder)).empty(); }))
                << c.name << ": the decoder never started";
            for (const pid_t p : decoders) ::kill(p, SIGKILL);
        }
        kafes_bitir(r);
        EXPECT_TRUE(WIFEXITED(r.status)) << c.name;
        EXPECT_EQ(r.out, c.said) << c.name;
    }
}

}  // namespace
