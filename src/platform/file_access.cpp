#include "platform/file_access_common.h"

#include "pixels/pixel_block.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes moved per step of a copy through a buffer, and where memory is
// short.
constexpr std::size_t COPY_BLOCK_SIZE = 256 * 1024;
constexpr std::size_t SMALL_COPY_BLOCK_SIZE = 1024;

} // namespace

bool holds_input(int fd, std::int64_t size, std::int64_t input_size, std::span<const unsigned char> input_start)
{
    if (size != input_size)
        return false;
    unsigned char chunk[1024];
    for (std::size_t done = 0; done < input_start.size();) {
        const std::size_t wanted = std::min(sizeof chunk, input_start.size() - done);
        if (!read_at(fd, done, chunk, wanted) || std::memcmp(chunk, input_start.data() + done, wanted) != 0)
            return false;
        done += wanted;
    }
    return true;
}

bool already_written(const output_guard& guard, const std::optional<file_identity>& identity)
{
    return identity && std::find(guard.written.begin(), guard.written.end(), *identity) != guard.written.end();
}

status copy_between(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t size)
{
    work_buffer<SMALL_COPY_BLOCK_SIZE> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, COPY_BLOCK_SIZE)));
    while (size > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        if (!read_at(from, from_offset, buffer.data(), step))
            return status::read_failure;
        if (!write_at(to, to_offset, buffer.data(), step))
            return status::write_failure;
        from_offset += step;
        to_offset += step;
        size -= step;
    }
    return status::ok;
}

// A stream that failed once gives nothing more: a read that a signal cut
// short may still have brought bytes, and the next must not wait again.
std::size_t read_stream(std::FILE* in, unsigned char* bytes, std::size_t size)
{
    return std::ferror(in) ? 0 : std::fread(bytes, 1, size, in);
}

bool write_stream(std::FILE* out, const unsigned char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, out) == size;
}

bool seek_stream(std::FILE* f, std::uint32_t offset)
{
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

bool close_stream(std::FILE* f)
{
    return std::fclose(f) == 0;
}
