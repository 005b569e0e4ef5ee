#include "app/CommandRead.h"

CSharedStringW CommandFromRead(const char* bytes, int count)
{
    if (!bytes || count < 0)
        count = 0;
    // A line feed ends the command and drops whatever the host sent after it in
    // the same write; a zero byte ends the text as it would end a C string.
    int length = 0;
    while (length < count && bytes[length] != '\n' && bytes[length] != 0)
        ++length;
    CSharedStringA narrow;
    narrow.Assign(bytes ? bytes : "", length);
    if (!narrow.Get())
        return {};
    return FromUtf8(narrow);
}
