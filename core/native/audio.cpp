// Audio streams over PulseAudio. Each stream owns a threaded main loop whose
// thread runs its callbacks with the loop's lock held; stopping takes the same
// lock first, so a callback either finishes before the stop or never starts.
#include "core/native/qrz.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "core/base/thread.hpp"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPieceFrames = kRate / 50;  // 20 ms
constexpr int kPrimeBuffers = 3;
// Long enough for a busy server, short enough that a hung one does not hold
// a session's start for good.
constexpr pa_usec_t kConnectTimeout = 10 * PA_USEC_PER_SEC;
constexpr pa_usec_t kQueryTimeout = 5 * PA_USEC_PER_SEC;

void write_error(char* err, int32_t len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void write_error(char* err, int32_t len, const char* fmt, ...) {
    if (err == nullptr || len <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, static_cast<size_t>(len), fmt, ap);
    va_end(ap);
}

// One server connection with its own main loop. Everything below runs with
// the loop's lock held unless it says otherwise.
class Loop {
public:
    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() { close(); }

    // Connects to the default server and waits until the context is ready.
    // 0, or PulseAudio's error code. Called without the lock; returns with it
    // held when the loop was started.
    int open(const char* thread_name) {
        ml_ = pa_threaded_mainloop_new();
        if (ml_ == nullptr) return PA_ERR_INTERNAL;
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Zeltrix");
        if (ctx_ == nullptr) return PA_ERR_INTERNAL;
        pa_context_set_state_callback(ctx_, &Loop::on_signal, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return pa_context_errno(ctx_);
        if (thread_name != nullptr) pa_threaded_mainloop_set_name(ml_, thread_name);
        pa_threaded_mainloop_lock(ml_);
        locked_ = true;
        if (pa_threaded_mainloop_start(ml_) < 0) return PA_ERR_INTERNAL;
        started_ = true;
        const bool ready = wait(kConnectTimeout, [this] {
            const auto st = pa_context_get_state(ctx_);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        if (!ready) return PA_ERR_TIMEOUT;
        if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
            const int e = pa_context_errno(ctx_);
            return e != 0 ? e : PA_ERR_CONNECTIONREFUSED;
        }
        return 0;
    }

    // Waits (lock held) until done() holds or the timeout passes; false on
    // timeout. Callbacks that change what done() reads call on_signal.
    bool wait(pa_usec_t timeout, const std::function<bool()>& done) {
        if (done()) return true;
        bool timed_out = false;
        struct Timer {
            Loop* loop;
            bool* flag;
        } t{this, &timed_out};
        pa_time_event* ev = pa_context_rttime_new(
            ctx_, pa_rtclock_now() + timeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
                auto* tm = static_cast<Timer*>(ud);
                *tm->flag = true;
                pa_threaded_mainloop_signal(tm->loop->ml_, 0);
            },
            &t);
        while (!done() && !timed_out) pa_threaded_mainloop_wait(ml_);
        if (ev != nullptr) pa_threaded_mainloop_get_api(ml_)->time_free(ev);
        return done();
    }

    // Runs an operation to its end (or the timeout); true when it completed.
    bool finish(pa_operation* op, pa_usec_t timeout) {
        if (op == nullptr) return false;
        const bool done = wait(timeout, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    void lock() {
        pa_threaded_mainloop_lock(ml_);
        locked_ = true;
    }
    void unlock() {
        locked_ = false;
        pa_threaded_mainloop_unlock(ml_);
    }
    bool in_loop_thread() const { return ml_ != nullptr && pa_threaded_mainloop_in_thread(ml_); }

    pa_context* context() const { return ctx_; }
    pa_threaded_mainloop* mainloop() const { return ml_; }
    int error() const { return ctx_ != nullptr ? pa_context_errno(ctx_) : PA_ERR_INTERNAL; }

    static void on_signal(pa_context*, void* self) { static_cast<Loop*>(self)->signal(); }
    void signal() { pa_threaded_mainloop_signal(ml_, 0); }

    // Disconnects, stops the loop's thread and frees everything. Must not run
    // on the loop's own thread. `before_stop` runs with the lock held after
    // the context's callbacks were cleared.
    void close(const std::function<void()>& before_stop = {}) {
        if (ml_ == nullptr) return;
        if (started_ && !locked_) lock();
        if (before_stop) before_stop();
        if (ctx_ != nullptr) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
        }
        if (locked_) unlock();
        if (started_) pa_threaded_mainloop_stop(ml_);
        if (ctx_ != nullptr) pa_context_unref(ctx_);
        pa_threaded_mainloop_free(ml_);
        ctx_ = nullptr;
        ml_ = nullptr;
        started_ = false;
    }

private:
    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool started_ = false;
    bool locked_ = false;
};

enum class Kind { Mic, Play, System };

// The shared body of a microphone, playback or system-audio stream.
struct Stream {
    Kind kind;
    Loop loop;
    pa_stream* stream = nullptr;
    qrz_audio_callback capture_cb = nullptr;
    qrz_audio_callback playback_cb = nullptr;
    void* context = nullptr;
    uint32_t channels = 0;
    uint32_t rate = kRate;
    uint32_t running = 0;
    std::vector<float> piece;  // one 20 ms piece
    size_t filled = 0;         // values of `piece` already captured

    explicit Stream(Kind k) : kind(k) {}

    size_t piece_values() const { return size_t(kPieceFrames) * channels; }

    static void on_state(pa_stream*, void* self) { static_cast<Stream*>(self)->loop.signal(); }

    static void on_read(pa_stream* s, size_t, void* self) {
        auto* st = static_cast<Stream*>(self);
        for (;;) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            // A hole in the record (data null) counts as silence.
            st->take(static_cast<const uint8_t*>(data), n);
            pa_stream_drop(s);
        }
    }

    void take(const uint8_t* bytes, size_t n) {
        const size_t values = n / sizeof(float);
        for (size_t i = 0; i < values;) {
            const size_t room = piece.size() - filled;
            const size_t k = std::min(room, values - i);
            if (bytes != nullptr)
                std::memcpy(piece.data() + filled, bytes + i * sizeof(float), k * sizeof(float));
            else
                std::fill_n(piece.data() + filled, k, 0.0f);
            filled += k;
            i += k;
            if (filled == piece.size()) {
                filled = 0;
                if (running != 0 && capture_cb != nullptr)
                    capture_cb(context, piece.data(), piece.size(), int32_t(channels), int32_t(rate));
            }
        }
    }

    // Zero-fills one piece, lets the producer fill it and queues it.
    void produce_one() {
        std::fill(piece.begin(), piece.end(), 0.0f);
        if (running != 0 && playback_cb != nullptr)
            playback_cb(context, piece.data(), piece.size(), int32_t(channels), int32_t(rate));
        pa_stream_write(stream, piece.data(), piece.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void on_write(pa_stream* s, size_t, void* self) {
        auto* st = static_cast<Stream*>(self);
        const size_t bytes = st->piece.size() * sizeof(float);
        while (pa_stream_writable_size(s) != size_t(-1) && pa_stream_writable_size(s) >= bytes) st->produce_one();
    }

    // Creates and connects the stream corked; 0 or PulseAudio's error code.
    int connect(const char* device) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, uint8_t(channels)};
        const char* name = kind == Kind::Play ? "Zeltrix oynatma" : kind == Kind::Mic ? "Zeltrix mikrofon" : "Zeltrix sistem sesi";
        stream = pa_stream_new(loop.context(), name, &spec, nullptr);
        if (stream == nullptr) return loop.error();
        pa_stream_set_state_callback(stream, &Stream::on_state, this);
        const uint32_t piece_bytes = uint32_t(piece_values() * sizeof(float));
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        int rc;
        if (kind == Kind::Play) {
            attr.tlength = piece_bytes * kPrimeBuffers;
            attr.prebuf = piece_bytes * kPrimeBuffers;
            attr.minreq = piece_bytes;
            attr.fragsize = uint32_t(-1);
            rc = pa_stream_connect_playback(stream, device, &attr,
                                            pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY), nullptr, nullptr);
        } else {
            pa_stream_set_read_callback(stream, &Stream::on_read, this);
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            attr.fragsize = piece_bytes;
            rc = pa_stream_connect_record(stream, device, &attr,
                                          pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY));
        }
        if (rc < 0) return loop.error();
        const bool settled = loop.wait(kConnectTimeout, [this] {
            const auto s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled) return PA_ERR_TIMEOUT;
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            const int e = loop.error();
            return e != 0 ? e : PA_ERR_NOENTITY;
        }
        return 0;
    }

    // Uncorks the stream; 0 or PulseAudio's error code.
    int uncork() {
        struct Outcome {
            Stream* st;
            int ok = -1;
        } out{this};
        pa_operation* op = pa_stream_cork(
            stream, 0,
            [](pa_stream*, int success, void* ud) {
                auto* o = static_cast<Outcome*>(ud);
                o->ok = success;
                o->st->loop.signal();
            },
            &out);
        if (op == nullptr) return loop.error();
        if (!loop.finish(op, kConnectTimeout)) return PA_ERR_TIMEOUT;
        if (out.ok != 1) {
            const int e = loop.error();
            return e != 0 ? e : PA_ERR_INTERNAL;
        }
        return 0;
    }

    // Clears the callbacks, then takes everything down. Never on the loop's
    // own thread.
    void shut() {
        loop.close([this] {
            running = 0;
            capture_cb = nullptr;
            playback_cb = nullptr;
            if (stream != nullptr) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
        });
    }
};

// The closers of streams stopped from their own loop's thread, which cannot
// stop its own loop. The process owns them: each is joined by the next stop
// that finds it done, and the rest when the process ends.
class Closers {
public:
    void start(std::function<void()> job) {
        std::lock_guard lock(mu_);
        std::erase_if(threads_, [](const core::Thread& t) { return t.finished(); });
        auto t = core::Thread::start("zeltrix-pa-stop", std::move(job));
        // Without a thread the stream stays allocated but silent.
        if (t) threads_.push_back(std::move(*t));
    }

private:
    std::mutex mu_;
    std::vector<core::Thread> threads_;
};

Closers& closers() {
    static Closers c;
    return c;
}

// Stops and frees a handle from any thread. From the loop's own thread (a
// callback that stops its own stream) the loop cannot be stopped, so the
// callbacks are cleared at once and the rest is left to a closer thread.
template <class Handle>
void stop_handle(Handle* h) {
    if (h == nullptr) return;
    Stream& st = h->s;
    if (st.loop.in_loop_thread()) {
        st.running = 0;
        st.capture_cb = nullptr;
        st.playback_cb = nullptr;
        closers().start([h] {
            h->s.shut();
            delete h;
        });
        return;
    }
    st.shut();
    delete h;
}

// Whether the server answers and knows the default source or sink.
bool default_device_exists(bool source) {
    Loop loop;
    if (loop.open(nullptr) != 0) {
        loop.close();
        return false;
    }
    struct Found {
        Loop* loop;
        bool done = false;
        bool exists = false;
    } found{&loop};
    pa_operation* op;
    if (source) {
        op = pa_context_get_source_info_by_name(
            loop.context(), "@DEFAULT_SOURCE@",
            [](pa_context*, const pa_source_info* info, int eol, void* ud) {
                auto* f = static_cast<Found*>(ud);
                if (info != nullptr) f->exists = true;
                if (eol != 0) f->done = true;
                f->loop->signal();
            },
            &found);
    } else {
        op = pa_context_get_sink_info_by_name(
            loop.context(), "@DEFAULT_SINK@",
            [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                auto* f = static_cast<Found*>(ud);
                if (info != nullptr) f->exists = true;
                if (eol != 0) f->done = true;
                f->loop->signal();
            },
            &found);
    }
    const bool answered = loop.finish(op, kQueryTimeout) && found.done;
    loop.close();
    return answered && found.exists;
}

}  // namespace

struct qrz_audio_queue {
    Stream s;
    explicit qrz_audio_queue(Kind k) : s(k) {}
};

struct QrzAudioCapture {
    Stream s;
    QrzAudioCapture() : s(Kind::System) {}
};

namespace {

// A stream that failed to come up: the reason in `err`, the handle freed.
template <class H, class... A>
std::nullptr_t give_up(H* h, char* err, int32_t err_len, const char* fmt, A... a) {
    write_error(err, err_len, fmt, a...);
    h->s.shut();
    delete h;
    return nullptr;
}

// Opens a new stream's loop and connection (the default device) and its
// piece buffer. On failure the handle is given up with the matching text.
template <class H>
bool bring_up(H* h, const char* open_fmt, const char* buffer_text, char* err, int32_t err_len) {
    Stream& st = h->s;
    int e = st.loop.open(nullptr);
    if (e == 0) e = st.connect(nullptr);
    if (e != 0) return give_up(h, err, err_len, open_fmt, e), false;
    try {
        st.piece.assign(st.piece_values(), 0.0f);
    } catch (const std::bad_alloc&) {
        return give_up(h, err, err_len, "%s", buffer_text), false;
    }
    return true;
}

}  // namespace

extern "C" {

int32_t qrz_mic_access(int32_t) noexcept {
    try {
        return default_device_exists(true) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

qrz_audio_queue* qrz_mic_start(qrz_audio_callback cb, void* ctx, char* err, int32_t err_len) noexcept {
    auto* h = new (std::nothrow) qrz_audio_queue(Kind::Mic);
    if (h == nullptr) return nullptr;
    Stream& st = h->s;
    st.capture_cb = cb;
    st.context = ctx;
    st.channels = 1;
    if (!bring_up(h, "Mikrofon açılamadı (%d). PulseAudio'da kullanılabilir bir giriş kaynağı var mı?",
                  "Mikrofon tamponu ayrılamadı", err, err_len))
        return nullptr;
    st.running = 1;
    if (const int e = st.uncork(); e != 0) return give_up(h, err, err_len, "Mikrofon başlatılamadı (%d)", e);
    st.loop.unlock();
    return h;
}

qrz_audio_queue* qrz_play_start(qrz_audio_callback cb, void* ctx, int32_t* out_rate, int32_t* out_channels,
                                char* err, int32_t err_len) noexcept {
    auto* h = new (std::nothrow) qrz_audio_queue(Kind::Play);
    if (h == nullptr) return nullptr;
    Stream& st = h->s;
    st.playback_cb = cb;
    st.context = ctx;
    st.channels = 2;
    if (!bring_up(h, "Ses çıkışı açılamadı (%d)", "Ses tamponu ayrılamadı", err, err_len)) return nullptr;
    // Three pieces go out before the stream starts; from then on the server
    // asks for each further piece through the write callback.
    st.running = 1;
    for (int i = 0; i < kPrimeBuffers; ++i) st.produce_one();
    pa_stream_set_write_callback(st.stream, &Stream::on_write, &st);
    if (const int e = st.uncork(); e != 0) return give_up(h, err, err_len, "Ses çıkışı başlatılamadı (%d)", e);
    st.loop.unlock();
    if (out_rate != nullptr) *out_rate = int32_t(kRate);
    if (out_channels != nullptr) *out_channels = 2;
    return h;
}

void qrz_audio_queue_stop(qrz_audio_queue* handle) noexcept {
    stop_handle(handle);
}

int32_t qrz_system_audio_available(void) noexcept {
    try {
        return default_device_exists(false) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QrzAudioCapture* qrz_system_audio_start(qrz_audio_callback cb, void* ctx, char* err, int32_t err_len) noexcept {
    auto* h = new (std::nothrow) QrzAudioCapture();
    if (h == nullptr) return nullptr;
    Stream& st = h->s;
    st.capture_cb = cb;
    st.context = ctx;
    st.channels = 2;
    int e = st.loop.open("zeltrix.audio");
    if (e == 0) {
        try {
            st.piece.assign(st.piece_values(), 0.0f);
        } catch (const std::bad_alloc&) {
            e = PA_ERR_INTERNAL;
        }
    }
    // The monitor of whichever sink is the default one when the stream opens.
    if (e == 0) e = st.connect("@DEFAULT_MONITOR@");
    if (e == 0) {
        st.running = 1;
        e = st.uncork();
    }
    if (e != 0) {
        write_error(err, err_len, "Sistem sesi yakalama başlatılamadı: %s", pa_strerror(e));
        h->s.shut();
        delete h;
        return nullptr;
    }
    st.loop.unlock();
    return h;
}

void qrz_system_audio_stop(QrzAudioCapture* capture) noexcept {
    stop_handle(capture);
}

}  // extern "C"
