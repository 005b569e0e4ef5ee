/*
 * Shows scan progress on the standard error. On a console, OnProgress builds one status line and
 * Draw overwrites it in place after a carriage return, cut and padded to the console width.
 * OnFinished adds lasting lines through WriteLine, which first blanks the drawn line through
 * Clear. When standard error is not a console, Draw does nothing and OnFinished writes one line
 * for every finished entry instead. m_console is decided once in the constructor, and m_drawn
 * records whether a line is on screen so Clear writes only when there is something to blank.
 */
#include "scan-plugins/ProgressLine_win.h"

#include "client/ScanStep.h"
#include "client/WinText_win.h"
#include "client/WindowTitles_win.h"
#include "scan-plugins/Summary.h"

#include <cmath>
#include <cstdio>

namespace scan_plugins {

using namespace talvarine::client;

namespace {

// Only a console handle has a console mode, so GetConsoleMode failing tells a pipe or a file apart
// from a console.
bool IsConsole(HANDLE output)
{
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) != 0;
}

std::string Clock(double seconds)
{
    const long long whole = seconds < 0 ? 0 : std::llround(seconds);
    char text[32];
    if (whole >= 3600)
        snprintf(text, sizeof(text), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        snprintf(text, sizeof(text), "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The file name of a command ("Z:\VST\Shell.dll>0000002E" -> "Shell.dll>0000002E").
std::string ShortName(const std::string& command)
{
    const size_t cut = command.find('>');
    // Only a backslash before the '>' counts, so a sub-plug-in suffix stays whole; with no '>' the
    // last backslash of the whole command is used.
    const size_t slash = command.find_last_of('\\', cut == std::string::npos ? std::string::npos : cut);
    // With no backslash at all, the command is returned unchanged.
    return slash == std::string::npos ? command : command.substr(slash + 1);
}

} // namespace

// A console gets UTF-16 through WriteConsoleW so non-ASCII names show correctly; any other handle
// gets the UTF-8 bytes as they are.
void WriteText(HANDLE output, const std::string& utf8)
{
    DWORD written = 0;
    if (IsConsole(output)) {
        const std::wstring text = WideFromUtf8(utf8);
        WriteConsoleW(output, text.data(), DWORD(text.size()), &written, nullptr);
    } else {
        WriteFile(output, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    }
}

// The handle and whether it is a console are taken once here; every later call relies on
// m_console.
CProgressLine::CProgressLine() : m_output(GetStdHandle(STD_ERROR_HANDLE)), m_console(IsConsole(m_output)) {}

CProgressLine::~CProgressLine()
{
    // Leaves the terminal without a half-drawn progress line.
    Clear();
}

void CProgressLine::Clear()
{
    // Only a line that Draw put on screen is blanked, so Clear writes nothing when called before
    // any output or twice in a row.
    if (m_console && m_drawn) {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        int width = 80;
        if (GetConsoleScreenBufferInfo(m_output, &info))
            width = info.dwSize.X;
        // Writes width-1 spaces between carriage returns, one column short of the buffer width so
        // the cursor does not wrap to a new row; 80 columns are assumed when the buffer size
        // cannot be read.
        WriteText(m_output, "\r" + std::string(size_t(width > 1 ? width - 1 : 1), ' ') + "\r");
        m_drawn = false;
    }
}

void CProgressLine::Draw(const std::string& text)
{
    // Off a console a redrawn line would pile up as text, so only OnFinished's lasting lines are
    // written there.
    if (!m_console)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    size_t width = 80;
    if (GetConsoleScreenBufferInfo(m_output, &info) && info.dwSize.X > 1)
        width = size_t(info.dwSize.X);
    // Cut to the console's width (by characters, not bytes), so the line never wraps.
    std::wstring line = WideFromUtf8(text);
    // With width 80, a 100-character line becomes its first 78 characters plus an ellipsis, 79 in
    // all; shorter lines are not cut.
    if (line.size() > width - 1)
        line = line.substr(0, width - 2) + L"\u2026";
    // Pads to width-1 so the tail of a longer previous line is overwritten; after a cut this
    // appends nothing.
    line.append(width - 1 - line.size(), L' ');
    DWORD written = 0;
    // The carriage return moves to column 0 so the new text replaces the old one in place.
    WriteConsoleW(m_output, L"\r", 1, &written, nullptr);
    WriteConsoleW(m_output, line.data(), DWORD(line.size()), &written, nullptr);
    m_drawn = true;
}

void CProgressLine::WriteLine(const std::string& text)
{
    Clear();
    WriteText(m_output, text + "\n");
}

void CProgressLine::OnProgress(const ScanProgress& progress)
{
    // Nothing is drawn off a console, or before a plug-in is named.
    if (!m_console || progress.current.empty())
        return;
    char head[96];
    // A zero total gives 0% instead of a division by zero; 3 done of 12 gives 25%.
    const double share = progress.total ? double(progress.done) / double(progress.total) : 0;
    snprintf(head, sizeof(head), "[%zu/%zu %3d%%] %s", progress.done, progress.total, int(share * 100),
             Clock(progress.elapsedSeconds).c_str());
    std::string text = head;
    // The estimate assumes the remaining plug-ins each take the mean time so far: 30 s for 3 done
    // of 12 gives 30/3*9 = 90 s, shown as "01:30". It is left out before the first plug-in
    // finishes and once all are done.
    if (progress.done > 0 && progress.total > progress.done)
        text += ", about " + Clock(progress.elapsedSeconds / double(progress.done) *
                                   double(progress.total - progress.done)) + " left";
    // Each format's share, when the scan sends more than one.
    std::string formats;
    size_t sending = 0;
    for (PluginFormat format : kAllFormats) {
        const size_t i = size_t(format);
        // Formats with no entries in this scan are neither shown nor counted.
        if (!progress.totalOf[i])
            continue;
        ++sending;
        formats += (formats.empty() ? "" : ", ") + SpokenFormat(format) + " " + std::to_string(progress.doneOf[i]) +
                   "/" + std::to_string(progress.totalOf[i]);
    }
    // The per-format breakdown appears only when two or more formats are being scanned; with one,
    // it would repeat the head.
    if (sending > 1)
        text += " (" + formats + ")";
    if (progress.active.size() > 1)
        text += "  " + std::to_string(progress.active.size()) + " servers";
    text += "  " + ShortName(progress.current);
    if (progress.attempt > 1)
        text += " (second attempt)";
    // A stuck plug-in shows how long it has been silent and any windows it opened, in place of the
    // last host call.
    if (progress.stuck) {
        text += std::string(": stuck ") + DescribeStep(progress.step) + " for " +
                std::to_string(std::llround(progress.silentSeconds)) + " s";
        if (!progress.windows.empty())
            text += "; " + DescribeOpenWindows(progress.windows, true);
    } else {
        text += std::string(": ") + DescribeStep(progress.step);
        if (!progress.lastHostCall.empty())
            text += " (" + progress.lastHostCall + ")";
    }
    Draw(text);
}

void CProgressLine::OnFinished(const CatalogueEntry& entry, const ScanProgress& progress)
{
    const bool ok = entry.status == ScanStatus::Ok;
    // On a console the redrawn line has already shown ok entries, so only problems get a lasting
    // line; elsewhere every entry gets one.
    if (m_console && ok)
        return; // the progress line says enough
    std::string line;
    // Skipped entries carry no [done/total] prefix.
    if (entry.status != ScanStatus::Skipped) {
        char count[48];
        snprintf(count, sizeof(count), "[%zu/%zu] ", progress.done, progress.total);
        line = count;
    }
    char status[16];
    // The status word is left-aligned in 9 columns so the names after it line up.
    snprintf(status, sizeof(status), "%-9s ", StatusWord(entry.status));
    line += status + EntryName(entry);
    if (!entry.reason.empty())
        line += ": " + entry.reason;
    WriteLine(line);
}

} // namespace scan_plugins
