#include "client/WindowTitles_win.h"

#include "client/WinText_win.h"

namespace talvarine::client {

namespace {

// The scan server's "Scanning..." indicator, always shown while it runs.
const wchar_t kIndicatorClass[] = L"TalvarineScanServer";

struct SSearch
{
    DWORD processId;
    std::vector<std::string> titles;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<SSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (!wcscmp(className, kIndicatorClass))
        return TRUE;
    // For another process's window GetWindowTextW reads the stored title
    // without sending it a message, so a hung plug-in cannot block us here.
    wchar_t title[256] = {};
    const int length = GetWindowTextW(window, title, 256);
    search->titles.push_back(length > 0 ? Utf8FromWide(std::wstring(title, size_t(length))) : "(untitled)");
    return search->titles.size() < 16;
}

std::string TitleOf(HWND window)
{
    wchar_t title[256] = {};
    const int length = GetWindowTextW(window, title, 256);
    return length > 0 ? Utf8FromWide(std::wstring(title, size_t(length))) : "(untitled)";
}

// The class every standard dialog box (MessageBox, DialogBox) has.
const wchar_t kDialogClass[] = L"#32770";

BOOL CALLBACK DismissDialog(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<SSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (wcscmp(className, kDialogClass))
        return TRUE;
    search->titles.push_back(TitleOf(window));
    // A dialog's Cancel button carries IDCANCEL; one without it (a MessageBox
    // with only OK) takes WM_CLOSE, which the dialog manager turns into the
    // answer Escape would give.
    HWND cancel = GetDlgItem(window, IDCANCEL);
    if (cancel && IsWindowEnabled(cancel))
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    else
        PostMessageW(window, WM_CLOSE, 0, 0);
    return search->titles.size() < 16;
}

} // namespace

std::vector<std::string> DismissDialogs(DWORD processId)
{
    SSearch search{processId, {}};
    if (processId)
        EnumWindows(DismissDialog, reinterpret_cast<LPARAM>(&search));
    return search.titles;
}

std::vector<std::string> VisibleWindowTitles(DWORD processId)
{
    SSearch search{processId, {}};
    if (processId)
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.titles;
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
