/* A scripted upgrade library behind the entry table of hiddfu_plugin.h. */
#include <stdlib.h>
#include <string.h>

#include "firmware/hiddfu_plugin.h"
#include "tests/firmware/test_hiddfu_plugin.h"

/* State is file-wide because the table's functions share it: configure fills the script, the calls
   fill the record. */
static TestHidDfuScript script;
static TestHidDfuRecord record;
static int progress_read;
/* Only its address matters: a non-null handle that dfu_destroy can recognise. */
static int handle_token;

static void copy_text(char* to, size_t size, const char* from) {
    strncpy(to, from ? from : "", size - 1);
    /* strncpy adds no terminator when the text fills the space, so a 600-byte path is kept as its
       first 511 bytes and this zero. */
    to[size - 1] = '\0';
}

static void* dfu_create(const char* app_dir) {
    /* A refused create leaves the record as it was, so created counts only handles given out. */
    if (script.create_fails) return NULL;
    copy_text(record.app_dir, sizeof record.app_dir, app_dir);
    record.created++;
    progress_read = 0;
    return &handle_token;
}

static void dfu_destroy(void* handle) {
    /* Any other pointer, NULL included, is not counted. */
    if (handle == &handle_token) record.destroyed++;
}

static int dfu_connect(void* handle, uint16_t vid, uint16_t pid, uint16_t usage, uint16_t usage_page, int* count) {
    (void)handle;
    record.vid = vid;
    record.pid = pid;
    record.usage = usage;
    record.usage_page = usage_page;
    record.connects++;
    *count = script.connect_result == 0 ? 1 : 0;
    return script.connect_result;
}

static int dfu_upgrade_bin(void* handle, const char* path) {
    (void)handle;
    copy_text(record.path, sizeof record.path, path);
    record.upgrades++;
    return script.upgrade_result;
}

static int dfu_get_progress(void* handle) {
    (void)handle;
    /* With progress {10, 60} and progress_count 2 the reads give 10, 60, 100, 100. The count must
       not exceed TEST_HIDDFU_MAX_PROGRESS. */
    if (progress_read < script.progress_count) return script.progress[progress_read++];
    return 100;
}

static int dfu_get_result(void* handle) {
    (void)handle;
    return script.result;
}

static int dfu_disconnect(void* handle) {
    (void)handle;
    record.disconnects++;
    return script.disconnect_result;
}

static CorvaneHidDfuApi table;

CORVANE_HIDDFU_EXPORT const CorvaneHidDfuApi* corvane_hiddfu_api(void) {
    /* The table is refilled from the script here, so a new abi_version or null_get_result takes
       effect at the next call of this function, not at configure. */
    table.abi_version = script.abi_version;
    table.create = dfu_create;
    table.destroy = dfu_destroy;
    table.connect = dfu_connect;
    table.upgrade_bin = dfu_upgrade_bin;
    table.get_progress = dfu_get_progress;
    table.get_result = script.null_get_result ? NULL : dfu_get_result;
    table.disconnect = dfu_disconnect;
    return &table;
}

CORVANE_HIDDFU_EXPORT void corvane_test_hiddfu_configure(const TestHidDfuScript* s) {
    /* Copied, so the caller's struct may go away. Clearing the record makes its counts start from
       zero for each configuration. */
    script = *s;
    memset(&record, 0, sizeof record);
    progress_read = 0;
}

CORVANE_HIDDFU_EXPORT const TestHidDfuRecord* corvane_test_hiddfu_record(void) { return &record; }
