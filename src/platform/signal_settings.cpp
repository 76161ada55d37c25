/*
 * Ignores two signals process-wide, so the writes fail with EPIPE or EFBIG instead.
 */
#include "platform/signal_settings.h"

#ifndef _WIN32

#include <csignal>

void apply_signal_settings()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

#endif
