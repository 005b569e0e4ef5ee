#pragma once

// The files and folders tests leave behind: paths of any length, and removing them.

#include <string>

// The form Win32 file calls take for a full path of any length ("\\?\" before it).
std::wstring Extended(const std::wstring& path);

// Deletes the folder with everything in it; paths of any length. What cannot
// be deleted (a file a process still holds open) stays.
void RemoveTree(const std::wstring& folder);
