// The program: the command line read once, then one of two peer runs, the
// conversion or the replacement, given the request it makes.
#pragma once

// argv[0] is the program's name, then come the user's arguments. Returns
// the exit status.
int run_command_line(int argc, const char* const* argv);
