/* The flat C interface of the platform shim: plain arguments, NUL-terminated
 * UTF-8 texts, caller-owned buffers and integer status results. Nothing above
 * core/native/ includes a system library header; everything goes through here.
 * No function lets an exception or a long jump escape.
 *
 * Sections: system language, keychain. */
#ifndef ZELTRIX_CORE_NATIVE_QRZ_H
#define ZELTRIX_CORE_NATIVE_QRZ_H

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

#ifdef __cplusplus
}
#endif

#endif
