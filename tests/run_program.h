// Runs the built converter as a separate process and collects what it did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct program_result {
    int exit_status = -1;
    std::string out;
    std::string err;
};

enum class stream_mode {
    separate,
    // Both streams into one file, as `2>&1` does; the text lands in out.
    merged,
    // Standard output is a pipe that nobody reads any more, as when the
    // reader of `| head -1` has gone. POSIX only.
    abandoned_pipe,
    // Standard output closed, as `>&-` leaves it. POSIX only.
    closed_stdout,
};

struct run_options {
    stream_mode streams = stream_mode::separate;
    // When set, standard output goes to this file, created or emptied first
    // as `>` does, and out stays empty.
    std::filesystem::path stdout_file;
    // With stdout_file: opened for reading and writing as `1<>` opens it,
    // neither created nor emptied.
    bool stdout_file_kept = false;
    // POSIX only: the child's limit on the size of the files it writes, in
    // bytes; 0 for no limit.
    std::uint64_t file_size_limit = 0;
    // POSIX only: the child's limits on its stack and on its whole address
    // space, in bytes; 0 for none.
    std::uint64_t stack_limit = 0;
    std::uint64_t address_space_limit = 0;
    // POSIX only: a library the child preloads (LD_PRELOAD), or none.
    std::filesystem::path preload;
    // POSIX only: NAME=VALUE settings added to the child's environment.
    std::vector<std::string> environment;
    // POSIX only: signals the child starts with ignored, as nohup or a
    // shell's background job starts it; every other one is at its default.
    std::vector<int> ignored_signals;
    // POSIX only: called with the child's process ID once it has started,
    // before it is waited for.
    std::function<void(int)> while_running;
};

// Runs the program with the given user arguments in the folder cwd.
program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const run_options& options = {});
