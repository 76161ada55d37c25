// How an operation ended, and the one line that the runs print for it.
//
// Every operation returns one of these; only the runs print, and only
// through message_of, so that each of the program's messages is written in
// one place.
#pragma once

enum class status {
    ok,
    open_failure,
    read_failure,
    write_failure,
    seek_failure,
    out_of_memory,
    wrong_index,
    wrong_filename,
    too_large_for_tga,
    too_large_for_png,
    wrong_image_size,
    unsupported_tga,
    unsupported_png,
    nothing_to_replace,
    overlaps_header,
    images_disagree,
    images_overlap,
    texture_too_large,
    syntax_error,
    // A word that looks like an option and is none; the syntax line follows.
    unknown_option,
    // --set: a name that is no header field, and a value its field cannot
    // hold; each line names it.
    unknown_field,
    wrong_field_value,
    // --header: a file that is not one JSON object of fields.
    wrong_header_file,
    // --create: the new texture's name is taken, and -y was not given.
    file_exists,
    // A signal ended the run: it prints nothing, and once its new file is
    // gone the signal ends the process as it would have.
    interrupted,
};

// The line of a command line that cannot be run, which --help also begins
// with.
inline constexpr const char* SYNTAX_LINE = "Syntax: Quorvex <m32 file> [index to save]\n";

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// The line for a failure, "\n" included; empty for ok and interrupted.
const char* message_of(status s);

// Prints the failure's line on standard error, after whatever standard
// output holds, so that the listing and the progress lines come first
// where both streams go to one place. Returns EXIT_FAILED.
int fail(status s);

// The same, with what the failure is about after the message and ": ", in
// its one line (the way back names the file that failed): as fail(s) where
// about is null or empty, or the failure prints nothing.
int fail(status s, const char* about);
