/*
 * The client DLL as a host in plain C binds it: LoadLibraryW and GetProcAddress
 * only, the way C#, Rust and Python hosts do. Scans the fixture plug-ins, polls
 * until done, reads the summary and the catalogue; cancels a scan stuck in a
 * hanging plug-in and finds the finished entries kept; and makes bad calls that
 * must each give an error, never a crash.
 *
 *   capi-tests.exe [FIXTURES-FOLDER]
 * The DLL and the server are taken from the program's own folder; the fixtures
 * from FIXTURES-FOLDER (a Windows path), by default fixtures\ beside it.
 */
#include "include/talvarine_scan.h"

#include <windows.h>

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Chosen by pointer size, so a 64-bit build loads the x64 DLL and a 32-bit build loads the x86
   one. */
#define DLL_NAME (sizeof(void*) == 8 ? L"TalvarineScanClient.x64.dll" : L"TalvarineScanClient.x86.dll")

/* Every entry point of the DLL, filled by bind through GetProcAddress; the tests call the DLL only
   through these pointers, never by linking to it. */
static struct
{
    tscan_api_version_fn api_version;
    tscan_version_fn version;
    tscan_open_fn open;
    tscan_start_fn start;
    tscan_progress_fn progress;
    tscan_wait_fn wait;
    tscan_cancel_fn cancel;
    tscan_summary_fn summary;
    tscan_read_catalog_fn read_catalog;
    tscan_block_fn block;
    tscan_last_error_fn last_error;
    tscan_free_fn free;
    tscan_close_fn close;
} api;

/* Raised by check and by the bad-call loop; main turns it into the exit code. */
static int failures = 0;

/* Records a failure and prints file:line and the condition's text, plus the detail on an indented
   next line when there is one; the flush keeps the output even if a later call hangs or the
   process dies. */
static void check(int good, const char* file, int line, const char* what, const char* detail)
{
    if (good)
        return;
    ++failures;
    printf("%s:%d: FAILED: %s%s%s\n", file, line, what, detail ? "\n    " : "", detail ? detail : "");
    fflush(stdout);
}
#define CHECK(condition) check((condition) != 0, __FILE__, __LINE__, #condition, NULL)
/* CHECK_TEXT adds the API's reason or reply as the detail; a NULL detail adds nothing. */
#define CHECK_TEXT(condition, text) check((condition) != 0, __FILE__, __LINE__, #condition, (text))

/* The test program's own folder, where the DLL and the server are looked for. */
static wchar_t own_folder[MAX_PATH];
/* Where the fixture plug-ins are copied from: the argument, or fixtures beside the program. */
static wchar_t fixtures[MAX_PATH];
/* A scratch folder named with the process id, created by main and removed at the end. */
static wchar_t work[MAX_PATH];

/* FARPROC goes through void (*)(void), which converts to any function pointer without a warning. */
typedef void (*any_function)(void);
#define LOOK_UP(module, name) ((any_function)GetProcAddress((module), (name)))

/* Loads the DLL from own_folder by its full path and looks up each export by its plain name;
   returns 1 only when all 13 are found. The module is never freed, so the pointers stay valid for
   the whole run. */
static int bind(void)
{
    wchar_t path[MAX_PATH];
    HMODULE module;
    swprintf(path, MAX_PATH, L"%ls\\%ls", own_folder, DLL_NAME);
    module = LoadLibraryW(path);
    if (!module) {
        printf("cannot load %ls (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
    api.api_version = (tscan_api_version_fn)LOOK_UP(module, "tscan_api_version");
    api.version = (tscan_version_fn)LOOK_UP(module, "tscan_version");
    api.open = (tscan_open_fn)LOOK_UP(module, "tscan_open");
    api.start = (tscan_start_fn)LOOK_UP(module, "tscan_start");
    api.progress = (tscan_progress_fn)LOOK_UP(module, "tscan_progress");
    api.wait = (tscan_wait_fn)LOOK_UP(module, "tscan_wait");
    api.cancel = (tscan_cancel_fn)LOOK_UP(module, "tscan_cancel");
    api.summary = (tscan_summary_fn)LOOK_UP(module, "tscan_summary");
    api.read_catalog = (tscan_read_catalog_fn)LOOK_UP(module, "tscan_read_catalog");
    api.block = (tscan_block_fn)LOOK_UP(module, "tscan_block");
    api.last_error = (tscan_last_error_fn)LOOK_UP(module, "tscan_last_error");
    api.free = (tscan_free_fn)LOOK_UP(module, "tscan_free");
    api.close = (tscan_close_fn)LOOK_UP(module, "tscan_close");
    return api.api_version && api.version && api.open && api.start && api.progress && api.wait && api.cancel &&
           api.summary && api.read_catalog && api.block && api.last_error && api.free && api.close;
}

/* ---- Files and text ---- */

static void join(wchar_t* out, const wchar_t* folder, const wchar_t* name)
{
    /* swprintf cuts paths longer than MAX_PATH. */
    swprintf(out, MAX_PATH, L"%ls\\%ls", folder, name);
}

/* Copies a fixture under a new name, overwriting any file already there. */
static int copy_fixture(const wchar_t* name, const wchar_t* folder, const wchar_t* as)
{
    wchar_t from[MAX_PATH], to[MAX_PATH];
    join(from, fixtures, name);
    join(to, folder, as);
    if (CopyFileW(from, to, FALSE))
        return 1;
    printf("cannot copy %ls to %ls (error %lu)\n", from, to, (unsigned long)GetLastError());
    return 0;
}

/* Deletes depth-first: the files, then the subfolders, then the folder itself. Failures are
   ignored, so a folder that does not exist is no problem. */
static void remove_tree(const wchar_t* folder)
{
    wchar_t pattern[MAX_PATH], path[MAX_PATH];
    WIN32_FIND_DATAW found;
    HANDLE search;
    join(pattern, folder, L"*");
    search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            /* The self and parent entries are skipped, since recursing into them would never end. */
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                continue;
            join(path, folder, found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                DeleteFileW(path);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder);
}

/* A path as a JSON string (ASCII paths only: the test's own folders). */
static void json_path(char* out, size_t size, const wchar_t* path)
{
    /* Quotes the path and escapes backslashes and quotes, so C:\w becomes "C:\\w". Each wide
       character is narrowed by a cast, and the loop stops while there is still room for an escape
       pair, the closing quote and the terminator. */
    size_t used = 0;
    out[used++] = '"';
    for (; *path && used + 3 < size; ++path) {
        if (*path == L'\\' || *path == L'"')
            out[used++] = '\\';
        out[used++] = (char)*path;
    }
    out[used++] = '"';
    out[used] = '\0';
}

static void format(char* out, size_t size, const char* pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(out, size, pattern, arguments);
    va_end(arguments);
}

/* Counts matches that do not overlap, resuming after each one: "aaaa" holds "aa" twice. A NULL
   text counts 0. */
static int count(const char* text, const char* piece)
{
    int found = 0;
    const char* at = text;
    while (text && (at = strstr(at, piece)) != NULL) {
        ++found;
        at += strlen(piece);
    }
    return found;
}

/* ---- A whole scan ---- */

static void scan_fixtures(void)
{
    /* On one scanner: scans a folder of two plug-ins and one file that is no library, then checks
       progress, the summary and the catalogue, a rescan, and the blocking and unblocking of one
       entry. */
    wchar_t folder[MAX_PATH], catalogue[MAX_PATH];
    char catalogue_json[MAX_PATH * 2], folder_json[MAX_PATH * 2], options[MAX_PATH * 3], paths[MAX_PATH * 3];
    char version_key[64];
    char *error = NULL, *progress, *summary, *catalogue_text;
    tscan_scanner* scanner;
    int waited = 0, polls = 0;

    join(folder, work, L"plugins");
    join(catalogue, work, L"plugins.json");
    CreateDirectoryW(folder, NULL);
    /* notalib.dll is copied as readme.dll, so the scanner meets a .dll that is not a library and
       is expected to skip it. */
    if (!copy_fixture(L"synth.dll", folder, L"synth.dll") || !copy_fixture(L"effect.dll", folder, L"effect.dll") ||
        !copy_fixture(L"notalib.dll", folder, L"readme.dll")) {
        CHECK(!"the fixtures are there");
        return;
    }
    json_path(catalogue_json, sizeof(catalogue_json), catalogue);
    json_path(folder_json, sizeof(folder_json), folder);
    format(options, sizeof(options), "{\"catalog\": %s, \"jobs\": 2, \"silence\": 30, \"timeout\": 120}",
           catalogue_json);
    format(paths, sizeof(paths), "[%s]", folder_json);

    scanner = api.open(options, &error);
    CHECK_TEXT(scanner != NULL, error);
    api.free(error);
    error = NULL;
    if (!scanner)
        return;
    /* Before any scan, the summary is NULL and wait reports at once that the scanner is idle. */
    CHECK(api.summary(scanner) == NULL); /* no scan yet */
    CHECK(api.wait(scanner, 0) == 1);
    CHECK_TEXT(api.start(scanner, paths, &error) == 0, error);
    CHECK(error == NULL);
    api.free(error);

    /* Poll as a host's timer does, until the scan says it is over. */
    while (!waited && polls < 6000) {
        progress = api.progress(scanner);
        CHECK(progress != NULL && strncmp(progress, "{\"running\":", 11) == 0);
        api.free(progress);
        waited = api.wait(scanner, 100);
        ++polls;
    }
    CHECK(waited == 1);

    progress = api.progress(scanner);
    /* Two done of two: the skipped file is not in the total, and no server is still active. */
    CHECK_TEXT(progress && strstr(progress, "\"running\":false") && strstr(progress, "\"done\":2,") &&
                   strstr(progress, "\"total\":2,") && strstr(progress, "\"active\":[]"),
               progress);
    api.free(progress);

    summary = api.summary(scanner);
    /* The summary must name the DLL's own version, and the catalogue is checked for the same key. */
    format(version_key, sizeof(version_key), "\"scanner\": \"%s\"", api.version());
    CHECK_TEXT(summary && strstr(summary, version_key) && strstr(summary, "\"ok\": 2,") &&
                   strstr(summary, "\"skipped\": 1") && strstr(summary, "\"catalogWritten\": true") &&
                   strstr(summary, "\"interrupted\": false") && strstr(summary, "not a library"),
               summary);
    api.free(summary);

    {
        char narrow[MAX_PATH];
        /* read_catalog and block take UTF-8 paths, so the wide catalogue path is converted first. */
        WideCharToMultiByte(CP_UTF8, 0, catalogue, -1, narrow, sizeof(narrow), NULL, NULL);
        catalogue_text = api.read_catalog(narrow, &error);
    }
    CHECK_TEXT(catalogue_text != NULL, error);
    /* Three entries, the skipped one included, and two of them ok. */
    CHECK_TEXT(count(catalogue_text, "\"path\": ") == 3 && count(catalogue_text, "\"status\": \"ok\"") == 2 &&
                   strstr(catalogue_text, version_key),
               catalogue_text);
    api.free(catalogue_text);
    api.free(error);

    /* A second scan on the same scanner: everything unchanged. */
    error = NULL;
    /* Nothing changed on disk, so all three entries are expected back as unchanged. */
    CHECK_TEXT(api.start(scanner, paths, &error) == 0, error);
    api.free(error);
    /* 0xFFFFFFFFu, the value of Windows' INFINITE, is passed as the timeout. */
    CHECK(api.wait(scanner, 0xFFFFFFFFu) == 1);
    summary = api.summary(scanner);
    CHECK_TEXT(summary && strstr(summary, "\"unchanged\": 3"), summary);
    api.free(summary);

    /* The user blocks the synth: the next scan leaves it alone, until it is unblocked. */
    {
        char narrow[MAX_PATH], synth_json[MAX_PATH * 3];
        wchar_t synth[MAX_PATH];
        join(synth, folder, L"synth.dll");
        json_path(synth_json, sizeof(synth_json), synth);
        /* paths now lists only the synth, as the list that block takes. */
        format(paths, sizeof(paths), "[%s]", synth_json);
        WideCharToMultiByte(CP_UTF8, 0, catalogue, -1, narrow, sizeof(narrow), NULL, NULL);
        error = NULL;
        CHECK_TEXT(api.block(narrow, paths, 1, &error) == 0, error);
        CHECK(error == NULL);
        format(paths, sizeof(paths), "[%s]", folder_json);
        CHECK_TEXT(api.start(scanner, paths, &error) == 0, error);
        CHECK(api.wait(scanner, 0xFFFFFFFFu) == 1);
        summary = api.summary(scanner);
        /* The blocked synth and the non-library file are both skipped, and the reason names the
           user's block. */
        CHECK_TEXT(summary && strstr(summary, "\"ok\": 1,") && strstr(summary, "\"skipped\": 2") &&
                       strstr(summary, "blocked by the user"),
                   summary);
        api.free(summary);
        catalogue_text = api.read_catalog(narrow, &error);
        /* Exactly one catalogue entry is marked blocked. */
        CHECK_TEXT(catalogue_text && count(catalogue_text, "\"blocked\": true") == 1, catalogue_text);
        api.free(catalogue_text);

        format(paths, sizeof(paths), "[%s]", synth_json);
        /* 0 unblocks; the next scan is expected to count the synth as updated rather than
           unchanged. */
        CHECK_TEXT(api.block(narrow, paths, 0, &error) == 0, error);
        format(paths, sizeof(paths), "[%s]", folder_json);
        CHECK_TEXT(api.start(scanner, paths, &error) == 0, error);
        CHECK(api.wait(scanner, 0xFFFFFFFFu) == 1);
        summary = api.summary(scanner);
        CHECK_TEXT(summary && strstr(summary, "\"ok\": 2,") && strstr(summary, "\"updated\": 1"), summary);
        api.free(summary);
    }
    api.close(scanner);
}

/* ---- Cancel ---- */

static void cancel_a_stuck_scan(void)
{
    /* Scans three files with one server so that the hanging one comes last, waits until it hangs
       in its entry point, checks the calls refused during a running scan, then cancels the scan
       and checks that the two finished entries were kept. */
    wchar_t folder[MAX_PATH], catalogue[MAX_PATH];
    char catalogue_json[MAX_PATH * 2], folder_json[MAX_PATH * 2], options[MAX_PATH * 3], paths[MAX_PATH * 3];
    char narrow[MAX_PATH];
    char *error = NULL, *progress = NULL, *summary, *catalogue_text;
    tscan_scanner* scanner;
    int stuck = 0, polls;

    join(folder, work, L"slow");
    join(catalogue, work, L"slow.json");
    CreateDirectoryW(folder, NULL);
    /* One server scans them in name order: the hanging one last. */
    if (!copy_fixture(L"effect.dll", folder, L"a-effect.dll") || !copy_fixture(L"synth.dll", folder, L"b-synth.dll") ||
        !copy_fixture(L"hang.dll", folder, L"z-hang.dll")) {
        CHECK(!"the fixtures are there");
        return;
    }
    json_path(catalogue_json, sizeof(catalogue_json), catalogue);
    json_path(folder_json, sizeof(folder_json), folder);
    /* One job keeps the name order. Silence and timeout of one and two hours keep the scanner from
       ending the hang by itself, so only the cancel can end it; retry is off. */
    format(options, sizeof(options),
           "{\"catalog\": %s, \"jobs\": 1, \"silence\": 3600, \"timeout\": 7200, \"retry\": false, "
           "\"lowPriority\": true}",
           catalogue_json);
    format(paths, sizeof(paths), "[%s]", folder_json);
    scanner = api.open(options, &error);
    CHECK_TEXT(scanner != NULL, error);
    api.free(error);
    error = NULL;
    if (!scanner)
        return;
    CHECK_TEXT(api.start(scanner, paths, &error) == 0, error);
    api.free(error);
    error = NULL;

    /* Until the hanging plug-in is in its entry point, with the two before it done. */
    for (polls = 0; !stuck && polls < 6000; ++polls) {
        /* Each reply is freed only on the next pass, so the last one is still there for the checks
           below. */
        api.free(progress);
        progress = api.progress(scanner);
        stuck = progress && strstr(progress, "z-hang.dll") && strstr(progress, "\"done\":2,") &&
                strstr(progress, "\"step\":\"entryPoint\"");
        /* If the scan ends before the hang is seen, the loop stops and the stuck check fails,
           showing the last progress. */
        if (!stuck && api.wait(scanner, 100) == 1)
            break; /* over without hanging: reported below */
    }
    CHECK_TEXT(stuck, progress);
    /* Still running, with all three files counted in the total. */
    CHECK_TEXT(progress && strstr(progress, "\"running\":true") && strstr(progress, "\"total\":3,"), progress);
    api.free(progress);

    /* Start twice: refused while the scan runs. */
    CHECK(api.start(scanner, paths, &error) != 0);
    /* A second start while the scan runs must fail with that reason. */
    CHECK_TEXT(error && strstr(error, "already running"), error);
    api.free(error);
    error = NULL;
    /* No summary during a scan, and a zero wait returns 0 for not finished. */
    CHECK(api.summary(scanner) == NULL);
    CHECK(api.wait(scanner, 0) == 0);

    /* Cancel, then wait: the interrupted scan is still expected to write its catalogue, with the
       two finished entries. */
    api.cancel(scanner);
    CHECK(api.wait(scanner, 0xFFFFFFFFu) == 1);
    summary = api.summary(scanner);
    CHECK_TEXT(summary && strstr(summary, "\"interrupted\": true") && strstr(summary, "\"catalogWritten\": true") &&
                   strstr(summary, "\"ok\": 2,"),
               summary);
    api.free(summary);
    api.close(scanner);

    WideCharToMultiByte(CP_UTF8, 0, catalogue, -1, narrow, sizeof(narrow), NULL, NULL);
    catalogue_text = api.read_catalog(narrow, &error);
    /* The hanging plug-in must have no entry, while the two finished ones are kept. */
    CHECK_TEXT(catalogue_text && count(catalogue_text, "\"status\": \"ok\"") == 2 &&
                   strstr(catalogue_text, "a-effect.dll") && strstr(catalogue_text, "b-synth.dll") &&
                   !strstr(catalogue_text, "z-hang.dll"),
               catalogue_text ? catalogue_text : error);
    api.free(catalogue_text);
    api.free(error);
}

/* ---- Bad calls ---- */

/* Each returns non-zero when the call failed as it must; `error` gets the reason when the call has one. */
typedef int (*bad_call)(char** error);

/* Opened in bad_calls_give_errors; the refusals must leave it usable. */
static tscan_scanner* idle_scanner; /* opened with the defaults, never started */
/* A handle already closed before the bad calls use it. */
static tscan_scanner* closed_scanner;
/* The JSON string of a file whose content is valid JSON but no catalogue. */
static char bad_catalogue_json[MAX_PATH * 2];
/* After setup, a JSON list holding the plugins folder's path. */
static char fixture_folder_json[MAX_PATH * 2];
/* Passed as the servers option by start_servers_missing. */
static char empty_folder_json[MAX_PATH * 2];

/* Closes whatever open returned, so an option accepted by mistake leaves no scanner open; on the
   expected path close gets NULL. */
static int open_fails(const char* options, char** error)
{
    tscan_scanner* scanner = api.open(options, error);
    api.close(scanner);
    return scanner == NULL;
}
static int start_fails(tscan_scanner* scanner, const char* paths, char** error)
{
    return api.start(scanner, paths, error) != 0;
}
/* For the calls without an error argument: the thread's last error. */
static int last_error(char** error)
{
    *error = api.last_error();
    /* Always 1, so callers test the call's own result first with && and only then read the reason. */
    return 1;
}

static int open_bad_json(char** error) { return open_fails("{\"jobs\": ", error); }
static int open_not_object(char** error) { return open_fails("[\"catalog\"]", error); }
static int open_unknown_option(char** error) { return open_fails("{\"colour\": \"red\"}", error); }
static int open_misspelt_option(char** error) { return open_fails("{\"crash-dir\": \"x\"}", error); }
/* A repeated key must be refused rather than one value winning. */
static int open_option_twice(char** error) { return open_fails("{\"jobs\": 1, \"jobs\": 2}", error); }
static int open_jobs_as_text(char** error) { return open_fails("{\"jobs\": \"2\"}", error); }
static int open_jobs_zero(char** error) { return open_fails("{\"jobs\": 0}", error); }
/* 257 is one past the largest job count, 256. */
static int open_jobs_too_many(char** error) { return open_fails("{\"jobs\": 257}", error); }
static int open_jobs_fraction(char** error) { return open_fails("{\"jobs\": 1.5}", error); }
static int open_recycle_negative(char** error) { return open_fails("{\"recycle\": -1}", error); }
/* 0.1 s is below the 0.5 s floor. */
static int open_silence_too_short(char** error) { return open_fails("{\"silence\": 0.1}", error); }
static int open_unknown_format(char** error) { return open_fails("{\"formats\": [\"vst3\", \"au\"]}", error); }
static int open_formats_as_text(char** error) { return open_fails("{\"formats\": \"vst3,clap\"}", error); }
/* Builds {"full": followed by 60 unclosed brackets, 69 characters inside the 200 of text; the
   table expects the depth limit's reason, not the one for invalid JSON. */
static int open_options_nested_deep(char** error)
{
    char text[200];
    int i;
    /* A hostile host's text must not reach the parser's recursion. */
    strcpy(text, "{\"full\": ");
    for (i = 0; i < 60; ++i)
        strcat(text, "[");
    return open_fails(text, error);
}
/* 86401 is one second over a day of 86400 s. */
static int open_timeout_too_long(char** error) { return open_fails("{\"timeout\": 86401}", error); }
static int open_retry_as_number(char** error) { return open_fails("{\"retry\": 1}", error); }
static int open_catalog_as_number(char** error) { return open_fails("{\"catalog\": 5}", error); }
/* With no error pointer, the reason must still reach the thread's last error. */
static int open_null_error_pointer(char** error)
{
    (void)error;
    return api.open("{", NULL) == NULL && last_error(error);
}
static int start_null_scanner(char** error) { return start_fails(NULL, "[\"C:\\\\\"]", error); }
static int start_made_up_scanner(char** error)
{
    /* A handle value that open never returned. */
    return start_fails((tscan_scanner*)(size_t)0x1234, "[\"C:\\\\\"]", error);
}
static int start_closed_scanner(char** error) { return start_fails(closed_scanner, fixture_folder_json, error); }
/* NULL paths are expected to fail here, with a reason that mentions the standard plug-in folders. */
static int start_null_paths(char** error) { return start_fails(idle_scanner, NULL, error); }
/* An unterminated string, so the text is not valid JSON. */
static int start_bad_json(char** error) { return start_fails(idle_scanner, "[\"C:\\", error); }
static int start_paths_not_list(char** error) { return start_fails(idle_scanner, "\"C:\\\\\"", error); }
static int start_no_paths(char** error) { return start_fails(idle_scanner, "[]", error); }
static int start_path_number(char** error) { return start_fails(idle_scanner, "[7]", error); }
static int start_missing_path(char** error) { return start_fails(idle_scanner, "[\"Z:\\\\no\\\\such\\\\folder\"]", error); }
/* The catalogue option is accepted at open, and the file is expected to be refused at start. If
   open fails, failed stays 0 and the row fails. */
static int start_catalogue_refused(char** error)
{
    char options[MAX_PATH * 3];
    tscan_scanner* scanner;
    int failed;
    format(options, sizeof(options), "{\"catalog\": %s}", bad_catalogue_json);
    scanner = api.open(options, NULL);
    failed = scanner && start_fails(scanner, fixture_folder_json, error);
    api.close(scanner);
    return failed;
}
/* Same pattern as above: open is expected to succeed and start to fail, here over the servers
   option. */
static int start_servers_missing(char** error)
{
    char options[MAX_PATH * 3];
    tscan_scanner* scanner;
    int failed;
    format(options, sizeof(options), "{\"servers\": %s}", empty_folder_json);
    scanner = api.open(options, NULL);
    failed = scanner && start_fails(scanner, fixture_folder_json, error);
    api.close(scanner);
    return failed;
}
static int progress_null(char** error) { return api.progress(NULL) == NULL && last_error(error); }
static int progress_closed(char** error) { return api.progress(closed_scanner) == NULL && last_error(error); }
static int wait_null(char** error) { return api.wait(NULL, 0) == -1 && last_error(error); }
static int wait_closed(char** error) { return api.wait(closed_scanner, 1000) == -1 && last_error(error); }
static int summary_null(char** error) { return api.summary(NULL) == NULL && last_error(error); }
static int summary_before_a_scan(char** error) { return api.summary(idle_scanner) == NULL && last_error(error); }
static int summary_closed(char** error) { return api.summary(closed_scanner) == NULL && last_error(error); }
static int cancel_closed(char** error)
{
    /* cancel returns nothing, so the reason is read from the last error after both calls. */
    api.cancel(closed_scanner);
    api.cancel(NULL);
    return last_error(error);
}
static int read_catalog_null(char** error) { return api.read_catalog(NULL, error) == NULL; }
static int read_catalog_missing(char** error) { return api.read_catalog("Z:\\no\\such\\plugins.json", error) == NULL; }
static int read_catalog_not_a_catalogue(char** error)
{
    char path[MAX_PATH];
    /* The JSON string's own escapes stripped: the raw path. */
    size_t from, to = 0;
    /* Walks from just past the opening quote to the closing one; a backslash makes the next
       character be copied as it is, which undoes json_path's escapes. */
    for (from = 1; bad_catalogue_json[from] && bad_catalogue_json[from] != '"'; ++from) {
        if (bad_catalogue_json[from] == '\\')
            ++from;
        path[to++] = bad_catalogue_json[from];
    }
    path[to] = '\0';
    return api.read_catalog(path, error) == NULL;
}

/* The UTF-8 path of the catalogue that scan_fixtures wrote, so the block calls meet a real
   catalogue; main runs scan_fixtures first. */
static char catalogue_file[MAX_PATH];
static int block_null_catalogue(char** error) { return api.block(NULL, fixture_folder_json, 1, error) != 0; }
static int block_null_paths(char** error) { return api.block(catalogue_file, NULL, 1, error) != 0; }
static int block_bad_json(char** error) { return api.block(catalogue_file, "[\"C:\\", 1, error) != 0; }
static int block_paths_not_list(char** error) { return api.block(catalogue_file, "{}", 0, error) != 0; }
/* The second element, paths[1], is the bad one. */
static int block_path_number(char** error) { return api.block(catalogue_file, "[\"Z:\\\\a.dll\", 7]", 1, error) != 0; }
/* 2 is neither block nor unblock. */
static int block_neither(char** error) { return api.block(catalogue_file, fixture_folder_json, 2, error) != 0; }
static int block_no_entry(char** error) { return api.block(catalogue_file, "[\"Z:\\\\no\\\\such.dll\"]", 1, error) != 0; }
static int block_missing_catalogue(char** error)
{
    return api.block("Z:\\no\\such\\plugins.json", fixture_folder_json, 1, error) != 0;
}

/* Each row holds a label for the report, the call, and a piece of text that its reason must
   contain, compared ignoring case. */
static const struct
{
    const char* what;
    bad_call call;
    const char* says; /* a piece of the reason */
} bad_calls[] = {
    {"options that are not JSON", open_bad_json, "not valid JSON"},
    {"options that are no object", open_not_object, "JSON object"},
    {"an unknown option", open_unknown_option, "unknown option \"colour\""},
    {"a misspelt option", open_misspelt_option, "unknown option \"crash-dir\""},
    {"an option named twice", open_option_twice, "name \"jobs\" twice"},
    {"jobs as a text", open_jobs_as_text, "option \"jobs\": expected a whole number from 1 to 256"},
    {"jobs 0", open_jobs_zero, "from 1 to 256"},
    {"jobs 257", open_jobs_too_many, "from 1 to 256"},
    {"jobs 1.5", open_jobs_fraction, "from 1 to 256"},
    {"recycle -1", open_recycle_negative, "option \"recycle\""},
    {"an unknown format", open_unknown_format, "option \"formats\": unknown format 'au'"},
    {"formats as one text", open_formats_as_text, "option \"formats\": expected a list of format names"},
    {"options nested too deep", open_options_nested_deep, "nested more than 32 levels deep"},
    {"silence 0.1 s", open_silence_too_short, "option \"silence\": expected a number of seconds from 0.5 to 86400"},
    {"timeout over a day", open_timeout_too_long, "option \"timeout\""},
    {"retry as a number", open_retry_as_number, "option \"retry\": expected true or false"},
    {"catalog as a number", open_catalog_as_number, "option \"catalog\""},
    {"no error pointer", open_null_error_pointer, "not valid JSON"},
    {"start on NULL", start_null_scanner, "not an open scanner"},
    {"start on a made-up handle", start_made_up_scanner, "not an open scanner"},
    {"start on a closed scanner", start_closed_scanner, "not an open scanner"},
    {"start with NULL paths", start_null_paths, "standard plug-in folders"},
    {"paths that are not JSON", start_bad_json, "not valid JSON"},
    {"paths that are no list", start_paths_not_list, "JSON array"},
    {"an empty list of paths", start_no_paths, "JSON array"},
    {"a path that is a number", start_path_number, "paths[0]"},
    {"a path that does not exist", start_missing_path, "does not exist"},
    {"a catalogue that is not one", start_catalogue_refused, "is not a plug-in catalogue"},
    {"servers missing", start_servers_missing, "is missing"},
    {"progress of NULL", progress_null, "not an open scanner"},
    {"progress of a closed scanner", progress_closed, "not an open scanner"},
    {"wait on NULL", wait_null, "not an open scanner"},
    {"wait on a closed scanner", wait_closed, "not an open scanner"},
    {"summary of NULL", summary_null, "not an open scanner"},
    {"summary before any scan", summary_before_a_scan, "no scan has run"},
    {"summary of a closed scanner", summary_closed, "not an open scanner"},
    {"cancel of a closed scanner and of NULL", cancel_closed, "not an open scanner"},
    {"read NULL as a catalogue", read_catalog_null, "no catalogue file"},
    {"read a missing catalogue", read_catalog_missing, "cannot read"},
    {"read a file that is not a catalogue", read_catalog_not_a_catalogue, "is not a plug-in catalogue"},
    {"block in NULL", block_null_catalogue, "no catalogue file"},
    {"block NULL paths", block_null_paths, "no paths"},
    {"block paths that are not JSON", block_bad_json, "not valid JSON"},
    {"unblock paths that are no list", block_paths_not_list, "JSON array"},
    {"block a path that is a number", block_path_number, "paths[1]"},
    {"block with neither 1 nor 0", block_neither, "1 (block) or 0 (unblock)"},
    {"block a path of no entry", block_no_entry, "no entry of the catalogue"},
    {"block in a missing catalogue", block_missing_catalogue, "does not exist"},
};

/* A plain search that tries each start in turn, folding case with tolower; a NULL text gives 0. */
static int contains_ignoring_case(const char* text, const char* piece)
{
    size_t length = strlen(piece), i, j;
    for (i = 0; text && text[i]; ++i) {
        for (j = 0; j < length && text[i + j] && tolower((unsigned char)text[i + j]) == tolower((unsigned char)piece[j]);
             ++j) {
        }
        if (j == length)
            return 1;
    }
    return 0;
}

static void bad_calls_give_errors(void)
{
    wchar_t path[MAX_PATH];
    char *error = NULL;
    size_t i;
    HANDLE file;
    DWORD written;

    /* NULL options mean the defaults. */
    idle_scanner = api.open(NULL, &error);
    CHECK_TEXT(idle_scanner != NULL, error);
    api.free(error);
    closed_scanner = api.open("{}", NULL);
    CHECK(closed_scanner != NULL);
    api.close(closed_scanner);
    /* Closing twice, closing NULL and freeing NULL must not crash. */
    api.close(closed_scanner); /* twice: allowed */
    api.close(NULL);
    api.free(NULL);

    join(path, work, L"not-a-catalogue.json");
    /* Writes the 14 bytes of {"plugins": 3}: valid JSON whose plugins is no list. */
    file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    WriteFile(file, "{\"plugins\": 3}", 14, &written, NULL);
    CloseHandle(file);
    json_path(bad_catalogue_json, sizeof(bad_catalogue_json), path);
    join(path, work, L"plugins");
    json_path(fixture_folder_json, sizeof(fixture_folder_json), path);
    /* Read as a list of paths, the same text: "[" + path + "]". */
    {
        char list[MAX_PATH * 2];
        format(list, sizeof(list), "[%s]", fixture_folder_json);
        /* list and fixture_folder_json have the same size, so the copy fits. */
        strcpy(fixture_folder_json, list);
    }
    join(path, work, L"no-servers");
    CreateDirectoryW(path, NULL);
    join(path, work, L"plugins.json");
    /* The catalogue of scan_fixtures, as UTF-8 for the block calls. */
    WideCharToMultiByte(CP_UTF8, 0, path, -1, catalogue_file, sizeof(catalogue_file), NULL, NULL);
    json_path(empty_folder_json, sizeof(empty_folder_json), path);

    for (i = 0; i < sizeof(bad_calls) / sizeof(bad_calls[0]); ++i) {
        int failed;
        error = NULL;
        failed = bad_calls[i].call(&error);
        /* A row fails when the call succeeded, gave no reason, or gave a reason without the
           expected piece. */
        if (!failed || !error || !contains_ignoring_case(error, bad_calls[i].says)) {
            ++failures;
            printf("FAILED: %s: %s, reason \"%s\" (expected a failure saying \"%s\")\n", bad_calls[i].what,
                   failed ? "failed" : "did NOT fail", error ? error : "(none)", bad_calls[i].says);
        }
        /* Freed on every row, NULL included. */
        api.free(error);
    }
    /* The idle scanner still works after every refusal. */
    CHECK(api.wait(idle_scanner, 0) == 1);
    error = api.progress(idle_scanner);
    /* The exact reply of a scanner that has never run. */
    CHECK_TEXT(error && strcmp(error, "{\"running\":false,\"done\":0,\"total\":0,\"elapsed\":0.0,\"active\":[]}") == 0,
               error);
    api.free(error);
    api.close(idle_scanner);
}

/* ---- The DLL's version resource says the version the DLL reports ---- */

static void version_resource_matches(void)
{
    /* Reads FileVersion from the DLL's version resource and compares it with tscan_version; if any
       step fails, narrow stays empty and the check fails. */
    wchar_t path[MAX_PATH];
    DWORD handle = 0, size;
    void* block;
    wchar_t* text = NULL;
    UINT length = 0;
    char narrow[64] = "";
    swprintf(path, MAX_PATH, L"%ls\\%ls", own_folder, DLL_NAME);
    size = GetFileVersionInfoSizeW(path, &handle);
    CHECK(size > 0);
    if (!size)
        return;
    block = malloc(size);
    if (block && GetFileVersionInfoW(path, 0, size, block) &&
        VerQueryValueW(block, L"\\StringFileInfo\\040904B0\\FileVersion", (void**)&text, &length) && text)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow), NULL, NULL);
    CHECK_TEXT(strcmp(narrow, api.version()) == 0, narrow);
    free(block);
}

/* Order matters: bind comes before anything else, scan_fixtures runs before bad_calls_give_errors
   because it creates the plugins folder and the catalogue that the bad calls use, and the cancel
   test runs last. The work folder is removed before and after. */
int main(int argc, char** argv)
{
    wchar_t* slash;
    GetModuleFileNameW(NULL, own_folder, MAX_PATH);
    slash = wcsrchr(own_folder, L'\\');
    if (slash)
        *slash = L'\0';
    /* The fixtures argument is converted from UTF-8. */
    if (argc > 1)
        MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, fixtures, MAX_PATH);
    else
        join(fixtures, own_folder, L"fixtures");
    swprintf(work, MAX_PATH, L"%ls\\capi-work-%lu", own_folder, (unsigned long)GetCurrentProcessId());
    remove_tree(work);
    CreateDirectoryW(work, NULL);

    if (!bind()) {
        printf("FAILED: the DLL does not export every function by its plain name\n");
        return 1;
    }
    /* The DLL's API version must be 1 and equal the header's. */
    CHECK(api.api_version() == 1);
    CHECK(api.api_version() == TSCAN_API_VERSION);
    version_resource_matches();
    scan_fixtures();
    bad_calls_give_errors();
    cancel_a_stuck_scan();

    remove_tree(work);
    /* A one-line verdict, with "failure" singular for exactly one. */
    printf("%s: %d failure%s\n", failures ? "FAILED" : "passed", failures, failures == 1 ? "" : "s");
    return failures ? 1 : 0;
}
