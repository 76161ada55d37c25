#include "conversion_run.h"

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

// Windows hands the arguments over as UTF-16; the converter works on UTF-8
// throughout, and opens files through the wide-character functions.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
        utf8.pop_back();
        arguments.push_back(utf8);
    }
    std::vector<const char*> pointers;
    for (const std::string& a : arguments)
        pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    return run_conversion(argc, pointers.data());
}

#else

#include <csignal>

int main(int argc, char** argv)
{
    // A reader that stops early (a pager, head) must not kill the conversion:
    // what happens to the listing never changes the result.
    std::signal(SIGPIPE, SIG_IGN);
    return run_conversion(argc, argv);
}

#endif
