#include "conversion_run.h"

#include <csignal>

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A reader that stops early (a pager, head) must not kill the conversion:
    // what happens to the listing never changes the result.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return run_conversion(argc, argv);
}
