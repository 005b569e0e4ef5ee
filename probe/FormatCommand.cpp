/*
 * Matches the command against each format's prefix in turn; on the first match it returns that
 * format and the text after the prefix as the path, and it returns false otherwise.
 */
#include "probe/FormatCommand.h"

namespace {

bool StartsWith(const char16_t* text, const char16_t* prefix, int& length)
{
    length = 0;
    // The loop stops at the prefix's terminator or at the first mismatch. A shorter text fails at
    // its own terminator, because that terminator never equals a prefix character.
    while (prefix[length]) {
        if (text[length] != prefix[length])
            return false;
        ++length;
    }
    return true;
}

} // namespace

bool SplitFormatCommand(const CSharedStringW& command, EModuleFormat& format, CSharedStringW& path)
{
    struct SForm
    {
        const char16_t* prefix;
        EModuleFormat format;
    };
    static const SForm kForms[] = {{u"vst3|", EModuleFormat::kVst3}, {u"clap|", EModuleFormat::kClap}};
    const char16_t* text = command.CStr();
    for (const SForm& form : kForms) {
        int length = 0;
        if (!StartsWith(text, form.prefix, length))
            continue;
        format = form.format;
        path.Assign(text + length);
        return true;
    }
    return false;
}
