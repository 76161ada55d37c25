// The new texture of a replacement: written as a file of its own beside the
// one it replaces, and moved over it only once it is whole and on the disk,
// so that a failure at any point leaves the old texture as it was. What
// differs between POSIX and Windows is in replacement_file_posix.cpp and
// replacement_file_windows.cpp.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "platform/file_access.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

// What the new file keeps of the file it replaces: its permission bits, and
// its owner and group where that is allowed; on Windows, its hidden and
// system attributes. (Its extended attributes and ACL are read from the
// file itself when the new one is committed.)
struct kept_attributes {
#ifdef _WIN32
    unsigned long flags = 0;
#else
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
#endif
};

struct replacement_file {
    int fd = -1;
    // The new file's own name, while it exists.
    heap_array<char> name;
    // Where it goes: the destination, through any symbolic links.
    heap_array<char> destination;
    // The file at the destination, if there is one, as the run knows it: it
    // must still be there as it was when the new file goes over it.
    std::optional<file_state> existing;
    // The existing file's, when there is one.
    kept_attributes attributes;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    // Removes the new file unless it was moved into place.
    ~replacement_file();
};

// The texture's length in bytes; empty when it cannot be known.
std::optional<std::uint64_t> length_of(std::FILE* texture);

// Creates the new file in the folder of destination, followed through
// symbolic links. open_failure when the destination exists but is not a
// regular file, or is one that the user may not write (read-only, or with
// no write permission for anyone, root included), or nothing can be created
// beside it; errno then says why, or is 0 where there is no reason to give.
status create_replacement(const char* destination, replacement_file& file);

// size bytes at from_offset of from, to to_offset of the new file.
status copy_into(replacement_file& file, std::FILE* from, std::uint64_t from_offset, std::uint64_t to_offset,
                 std::uint64_t size);

status write_into(replacement_file& file, std::uint64_t offset, const unsigned char* bytes, std::size_t size);

status read_back(replacement_file& file, std::uint64_t offset, unsigned char* bytes, std::size_t size);

// Copies size bytes of the new file from one offset to another where the two
// ranges do not overlap, then cuts the file to length.
status move_within(replacement_file& file, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                   std::uint64_t length);

// Gives the new file the attributes of the file it replaces, or, where
// there was none, those of any new file (0666 less the umask); flushes it to
// the disk and moves it over the destination. Where the owner cannot be
// kept, the set-user-ID bit goes; where the group cannot be kept either,
// the set-group-ID bit and the group's and others' permissions go too, so
// that no one gains access through the change of group. Refused with write_failure when the
// destination is no longer as the run knew it (another program, one that
// takes no lock, wrote or moved a file there meanwhile): that file stays.
// interrupted when a signal came before the move, which leaves the old
// texture. The texture, open and locked, stays so until the new file is in
// place; on Windows, which cannot move a file over one that is open, it is
// closed just before, and a second run that then reads the old texture is
// refused at its own move, not let to lose this one's edit.
status commit_replacement(replacement_file& file, const class deferred_interrupts& interrupts, input_file& texture);

// Whether the destination is still as the run knew it, or still absent.
bool destination_unchanged(const replacement_file& file);

// While the object lives, the signals that would end the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and the others that a process can catch; on
// Windows, Ctrl-C and Ctrl-Break) are only noted, so that a replacement in
// progress can remove its new file first. A call that waits (the opening or
// a read of a FIFO) is cut short by one. The run asks whether one came
// between steps, after a failure and before the new file is moved into
// place; when the object goes, a signal that came is acted on as it would
// have been. A signal the process ignores stays ignored.
class deferred_interrupts {
public:
    deferred_interrupts();
    ~deferred_interrupts();
    deferred_interrupts(const deferred_interrupts&) = delete;
    deferred_interrupts& operator=(const deferred_interrupts&) = delete;
    bool arrived() const;

#ifndef _WIN32
    static constexpr std::size_t SIGNAL_COUNT = 12;

private:
    struct sigaction before_[SIGNAL_COUNT];
#endif
};
