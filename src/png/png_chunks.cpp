#include "png/png_chunks.h"

#include "base/byte_order.h"
#include "platform/file_access.h"
#include "png/png_format.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t CHUNK_HEADER_SIZE = 8;
constexpr std::size_t CHUNK_TYPE_AT = 4;
constexpr std::size_t CHUNK_TYPE_SIZE = 4;
constexpr std::size_t CHUNK_CRC_SIZE = 4;
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;
// The file's chunks are read this much at a time, skipped or inflated.
constexpr std::size_t INPUT_SIZE = 64 * 1024;
// A stored deflate block: its first byte (the last block's bit, and type
// 0), then its length and the length's complement, 16 bits each, little
// endian; at most 65535 bytes.
constexpr std::size_t STORED_HEADER_SIZE = 5;
constexpr std::size_t STORED_MAX = 0xFFFF;
// The zlib header of what the library is given: deflate with a 32 KiB
// window, no dictionary, the fastest level's class, its check bits.
constexpr unsigned char ZLIB_HEADER[2] = {0x78, 0x01};
constexpr std::size_t ADLER_SIZE = 4;
constexpr std::size_t PIECE_SIZE =
    CHUNK_HEADER_SIZE + sizeof ZLIB_HEADER + STORED_HEADER_SIZE + STORED_MAX + ADLER_SIZE + CHUNK_CRC_SIZE;
// The largest chunk given to the library as it stands, read whole and its
// CRC checked before the library sees any of it. The chunks it knows are
// far smaller (PLTE, the largest, is 768 bytes); a larger one is a critical
// chunk that Quorvex does not take.
constexpr std::uint32_t GIVEN_CHUNK_MAX = 64 * 1024;
static_assert(CHUNK_HEADER_SIZE + GIVEN_CHUNK_MAX + CHUNK_CRC_SIZE <= PIECE_SIZE);
constexpr std::uint32_t IHDR_COLOUR_TYPE_AT = 9;
constexpr std::uint8_t COLOUR_TYPE_PALETTE = 3;
constexpr std::uint32_t PALETTE_ENTRY_SIZE = 3;

bool is_type(const unsigned char* header, const char (&name)[5])
{
    return std::memcmp(header + CHUNK_TYPE_AT, name, CHUNK_TYPE_SIZE) == 0;
}

bool is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An upper-case first letter: a chunk that a decoder must understand.
bool is_critical(const unsigned char* header)
{
    return (header[CHUNK_TYPE_AT] & 0x20) == 0;
}

std::uint32_t crc_of(std::uint32_t crc, const unsigned char* bytes, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

} // namespace

png_chunk_stream::~png_chunk_stream()
{
    if (inflating_)
        inflateEnd(&stream_);
}

status png_chunk_stream::begin(std::FILE* file, const unsigned char* prefix, std::size_t prefix_size)
{
    file_ = file;
    prefix_ = prefix;
    prefix_size_ = prefix_size;
    input_ = allocate_array<unsigned char>(INPUT_SIZE);
    piece_ = allocate_array<unsigned char>(PIECE_SIZE);
    if (!input_ || !piece_ || inflateInit(&stream_) != Z_OK)
        return status::out_of_memory;
    inflating_ = true;
    return status::ok;
}

bool png_chunk_stream::fail(status s)
{
    if (failure_ == status::ok)
        failure_ = s;
    return false;
}

bool png_chunk_stream::read_file(unsigned char* to, std::size_t size)
{
    const std::size_t from_prefix = std::min(size, prefix_size_);
    std::memcpy(to, prefix_, from_prefix);
    prefix_ += from_prefix;
    prefix_size_ -= from_prefix;
    const std::size_t rest = size - from_prefix;
    return rest == 0 || read_stream(file_, to + from_prefix, rest) == rest || fail(status::read_failure);
}

bool png_chunk_stream::read_header()
{
    if (!read_file(header_, CHUNK_HEADER_SIZE))
        return false;
    data_left_ = load_u32be(header_);
    const unsigned char* const type = header_ + CHUNK_TYPE_AT;
    if (data_left_ > MAX_CHUNK_LENGTH || !std::all_of(type, type + CHUNK_TYPE_SIZE, is_letter))
        return fail(status::read_failure);
    crc_ = crc_of(crc32(0, nullptr, 0), type, CHUNK_TYPE_SIZE);
    return true;
}

bool png_chunk_stream::check_crc()
{
    unsigned char stored[CHUNK_CRC_SIZE];
    return (read_file(stored, sizeof stored) && load_u32be(stored) == crc_) || fail(status::read_failure);
}

bool png_chunk_stream::skip_chunk()
{
    while (data_left_ > 0) {
        const std::size_t part = std::min<std::size_t>(data_left_, INPUT_SIZE);
        if (!read_file(input_.get(), part))
            return false;
        crc_ = crc_of(crc_, input_.get(), part);
        data_left_ -= static_cast<std::uint32_t>(part);
    }
    return check_crc();
}

// The chunk whose header is read: the image data begins, or it is read
// whole and given as it stands, or skipped and the next one taken.
bool png_chunk_stream::start_chunk()
{
    // IHDR comes first, before anything may be skipped.
    if (!header_chunk_seen_ && !is_type(header_, "IHDR"))
        return fail(status::read_failure);
    header_chunk_seen_ = true;
    for (;;) {
        if (is_type(header_, "IDAT")) {
            if (image_data_done_)
                return fail(status::read_failure);
            in_image_data_ = true;
            return true;
        }
        if (is_critical(header_) || is_type(header_, "tRNS"))
            break;
        if (!skip_chunk() || !read_header())
            return false;
    }
    const std::uint32_t length = data_left_;
    if (length > GIVEN_CHUNK_MAX)
        return fail(status::unsupported_png);
    unsigned char* const data = piece_.get() + CHUNK_HEADER_SIZE;
    if (!read_file(data, length))
        return false;
    crc_ = crc_of(crc_, data, length);
    data_left_ = 0;
    if (!check_crc())
        return false;
    // A palette's alpha values, one for each of its first entries.
    if (is_type(header_, "tRNS") && colour_type_ == COLOUR_TYPE_PALETTE && length > palette_entries_)
        return fail(status::read_failure);
    if (is_type(header_, "PLTE"))
        palette_entries_ = length / PALETTE_ENTRY_SIZE;
    if (is_type(header_, "IHDR") && length > IHDR_COLOUR_TYPE_AT)
        colour_type_ = data[IHDR_COLOUR_TYPE_AT];
    end_chunk_ = is_type(header_, "IEND");
    std::memcpy(piece_.get(), header_, CHUNK_HEADER_SIZE);
    // The CRC as it stands: the library does not check it.
    std::memset(data + length, 0, CHUNK_CRC_SIZE);
    piece_size_ = CHUNK_HEADER_SIZE + length + CHUNK_CRC_SIZE;
    piece_given_ = 0;
    return true;
}

// More of the image data for inflating: the rest of this IDAT chunk, or
// the next one's, which must follow it.
bool png_chunk_stream::next_input()
{
    while (data_left_ == 0) {
        if (!check_crc() || !read_header())
            return false;
        if (!is_type(header_, "IDAT"))
            return fail(status::read_failure);
    }
    const std::size_t part = std::min<std::size_t>(data_left_, INPUT_SIZE);
    if (!read_file(input_.get(), part))
        return false;
    crc_ = crc_of(crc_, input_.get(), part);
    data_left_ -= static_cast<std::uint32_t>(part);
    stream_.next_in = input_.get();
    stream_.avail_in = static_cast<uInt>(part);
    return true;
}

// The next piece of the image data for the library: an IDAT chunk of one
// stored block of what the file's stream inflates to; the first with the
// zlib header, the last with the stream's Adler-32. Its CRC is not checked
// by the library: the file's own were, here.
bool png_chunk_stream::make_piece()
{
    unsigned char* out = piece_.get() + CHUNK_HEADER_SIZE;
    if (!zlib_header_given_) {
        std::memcpy(out, ZLIB_HEADER, sizeof ZLIB_HEADER);
        out += sizeof ZLIB_HEADER;
        zlib_header_given_ = true;
    }
    unsigned char* const block = out;
    out += STORED_HEADER_SIZE;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(STORED_MAX);
    while (stream_.avail_out > 0 && !stream_ended_) {
        if (stream_.avail_in == 0 && !next_input())
            return false;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR)
            return fail(status::out_of_memory);
        if (result != Z_OK && result != Z_STREAM_END)
            return fail(status::read_failure);
        stream_ended_ = result == Z_STREAM_END;
    }
    const std::size_t size = STORED_MAX - stream_.avail_out;
    // The piece in which the stream ends is the last.
    block[0] = stream_ended_ ? 1 : 0;
    store_u16le(block + 1, static_cast<std::uint16_t>(size));
    store_u16le(block + 3, static_cast<std::uint16_t>(~size));
    out += size;
    if (stream_ended_) {
        store_u32be(out, static_cast<std::uint32_t>(stream_.adler));
        out += ADLER_SIZE;
    }
    store_u32be(piece_.get(), static_cast<std::uint32_t>(out - piece_.get() - CHUNK_HEADER_SIZE));
    std::memcpy(piece_.get() + CHUNK_TYPE_AT, "IDAT", CHUNK_TYPE_SIZE);
    std::memset(out, 0, CHUNK_CRC_SIZE);
    piece_size_ = static_cast<std::size_t>(out + CHUNK_CRC_SIZE - piece_.get());
    piece_given_ = 0;
    return true;
}

// Once the stream has ended: nothing after it in its chunk, nor in the IDAT
// chunks after it, which may still stand there empty; then the next chunk.
bool png_chunk_stream::end_image_data()
{
    in_image_data_ = false;
    image_data_done_ = true;
    if (stream_.avail_in > 0 || data_left_ > 0)
        return fail(status::read_failure);
    for (;;) {
        if (!check_crc() || !read_header())
            return false;
        if (!is_type(header_, "IDAT"))
            return start_chunk();
        if (data_left_ > 0)
            return fail(status::read_failure);
    }
}

bool png_chunk_stream::read(unsigned char* to, std::size_t size)
{
    while (size > 0) {
        std::size_t part = 0;
        if (failure_ != status::ok) {
            return false;
        } else if (signature_given_ < PNG_SIGNATURE_SIZE) {
            part = std::min(size, PNG_SIGNATURE_SIZE - signature_given_);
            if (!read_file(to, part))
                return false;
            signature_given_ += part;
        } else if (piece_given_ < piece_size_) {
            part = std::min(size, piece_size_ - piece_given_);
            std::memcpy(to, piece_.get() + piece_given_, part);
            piece_given_ += part;
        } else if (in_image_data_) {
            if (!(stream_ended_ ? end_image_data() : make_piece()))
                return false;
        } else if (end_chunk_) {
            // Nothing is read past the end chunk.
            return fail(status::read_failure);
        } else if (!read_header() || !start_chunk()) {
            return false;
        }
        to += part;
        size -= part;
    }
    return true;
}

status png_chunk_stream::finish()
{
    if (failure_ == status::ok && !(end_chunk_ && image_data_done_))
        fail(status::read_failure);
    return failure_;
}
