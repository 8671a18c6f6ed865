/* The test upgrade library's own controls, beside the entry table it exports. */
#ifndef CORVANE_TEST_HIDDFU_PLUGIN_H
#define CORVANE_TEST_HIDDFU_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEST_HIDDFU_MAX_PROGRESS 8

typedef struct TestHidDfuScript {
    uint32_t abi_version;   /* what the entry table claims */
    int null_get_result;    /* leave one entry of the table empty */
    int create_fails;       /* create() returns NULL */
    int connect_result;
    int upgrade_result;
    int progress[TEST_HIDDFU_MAX_PROGRESS];
    int progress_count;     /* after these, progress reads 100 */
    int result;
    int disconnect_result;
} TestHidDfuScript;

typedef struct TestHidDfuRecord {
    char app_dir[512];
    char path[512];
    unsigned vid, pid, usage, usage_page;
    int created, destroyed, connects, upgrades, disconnects;
} TestHidDfuRecord;

typedef void (*TestHidDfuConfigure)(const TestHidDfuScript* script);
typedef const TestHidDfuRecord* (*TestHidDfuGetRecord)(void);

#ifdef __cplusplus
}
#endif

#endif
