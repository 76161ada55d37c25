// A PNG file's bytes on their way to the library, checked whole.
//
// The file is a signature, then chunks: a 4-byte big-endian length (at most
// 2^31 - 1), a 4-byte type of ASCII letters, the data, and the CRC-32 of
// type and data. Every chunk's CRC is checked here. The library is given
// the signature and the chunks that the pixels need: every critical chunk
// (IHDR, which must come first, PLTE, IEND, and any other one, which it
// then refuses) and tRNS.
// Each of these is read whole and its CRC checked before the library sees
// any of it. Every other chunk is skipped here, whatever its size or
// number, through a small buffer.
//
// The image data, the IDAT chunks' data joined, is one zlib stream. It is
// inflated here, to its end, so that its Adler-32 is checked and nothing
// may follow it (the library stops at the last row, and reads no further);
// the library is given what it inflates to, in IDAT chunks of stored
// deflate blocks, which it takes apart with no second inflating. The IDAT
// chunks must stand together, as the format has them.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

class png_chunk_stream {
public:
    png_chunk_stream() = default;
    png_chunk_stream(const png_chunk_stream&) = delete;
    png_chunk_stream& operator=(const png_chunk_stream&) = delete;
    ~png_chunk_stream();

    // The file's first prefix_size bytes (at most the signature's) were read
    // already and stand at prefix.
    status begin(std::FILE* file, const unsigned char* prefix, std::size_t prefix_size);

    // The next size bytes of what the library is given. False where the
    // file ends first or is damaged; failure() then says which status.
    bool read(unsigned char* to, std::size_t size);

    // Once the library has read the end chunk: read_failure where the file
    // did not get there whole.
    status finish();

    status failure() const { return failure_; }

private:
    bool fail(status s);
    bool read_file(unsigned char* to, std::size_t size);
    bool read_header();
    bool check_crc();
    bool skip_chunk();
    bool start_chunk();
    bool next_input();
    bool make_piece();
    bool end_image_data();

    std::FILE* file_ = nullptr;
    const unsigned char* prefix_ = nullptr;
    std::size_t prefix_size_ = 0;
    std::size_t signature_given_ = 0;

    // The chunk of the file being read: its header, the data left of it,
    // and the CRC of what is read of it.
    unsigned char header_[8] = {};
    std::uint32_t data_left_ = 0;
    std::uint32_t crc_ = 0;
    bool header_chunk_seen_ = false;
    bool end_chunk_ = false;
    std::uint8_t colour_type_ = 0;
    std::uint32_t palette_entries_ = 0;

    // What the library is given next, from piece_: a chunk as it stands,
    // or a piece of the image data, inflated from the file's IDAT chunks,
    // each piece an IDAT chunk of a stored block.
    z_stream stream_{};
    bool inflating_ = false;
    bool in_image_data_ = false;
    bool image_data_done_ = false;
    bool stream_ended_ = false;
    heap_array<unsigned char> input_;
    heap_array<unsigned char> piece_;
    std::size_t piece_size_ = 0;
    std::size_t piece_given_ = 0;
    bool zlib_header_given_ = false;
    status failure_ = status::ok;
};
