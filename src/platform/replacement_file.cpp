/*
 * Reads, writes and moves bytes in a replacement's new file, and checks its destination. The byte
 * functions need file.fd open, so they belong between create_replacement and commit_replacement,
 * which closes it. The check goes by name and works after that.
 */
#include "platform/replacement_file.h"

status write_into(replacement_file& file, std::uint64_t offset, const unsigned char* bytes, std::size_t size)
{
    return write_at(file.fd, offset, bytes, size) ? status::ok : status::write_failure;
}

status read_back(replacement_file& file, std::uint64_t offset, unsigned char* bytes, std::size_t size)
{
    return read_at(file.fd, offset, bytes, size) ? status::ok : status::read_failure;
}

status copy_into(replacement_file& file, std::FILE* from, std::uint64_t from_offset, std::uint64_t to_offset,
                 std::uint64_t size)
{
    return copy_range(descriptor_of(from), from_offset, file.fd, to_offset, size);
}

bool destination_unchanged(const replacement_file& file)
{
    if (!file.existing)
        return !look_up(file.destination.get()).present;
    return state_of_path(file.destination.get()) == file.existing;
}

status move_within(replacement_file& file, std::uint64_t from, std::uint64_t to, std::uint64_t size,
                   std::uint64_t length)
{
    // Copied before the cut: moving 100 bytes from 300 to 50 with length 150 would otherwise lose
    // them.
    if (const status s = copy_between(file.fd, from, file.fd, to, size); s != status::ok)
        return s;
    return truncate_file(file.fd, length) ? status::ok : status::write_failure;
}
