// How the converter's process treats the signals that would otherwise end
// it without a word. POSIX only: Windows has neither signal.
#pragma once

#ifndef _WIN32
// A reader that stops early (a pager, head) must not kill the conversion:
// what happens to the listing never changes the result. Past a file-size
// limit a write must fail and be reported, not end the process silently.
void apply_signal_settings();
#endif
