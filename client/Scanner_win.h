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
// Work flows as jobs (a library, a sub-plug-in, a second attempt) through a
// queue per platform that a server session takes from; the catalogue's order
// is the order of discovery, whatever order the jobs finish in.

#include "client/Catalogue.h"
#include "client/ServerSession_win.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvarine::client {

struct ScanOptions
{
    std::wstring serverFolder;  // holds TalvarineScanServer.x64.exe and/or .x86.exe
    std::wstring crashFolder;   // created when missing
    std::wstring catalogueFile; // written atomically while the scan runs and at its end; empty: not written
    ScanLimits limits;
    bool retry = true;        // a crashed, ended or timed-out plug-in gets a second, fresh server
    uintptr_t hostWindow = 0; // the indicator window's owner
};

// Where the scan stands, for a progress display.
struct ScanProgress
{
    size_t done = 0;           // plug-ins finished (sent to a server; skipped ones are not counted)
    size_t total = 0;          // plug-ins to send; grows as shells list their sub-plug-ins
    double elapsedSeconds = 0; // since Run began
    std::string current;       // the command being scanned ("path" or "path>id"); empty between
    int attempt = 1;           // 2 for the retry in a fresh server
    ScanStep step = ScanStep::Starting;
    std::string lastHostCall;
    bool stuck = false;               // silent for a third of the silence limit
    double silentSeconds = 0;         // when stuck
    std::vector<std::string> windows; // when stuck: the titles of the server's own windows
};

// Called on the thread that runs Run(), one call at a time.
class IScanObserver
{
public:
    virtual ~IScanObserver() = default;
    virtual void OnProgress(const ScanProgress& progress) = 0;
    // A plug-in got its final outcome (skipped ones included, before the first server starts).
    virtual void OnFinished(const CatalogueEntry& entry, const ScanProgress& progress) = 0;
};

struct ScanReport
{
    Catalogue catalogue;               // every plug-in that got an outcome, in discovery order
    bool cancelled = false;            // Cancel() came: the plug-ins not finished are left out
    std::vector<std::string> warnings; // folders that could not be read, a catalogue that could not be written
    bool catalogueWritten = false;
    double seconds = 0;
};

class CScanner
{
public:
    explicit CScanner(ScanOptions options);
    ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Finds and routes the plug-in files that `paths` name (files or folders).
    // False, with a one-line reason that says what to do, when the scan cannot
    // run: a path that does not exist, no scan server for the libraries found,
    // a crash folder that cannot be made, a catalogue file that is not one.
    bool Prepare(const std::vector<std::wstring>& paths, std::string& failure);

    // Scans what Prepare found. Never throws.
    ScanReport Run(IScanObserver* observer);

    // Ends the running server and makes Run return with what is finished. Any thread.
    void Cancel();

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
};

// The program file of each server in `folder`.
std::wstring ServerProgram(const std::wstring& folder, const std::string& platform);

} // namespace talvarine::client
