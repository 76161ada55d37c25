/*
 * Carries one command line from its words to an exit status. The parser settles what is asked for
 * and fills in the request; the switch then prints text, reports a refusal, or hands the request
 * to one run, whose result becomes the exit status. Text that was asked for goes to standard
 * output, while refusals go through fail to standard error.
 */
#include "cli/dispatcher.h"

#include "base/status.h"
#include "cli/command_line.h"
#include "cli/usage_text.h"
#include "platform/file_access.h"
#include "runs/conversion_run.h"
#include "runs/creation_run.h"
#include "runs/header_edit_run.h"
#include "runs/json_run.h"
#include "runs/replacement_run.h"
#include "runs/tree_run.h"

#include <cstdio>

namespace {

// Help and version text: a write that fails must not look like success.
int print_text(const char* first, const char* second)
{
    // The results of both writes are ignored here because a failed one sets the stream's error
    // flag, which is tested once below.
    std::fputs(first, stdout);
    std::fputs(second, stdout);
    // Output may still sit in the buffer, so a full disk can show up only at the flush; ferror
    // adds a write that failed earlier, when the flush itself has nothing left to report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(status::write_failure);
    return EXIT_OK;
}

// The way a command line that cannot be run ends, and what --help prints.
int usage(int exit_status)
{
    return exit_status == EXIT_OK ? print_text(SYNTAX_LINE, HELP_TEXT) : fail(status::syntax_error);
}

} // namespace

int run_command_line(int argc, const char* const* argv)
{
    // The result keeps pointers into argv, such as unknown_option, so the argument strings must
    // stay alive until the run returns.
    const parsed_command_line command = parse_command_line(argc, argv, is_folder);
    switch (command.status) {
    case command_line_status::help:
        return usage(EXIT_OK);
    case command_line_status::version:
        // The three pieces are joined at compile time, so QUORVEX_VERSION has to be a string
        // literal.
        return print_text("Quorvex " QUORVEX_VERSION "\n", "");
    case command_line_status::syntax_error:
        return usage(EXIT_FAILED);
    case command_line_status::unknown_option:
        // The returned status is dropped because usage gives the same one; for --foo the output is
        // "Unknown option: --foo", then the syntax line.
        fail(status::unknown_option, command.unknown_option);
        return usage(EXIT_FAILED);
    case command_line_status::wrong_index:
        return fail(status::wrong_index);
    case command_line_status::wrong_filename:
        return fail(status::wrong_filename);
    case command_line_status::replace:
        return run_replacement(command.request);
    case command_line_status::convert:
        return run_conversion(command.request);
    case command_line_status::tree:
        // Trees of conversions, replacements and creations all come here; they differ only in the
        // request's fields.
        return run_tree(command.request);
    case command_line_status::json:
        return run_json(command.request);
    case command_line_status::set:
        return run_header_edit(command.request);
    case command_line_status::create:
        return run_creation(command.request);
    }
    // Each enumerator returns above, so this only gives a value outside the enum a defined end.
    return usage(EXIT_FAILED);
}
