#include "png/png_writer.h"

#include "base/byte_order.h"
#include "base/heap_array.h"
#include "platform/file_access.h"
#include "png/parallel_deflate.h"
#include "png/png_filter.h"
#include "png/png_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr std::size_t IHDR_SIZE = 13;
constexpr unsigned char BIT_DEPTH = 8;
constexpr unsigned char COLOUR_TYPE_RGBA = 6;
// zlib's default level: of the levels tried on photographs and on flat
// textures, the one whose files were no larger than the common tools' at
// their defaults.
constexpr int COMPRESSION_LEVEL = 6;

// A chunk: the data's length, the type, the data, and the CRC of type and
// data.
bool write_chunk(std::FILE* out, const char (&type)[5], const unsigned char* data, std::size_t size)
{
    unsigned char head[8];
    store_u32be(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong sum = crc32(0, head + 4, 4);
    // zlib takes a null buffer as a request for the initial value.
    if (size > 0)
        sum = crc32(sum, data, static_cast<uInt>(size));
    unsigned char crc[4];
    store_u32be(crc, static_cast<std::uint32_t>(sum));
    return write_stream(out, head, sizeof head) && (size == 0 || write_stream(out, data, size)) &&
           write_stream(out, crc, sizeof crc);
}

// The compressed image data in chunks. A flat texture's strips compress to
// a few hundred bytes, and a chunk costs 12: small pieces are gathered.
class image_data_chunks final : public deflate_output {
public:
    explicit image_data_chunks(std::FILE* out) : out_(out) {}

    // Memory is had before the compression's threads start, which may take
    // what is left.
    status begin()
    {
        gathering_ = allocate_array<unsigned char>(GATHERED_SIZE);
        return gathering_ ? status::ok : status::out_of_memory;
    }

    status write(const unsigned char* bytes, std::size_t size) override
    {
        if (gathered_ + size > GATHERED_SIZE && !flush())
            return status::write_failure;
        if (size >= GATHERED_SIZE)
            return write_chunk(out_, "IDAT", bytes, size) ? status::ok : status::write_failure;
        std::memcpy(gathering_.get() + gathered_, bytes, size);
        gathered_ += size;
        return status::ok;
    }

    bool flush()
    {
        const bool written = gathered_ == 0 || write_chunk(out_, "IDAT", gathering_.get(), gathered_);
        gathered_ = 0;
        return written;
    }

private:
    static constexpr std::size_t GATHERED_SIZE = 64 * 1024;

    std::FILE* out_;
    heap_array<unsigned char> gathering_;
    std::size_t gathered_ = 0;
};

// Filters whole rows into the compressor: those of a band, where they are,
// and a row split between bands (wider than the block, or cut by a failed
// read) once its parts are gathered.
class png_row_writer final : public pixel_writer {
public:
    png_row_writer(parallel_deflate& deflate, std::size_t row_bytes) : deflate_(deflate), row_bytes_(row_bytes) {}

    status begin()
    {
        above_ = allocate_array<unsigned char>(row_bytes_);
        filtered_ = allocate_array<unsigned char>(row_bytes_ + 1);
        if (!above_ || !filtered_)
            return status::out_of_memory;
        std::memset(above_.get(), 0, row_bytes_);
        return status::ok;
    }

    status write(unsigned char* pixels, const pixel_band& band) override
    {
        const unsigned char* at = pixels;
        const unsigned char* const end = pixels + band.count * PIXEL_SIZE;
        while (at < end) {
            const std::size_t left = static_cast<std::size_t>(end - at);
            if (filled_ == 0 && left >= row_bytes_) {
                if (const status s = encode(at); s != status::ok)
                    return s;
                at += row_bytes_;
                continue;
            }
            if (!row_)
                row_ = allocate_array<unsigned char>(row_bytes_);
            if (!row_)
                return status::out_of_memory;
            const std::size_t part = std::min(left, row_bytes_ - filled_);
            std::memcpy(row_.get() + filled_, at, part);
            filled_ += part;
            at += part;
            if (filled_ == row_bytes_) {
                filled_ = 0;
                if (const status s = encode(row_.get()); s != status::ok)
                    return s;
            }
        }
        return status::ok;
    }

private:
    status encode(const unsigned char* row)
    {
        filter_png_row(row, above_.get(), row_bytes_, filtered_.get());
        std::memcpy(above_.get(), row, row_bytes_);
        return deflate_.append(filtered_.get(), row_bytes_ + 1);
    }

    parallel_deflate& deflate_;
    std::size_t row_bytes_;
    heap_array<unsigned char> above_;
    heap_array<unsigned char> filtered_;
    heap_array<unsigned char> row_;
    std::size_t filled_ = 0;
};

unsigned compressing_threads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores, DEFLATE_MAX_THREADS);
}

} // namespace

status write_png_image(pixel_reader& pixels, std::FILE* out, std::uint32_t width, std::uint32_t height,
                       pixel_block block, bool on_one_thread)
{
    unsigned char ihdr[IHDR_SIZE] = {};
    store_u32be(ihdr, width);
    store_u32be(ihdr + 4, height);
    ihdr[8] = BIT_DEPTH;
    ihdr[9] = COLOUR_TYPE_RGBA;
    if (!write_stream(out, PNG_SIGNATURE, sizeof PNG_SIGNATURE) || !write_chunk(out, "IHDR", ihdr, sizeof ihdr))
        return status::write_failure;
    image_data_chunks chunks(out);
    parallel_deflate deflate(chunks, COMPRESSION_LEVEL, DEFLATE_STRIP_SIZE, on_one_thread ? 0 : compressing_threads());
    png_row_writer writer(deflate, std::size_t{width} * 4);
    status s = chunks.begin();
    if (s == status::ok)
        s = writer.begin();
    if (s == status::ok)
        s = move_pixels(pixels, writer, std::uint64_t{width} * height, block);
    if (s == status::ok)
        s = deflate.finish();
    if (s == status::ok && (!chunks.flush() || !write_chunk(out, "IEND", nullptr, 0)))
        s = status::write_failure;
    return s;
}
