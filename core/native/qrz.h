/* The flat C interface of the platform shim: plain arguments, NUL-terminated
 * UTF-8 texts, caller-owned buffers and integer status results. Nothing above
 * core/native/ includes a system library header; everything goes through here.
 * No function lets an exception or a long jump escape.
 *
 * Sections: system language, keychain, system services, displays, input,
 * screen capture, audio, clipboard.
 *
 * Text out goes into a caller's buffer with a capacity, NUL-terminated and
 * cut to fit (capacity - 1 bytes at most, possibly inside a multi-byte
 * character); long-lived objects are handles released by their stop
 * function; callbacks are a plain function and a context passed back
 * unchanged. */
#ifndef ZELTRIX_CORE_NATIVE_QRZ_H
#define ZELTRIX_CORE_NATIVE_QRZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QRZ_NOEXCEPT noexcept
extern "C" {
#else
#define QRZ_NOEXCEPT
#endif

/* ---- System language ------------------------------------------------------
 *
 * Writes the user's first preferred language into buf as UTF-8, cut to
 * len - 1 bytes and always NUL-terminated; does nothing when len <= 0 or buf
 * is null. The tag is taken as the locale settings give it ("de_DE.UTF-8",
 * "en-US"): the first entry of LANGUAGE (before ":"), else the first set one
 * of LC_ALL, LC_MESSAGES, LANG. "C", "POSIX" and their dotted forms
 * ("C.UTF-8") mean no language: buf then holds the empty text. */
void qrz_system_language(char* buf, int32_t len) QRZ_NOEXCEPT;

/* ---- Keychain -------------------------------------------------------------
 *
 * Generic-password items in the user's Secret Service keyring, addressed by
 * the attributes service = "Zeltrix" and account = the given text. Items
 * written by other clients under the same two attributes are the same items.
 * Status codes keep the keychain's values:
 *      0       success
 *     -1       a null argument or a buffer size below 1 (nothing touched)
 *     -2       the stored data is not valid UTF-8 (qrz_keychain_get)
 * -25300       no such item (errSecItemNotFound)
 * -25291       the keychain is not available (errSecNotAvailable): no session
 *              bus, no Secret Service answering within a few seconds, no
 *              default collection, a locked collection or item, or any
 *              other refusal by the service. Returned without prompting the
 *              user to unlock anything, and at once when no session bus
 *              exists at all. */

/* Deletes any item of this account (outcome ignored), then stores secret in
 * the default collection. */
int32_t qrz_keychain_set(const char* account, const char* secret) QRZ_NOEXCEPT;

/* Sets buf[0] to 0, then copies the item's data, at most size - 1 bytes and a
 * NUL. A found item without data gives 0 and the empty text. */
int32_t qrz_keychain_get(const char* account, char* buf, int32_t size) QRZ_NOEXCEPT;

/* Deletes every item of this account (a null account counts as ""); a
 * missing item is success. */
int32_t qrz_keychain_delete(const char* account) QRZ_NOEXCEPT;

/* ---- System services: access checks, display sleep, the application, restart, Trash ---- */

/* 1 when the screen can be read (the X display opens and has MIT-SHM). The
 * prompt flag has no effect here: there is nothing to ask the user for. */
int qrz_screen_access(int prompt) QRZ_NOEXCEPT;
/* 1 when input can be injected (the X display has XTEST). */
int qrz_input_access(int prompt) QRZ_NOEXCEPT;
/* Keeps the display awake while on. One state, not counted: on, on, off
 * leaves nothing held. Safe from any thread. */
void qrz_prevent_sleep(int on) QRZ_NOEXCEPT;
/* Records that the application runs without a task-bar presence; the shell reads it. */
void qrz_accessory_app(void) QRZ_NOEXCEPT;
/* Asks the shell to bring the application forward. Returns at once from any
 * thread; does nothing until the shell has registered its poster. */
void qrz_show_app(void) QRZ_NOEXCEPT;
/* Asks the system to restart. 1 when the request was accepted. */
int qrz_restart(void) QRZ_NOEXCEPT;
/* Moves a file or folder to the user's Trash. 1 on success; 0 with the
 * system's message in the buffer. */
int qrz_trash(const char* path, char* err, int err_cap) QRZ_NOEXCEPT;

/* What the shell registers for the two calls above: `post` must only queue
 * `ctx` onto the shell's main loop and return. NULL unregisters. */
typedef void (*qrz_main_poster)(void* ctx);
void qrz_set_show_app_poster(qrz_main_poster post, void* ctx) QRZ_NOEXCEPT;
/* 1 after qrz_accessory_app. */
int qrz_is_accessory_app(void) QRZ_NOEXCEPT;

/* ---- The shell's windows ---- */

/* Lets pointer input pass through the X window `xid` (an empty input shape)
 * when `on`, or gives the window its input back. 1 on success; 0 without an
 * X display, the SHAPE extension or such a window. */
int qrz_window_click_through(unsigned long xid, int on) QRZ_NOEXCEPT;
/* The desktop's scale for windows: the X resource Xft.dpi over 96, else 1. */
double qrz_window_scale(void) QRZ_NOEXCEPT;

/* ---- Displays and display modes ---- */

typedef struct qrz_display_record {
    uint32_t id;     /* the monitor's name atom */
    int32_t x;       /* bounds in root-window pixels (X has no points) */
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t pixel_width;
    int32_t pixel_height;
    int32_t main;    /* 1 for the primary monitor (else the first listed) */
} qrz_display_record;

typedef struct qrz_display_mode {
    int32_t width;
    int32_t height;
    int32_t pixel_width;
    int32_t pixel_height;
} qrz_display_mode;

/* Fills up to `cap` records (at most 16) with the active monitors; returns the count. */
int qrz_list_displays(qrz_display_record* out, int cap) QRZ_NOEXCEPT;
/* Picks the mode of the display's output that best fits width x height.
 * 0: already current; 1: applied (or, with apply 0, would be); -1: failure
 * (also for a monitor without an output). `mode` is written whenever a mode
 * was chosen. */
int qrz_set_display_size(uint32_t id, int width, int height, int apply, qrz_display_mode* mode) QRZ_NOEXCEPT;
/* Puts back every CRTC changed by qrz_set_display_size; also runs at normal exit. */
void qrz_restore_display_sizes(void) QRZ_NOEXCEPT;

/* ---- Input injection ---- */

/* kind: 1 press, 2 release, 3 drag, else move; button: 0 left, 1 right, 2
 * middle, 3 back, 4 forward; x, y in root pixels. Flags are accepted for
 * the interface's sake: X tracks modifiers itself. */
void qrz_mouse(int kind, int button, int clicks, uint64_t flags, double x, double y) QRZ_NOEXCEPT;
/* first: horizontal, second: vertical amount in pixels; 40 pixels make one
 * wheel click, the remainder carries over to the next call. */
void qrz_scroll(int first, int second, uint64_t flags) QRZ_NOEXCEPT;
/* A macOS virtual key code, pressed at its place on the keyboard (the key a US
 * keyboard has there), so the display's own layout decides what it types. Its
 * flags' modifiers that are not down are pressed before a press and let go
 * after the key's release. A place without a key, or with one that types
 * nothing in the layout, is not posted. */
void qrz_key(int vk, int pressed, uint64_t flags) QRZ_NOEXCEPT;
/* Types UTF-16 text code point by code point; lone surrogates are dropped. */
void qrz_text(const uint16_t* units, int count) QRZ_NOEXCEPT;
/* Locks the session. 1 when the request was accepted. */
int qrz_lock_screen(void) QRZ_NOEXCEPT;
/* 0: X has no system double-click interval; callers use their own default. */
double qrz_double_click_interval(void) QRZ_NOEXCEPT;

/* ---- Screen capture ---- */

/* kind 1: a raw NV12 (video range, BT.709) frame: a = luma plane, alen = its
 * bytes per row, b = interleaved chroma plane, blen = its bytes per row,
 * width x height of the luma plane, key 0, monotonic microseconds.
 * kind 2: an error text (a, alen; no NUL). The data lives only for the call. */
typedef void (*qrz_frame_callback)(void* ctx, int kind, const uint8_t* a, size_t alen,
                                   const uint8_t* b, size_t blen, int width, int height,
                                   int key, uint64_t timestamp_us);

/* Captures the monitor `display` (the first one when it is unknown) scaled to
 * width x height, at most fps frames a second, only when the screen changes.
 * There is no hardware encoder here: *hw (when given) receives 0 and use_vt
 * and bitrate have no effect. Returns a handle, or NULL with the reason in err. */
void* qrz_cap_start(uint32_t display, int width, int height, int fps, int show_cursor, int use_vt,
                    int bitrate, qrz_frame_callback cb, void* ctx, char* err, int err_cap, int* hw) QRZ_NOEXCEPT;
void qrz_cap_request_keyframe(void* handle) QRZ_NOEXCEPT;
void qrz_cap_set_paused(void* handle, int paused) QRZ_NOEXCEPT;
void qrz_cap_set_bitrate(void* handle, int bitrate) QRZ_NOEXCEPT;
/* Stops, waits (at most 3 s) and releases the handle; no callback runs after it returns. */
void qrz_cap_stop(void* handle) QRZ_NOEXCEPT;

/* ---- Audio ----------------------------------------------------------------
 *
 * PulseAudio streams, each on a threaded main loop of its own whose thread
 * runs the callbacks. Every stream is 32-bit float at 48000 Hz, interleaved,
 * delivered or requested in pieces of 960 frames (20 ms). Error buffers get a
 * NUL-terminated message cut to err_len - 1 bytes; %d is PulseAudio's error
 * code. A start that fails leaves nothing running.
 *
 * Callbacks never outlive a stop: the stop functions clear the callback under
 * the main loop's lock, so once they return no callback runs or will run. */

/* Arguments: the context given at start, the values, their count (all
 * channels together), the channel count and the sample rate. Capture passes
 * values to read, playback a zero-filled buffer to fill. */
typedef void (*qrz_audio_callback)(void* ctx, float* samples, size_t count, int32_t channels,
                                   int32_t rate);

/* A microphone or playback stream. */
typedef struct qrz_audio_queue qrz_audio_queue;
/* A system-audio capture: the monitor of the default sink. */
typedef struct QrzAudioCapture QrzAudioCapture;

/* 1 when the server answers and has a default source, else 0. There is no
 * permission to ask for: request has no effect. */
int32_t qrz_mic_access(int32_t request) QRZ_NOEXCEPT;

/* Records the default source, 1 channel. Errors: "Mikrofon açılamadı (%d).
 * Sistem Ayarları > Gizlilik > Mikrofon izni verilmiş mi?" (no server, no
 * source), "Mikrofon tamponu ayrılamadı", "Mikrofon başlatılamadı (%d)". */
qrz_audio_queue* qrz_mic_start(qrz_audio_callback cb, void* ctx, char* err, int32_t err_len) QRZ_NOEXCEPT;

/* Plays into the default sink, 2 channels, about three pieces buffered. The
 * callback fills each piece; it runs three times to prime the stream before
 * this returns. Rate and channels go through the pointers that are not null.
 * Errors: "Ses çıkışı açılamadı (%d)", "Ses tamponu ayrılamadı", "Ses çıkışı
 * başlatılamadı (%d)". */
qrz_audio_queue* qrz_play_start(qrz_audio_callback cb, void* ctx, int32_t* out_rate, int32_t* out_channels,
                                char* err, int32_t err_len) QRZ_NOEXCEPT;

/* Stops and frees a microphone or playback stream; null does nothing. */
void qrz_audio_queue_stop(qrz_audio_queue* handle) QRZ_NOEXCEPT;

/* 1 when the server answers and has a default sink, else 0. */
int32_t qrz_system_audio_available(void) QRZ_NOEXCEPT;

/* Records everything the default sink plays (its monitor), 2 channels; the
 * main loop's thread is "zeltrix.audio". This includes this process's own
 * playback. Error: "Sistem sesi yakalama başlatılamadı: %s" with the server's
 * text. */
QrzAudioCapture* qrz_system_audio_start(qrz_audio_callback cb, void* ctx, char* err, int32_t err_len) QRZ_NOEXCEPT;

/* Stops and frees a system-audio capture; null does nothing. */
void qrz_system_audio_stop(QrzAudioCapture* capture) QRZ_NOEXCEPT;

/* ---- Clipboard ------------------------------------------------------------
 *
 * The CLIPBOARD selection through a hidden window on an X connection of its
 * own. A pasteboard belongs to the thread that opened it: every call comes
 * from that thread, which polls qrz_pasteboard_fd and then calls
 * qrz_pasteboard_pump, so requests from other clients are answered at any
 * moment. Data larger than the server's request size goes out and comes in
 * by the INCR protocol. Every wait is bounded: one second for each answer or
 * piece, five seconds for a whole transfer. */

typedef struct qrz_pasteboard qrz_pasteboard;

/* Receives read data once, before the read returns. */
typedef void (*qrz_bytes_callback)(void* ctx, const uint8_t* data, size_t len);

/* Null when the X display cannot be opened. */
qrz_pasteboard* qrz_pasteboard_open(void) QRZ_NOEXCEPT;
void qrz_pasteboard_close(qrz_pasteboard* p) QRZ_NOEXCEPT;

/* The connection's file descriptor, readable when events wait. */
int32_t qrz_pasteboard_fd(const qrz_pasteboard* p) QRZ_NOEXCEPT;

/* Handles every waiting event: answers other clients' requests, forgets the
 * data when another client takes the selection, continues transfers. 1 when
 * the selection's owner changed since the last call (always 1 without the
 * XFixes extension, which reports those changes), 0 otherwise, -1 once the
 * connection is lost. */
int32_t qrz_pasteboard_pump(qrz_pasteboard* p) QRZ_NOEXCEPT;

/* Reads the selection converted to `target` ("UTF8_STRING",
 * "text/uri-list"), at most `limit` bytes of it. 1: all of it reached cb;
 * 2: only the first `limit` bytes did (the rest was not read); 0: nobody owns
 * the selection or its owner does not offer that target; -1: a read error
 * (no answer in time, a stalled transfer, data of another format, a lost
 * connection). While this window owns the selection its own data is used. */
int32_t qrz_pasteboard_read(qrz_pasteboard* p, const char* target, size_t limit, qrz_bytes_callback cb,
                            void* ctx) QRZ_NOEXCEPT;

/* Takes the selection, offering n targets with their data (copied), and
 * TARGETS. 1 when this window owns the selection afterwards. */
int32_t qrz_pasteboard_write(qrz_pasteboard* p, const char* const* targets, const uint8_t* const* data,
                             const size_t* lens, size_t n) QRZ_NOEXCEPT;

/* Leaves the selection without an owner, whoever held it. */
void qrz_pasteboard_clear(qrz_pasteboard* p) QRZ_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
