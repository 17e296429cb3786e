/* The flat C interface of the platform shim: plain arguments, NUL-terminated
 * UTF-8 texts, caller-owned buffers and integer status results. Nothing above
 * core/native/ includes a system library header; everything goes through here.
 * No function lets an exception or a long jump escape.
 *
 * Sections: system language, keychain, audio. */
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

#ifdef __cplusplus
}
#endif

#endif
