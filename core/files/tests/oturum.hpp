// A small harness in place of the host and viewer session loops, over one
// real QUIC connection on 127.0.0.1: the control messages travel framed on a
// bidirectional stream, every file stream on a one-way stream of its own.
// The host side dispatches browse requests and accepted streams to the host's
// file tasks; the viewer side routes replies to the transfer queue and hands
// the host's streams to the viewer's tasks.
//
// Both ends' connections are wrapped by a recorder that counts the bytes of
// every stream it opens and can hold a stream at a byte count (a gate) or flip
// one byte in transit; on the streams it accepts, it can hold back a read
// that failed (the sender's stop or cut), so that the receive still holds its
// partial file while what comes after the stop plays out.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/stores/config.hpp"
#include "core/files/files.hpp"
#include "core/files/gezgin.hpp"
#include "core/files/quic.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/file_service.hpp"
#include "core/files/kuyruk.hpp"
#include "core/files/tests/ortam.hpp"
#include "core/files/tests/sahte_saat.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/viewer/file_service.hpp"
#include "proto/frame.hpp"
#include "tests/support/collector.hpp"

namespace dosyatest {

using testsupport::Collector;

// Runs the viewer's and the host's file code against each other in one process. Oturum::kur
// connects the two ends, wraps both connections in KayitliBaglanti and starts the queue, the
// control writers and readers and the accept loops. Tests act through komut, the setters and the
// two Denetim objects, and watch through the collectors, the counters and ozet_bekle. Denetim is
// shared by a connection and its streams and guarded by its own mutex; the settings, permissions
// and clipboards of Oturum are guarded by mu_. OturumTesti closes the session after a test and
// checks that the queue's worker ended and left no waiter.
template <class Alt, class V>
const Alt* al(const V& v) {
    return std::get_if<Alt>(&v.v);
}

// ---- recording streams ----

struct Denetim {
    // Guards the plain fields below. A change that can let a waiter go on is followed by
    // olay.notify_all() once the lock is released, so the woken task does not run into a held
    // mutex.
    std::mutex mu;
    std::optional<std::uint64_t> kapi;  // streams stop writing at this many bytes
    std::optional<std::uint64_t> boz;   // flip the byte at this stream offset, once
    bool kes = false;                   // the next stream at the gate is cut (reset with code 0)
    int kapida = 0;                     // streams held at the gate now
    // A step of the host's held while the test holds it up, and how many
    // wait there now.
    struct Durak {
        bool tut = false;
        int bekleyen = 0;
    };
    Durak son;    // accepted streams' failed reads
    Durak istek;  // the host taking up a download request
    int acik = 0;                       // streams not yet let go of by their writer
    // In the order the streams were opened. The counters are shared, so they can still be read
    // after their stream is gone.
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> akislar;  // bytes written per stream
    core::Event olay;

    // Does not wake anyone: set the gate before the streams get there. For streams already held,
    // kapi_tasi is the call that makes them look again.
    void kapi_koy(std::uint64_t n) {
        std::lock_guard l(mu);
        kapi = n;
    }
    // Moves the gate on; streams held at it go on up to the new count.
    void kapi_tasi(std::uint64_t n) {
        {
            std::lock_guard l(mu);
            kapi = n;
        }
        olay.notify_all();
    }
    void kapi_ac() {
        {
            std::lock_guard l(mu);
            kapi.reset();
        }
        olay.notify_all();
    }
    // Cuts a stream held at the gate as a lost link would: not the person's act.
    void kapida_kes() {
        {
            std::lock_guard l(mu);
            // Taken by one held stream, the first to look after the wake-up; the others stay at
            // the gate.
            kes = true;
        }
        olay.notify_all();
    }
    void tut(Durak& d) {
        std::lock_guard l(mu);
        // Needs no notification, since holding lets nobody go on; tasks that arrive from now on
        // see the flag.
        d.tut = true;
    }
    void birak(Durak& d) {
        {
            std::lock_guard l(mu);
            d.tut = false;
        }
        olay.notify_all();
    }
    int bekleyen(const Durak& d) {
        std::lock_guard l(mu);
        return d.bekleyen;
    }
    // Waits at `d` while the test holds it.
    asio::awaitable<void> bekle(Durak& d) {
        // Remembers that this task is already counted, as the loop can turn several times: olay is
        // shared by both Durak objects and the gate, and a wake-up for one reaches the waiters of
        // the others.
        bool tutuldu = false;
        for (;;) {
            // The epoch is read before the state is checked. A change that falls between the check
            // and the wait has then already moved the epoch on, and the wake-up is not lost.
            const auto seen = olay.epoch();
            {
                std::lock_guard l(mu);
                if (!d.tut) break;
                if (!tutuldu) {
                    tutuldu = true;
                    ++d.bekleyen;
                }
            }
            // A false result ends the wait as if the test had let go.
            if (!co_await olay.wait(seen)) break;
        }
        // Both ways out of the loop come through here, so a task that was counted is also counted
        // off.
        if (tutuldu) {
            std::lock_guard l(mu);
            --d.bekleyen;
        }
    }
    // The offset counts from the first byte of a stream, kind byte and header included. The first
    // stream to write across it gets the flipped byte; later ones pass unchanged.
    void boz_koy(std::uint64_t n) {
        std::lock_guard l(mu);
        boz = n;
    }
    // Streams held at the write gate, unlike the overload above, which counts the tasks waiting at
    // one Durak.
    int bekleyen() {
        std::lock_guard l(mu);
        return kapida;
    }
    int acik_akis() {
        std::lock_guard l(mu);
        return acik;
    }
    // A snapshot with one number per stream opened so far, ended streams included.
    std::vector<std::uint64_t> yazilan() {
        std::lock_guard l(mu);
        std::vector<std::uint64_t> out;
        for (const auto& a : akislar) out.push_back(a->load());
        return out;
    }
};

// Wraps a stream the connection opened. A write first waits at the gate, then is cut or has one
// byte flipped if the test asked for it, and is counted and passed on. The other calls go straight
// to the inner stream, so a reset is not held up by the gate.
class KayitliGonderen final : public files::SendStream {
public:
    KayitliGonderen(std::unique_ptr<files::SendStream> ic, std::shared_ptr<Denetim> d,
                    std::shared_ptr<std::atomic<std::uint64_t>> sayac)
        : ic_(std::move(ic)), d_(std::move(d)), sayac_(std::move(sayac)) {
        std::lock_guard l(d_->mu);
        ++d_->acik;
    }
    // Runs when the writing task lets go of the stream, so acik_akis() shows whether a task still
    // holds one. The count drops just before the inner stream is destroyed.
    ~KayitliGonderen() override {
        std::lock_guard l(d_->mu);
        --d_->acik;
    }
    KayitliGonderen(const KayitliGonderen&) = delete;
    KayitliGonderen& operator=(const KayitliGonderen&) = delete;

    asio::awaitable<core::Result<void>> write_all(std::span<const std::uint8_t> data) override {
        for (;;) {
            // Read before the state is checked, as in Denetim::bekle, so that a gate moved in
            // between is noticed.
            const auto seen = d_->olay.epoch();
            {
                std::lock_guard l(d_->mu);
                // A cut takes only a stream that was already counted at the gate. One that arrives
                // after kes was set is held first and cut at the next wake-up.
                if (kapida_ && d_->kes) {
                    d_->kes = false;
                    kesildi_ = true;
                    break;
                }
                // The gate looks at the bytes counted before this write and does not split it.
                // With the gate at 100 and 90 bytes counted, a write of 50 goes out whole and
                // makes 140; the next write waits.
                if (!d_->kapi || sayac_->load() < *d_->kapi) break;
                // Counted once for each stay at the gate, however often the loop wakes.
                if (!kapida_) {
                    kapida_ = true;
                    ++d_->kapida;
                }
            }
            // A false result ends the wait; the write then goes on past the gate, since kesildi_
            // is not set.
            if (!co_await d_->olay.wait(seen)) break;
        }
        {
            std::lock_guard l(d_->mu);
            if (kapida_) {
                kapida_ = false;
                --d_->kapida;
            }
        }
        // Done after the lock is released. kesildi_ stays set, so a later write that gets past the
        // gate fails as well.
        if (kesildi_) {
            ic_->reset(0);
            co_return core::fail("akış kesildi");
        }
        // data is read-only, so a flip needs a copy. An empty copy means that nothing was flipped.
        std::vector<std::uint8_t> kopya;
        {
            std::lock_guard l(d_->mu);
            const std::uint64_t bas = sayac_->load();
            // Is the wanted offset inside this write? With 100 bytes counted, a write of 50 and
            // boz at 120, the byte flipped is kopya[20]. XOR with a value other than zero is sure
            // to change it.
            if (d_->boz && *d_->boz >= bas && *d_->boz < bas + data.size()) {
                kopya.assign(data.begin(), data.end());
                kopya[*d_->boz - bas] ^= 0x5A;
                d_->boz.reset();
            }
        }
        // Counted before the bytes are passed on, so yazilan() includes a write that is still
        // under way or that fails.
        sayac_->fetch_add(data.size());
        if (!kopya.empty()) co_return co_await ic_->write_all(kopya);
        co_return co_await ic_->write_all(data);
    }
    core::Result<void> finish() override { return ic_->finish(); }
    void reset(std::uint64_t code) override { ic_->reset(code); }
    void set_priority(int p) override { ic_->set_priority(p); }
    asio::awaitable<core::Result<std::optional<std::uint64_t>>> stopped() override { co_return co_await ic_->stopped(); }

private:
    std::unique_ptr<files::SendStream> ic_;
    std::shared_ptr<Denetim> d_;
    std::shared_ptr<std::atomic<std::uint64_t>> sayac_;
    bool kapida_ = false;
    bool kesildi_ = false;
};

// Wraps a stream the connection accepted. A read that succeeds is returned at once; a failed one
// waits at the Durak son while the test holds it. stop, stopper and reset_code are not held, so
// they still work during the wait.
class KayitliAlici final : public files::RecvStream {
public:
    KayitliAlici(std::unique_ptr<files::RecvStream> ic, std::shared_ptr<Denetim> d) : ic_(std::move(ic)), d_(std::move(d)) {}

    asio::awaitable<core::Result<void>> read_exact(std::span<std::uint8_t> buf) override {
        auto r = co_await ic_->read_exact(buf);
        // The inner read is already over here; what waits is the news of its failure. The caller
        // stays inside its read, with everything it holds.
        if (!r) co_await d_->bekle(d_->son);
        co_return r;
    }
    asio::awaitable<core::Result<core::ReceivedBytes>> read_owned(std::size_t n) override {
        auto r = co_await ic_->read_owned(n);
        if (!r) co_await d_->bekle(d_->son);
        co_return r;
    }
    asio::awaitable<core::Result<std::optional<std::vector<std::uint8_t>>>> read_chunk(std::size_t max) override {
        auto r = co_await ic_->read_chunk(max);
        if (!r) co_await d_->bekle(d_->son);
        co_return r;
    }
    void stop(std::uint64_t code) override { ic_->stop(code); }
    std::function<void()> stopper() const override { return ic_->stopper(); }
    std::optional<std::uint64_t> reset_code() const override { return ic_->reset_code(); }

private:
    std::unique_ptr<files::RecvStream> ic_;
    std::shared_ptr<Denetim> d_;
};

class KayitliBaglanti final : public files::Conn {
public:
    KayitliBaglanti(files::ConnPtr ic, std::shared_ptr<Denetim> d) : ic_(std::move(ic)), d_(std::move(d)) {}
    asio::awaitable<core::Result<std::unique_ptr<files::SendStream>>> open_uni() override {
        auto s = co_await ic_->open_uni();
        if (!s) co_return tl::unexpected(std::move(s.error()));
        // Shared by the stream, which adds to it, and by Denetim, which still reads it once the
        // stream is destroyed.
        auto sayac = std::make_shared<std::atomic<std::uint64_t>>(0);
        {
            std::lock_guard l(d_->mu);
            d_->akislar.push_back(sayac);
        }
        co_return std::unique_ptr<files::SendStream>(
            std::make_unique<KayitliGonderen>(std::move(*s), d_, std::move(sayac)));
    }
    asio::awaitable<core::Result<std::unique_ptr<files::RecvStream>>> accept_uni() override {
        auto s = co_await ic_->accept_uni();
        if (!s) co_return tl::unexpected(std::move(s.error()));
        co_return std::unique_ptr<files::RecvStream>(std::make_unique<KayitliAlici>(std::move(*s), d_));
    }
    bool is_closed() const override { return ic_->is_closed(); }
    asio::awaitable<void> wait_closed() override { co_await ic_->wait_closed(); }

private:
    files::ConnPtr ic_;
    std::shared_ptr<Denetim> d_;
};

// ---- the two session loops ----

class Oturum : public std::enable_shared_from_this<Oturum> {
public:
    // In two steps, because baslat uses shared_from_this(), which needs an owner and so cannot run
    // in the constructor. The constructor is private, hence new and not make_shared. bagla runs to
    // its end first, since the loops use the streams it sets up.
    static std::shared_ptr<Oturum> kur() {
        auto o = std::shared_ptr<Oturum>(new Oturum());
        calistir(o->bagla());
        o->baslat();
        return o;
    }
    ~Oturum() { kapat(); }

    // Closes the connection and the queue's command channel: every task of
    // both sides ends.
    void kapat() {
        // The two are still empty if bagla failed before it had a pair.
        if (vc_) vc_.close(0, "");
        if (hc_) hc_.close(0, "");
        kuyruk_.komutlar = {};
    }
    const kuyruk::Baslatilan& baslatilan() const { return kuyruk_; }

    // Returns a copy, since a test may change the settings while a task works with them.
    config::Config ayarlar() {
        std::lock_guard l(mu_);
        return ayarlar_;
    }
    void ayarla(config::Config c) {
        std::lock_guard l(mu_);
        ayarlar_ = std::move(c);
    }
    proto::SessionPerms izinler() {
        std::lock_guard l(mu_);
        return izinler_;
    }
    // Holds from the next check on: the host reader asks anew for each request, and receive_files
    // gets a function to ask with, not a fixed value.
    void izin_ver(proto::SessionPerms p) {
        std::lock_guard l(mu_);
        izinler_ = p;
    }
    // What the host's clipboard holds, sent when the viewer asks with PasteFiles. Files received
    // for the host's clipboard are recorded apart, in host_panoya_konan().
    void host_panosu(std::vector<fs::path> p) {
        std::lock_guard l(mu_);
        host_pano_ = std::move(p);
    }
    // One element for each time a receive put files on the host's clipboard, in that order.
    std::vector<std::vector<fs::path>> host_panoya_konan() {
        std::lock_guard l(mu_);
        return host_panoya_;
    }
    std::vector<std::vector<fs::path>> viewer_panoya_konan() {
        std::lock_guard l(mu_);
        return viewer_panoya_;
    }

    // Sends a window command to the queue.
    void komut(kuyruk::Komut k) { kuyruk_.komutlar.send(std::move(k)); }
    kuyruk::Kuyruk& kuyruk() { return kuyruk_.kuyruk; }
    // The newest summary that satisfies p.
    template <class P>
    std::optional<kuyruk::Ozet> ozet_bekle(P p, std::chrono::milliseconds sinir = std::chrono::seconds(30)) {
        // Keeps the very summary p accepted. Asking the queue again after the wait could show a
        // later state. Stays empty if p does not hold within sinir.
        std::optional<kuyruk::Ozet> o;
        testutil::eventually(
            [&] {
                auto k = kuyruk_.kuyruk.ozet();
                if (!p(k)) return false;
                o = std::move(k);
                return true;
            },
            sinir);
        return o;
    }

    std::shared_ptr<SahteSaat> saat = std::make_shared<SahteSaat>();
    // Each end has its own: a gate on viewer_denetim holds what the viewer sends, one on
    // host_denetim what the host sends. A failed read is held on the side that receives.
    std::shared_ptr<Denetim> viewer_denetim = std::make_shared<Denetim>();
    std::shared_ptr<Denetim> host_denetim = std::make_shared<Denetim>();
    files::ConnPtr viewer, host;
    std::shared_ptr<gunluk::Kullanim> host_kullanim = std::make_shared<gunluk::Kullanim>();
    std::shared_ptr<gunluk::Kullanim> viewer_kullanim = std::make_shared<gunluk::Kullanim>();
    std::shared_ptr<std::atomic<std::uint32_t>> pano_istekleri = std::make_shared<std::atomic<std::uint32_t>>(0);
    // When false, the host still reads and records a ListDir but sends no answer, which leaves the
    // asker waiting.
    std::atomic<bool> listeleri_yanitla{true};
    // The host's download tasks (serve_download) and receives of the
    // streams it accepted (receive_files) not yet ended.
    std::shared_ptr<std::atomic<int>> host_indirmeleri = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> host_alimlari = std::make_shared<std::atomic<int>>(0);

    core::Sender<proto::ViewerMsg> viewer_giden;
    core::Sender<viewer::ViewerEvent> viewer_olay;
    core::Sender<host::HostEvent> host_olay;
    core::Sender<proto::HostMsg> host_giden;
    Collector<host::HostEvent> host_olaylari;
    Collector<viewer::ViewerEvent> viewer_olaylari;
    Collector<proto::HostMsg> kalan_yanitlar;  // replies no queue request waited for
    Collector<kuyruk::Olay> kuyruk_olaylari;
    Collector<proto::ViewerMsg> host_gelen;     // every control message the host read
    net::Connection vc_, hc_;

private:
    Oturum() {
        proto::SessionPerms p;
        // A session starts with these four granted; a test takes some away with izin_ver.
        p.view = p.clipboard = p.file_send = p.file_browse = true;
        izinler_ = p;
    }

    asio::awaitable<void> bagla() {
        auto [c, s] = co_await lb_.pair();
        vc_ = c;
        hc_ = s;
        viewer = std::make_shared<KayitliBaglanti>(files::quic_conn(c), viewer_denetim);
        host = std::make_shared<KayitliBaglanti>(files::quic_conn(s), host_denetim);
        // This one stream carries the control messages of both directions; the file streams are
        // opened apart, through the wrapped connections.
        auto vs = co_await c.open_bi();
        if (!vs) throw std::runtime_error("open_bi");
        // The host sees the control stream once something was written on it.
        proto::ViewerMsg ping{proto::ViewerMsg::Ping{0}};
        (void)co_await proto::write_msg(vs->first, ping);
        auto hs = co_await s.accept_bi();
        if (!hs) throw std::runtime_error("accept_bi");
        // Shared, because the writer coroutine keeps its own reference to the stream beside the
        // one held here.
        v_send_ = std::make_shared<net::SendStream>(std::move(vs->first));
        v_recv_ = std::make_shared<net::RecvStream>(std::move(vs->second));
        h_send_ = std::make_shared<net::SendStream>(std::move(hs->first));
        h_recv_ = std::make_shared<net::RecvStream>(std::move(hs->second));
    }

    void baslat() {
        auto& rt = testutil::rt();
        // Each loop gets a copy, which keeps the session alive for as long as that loop runs.
        auto self = shared_from_this();
        auto [vg, vg_al] = core::channel<proto::ViewerMsg>();
        viewer_giden = vg;
        auto [hg, hg_al] = core::channel<proto::HostMsg>();
        host_giden = hg;
        auto [ve, ve_al] = core::channel<viewer::ViewerEvent>();
        viewer_olay = ve;
        viewer_olaylari = Collector<viewer::ViewerEvent>(rt, std::move(ve_al));
        auto [he, he_al] = core::channel<host::HostEvent>();
        host_olay = he;
        host_olaylari = Collector<host::HostEvent>(rt, std::move(he_al));
        auto [ky, ky_al] = core::channel<proto::HostMsg>();
        kalan_yanitlar = Collector<proto::HostMsg>(rt, std::move(ky_al));
        auto [hgl, hgl_al] = core::channel<proto::ViewerMsg>();
        host_gelen = Collector<proto::ViewerMsg>(rt, std::move(hgl_al));
        auto [ko, ko_al] = core::channel<kuyruk::Olay>();
        kuyruk_olaylari = Collector<kuyruk::Olay>(rt, std::move(ko_al));

        // The queue first: the readers route into its router.
        auto b = kuyruk::baslat(viewer, viewer_giden, ko, saat);
        // baslat runs in the test's own thread here, so the exception reaches kur() and the test
        // fails in its setup.
        if (!b) throw std::runtime_error("kuyruk");
        // Stored before a loop is spawned: viewer_okuyucu and viewer_kabul take the router from
        // here without a lock.
        kuyruk_ = std::move(*b);
        rt.spawn(yazici<proto::ViewerMsg>(v_send_, std::move(vg_al)));
        rt.spawn(yazici<proto::HostMsg>(h_send_, std::move(hg_al)));
        rt.spawn(host_okuyucu(self, hgl));
        rt.spawn(viewer_okuyucu(self, ky));
        rt.spawn(host_kabul(self));
        rt.spawn(viewer_kabul(self));
    }

    template <class M>
    static asio::awaitable<void> yazici(std::shared_ptr<net::SendStream> s, core::Receiver<M> r) {
        // After the ping in bagla, this is the one place that writes to a control stream, one
        // message after the other, so frames of different tasks cannot mix. Ends when the channel
        // has closed or a write fails.
        while (auto m = co_await r.recv())
            if (!co_await proto::write_msg(*s, *m)) co_return;
    }

    // Runs a task and counts it off once it has ended.
    static asio::awaitable<void> sayarak(std::shared_ptr<std::atomic<int>> n, asio::awaitable<void> gorev) {
        // The caller raises the counter before it spawns this. Raising it in here would leave a
        // moment in which the task exists but a test reads zero.
        co_await std::move(gorev);
        --*n;
    }

    // Static, with the session as a parameter: the coroutine frame then owns a reference, which a
    // member function using this would not.
    static asio::awaitable<void> host_okuyucu(std::shared_ptr<Oturum> o, core::Sender<proto::ViewerMsg> kayit) {
        auto& rt = testutil::rt();
        for (;;) {
            auto m = co_await proto::read_msg<proto::ViewerMsg>(*o->h_recv_);
            if (!m) co_return;
            // Recorded before the permission is looked at, so host_gelen also shows requests that
            // get no answer. Its first message is the Ping from bagla.
            kayit.send(*m);
            if (auto* l = al<proto::ViewerMsg::ListDir>(*m)) {
                // Without the permission the request is dropped here and no reply is sent. The
                // work runs as a task of its own, so a long listing does not keep the reader from
                // the next message.
                if (o->izinler().file_browse && o->listeleri_yanitla.load())
                    rt.spawn(host::list_directory(o->ayarlar(), l->path, l->id, o->host_giden));
            } else if (auto* f = al<proto::ViewerMsg::FileOp>(*m)) {
                if (o->izinler().file_browse)
                    rt.spawn(host::file_operation(f->op, o->ayarlar(), f->id, o->host_giden, o->host_olay));
            } else if (auto* d = al<proto::ViewerMsg::Download>(*m)) {
                if (o->izinler().file_browse) {
                    // Waits in the reader itself, not in the spawned task: while the test holds
                    // istek, the host reads no further control message. The permission was checked
                    // before the wait; the settings are read after it.
                    co_await o->host_denetim->bekle(o->host_denetim->istek);
                    ++*o->host_indirmeleri;
                    rt.spawn(sayarak(o->host_indirmeleri,
                                     host::serve_download(o->ayarlar(), d->path, d->id, d->offset, o->host,
                                                          o->host_kullanim, o->host_giden)));
                }
            } else if (al<proto::ViewerMsg::PasteFiles>(*m)) {
                // Copied under the lock and then moved into the task, which runs on after the lock
                // is gone.
                std::vector<fs::path> pano;
                {
                    std::lock_guard l(o->mu_);
                    pano = o->host_pano_;
                }
                rt.spawn(host::send_clipboard_files(std::move(pano), o->host, o->host_olay, o->host_giden));
            } else if (auto* r = al<proto::ViewerMsg::FilesResult>(*m)) {
                // The viewer's result message comes out among the host's events as an Info, where
                // a test can wait for it.
                o->host_olay.send(host::HostEvent{host::HostEvent::Info{r->message}});
            }
        }
    }

    static asio::awaitable<void> viewer_okuyucu(std::shared_ptr<Oturum> o, core::Sender<proto::HostMsg> kalan) {
        for (;;) {
            auto m = co_await proto::read_msg<proto::HostMsg>(*o->v_recv_);
            if (!m) co_return;
            // A reference into the session, valid for the whole turn because this coroutine holds
            // o.
            const auto& y = o->kuyruk_.kuyruk.yonlendirici;
            if (auto* l = al<proto::HostMsg::DirListing>(*m)) {
                // True means a request of the queue was waiting for this id and took the listing.
                // If not, the message falls through to kalan, together with all other kinds of
                // message.
                if (y.dizin(l->listing.id, l->listing)) continue;
            } else if (auto* r = al<proto::HostMsg::OpResult>(*m)) {
                if (y.sonuc(r->id, r->ok, r->message)) continue;
            }
            kalan.send(std::move(*m));
        }
    }

    static asio::awaitable<void> host_kabul(std::shared_ptr<Oturum> o) {
        auto& rt = testutil::rt();
        for (;;) {
            auto s = co_await o->host->accept_uni();
            if (!s) co_return;
            // The functions below keep a weak pointer, so a receive does not keep the session
            // alive by itself. Once the session is gone they give default values or do nothing.
            std::weak_ptr<Oturum> w = o;
            host::FileContext ctx{
                [w] { auto x = w.lock(); return x ? x->izinler() : proto::SessionPerms{}; },
                o->host_giden,
                o->host_kullanim,
                [w] { auto x = w.lock(); return x ? x->ayarlar() : config::Config{}; },
                o->host_olay,
                [w](std::vector<fs::path> p) {
                    if (auto x = w.lock()) {
                        std::lock_guard l(x->mu_);
                        x->host_panoya_.push_back(std::move(p));
                    }
                },
                [c = o->hc_] { return c.last_heard(); },
            };
            // Raised before the spawn, so a test that sees zero knows that no accepted stream is
            // still being received.
            ++*o->host_alimlari;
            rt.spawn(sayarak(o->host_alimlari, host::receive_files(std::move(*s), std::move(ctx))));
        }
    }

    static asio::awaitable<void> viewer_kabul(std::shared_ptr<Oturum> o) {
        auto& rt = testutil::rt();
        for (;;) {
            auto s = co_await o->viewer->accept_uni();
            if (!s) co_return;
            // The viewer takes the kind byte off here, to choose the task; the host loop passes
            // its streams on unread.
            auto kind = co_await files::read_kind(**s);
            // Kind 2 goes to the clipboard receive, 5 to the download reader. A stream of another
            // kind, or without a readable one, is dropped at the end of this turn.
            if (kind == std::optional<std::uint8_t>(2)) {
                std::weak_ptr<Oturum> w = o;
                viewer::ClipboardReceiveContext ctx{
                    o->viewer_olay,
                    o->viewer_kullanim,
                    [w](std::vector<fs::path> p) {
                        if (auto x = w.lock()) {
                            std::lock_guard l(x->mu_);
                            x->viewer_panoya_.push_back(std::move(p));
                        }
                    },
                    o->viewer_giden,
                    {},
                    o->pano_istekleri,
                };
                rt.spawn(viewer::receive_clipboard_files(std::move(*s), std::move(ctx)));
            } else if (kind == std::optional<std::uint8_t>(5)) {
                rt.spawn(viewer::download_header_reader(std::move(*s), o->kuyruk_.kuyruk.yonlendirici));
            }
        }
    }

    testutil::Loopback lb_;
    // Guards the settings, the permissions and the three clipboard records below, which tests and
    // tasks reach from different threads. Held just for a copy or a change, not across a co_await.
    std::mutex mu_;
    config::Config ayarlar_;
    proto::SessionPerms izinler_;
    std::vector<fs::path> host_pano_;
    std::vector<std::vector<fs::path>> host_panoya_, viewer_panoya_;
    std::shared_ptr<net::SendStream> v_send_, h_send_;
    std::shared_ptr<net::RecvStream> v_recv_, h_recv_;
    // Filled in baslat before the loops start and read without mu_ from then on; kapat replaces
    // its command sender.
    kuyruk::Baslatilan kuyruk_;
};

// ---- a test with one session ----

inline bool bitmis(kuyruk::OgeDurumu d) {
    // Skipped, failed and cancelled items count as finished too. A test that needs success has to
    // look at the state itself.
    return d == kuyruk::OgeDurumu::Tamamlandi || d == kuyruk::OgeDurumu::Atlandi || d == kuyruk::OgeDurumu::Hata ||
           d == kuyruk::OgeDurumu::IptalEdildi;
}

class OturumTesti : public Ortam {
protected:
    void SetUp() override {
        // The environment comes first, so that whatever the session reads from it already points
        // into the test's folder.
        Ortam::SetUp();
        o = Oturum::kur();
    }
    void TearDown() override {
        // Empty when kur() threw: the test framework calls TearDown even then.
        if (o) {
            o->kapat();
            const auto isci = o->baslatilan().isci;
            // The worker has to end before the next line looks at the waiters, as it may still be
            // giving them up until then.
            EXPECT_TRUE(testutil::eventually([&] { return isci.is_finished(); })) << "the worker outlived its connection";
            EXPECT_EQ(o->kuyruk().yonlendirici.bekleyen(), 0u) << "a waiter was left behind";
            // Gives up the test's reference while the test's folder and environment are still in
            // place.
            o.reset();
        }
        Ortam::TearDown();
    }

    // Every item finished (and at least n of them).
    std::optional<kuyruk::Ozet> hepsi_bitti(std::size_t n = 1, std::chrono::milliseconds sinir = std::chrono::seconds(30)) {
        return o->ozet_bekle(
            [n](const kuyruk::Ozet& z) {
                // An empty list would pass the loop below with nothing finished; n makes sure the
                // expected items have been added. With n = 2 and one finished item the wait goes
                // on.
                if (z.ogeler.size() < n) return false;
                for (const auto& g : z.ogeler)
                    if (!bitmis(g.durum)) return false;
                return true;
            },
            sinir);
    }
    // Waits until the summary count grew past `onceki`.
    std::size_t ozet_sayisi() {
        // Returns at once with the number of summary events collected so far. To see whether a new
        // one came, compare two calls.
        std::size_t n = 0;
        for (const auto& e : o->kuyruk_olaylari.all()) n += std::holds_alternative<kuyruk::Olay::Ozet>(e.v);
        return n;
    }
    // The reply (left to the window) to the control message the host read
    // that satisfies p.
    template <class P>
    std::optional<proto::HostMsg> yanit(P p) {
        // Goes by the id: finds the request first, reads its id, then waits for the reply that
        // carries the same one. Replies the queue had asked for do not show up here, because the
        // router took them.
        auto istek = o->host_gelen.wait(p);
        if (!istek) return std::nullopt;
        std::uint64_t id = 0;
        std::visit(
            [&](const auto& m) {
                // Chosen at compile time for each kind of message; for one without an id field, id
                // stays 0.
                if constexpr (requires { m.id; }) id = m.id;
            },
            istek->v);
        return o->kalan_yanitlar.wait([id](const proto::HostMsg& m) {
            if (auto* r = al<proto::HostMsg::OpResult>(m)) return r->id == id;
            if (auto* l = al<proto::HostMsg::DirListing>(m)) return l->listing.id == id;
            return false;
        });
    }
    // The modification time the host's listing shows for a file, as the
    // window hands it on with a download.
    std::uint64_t listedeki_zaman(const fs::path& dosya) {
        // Asks the same listing code as the host and with the host's settings, so the time has the
        // form the window would get. Gives 0 when the listing fails or has no such name.
        auto l = gezgin::listele(o->ayarlar(), dosya.parent_path().string());
        if (!l) return 0;
        for (const auto& e : l->entries)
            if (e.name == dosya.filename().string()) return e.modified;
        return 0;
    }
    static std::string metin(const std::optional<proto::HostMsg>& m) {
        if (!m) return "(yanıt yok)";
        // The prefix sets a success apart from a failure with the same text, so one string
        // comparison checks both.
        if (auto* r = al<proto::HostMsg::OpResult>(*m)) return r->ok ? "(tamam) " + r->message : r->message;
        if (al<proto::HostMsg::DirListing>(*m)) return "(liste)";
        return "(başka)";
    }

    // Set for the length of one test. TearDown closes the session before it lets go, since the
    // loops hold references of their own.
    std::shared_ptr<Oturum> o;
};

}  // namespace dosyatest
