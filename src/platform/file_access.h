// The program's I/O: opening files by UTF-8 names on every platform, and
// reading, writing, copying, syncing and closing them whole, with short
// counts and interruptions taken care of. What differs between POSIX and
// Windows is in file_access_posix.cpp and file_access_windows.cpp.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#ifdef _WIN32
#include <filesystem>

// A UTF-8 name as the wide-character functions take it.
std::filesystem::path path_from_utf8(const char* text);
#endif

// A file open for reading, closed when it goes; what closing it says does
// not matter.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

// Which file an open stream is: device and inode, or volume and file index.
struct file_identity {
    std::uint64_t device;
    std::uint64_t file;
    bool operator==(const file_identity&) const = default;
};

// Opens a file for binary reading, as std::fopen(name, "rb") does. A folder
// counts as a file that cannot be opened, on every platform alike, and so
// does a block device: no texture is read from a raw disk, and a loop
// device may be backed by the very file that would be written. On Windows
// the name is converted from UTF-8 to UTF-16 and opened with the
// wide-character functions, so that names beyond the ANSI code page open too.
// Where it returns null, errno says why (EISDIR for a folder), or is 0 where
// there is no reason to give, as for a block device.
std::FILE* open_input(const char* utf8_name);

// The system's words for an errno value, as "Permission denied"; empty
// for 0, and null when no memory can be had for them.
heap_array<char> reason_of(int error);

// Up to size bytes from the stream's position: fewer only where the file
// ends or fails, or a signal that the process notes cuts a wait short (a
// FIFO's), so that the run can stop; none at all once it has failed.
std::size_t read_stream(std::FILE* in, unsigned char* bytes, std::size_t size);

// All size bytes to the stream, or false.
bool write_stream(std::FILE* out, const unsigned char* bytes, std::size_t size);

// The stream at offset from the file's start; false where the file cannot
// seek, as a pipe cannot.
bool seek_stream(std::FILE* f, std::uint32_t offset);

// Closes the stream; false when closing fails, as it does on file systems
// that report a failed write only then.
bool close_stream(std::FILE* f);

// The descriptor of the file open as f.
int descriptor_of(std::FILE* f);

// size bytes at offset of the file open as fd, whatever its current
// position; false when the file ends or fails first.
bool read_at(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t size);
bool write_at(int fd, std::uint64_t offset, const unsigned char* bytes, std::size_t size);

// size bytes at from_offset of from to to_offset of to (which may be the
// same file, where the two ranges do not overlap), through a buffer.
status copy_between(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t size);

// size bytes at from_offset of from to to_offset of another file, to; in
// the kernel where the system can.
status copy_range(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t size);

// The file cut or grown to length bytes.
bool truncate_file(int fd, std::uint64_t length);

// The file's bytes on the disk, then the file closed; false when either
// fails, and the descriptor is closed either way.
bool sync_and_close(int fd);

// The identity of the file open as f; empty when it cannot be had.
std::optional<file_identity> identity_of_file(std::FILE* f);

// A file as a run saw it: which file, how long, and when it was last
// written, to the nanosecond where the system keeps that.
struct file_state {
    file_identity identity;
    std::uint64_t size;
    std::int64_t modified;
    bool operator==(const file_state&) const = default;
};

// The state of the file open as f, or of the file a name leads to through
// links; empty when it cannot be had (or nothing is there).
std::optional<file_state> state_of_file(std::FILE* f);
std::optional<file_state> state_of_path(const char* utf8_name);

// Waits for the exclusive advisory lock that replacements of one file take
// on it, held until the file is closed. It locks nothing that readers or
// writers which take no lock would meet. False when the wait fails, as when
// a signal ends it.
bool lock_exclusively(std::FILE* f);

// What stands at a name: anything at all (a file, a folder, a link that
// leads nowhere), and the file it leads to through links, where it leads to
// one. Where the name cannot be looked at for another reason than that
// nothing stands there (a failing disk, a folder on the way that may not be
// searched, a loop of links on the way), what stands there is unknown, and
// counts as present. regular: the file it leads to is a regular file, not
// a folder, a FIFO or a device.
struct name_entry {
    bool present;
    std::optional<file_identity> leads_to;
    bool unknown;
    bool regular = false;
};

name_entry look_up(const char* utf8_name);

// Whether the name leads to an existing folder, through links too. A name
// that cannot be looked at for another reason than that nothing, or no
// folder, stands on its way (a loop of links, a folder that may not be
// searched) counts as one: what it is cannot be known, and opening a name
// in it then says what went wrong, in one line.
bool is_folder(const char* utf8_name);

// Whether the stream is a terminal, where a line may be redrawn in place.
bool is_terminal(std::FILE* stream);

// Whether standard output is the file that input reads, so that printing
// would overwrite it.
bool is_standard_output(std::FILE* input);

// What an output must not be: the input (by identity, and by content as
// below), or a regular file that this run has already written.
struct output_guard {
    std::FILE* input;
    // The input as it was opened (its identity and length), learnt once for
    // all its outputs; absent where it could not be, which refuses every
    // output.
    std::optional<file_state> input_state;
    std::span<const unsigned char> input_start;
    std::span<const file_identity> written;
};

// Opens a file for binary writing, creating it or replacing what it holds,
// unless the guard refuses it or it is a block device: then nothing is
// changed and the result is null, as for a file that cannot be opened.
// It is opened for writing first, as any writer opens it, so that a FIFO
// waits for its reader and the reader sees the whole image. regular_file is
// set to the opened file's identity when it is a regular file, else reset.
// The decision is taken on the file that was opened, before it is
// truncated, so no change of names between the two can make it truncate
// the input.
//
// The input is recognised by its identity (device and inode, or volume and
// file index) and, because stacked and network file systems can show one
// file under two identities, also by its content: an existing regular file
// as long as the input whose first bytes are input_start (what was read from
// the input's start) is taken to be the input. That second check reads the
// file through a second opening, refused unless it is the same file; it is
// left out where the file can only be opened for writing.
std::FILE* open_output_apart_from(const output_guard& guard, const char* utf8_name,
                                  std::optional<file_identity>& regular_file);
