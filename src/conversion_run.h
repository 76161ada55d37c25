// One run of the converter, from the command line to the exit status.
#pragma once

// argv[0] is the program's name, then come the user's arguments. Prints the
// details listing and progress on standard output and one line per failure on
// standard error; returns 0 on a normal end (also when there is nothing to
// save) and 1 on any failure.
int run_conversion(int argc, const char* const* argv);
