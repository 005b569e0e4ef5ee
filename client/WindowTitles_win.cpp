#include "client/WindowTitles_win.h"

#include "client/WinText_win.h"

namespace talvarine::client {

namespace {

// The scan server's "Scanning..." indicator, always shown while it runs.
const wchar_t kIndicatorClass[] = L"TalvarineScanServer";

// The class every standard dialog box (MessageBox, DialogBox) has.
const wchar_t kDialogClass[] = L"#32770";

// At most this many windows are listed: a plug-in that opens hundreds says no more.
constexpr size_t kMaxWindows = 16;

std::string TitleOf(HWND window)
{
    // For another process's window GetWindowTextW reads the stored title
    // without sending it a message, so a hung plug-in cannot block us here.
    wchar_t title[256] = {};
    const int length = GetWindowTextW(window, title, 256);
    return length > 0 ? Utf8FromWide(std::wstring(title, size_t(length))) : "(untitled)";
}

struct SSearch
{
    DWORD processId;
    bool (*wanted)(const wchar_t* className);
    void (*take)(HWND window);
    std::vector<std::string> titles;
};

BOOL CALLBACK VisitWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<SSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (!search->wanted(className))
        return TRUE;
    search->titles.push_back(TitleOf(window));
    search->take(window);
    return search->titles.size() < kMaxWindows;
}

// The visible top-level windows of one process whose class `wanted` accepts,
// each given to `take`; their titles in the system's window order.
std::vector<std::string> EachWindowOf(DWORD processId, bool (*wanted)(const wchar_t*), void (*take)(HWND))
{
    SSearch search{processId, wanted, take, {}};
    if (processId)
        EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
    return search.titles;
}

} // namespace

std::vector<std::string> DismissDialogs(DWORD processId)
{
    return EachWindowOf(
        processId, [](const wchar_t* className) { return !wcscmp(className, kDialogClass); },
        [](HWND dialog) {
            // A dialog's Cancel button carries IDCANCEL; one without it (a
            // MessageBox with only OK) takes WM_CLOSE, which the dialog
            // manager turns into the answer Escape would give.
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            if (cancel && IsWindowEnabled(cancel))
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            else
                PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
}

std::vector<std::string> VisibleWindowTitles(DWORD processId)
{
    return EachWindowOf(
        processId, [](const wchar_t* className) { return wcscmp(className, kIndicatorClass) != 0; }, [](HWND) {});
}

std::string DescribeOpenWindows(const std::vector<std::string>& titles, bool stillOpen)
{
    if (titles.empty())
        return std::string();
    std::string text = titles.size() == 1 ? "window " : "windows ";
    for (size_t i = 0; i < titles.size(); ++i)
        text += (i ? ", '" : "'") + titles[i] + "'";
    if (stillOpen)
        return text + (titles.size() == 1 ? " is open" : " are open");
    return text + (titles.size() == 1 ? " was open" : " were open");
}

} // namespace talvarine::client
