#pragma once

// Scanning plug-in folders through the scan servers: the one class a host that
// embeds the client needs. It finds the libraries, routes each by its PE header
// to the 64-bit or 32-bit server or skips it with a reason, feeds the servers
// one command per ready marker, watches every plug-in with the watchdog, tries
// a plug-in that took its server down once more in a fresh one, scans the
// sub-plug-ins of shells, and keeps everything in a catalogue.
//
//     CScanner scanner(options);
//     if (!scanner.Prepare(paths, failure)) ... // nothing to scan, or no server
//     ScanReport report = scanner.Run(&observer); // scanner.Cancel() from any thread
//
// Work flows as jobs (a library, or a share of a shell's sub-plug-ins) through
// one queue per platform that several server sessions take from at once, each
// on a thread of its own. The catalogue's order is the order of discovery,
// whatever order the jobs finish in. A plug-in whose file is unchanged since
// the last scan is taken from the catalogue without a server, so a rescan, or
// a scan that was interrupted, costs only what is new.

#include "client/Catalogue.h"
#include "client/PluginFormat.h"
#include "client/ServerSession_win.h"

#include <windows.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace talvarine::client {

// Read by CScanner's constructor only (it keeps a copy): change it before
// constructing, from any thread.
struct ScanOptions
{
    std::wstring serverFolder;  // holds TalvarineScanServer.x64.exe and/or .x86.exe
    std::wstring crashFolder;   // created when missing
    std::wstring catalogueFile; // read first (see `full`), written atomically every few seconds while the
                                // scan runs and at its end; locked ("<file>.lock") from Prepare until the
                                // CScanner is destroyed; empty: neither
    ScanLimits limits;
    bool retry = true;        // a crashed, ended or timed-out plug-in gets a second, fresh server
    uintptr_t hostWindow = 0; // the indicator window's owner
    unsigned jobs = 0;        // servers of each bitness at once; 0: as many as the machine has processors
    unsigned recycleAfter = kDefaultRecycleAfter; // plug-ins one server scans before a fresh one; 0: never
    bool full = false;         // scan everything again, whatever the catalogue holds
    bool retryFailed = false;  // scan again unchanged plug-ins whose entry did not end ok
    bool closeDialogs = false; // dismiss the dialog boxes of a silent plug-in (see ServerSettings)
    bool lowPriority = false;  // servers at below-normal priority (see ServerSettings)
    CFormatSet formats = CFormatSet::All(); // the formats looked for in folders and taken of files named

    // Plug-ins leak memory and threads; a fresh server every so often keeps one
    // plug-in's leftovers from failing a later one.
    static constexpr unsigned kDefaultRecycleAfter = 50;
};

// One plug-in being scanned right now.
struct ActivePlugin
{
    std::string platform;
    std::string command; // "path" or "path>id"
    int attempt = 1;     // 2 for the retry in a fresh server
    ScanStep step = ScanStep::Starting;
    std::string lastHostCall;
    bool stuck = false;               // silent for a third of the silence limit
    double silentSeconds = 0;         // when stuck
    std::vector<std::string> windows; // when stuck: the titles of the server's own windows
    double runningSeconds = 0;
};

// Where the scan stands, for a progress display.
struct ScanProgress
{
    size_t done = 0;           // plug-ins finished (sent to a server; skipped and unchanged ones are not counted)
    size_t total = 0;          // plug-ins to send; grows as shells list their sub-plug-ins
    // The same by format (PluginFormat's order): a module is one plug-in to send.
    size_t doneOf[std::size(kAllFormats)] = {};
    size_t totalOf[std::size(kAllFormats)] = {};
    double elapsedSeconds = 0; // since Run began
    std::vector<ActivePlugin> active; // every plug-in in a server now, the longest running first
    // The one plug-in a one-line display shows: a stuck one, else the longest running.
    std::string current; // its command; empty when no server is busy
    int attempt = 1;
    ScanStep step = ScanStep::Starting;
    std::string lastHostCall;
    bool stuck = false;
    double silentSeconds = 0;
    std::vector<std::string> windows;
};

// Called on the thread that runs Run(), one call at a time, however many
// servers run.
class IScanObserver
{
public:
    virtual ~IScanObserver() = default;
    virtual void OnProgress(const ScanProgress& progress) = 0;
    // A plug-in got its final outcome (skipped ones included, before the first
    // server starts; unchanged ones taken from the catalogue are not told).
    virtual void OnFinished(const CatalogueEntry& entry, const ScanProgress& progress) = 0;
};

struct ScanReport
{
    // Not empty when Run did nothing (no successful Prepare, a second Run, or
    // Cancel before Run): nothing was scanned or written, and the rest is empty.
    std::string refused;
    // Every plug-in this scan found, in discovery order: its new entry, or the
    // last scan's while it waits for one (a cancelled scan, a server that did
    // not start); a plug-in with neither is left out.
    Catalogue catalogue;
    ScanChanges changes;               // of the whole catalogue file
    size_t kept = 0;                   // entries of other paths the file keeps as they were (counted unchanged)
    bool cancelled = false;            // Cancel() came
    // Plug-ins no server could take (none would start): they have no new
    // entry, and `warnings` says which server and why. Not a plug-in's fault:
    // the scan could not run.
    size_t notScanned = 0;
    // Each a place where a plug-in may have been missed: a folder that could
    // not be read, a link to a folder not followed, a server that did not
    // start, a server thread that stopped; and a catalogue that could not be written.
    std::vector<std::string> warnings;
    bool catalogueWritten = false;
    double seconds = 0;
};

// One scan: construct, Prepare once, Run once, destroy. Prepare and Run are
// called on one thread, in that order; Run after a failed Prepare, a second
// Run, and Run after Cancel are refused (ScanReport::refused) and write
// nothing. Cancel may come from any thread at any time (also from a console
// handler). The observer is called on Run's thread only. The catalogue is
// written only by Run, and never when Prepare failed.
class CScanner
{
public:
    explicit CScanner(ScanOptions options);
    ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Takes the catalogue's lock, reads it, and finds and routes the plug-in
    // files that `paths` name (files or folders). False, with a one-line
    // reason that says what to do, when the scan cannot run: another scan
    // holds the catalogue, a path that does not exist, no scan server for the
    // libraries found, a crash folder that cannot be made, a catalogue file
    // that is not one or is of a newer format (left as it is). After a
    // failure Prepare may be called again; after a success, not.
    bool Prepare(const std::vector<std::wstring>& paths, std::string& failure);

    // Scans what Prepare found and writes the catalogue: the entries under
    // `paths` updated, entries of files there that are gone removed, every
    // other entry kept as it was. Never throws. Blocks until the scan ends
    // (or Cancel).
    ScanReport Run(IScanObserver* observer);

    // Ends the running servers and makes Run return with what is finished. Any thread.
    void Cancel();

private:
    bool PrepareScan(const std::vector<std::wstring>& paths, std::string& failure);

    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
};

// The program file of each server in `folder`.
std::wstring ServerProgram(const std::wstring& folder, const std::string& platform);

} // namespace talvarine::client
