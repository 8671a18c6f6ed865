/*
 * The entry table of a HID firmware-upgrade library that Corvane loads from
 * its application directory: "corvane_hiddfu.dll" on Windows,
 * "libcorvane_hiddfu.so" elsewhere.
 *
 * The library exports one C function, corvane_hiddfu_api, that returns a
 * pointer to a table which stays valid while the library is loaded. Corvane
 * checks abi_version and that no entry is null, then calls, on one thread:
 *
 *   h = create(app_dir)                         NULL when the library cannot work
 *   connect(h, vid, pid, usage, usage_page, &n) 0, or a connection failure code
 *   upgrade_bin(h, path)                        0 once the transfer has started in
 *                                               the background, or a failure code
 *   get_progress(h)                             0..100; exactly 100 once the transfer
 *                                               has ended, successful or not
 *   get_result(h)                               0, or the transfer's failure code
 *   disconnect(h)                               0 when the device is let go, or a code
 *   destroy(h)                                  always, last
 *
 * Texts are UTF-8 and NUL-terminated; path is the image file's full path.
 *
 * Codes: 0 is success. Connection failures are above 101 (202 no such device,
 * 203 device found but not opened; others of the library's choice above 204).
 * Transfer, result and disconnect failures are negative (-1 transfer failed,
 * -2 image unreadable, -3 disconnect failed; others of the library's choice).
 * Corvane maps codes that break this: a positive transfer, result or
 * disconnect code c becomes -c; a connection code c <= 101 becomes 1000 + |c|;
 * a progress value outside 0..100 is clamped into it.
 */
#ifndef CORVANE_HIDDFU_PLUGIN_H
#define CORVANE_HIDDFU_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CORVANE_HIDDFU_CALL __cdecl
#define CORVANE_HIDDFU_EXPORT __declspec(dllexport)
#else
#define CORVANE_HIDDFU_CALL
#define CORVANE_HIDDFU_EXPORT __attribute__((visibility("default")))
#endif

#define CORVANE_HIDDFU_ABI_VERSION 1u
#define CORVANE_HIDDFU_ENTRY_NAME "corvane_hiddfu_api"

typedef struct CorvaneHidDfuApi {
    uint32_t abi_version; /* CORVANE_HIDDFU_ABI_VERSION */
    void*(CORVANE_HIDDFU_CALL* create)(const char* app_dir);
    void(CORVANE_HIDDFU_CALL* destroy)(void* handle);
    int(CORVANE_HIDDFU_CALL* connect)(void* handle, uint16_t vid, uint16_t pid, uint16_t usage, uint16_t usage_page,
                                      int* device_count);
    int(CORVANE_HIDDFU_CALL* upgrade_bin)(void* handle, const char* path);
    int(CORVANE_HIDDFU_CALL* get_progress)(void* handle);
    int(CORVANE_HIDDFU_CALL* get_result)(void* handle);
    int(CORVANE_HIDDFU_CALL* disconnect)(void* handle);
} CorvaneHidDfuApi;

typedef const CorvaneHidDfuApi*(CORVANE_HIDDFU_CALL* CorvaneHidDfuEntry)(void);

/* Implemented by the library, not by Corvane. */
CORVANE_HIDDFU_EXPORT const CorvaneHidDfuApi* CORVANE_HIDDFU_CALL corvane_hiddfu_api(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_HIDDFU_PLUGIN_H */
