#include "cli/dispatcher.h"

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Unlike a conversion through std::filesystem, this never fails: a name that
// is not valid UTF-16 gets replacement characters, and then does not open.
std::string utf8_from_wide(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

} // namespace

// Windows hands the arguments over as UTF-16; the converter works on UTF-8
// throughout, and opens files through the wide-character functions.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(utf8_from_wide(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& a : arguments)
        pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    return run_command_line(argc, pointers.data());
}

#else

#include "platform/signal_settings.h"

int main(int argc, char** argv)
{
    apply_signal_settings();
    return run_command_line(argc, argv);
}

#endif
