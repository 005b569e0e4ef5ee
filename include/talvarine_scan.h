/*
 * talvarine_scan.h: the C interface of TalvarineScanClient.x64.dll and
 * TalvarineScanClient.x86.dll, which scan VST2 plug-in folders through the scan
 * servers (TalvarineScanServer.x64.exe / .x86.exe) and keep a JSON catalogue.
 *
 * Binding
 *   Plain C functions, __cdecl in both bitnesses, exported by their undecorated
 *   names (GetProcAddress(module, "tscan_open") works in the 32-bit DLL too).
 *   Link the import library (MinGW: TalvarineScanClient.<arch>.dll.a, MSVC:
 *   TalvarineScanClient.<arch>.lib) or load the DLL and look the functions up;
 *   the tscan_*_fn types below are their pointer types. The header compiles as
 *   C89, C99 and C++.
 *
 * Text
 *   Every text in and out is UTF-8, NUL-terminated. Options, paths lists,
 *   progress, summaries and catalogues are JSON texts.
 *
 * Who frees what
 *   Every char* the library hands out (results and error texts) belongs to the
 *   caller and is released with tscan_free, never with the host's own free: the
 *   DLL has its own C runtime. tscan_version's text is static and never freed.
 *   A scanner from tscan_open is released with tscan_close.
 *
 * Errors
 *   A function with a `char** error` argument sets *error to a text saying what
 *   went wrong when it fails, and to NULL when it succeeds; `error` itself may
 *   be NULL. The other functions leave the reason of their last failure on the
 *   calling thread, for tscan_last_error. No function lets an exception out or
 *   crashes on a bad argument: NULL, bad JSON, an unknown option, a scanner
 *   that is closed, all give an error.
 *
 * Threads
 *   Every function may be called from any thread. tscan_start returns at once
 *   (after finding the files) and scans on threads of the library's own, which
 *   never call into the host: a host learns how the scan goes by polling
 *   tscan_progress and tscan_wait. tscan_cancel may come from any thread while
 *   another waits. tscan_wait blocks up to the time given; tscan_close blocks
 *   until the scan has stopped. A scanner handle stays safe to pass after
 *   tscan_close (the call fails), but closing it while another thread still
 *   uses it is the host's race to avoid. Close every scanner before unloading
 *   the DLL (FreeLibrary): a scan's thread runs the DLL's code until then.
 */
#ifndef TALVARINE_SCAN_H
#define TALVARINE_SCAN_H

#ifdef _WIN32
#define TSCAN_CALL __cdecl
#ifdef TSCAN_BUILDING_LIBRARY
#define TSCAN_API __declspec(dllexport)
#else
#define TSCAN_API __declspec(dllimport)
#endif
#else
#define TSCAN_CALL
#define TSCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: 1. A later version only adds functions and options. */
#define TSCAN_API_VERSION 1

/* An open scanner: its options, and its scan when one runs. Opaque. */
typedef struct tscan_scanner tscan_scanner;

/* TSCAN_API_VERSION of the DLL. */
TSCAN_API int TSCAN_CALL tscan_api_version(void);

/* The product's version, "x.y.z" (also in the DLL's version resource). Static: not freed. */
TSCAN_API const char* TSCAN_CALL tscan_version(void);

/*
 * A scanner with these options: NULL or a JSON object whose keys are
 * scan-plugins' long options in camelCase, each optional:
 *   "catalog"      text   the catalogue file; "" for none (default "")
 *   "servers"      text   the folder of the scan servers (default: this DLL's folder)
 *   "crashDir"     text   where crash dumps go (default: "crash-dumps" beside the catalogue,
 *                         or %TEMP%\TalvarineScanServer\crash-dumps when there is none)
 *   "jobs"         number servers of each bitness at once, 1 to 256 (default: the processors)
 *   "recycle"      number plug-ins one server scans before a fresh one; 0: never (default 50)
 *   "silence"      number seconds a plug-in may stay silent, 0.5 to 86400 (default 60)
 *   "timeout"      number seconds one plug-in may take in all, 0.5 to 86400 (default 300)
 *   "retry"        bool   a second attempt for a plug-in that crashed, ended or timed out (default true)
 *   "full"         bool   scan everything again, whatever the catalogue holds (default false)
 *   "retryFailed"  bool   scan again unchanged plug-ins that did not end ok (default false)
 *   "closeDialogs" bool   dismiss the dialog boxes of a silent plug-in (default false)
 *   "lowPriority"  bool   servers at below-normal priority, for scans while audio runs (default false)
 *   "formats"      list   the formats to scan: ["vst2", "vst3", "clap"] or a part (default: all)
 * Relative paths are taken from the current folder at this call. An unknown
 * key, a wrong type or a value out of range: NULL and *error.
 */
TSCAN_API tscan_scanner* TSCAN_CALL tscan_open(const char* options_json, char** error);

/*
 * Finds the plug-in files that `paths_json` names (a JSON array of files and
 * folders, searched recursively for *.dll, *.vst3 files and bundles, and
 * *.clap) and starts scanning them on the
 * library's threads. 0 when the scan runs; non-zero with *error when it cannot
 * (no paths, a path missing, a catalogue file that is not one, a server
 * missing, a scan already running). A scanner may start again once its scan
 * is over. NULL paths: the machine's standard plug-in folders of the
 * scanner's formats that exist (the README lists them); an error when none does.
 */
TSCAN_API int TSCAN_CALL tscan_start(tscan_scanner* scanner, const char* paths_json, char** error);

/*
 * Where the scan stands, as a JSON object:
 *   {"running": true, "done": 3, "total": 9, "elapsed": 12.5,
 *    "active": [{"path": "C:\\VST\\Foo.dll", "subPluginId": "0000002E", "platform": "x64",
 *                "attempt": 1, "step": "entryPoint", "seconds": 4.2, "stuck": false, "windows": []}]}
 * "subPluginId" only for a shell's sub-plug-in; "step" one of starting,
 * loadingLibrary, entryPoint, questions, listingShells, closing, unloading
 * (VST2), moduleInit, moduleFactory, classInfo, instance, release, moduleExit
 * (VST3 and CLAP modules), done. Before any scan: not running, zeros. NULL for a bad scanner.
 */
TSCAN_API char* TSCAN_CALL tscan_progress(tscan_scanner* scanner);

/* 1 when no scan runs (finished, cancelled or never started), 0 when `milliseconds`
   ran out first, -1 for a bad scanner. 0xFFFFFFFF waits without a limit. */
TSCAN_API int TSCAN_CALL tscan_wait(tscan_scanner* scanner, unsigned milliseconds);

/* Ends the running servers; the scan stops soon after with what was finished,
   which the catalogue still receives. Returns at once; any thread. */
TSCAN_API void TSCAN_CALL tscan_cancel(tscan_scanner* scanner);

/* After a scan: the JSON that `scan-plugins --json` prints. NULL while a scan
   runs, before the first, or for a bad scanner. */
TSCAN_API char* TSCAN_CALL tscan_summary(tscan_scanner* scanner);

/* The catalogue file's text once the strict reader has accepted it, without a
   scan. NULL and *error when it is missing or is not a catalogue. */
TSCAN_API char* TSCAN_CALL tscan_read_catalog(const char* file, char** error);

/* The reason the calling thread's last failed call gave (a copy, freed with
   tscan_free), or NULL when none has failed. */
TSCAN_API char* TSCAN_CALL tscan_last_error(void);

/* Releases a text the library returned. NULL is allowed. */
TSCAN_API void TSCAN_CALL tscan_free(char* text);

/* Cancels a running scan, waits until it stops (the catalogue written), and
   releases the scanner. NULL and a scanner closed already are allowed. */
TSCAN_API void TSCAN_CALL tscan_close(tscan_scanner* scanner);

/*
 * The block list, without a scan: `blocked` 1 marks the catalogue entries of
 * the plug-in files (or folders) that `paths_json` names, a JSON array such as
 * ["C:\\VST\\Foo.dll"], as "blocked": true; 0 lifts the mark. A path is
 * matched as a scan matches it (long or 8.3 form, without regard to case); a
 * library blocks its sub-plug-ins too, a folder every entry in it. No scan
 * loads a blocked plug-in again: it shows as skipped, "blocked by the user",
 * with its last record kept; the next scan after the block is lifted loads it.
 * Returns 0, or non-zero with *error (nothing changed) when a path names no
 * entry, the catalogue is missing or refused, or a scan holds it. Any thread;
 * blocks while it reads and writes the file.
 */
TSCAN_API int TSCAN_CALL tscan_block(const char* catalog_file, const char* paths_json, int blocked, char** error);

/* Pointer types for hosts that look the functions up with GetProcAddress. */
typedef int(TSCAN_CALL* tscan_api_version_fn)(void);
typedef const char*(TSCAN_CALL* tscan_version_fn)(void);
typedef tscan_scanner*(TSCAN_CALL* tscan_open_fn)(const char* options_json, char** error);
typedef int(TSCAN_CALL* tscan_start_fn)(tscan_scanner* scanner, const char* paths_json, char** error);
typedef char*(TSCAN_CALL* tscan_progress_fn)(tscan_scanner* scanner);
typedef int(TSCAN_CALL* tscan_wait_fn)(tscan_scanner* scanner, unsigned milliseconds);
typedef void(TSCAN_CALL* tscan_cancel_fn)(tscan_scanner* scanner);
typedef char*(TSCAN_CALL* tscan_summary_fn)(tscan_scanner* scanner);
typedef char*(TSCAN_CALL* tscan_read_catalog_fn)(const char* file, char** error);
typedef int(TSCAN_CALL* tscan_block_fn)(const char* catalog_file, const char* paths_json, int blocked, char** error);
typedef char*(TSCAN_CALL* tscan_last_error_fn)(void);
typedef void(TSCAN_CALL* tscan_free_fn)(char* text);
typedef void(TSCAN_CALL* tscan_close_fn)(tscan_scanner* scanner);

#ifdef __cplusplus
}
#endif

#endif /* TALVARINE_SCAN_H */
