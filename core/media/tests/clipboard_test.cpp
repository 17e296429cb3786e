// Clipboard synchronisation on a private X server, with xclip as the other
// client on the CLIPBOARD selection.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include <poll.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/media/clipboard.hpp"
#include "core/base/log.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using clipboard::ClipEvent;
using Paths = std::vector<std::filesystem::path>;

// Used for failure messages only. A text above 40 bytes appears as its size, so a failed 5 MiB
// case does not flood the log; the count is in bytes, so "ş" counts as two.
std::string describe(const ClipEvent& e) {
    if (auto* t = std::get_if<ClipEvent::Text>(&e.v))
        return "Text(" + (t->text.size() > 40 ? std::to_string(t->text.size()) + " bytes" : t->text) + ")";
    std::string s = "Files(";
    for (const auto& p : std::get<ClipEvent::Files>(e.v).paths) s += p.string() + ";";
    return s + ")";
}

// The other side of the clipboard: xclip processes and the session's view.
class PanoOrtami {
public:
    // The sending end moves into the sync thread and only the receiving end stays here. The
    // channel has to exist before start(), which is why sync_ is an optional filled in the body.
    PanoOrtami() {
        auto [tx, rx] = core::channel<ClipEvent>();
        events_ = std::move(rx);
        sync_.emplace(clipboard::ClipboardSync::start(std::move(tx)));
    }

    clipboard::ClipboardSync& sync() { return *sync_; }
    core::Receiver<ClipEvent>& events() { return events_; }
    const std::filesystem::path& dir() const { return dir_.yol(); }

    // xclip owns the clipboard with `data` as `target` until the next copy.
    void kopyala(const std::string& data, const std::string& target = "UTF8_STRING") {
        // A new file name for each copy: the xclip still running from the last copy keeps its own
        // file while the next one is written.
        const auto file = dir() / ("kopya-" + std::to_string(n_++));
        // The temporary stream is closed at the end of this statement, so the data is complete on
        // disk before xclip opens the file.
        std::ofstream(file, std::ios::binary) << data;
        // -quiet keeps xclip in the foreground, so the child process is itself the owner and
        // ending it gives up the selection. The new child is constructed before the assignment
        // destroys the old one.
        owner_ = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", target, "-i", "-quiet", file.string()});
    }

    // Ends the owning xclip: the clipboard is left without an owner.
    void temizle() { owner_.reset(); }

    // What a paste of `target` gives; none when it fails.
    std::optional<std::string> yapistir(const std::string& target) {
        // xclip waits for an answer without limit; a silent owner must not
        // hold the test.
        auto s = testsupport::run({"xclip", "-selection", "clipboard", "-o", "-t", target}, {}, 2s);
        // A failed paste is nullopt, which differs from a successful paste of an empty text.
        // Compared with a string, nullopt is simply unequal, so polling callers try again.
        if (s.code != 0) return std::nullopt;
        return s.out;
    }

    // The next event within the limit.
    std::optional<ClipEvent> olay(std::chrono::milliseconds limit = 3s) {
        // The receive status is dropped here: a timeout and a closed channel both come back as no
        // value. Tests that need the difference call recv_timeout themselves.
        auto r = events_.recv_timeout(limit);
        return std::move(r.value);
    }

    // Proves that nothing was reported: a fresh copy must be the very next
    // event.
    ::testing::AssertionResult olay_yok() {
        // n_ is read before kopyala() raises it, so each call has a marker of its own. A repeated
        // text would not be reported and the check would fail for the wrong reason. The call also
        // changes state: the marker owns the clipboard afterwards and its event has been consumed.
        const std::string marker = "işaret " + std::to_string(n_);
        kopyala(marker);
        auto e = olay();
        if (!e) return ::testing::AssertionFailure() << "the marker was not reported";
        if (auto* t = std::get_if<ClipEvent::Text>(&e->v); t && t->text == marker)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "unexpected " << describe(*e);
    }

    // Waits until the thread reports copies, which it does only after it has
    // read what was there when it started. Other events seen meanwhile go to
    // `others`.
    bool hazir(std::vector<ClipEvent>* others = nullptr) {
        // Each round copies a different text, because one already taken in as the starting content
        // would not be reported when copied again. Twenty rounds of one second bound the wait.
        for (int i = 0; i < 20; ++i) {
            const std::string marker = "hazır " + std::to_string(i);
            kopyala(marker);
            const auto end = std::chrono::steady_clock::now() + 1s;
            while (std::chrono::steady_clock::now() < end) {
                // Short waits inside the round let the deadline be checked even when no event
                // comes.
                auto e = olay(200ms);
                if (!e) continue;
                auto* t = std::get_if<ClipEvent::Text>(&e->v);
                if (t && t->text == marker) return true;
                if (t && t->text.starts_with("hazır ")) continue;  // an earlier marker, late
                // Without `others` the event is discarded, so a test starts with none of the
                // events seen up to its marker.
                if (others != nullptr) others->push_back(std::move(*e));
            }
        }
        return false;
    }

private:
    // Members are destroyed in reverse order: the xclip child first, then the sync handle, then
    // the receiver, and the directory last, since the child was given a file inside it.
    testsupport::GeciciKlasor dir_;
    core::Receiver<ClipEvent> events_;
    std::optional<clipboard::ClipboardSync> sync_;
    std::unique_ptr<testsupport::Child> owner_;
    // Raised by every kopyala(), and shared by the file names and the markers of olay_yok().
    int n_ = 0;
};

// Letter i is 'a' + (7i + seed) % 26, so seed 1 starts "bip". As 7 and 26 share no factor, the
// pattern runs through all 26 letters before it repeats, and different seeds below 26 give
// different texts.
std::string buyuk_metin(std::size_t n, char seed) {
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + std::size_t(seed)) % 26);
    return s;
}

// ------------------------------------------------------------------ the table

struct Senaryo {
    // Becomes part of the gtest name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::function<void(PanoOrtami&)> run;
};

// Test files: a plain one, one whose name needs escaping, a link to the first.
struct Dosyalar {
    std::filesystem::path a, b, link, missing;
    explicit Dosyalar(const std::filesystem::path& dir) {
        // The paths expected back are canonical ones. Without this step a temporary directory
        // reached through a symlink would make every comparison differ.
        const auto base = std::filesystem::canonical(dir);
        a = base / "a.txt";
        b = base / "şey ve 100%.txt";
        link = base / "bağ";
        // Only named, never created.
        missing = base / "yok";
        std::ofstream(a) << "a";
        std::ofstream(b) << "b";
        // Throws if the link already exists, so a directory can take just one Dosyalar.
        std::filesystem::create_symlink(a, link);
    }
};

// Failures are recorded without ending the test; the empty result then lets the caller's
// comparison run, and usually fail as well.
ClipEvent::Files files_of(const std::optional<ClipEvent>& e) {
    if (!e) {
        ADD_FAILURE() << "no event";
        return {};
    }
    if (auto* f = std::get_if<ClipEvent::Files>(&e->v)) return *f;
    ADD_FAILURE() << "unexpected " << describe(*e);
    return {};
}

// The same contract as files_of(), for text: a missing or wrong event is recorded as a failure
// even where the returned empty string would compare equal.
std::string text_of(const std::optional<ClipEvent>& e) {
    if (!e) {
        ADD_FAILURE() << "no event";
        return {};
    }
    if (auto* t = std::get_if<ClipEvent::Text>(&e->v)) return t->text;
    ADD_FAILURE() << "unexpected " << describe(*e);
    return {};
}

const Senaryo kSenaryolar[] = {
    {"LocalTextIsReportedOnce",
     [](PanoOrtami& o) {
         o.kopyala("merhaba dünya");
         EXPECT_EQ(text_of(o.olay()), "merhaba dünya");
     }},
    {"FiveMebibyteLocalTextArrivesThroughIncr",
     [](PanoOrtami& o) {
         const auto big = buyuk_metin(5 << 20, 1);
         o.kopyala(big);
         // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 5 MiB strings on a
         // mismatch.
         EXPECT_TRUE(text_of(o.olay(10s)) == big);
     }},
    {"SetTextIsPastableAndNotEchoed",
     [](PanoOrtami& o) {
         o.sync().set_text("karşıdan gelen");
         // set_text() is carried out by the sync thread, so the paste is repeated until it shows
         // the new text.
         EXPECT_TRUE(testsupport::eventually([&] { return o.yapistir("UTF8_STRING") == "karşıdan gelen"; }, 5s));
         EXPECT_TRUE(o.olay_yok());
     }},
    {"FiveMebibyteSetTextGoesOutThroughIncr",
     [](PanoOrtami& o) {
         const auto big = buyuk_metin(5 << 20, 2);
         o.sync().set_text(big);
         EXPECT_TRUE(testsupport::eventually([&] { return o.yapistir("UTF8_STRING") == big; }, 10s));
         EXPECT_TRUE(o.olay_yok());
     }},
    {"LocalFileListIsOneEventWithDecodedPathsAndNoText",
     [](PanoOrtami& o) {
         Dosyalar f(o.dir());
         o.kopyala("# yorum\r\nfile://" + f.a.string() + "\r\nhttp://example.invalid/x\r\nfile://localhost" +
                       std::string("/") + f.b.parent_path().relative_path().string() +
                       "/%C5%9Fey%20ve%20100%25.txt\r\n\r\n",
                   "text/uri-list");
         // The comment, the blank line and the http entry are gone, and the order of the list is
         // kept. The second path checks the localhost form and the escapes: %C5%9F is "ş", %20 a
         // space and %25 a percent sign.
         EXPECT_EQ(files_of(o.olay()).paths, (Paths{f.a, f.b}));
         EXPECT_TRUE(o.olay_yok());
     }},
    {"SetFilesOffersCanonicalUrlsAndIsNotEchoed",
     [](PanoOrtami& o) {
         Dosyalar f(o.dir());
         // Four inputs, two of which survive: the link resolves to a.txt and b stays. The explicit
         // length 8 keeps the bytes after the NUL; a plain literal would end at "nul".
         o.sync().set_files({f.link, f.missing, f.b, std::filesystem::path(std::string("nul\0byte", 8))});
         const std::string url_a = "file://" + f.a.string();
         const std::string url_b = "file://" + f.b.parent_path().string() + "/%C5%9Fey%20ve%20100%25.txt";
         EXPECT_TRUE(testsupport::eventually([&] { return o.yapistir("text/uri-list") == url_a + "\r\n" + url_b + "\r\n"; },
                                       5s))
             << o.yapistir("text/uri-list").value_or("(none)");
         // No polling needed: the paste above has shown that the new offer is in place. Here the
         // URLs follow a "copy" line and are joined by a bare newline with none at the end, while
         // text/uri-list ends each one with CRLF.
         EXPECT_EQ(o.yapistir("x-special/gnome-copied-files"), "copy\n" + url_a + "\n" + url_b);
         // The plain text form carries unescaped paths, again with the link's target in place of
         // the link.
         EXPECT_EQ(o.yapistir("UTF8_STRING"), f.a.string() + "\n" + f.b.string());
         const auto targets = o.yapistir("TARGETS").value_or("");
         EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
         EXPECT_TRUE(o.olay_yok());
     }},
    {"SetFilesWithOnlyMissingPathsLeavesTheClipboardEmpty",
     [](PanoOrtami& o) {
         Dosyalar f(o.dir());
         o.kopyala("önceki");
         // Taking this event first matters: left in the channel, it would be what olay_yok() finds
         // instead of its marker.
         EXPECT_EQ(text_of(o.olay()), "önceki");
         o.sync().set_files({f.missing});
         // The xclip from the earlier copy is still held by the fixture, so a failing paste shows
         // that set_files() displaced the old content even with no file left to offer.
         EXPECT_TRUE(testsupport::eventually([&] { return !o.yapistir("UTF8_STRING").has_value(); }, 5s));
         EXPECT_FALSE(o.yapistir("text/uri-list").has_value());
         EXPECT_TRUE(o.olay_yok());
     }},
    {"TheSameTextCopiedTwiceIsOneEvent",
     [](PanoOrtami& o) {
         o.kopyala("iki kez");
         EXPECT_EQ(text_of(o.olay()), "iki kez");
         o.kopyala("iki kez");
         EXPECT_TRUE(o.olay_yok());
     }},
    {"NineMebibytesAreNotSentAndAShortTextAfterIs",
     [](PanoOrtami& o) {
         // 9 << 20 is 9,437,184 bytes. The 5 MiB case is reported, so the size limit lies between
         // the two.
         o.kopyala(buyuk_metin(9 << 20, 3));
         EXPECT_TRUE(o.olay_yok());
         o.kopyala("kısa");
         EXPECT_EQ(text_of(o.olay()), "kısa");
     }},
    {"FilesThenTextGiveFilesThenText",
     [](PanoOrtami& o) {
         Dosyalar f(o.dir());
         o.kopyala("file://" + f.a.string() + "\r\n", "text/uri-list");
         EXPECT_EQ(files_of(o.olay()).paths, (Paths{f.a}));
         o.kopyala("sonra metin");
         EXPECT_EQ(text_of(o.olay()), "sonra metin");
         // The same files again are new after the text.
         o.kopyala("file://" + f.a.string() + "\r\n", "text/uri-list");
         EXPECT_EQ(files_of(o.olay()).paths, (Paths{f.a}));
     }},
    {"ClearingSendsNothing",
     [](PanoOrtami& o) {
         o.kopyala("silinecek");
         EXPECT_EQ(text_of(o.olay()), "silinecek");
         o.temizle();
         EXPECT_TRUE(testsupport::eventually([&] { return !o.yapistir("UTF8_STRING").has_value(); }, 5s));
         EXPECT_TRUE(o.olay_yok());
     }},
    {"AnEmptyTextIsRememberedButNotSent",
     [](PanoOrtami& o) {
         o.kopyala("");
         EXPECT_TRUE(o.olay_yok());
     }},
};

class PanoTablosu : public testx::XServerTest, public ::testing::WithParamInterface<Senaryo> {};

TEST_P(PanoTablosu, Case) {
    // Every case gets its own sync thread and starts only after hazir() has seen a marker
    // reported, with that marker as the current clipboard content.
    PanoOrtami o;
    ASSERT_TRUE(o.hazir());
    GetParam().run(o);
}

INSTANTIATE_TEST_SUITE_P(Pano, PanoTablosu, ::testing::ValuesIn(kSenaryolar),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------- whoever owned the clipboard

// What came over the link is offered whoever held the clipboard before: this
// side (a copy that came earlier), another program, or nobody. A second
// client (xclip) asks for the targets on offer.
struct Onceki {
    const char* name;
    // Returns void because ASSERT_* needs that. A failed assertion leaves only this function, so
    // the caller has to check for fatal failures itself.
    std::function<void(PanoOrtami&)> hazirla;
};
const Onceki kOncekiler[] = {
    {"OursBefore",
     [](PanoOrtami& o) {
         o.sync().set_text("önce karşıdan gelen");
         ASSERT_TRUE(testsupport::eventually([&] { return o.yapistir("UTF8_STRING") == "önce karşıdan gelen"; }, 5s));
     }},
    {"AnotherClientsBefore",
     [](PanoOrtami& o) {
         o.kopyala("başka programın");
         // Waiting for the report proves that the thread has seen the other owner before the next
         // step sets the clipboard.
         ASSERT_EQ(text_of(o.olay()), "başka programın");
     }},
    {"NobodysBefore",
     [](PanoOrtami& o) {
         o.kopyala("bırakılacak");
         ASSERT_EQ(text_of(o.olay()), "bırakılacak");
         o.temizle();
         // Asks for TARGETS instead of a text, as failure there means that no owner answers at
         // all.
         ASSERT_TRUE(testsupport::eventually([&] { return !o.yapistir("TARGETS").has_value(); }, 5s));
     }},
};

struct Gelen {
    const char* name;
    // Sets the clipboard as the link does; the targets then on offer and
    // the first of them with what a paste of it gives.
    std::function<std::pair<std::string, std::string>(PanoOrtami&)> koy;
    // Compared as a whole set: an extra target fails the test just as a missing one does, and
    // their order does not matter.
    std::set<std::string> hedefler;
};
const Gelen kGelenler[] = {
    {"SetText",
     [](PanoOrtami& o) {
         o.sync().set_text("yeni gelen metin");
         return std::pair<std::string, std::string>{"UTF8_STRING", "yeni gelen metin"};
     },
     {"TARGETS", "UTF8_STRING"}},
    {"SetFiles",
     [](PanoOrtami& o) {
         // Canonical for the same reason as in Dosyalar: the URL offered is built from the
         // resolved path.
         const auto a = std::filesystem::canonical(o.dir()) / "gelen.txt";
         std::ofstream(a) << "a";
         o.sync().set_files({a});
         return std::pair<std::string, std::string>{"text/uri-list", "file://" + a.string() + "\r\n"};
     },
     {"TARGETS", "text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"}},
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it the parameters would be printed as raw bytes.
void PrintTo(const Onceki& o, std::ostream* os) { *os << o.name; }
void PrintTo(const Gelen& g, std::ostream* os) { *os << g.name; }

// A failed paste gives an empty set. Blank lines are skipped and repeated targets collapse into
// one.
std::set<std::string> hedefler_of(const std::optional<std::string>& answer) {
    std::set<std::string> out;
    std::istringstream lines(answer.value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

class PanoSahibi : public testx::XServerTest, public ::testing::WithParamInterface<std::tuple<Onceki, Gelen>> {};

TEST_P(PanoSahibi, WhatCameOverTheLinkIsOfferedWhoeverOwnedTheClipboard) {
    const auto& [onceki, gelen] = GetParam();
    PanoOrtami o;
    ASSERT_TRUE(o.hazir());
    // Stops the test when the preparation failed; a fatal failure inside hazirla() would otherwise
    // only return from it.
    ASSERT_NO_FATAL_FAILURE(onceki.hazirla(o));
    const auto [hedef, yapisan] = gelen.koy(o);
    std::set<std::string> sunulan;
    // The set is assigned inside the polled condition, so that the message shows the last targets
    // seen when time runs out.
    EXPECT_TRUE(testsupport::eventually([&] { return (sunulan = hedefler_of(o.yapistir("TARGETS"))) == gelen.hedefler; },
                                        5s))
        << testing::PrintToString(sunulan);
    EXPECT_EQ(o.yapistir(hedef), yapisan);
}

// Three previous owners times two ways of setting give six tests, with names such as
// OursBefore_SetText.
INSTANTIATE_TEST_SUITE_P(Pano, PanoSahibi, ::testing::Combine(::testing::ValuesIn(kOncekiler), ::testing::ValuesIn(kGelenler)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ------------------------------------------------------------------ the thread

class Pano : public testx::XServerTest {};

TEST_F(Pano, WhatIsThereAtStartIsNeverReported) {
    // xclip -verbose logs each request it waits for, which shows when the
    // thread has read the clipboard it started with (files, then text).
    testsupport::GeciciKlasor dir;
    std::ofstream(dir.yol() / "t") << "baştan beri";
    testsupport::ChildOptions sec;
    sec.err = dir.yol() / "log";
    testsupport::Child owner({"xclip", "-selection", "clipboard", "-i", "-verbose", (dir.yol() / "t").string()}, sec);
    // Reads the whole log again on each call. xclip names the request it is waiting for: number 1
    // means that it owns the selection and has served none, number 3 that it has served two.
    auto waited = [&](int n) {
        std::ifstream f(dir.yol() / "log");
        std::string all((std::istreambuf_iterator<char>(f)), {});
        return all.find("selection request number " + std::to_string(n)) != std::string::npos;
    };
    // The owner has to be in place before the sync thread starts, or its text would be a new copy
    // and not the starting content.
    ASSERT_TRUE(testsupport::eventually([&] { return waited(1); }));
    PanoOrtami o;
    ASSERT_TRUE(testsupport::eventually([&] { return waited(3); }));
    // Copied again, the same text is not new.
    o.kopyala("baştan beri");
    EXPECT_TRUE(o.olay_yok());
}

// start() returns once the thread has read the clipboard it starts from: a
// copy made right after is news, however late the thread got going.
TEST_F(Pano, ACopyMadeOnceStartReturnedIsReported) {
    // hazir() is left out on purpose: its repeated markers would cover up a first copy that got
    // lost.
    PanoOrtami o;
    o.kopyala("hemen ardından");
    auto e = o.olay(10s);
    ASSERT_TRUE(e.has_value()) << "the copy was taken for the clipboard at start";
    EXPECT_EQ(describe(*e), "Text(hemen ardından)");
}

TEST_F(Pano, DroppingTheHandleEndsTheThreadAndClosesTheEvents) {
    auto [tx, rx] = core::channel<ClipEvent>();
    {
        auto sync = clipboard::ClipboardSync::start(std::move(tx));
        // The name has 15 characters, the longest that Linux keeps for a thread. Waiting for a
        // count of 1 makes the later 0 meaningful.
        ASSERT_TRUE(testsupport::eventually([] { return medya::adli_sayisi("zeltrix-clipboa") == 1; }));
        // Both handles end at the closing brace, the moved-to one first. It ends the thread; the
        // moved-from one must accept a command and its own destruction without effect.
        auto moved = std::move(sync);
        sync.set_text("moved-from handles drop commands");
    }
    EXPECT_TRUE(testsupport::eventually([] { return medya::adli_sayisi("zeltrix-clipboa") == 0; }, 2s));
    // Closed, not a timeout: the thread has let go of its sending end.
    EXPECT_EQ(rx.recv_timeout(1s).status, core::RecvStatus::Closed);
}

TEST_F(Pano, EndsWhenTheSessionDropsTheEvents) {
    auto [tx, rx] = core::channel<ClipEvent>();
    auto sync = clipboard::ClipboardSync::start(std::move(tx));
    ASSERT_TRUE(testsupport::eventually([] { return medya::adli_sayisi("zeltrix-clipboa") == 1; }));
    // Assigning an empty receiver destroys the old one. The handle is still alive, so the thread
    // can only end by noticing that nobody receives its events.
    rx = core::Receiver<ClipEvent>();
    EXPECT_TRUE(testsupport::eventually([] { return medya::adli_sayisi("zeltrix-clipboa") == 0; }, 2s));
}

TEST(PanoEkransiz, WithoutADisplayTheThreadWarnsAndEnds) {
    const char* old = std::getenv("DISPLAY");
    // Copied because the pointer from getenv() may no longer be valid after setenv().
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":4321", 1);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // spdlog does not lock its list of sinks. The sink is therefore added before the thread exists
    // and removed only after the channel has closed.
    core::log::get("clipboard")->sinks().push_back(sink);
    auto [tx, rx] = core::channel<ClipEvent>();
    auto sync = clipboard::ClipboardSync::start(std::move(tx));
    EXPECT_EQ(rx.recv_timeout(5s).status, core::RecvStatus::Closed);
    core::log::get("clipboard")->sinks().pop_back();
    if (old != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
    int found = 0;
    for (const auto& l : sink->last_formatted())
        if (l.find("[warning] panoya erişilemiyor") != std::string::npos) ++found;
    EXPECT_EQ(found, 1);
    sync.set_text("nobody reads this");  // dropped, never blocks
}

// A client that owns the clipboard on its own connection and answers a
// request only as far as it is told: not at all, or with the start of an
// INCR transfer that never continues.
class KotuSahip {
public:
    // XSync returns once the server has handled the ownership request, so the selection is taken
    // when the constructor ends. From then on only the thread uses the connection, until it is
    // joined.
    explicit KotuSahip(bool starts_incr) : starts_incr_(starts_incr) {
        d_ = XOpenDisplay(nullptr);
        // Never mapped; it exists because a selection owner must be a window.
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), w_, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Drains Xlib's own queue before polling. Events already read into it no longer
                // make the socket readable, so poll() would sleep through them.
                while (XPending(d_) > 0) {
                    XEvent ev;
                    XNextEvent(d_, &ev);
                    if (ev.type != SelectionRequest) continue;
                    // Counted before the decision to answer, so requests() advances in both modes.
                    ++requests_;
                    if (!starts_incr_) continue;
                    const auto& r = ev.xselectionrequest;
                    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
                    // The value announces 1,048,576 bytes, none of which follow.
                    const long size = 1 << 20;
                    XChangeProperty(d_, r.requestor, r.property, XInternAtom(d_, "INCR", False), 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    XEvent reply{};
                    // Completes the first step of an INCR transfer: naming the property tells the
                    // requestor to look there, after which it waits for chunks.
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.property = r.property;
                    reply.xselection.time = r.time;
                    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
                    XFlush(d_);
                }
                // Woken by the next request, or in time to see stop_.
                pollfd p{ConnectionNumber(d_), POLLIN, 0};
                ::poll(&p, 1, 50);
            }
        });
    }
    // The thread must be joined before the display is closed, as it still uses the connection. It
    // sees stop_ after one poll of at most 50 ms. Closing the connection also destroys the window
    // and any ownership it still has.
    ~KotuSahip() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    int requests() const { return requests_.load(); }

private:
    bool starts_incr_;
    ::Display* d_;
    Window w_;
    // Assigned in the constructor body, when all members are initialised, so it may be declared
    // ahead of the flags it reads.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

TEST_F(Pano, AnOwnerThatNeverAnswersOrStallsIsAReadErrorWithinTheBound) {
    for (const bool incr : {false, true}) {
        SCOPED_TRACE(incr ? "stalled INCR" : "silent owner");
        PanoOrtami o;
        ASSERT_TRUE(o.hazir());
        // Created after hazir(), which needs a working clipboard, and held in an optional so that
        // it can be ended before olay_yok() copies its marker.
        std::optional<KotuSahip> bad;
        bad.emplace(incr);
        // Files, then text: both reads fail within their bounds.
        ASSERT_TRUE(testsupport::eventually([&] { return bad->requests() >= 2; }, 5s));
        // Meanwhile the thread still serves the session, a little late.
        const auto start = std::chrono::steady_clock::now();
        o.sync().set_text("yine de");
        EXPECT_TRUE(testsupport::eventually([&] { return o.yapistir("UTF8_STRING") == "yine de"; }, 5s));
        // Tighter than the 5 s of polling above: a paste that succeeds only after 4 s still fails
        // the test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        bad.reset();
        EXPECT_TRUE(o.olay_yok());
    }
}

TEST(PanoDosyaUrl, CanonicalisesEscapesAndSkipsWhatCannotBeAFileUrl) {
    testsupport::GeciciKlasor dir;
    Dosyalar f(dir.yol());
    const std::string base = std::filesystem::canonical(dir.yol()).string();
    const auto urls = clipboard::file_urls(
        {f.link, f.missing, f.b, dir.yol() / "." / "a.txt", std::filesystem::path(std::string("a\0b", 3)),
         std::filesystem::path(std::string("\xff\xfe", 2))});
    // Six inputs give three URLs. The link and the "./a.txt" form both resolve to a.txt and are
    // not merged; the missing path and the two with unusable names are skipped without shifting
    // the order.
    EXPECT_EQ(urls, (std::vector<std::string>{"file://" + base + "/a.txt",
                                              "file://" + base + "/%C5%9Fey%20ve%20100%25.txt",
                                              "file://" + base + "/a.txt"}));
    // Reading a list back gives the same paths.
    std::string list;
    for (const auto& u : urls) list += u + "\r\n";
    // The round trip returns resolved paths, so the link comes back as f.a.
    EXPECT_EQ(clipboard::uri_list_paths(list), (Paths{f.a, f.b, f.a}));
}

TEST(PanoUriListesi, KeepsLocalFilesOnly) {
    struct Vaka {
        const char* list;
        Paths want;
    };
    // The rows also fix the lenient side: a bare newline separates entries, the last one needs no
    // line end, and malformed escapes such as %zz or a cut-off %4 stay as written. An escape that
    // decodes to NUL drops its entry.
    const Vaka vakalar[] = {
        {"file:///a/b\r\nfile:///c%20d\r\n", {"/a/b", "/c d"}},
        {"# comment\r\nfile:///x\r\n\r\n", {"/x"}},
        {"file:///x\nfile:///y", {"/x", "/y"}},
        {"file://localhost/x\r\n", {"/x"}},
        {"file://otherhost/x\r\nhttp://a/b\r\nfile:relative\r\n", {}},
        {"file:///bad%zzescape%4\r\n", {"/bad%zzescape%4"}},
        {"file:///nul%00byte\r\n", {}},
        {"", {}},
    };
    for (const auto& v : vakalar) EXPECT_EQ(clipboard::uri_list_paths(v.list), v.want) << v.list;
}

}  // namespace
