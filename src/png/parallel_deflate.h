// One zlib stream, compressed on several threads. The data is cut into
// strips of a fixed size; each strip is a raw deflate run of its own,
// primed with the 32 KiB before it and ended on a byte boundary (a sync
// flush), so that the runs one after another are a single stream that any
// inflater reads, nearly as small as one run over everything would be. The
// bytes depend on the data and the strip size alone, never on how many
// threads there are or how they are scheduled.
//
// Each strip is compressed in the cheaper of two ways that does well on it.
// Runs alone (zlib's Z_RLE, a tenth of level 6's time) suit filtered
// photographs and painted textures, whose grain leaves deflate's longer
// matches little to find: their files come out smaller than level 6's.
// Level 6 finds repeats further back (tiles, pixel art, flat shapes). Both
// try the strip's first 32 KiB; where level 6 beats the runs there by a
// tenth, it compresses the whole strip too, and the smaller is kept. A short
// strip (a small image whole, or a large one's end) goes to level 6 alone:
// zlib clears 128 KiB of tables to set up each try, which costs a 64 x 64
// image more than the tries save.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// Where the compressed stream goes: a piece for each strip, in order, the
// zlib header in front of the first and the checksum after the last.
class deflate_output {
public:
    virtual status write(const unsigned char* bytes, std::size_t size) = 0;

protected:
    ~deflate_output() = default;
};

// Each strip ends a deflate block, whose code tables the next one repeats:
// some 35 bytes, nothing next to a photograph's strip, but 3% of a flat
// texture's file at this size (6% at 128 KiB). Larger strips cost memory:
// each strip in flight holds twice its size.
constexpr std::size_t DEFLATE_STRIP_SIZE = 256 * 1024;
constexpr std::size_t DEFLATE_SHORT_STRIP = 64 * 1024;
constexpr std::size_t DEFLATE_SAMPLE = 32 * 1024;
// Each thread holds a strip, a spare output and some 800 KiB of zlib's own
// for its two ways: four keep a whole conversion within 8 MiB, and compress
// a photograph four times as fast as one.
constexpr unsigned DEFLATE_MAX_THREADS = 4;

class parallel_deflate {
public:
    // threads 0 compresses on the caller's thread; the threads start only
    // once there is more than one strip.
    parallel_deflate(deflate_output& out, int level, std::size_t strip_size, unsigned threads);
    ~parallel_deflate();
    parallel_deflate(const parallel_deflate&) = delete;
    parallel_deflate& operator=(const parallel_deflate&) = delete;

    // The next bytes of the data; stops at the first failure, of a strip
    // compressed or of the output.
    status append(const unsigned char* bytes, std::size_t size);
    // Compresses what is left and writes every piece, the checksum last.
    status finish();

private:
    struct strip;

    // The ways a strip is compressed, in the order they are tried.
    enum way { RUNS, THOROUGH, WAYS };

    // zlib's state for each way, set up when first needed, and the output
    // of a try that may lose.
    struct deflater {
        z_stream streams[WAYS]{};
        bool open[WAYS]{};
        heap_array<unsigned char> spare;

        deflater() = default;
        deflater(const deflater&) = delete;
        deflater& operator=(const deflater&) = delete;
        ~deflater();
    };

    bool open(deflater& d, way w) const;
    bool have_spare(deflater& d) const;
    bool begin(deflater& d) const;
    static void end(deflater& d);
    static status compress(z_stream& z, std::size_t output_room, const strip& s, std::size_t size,
                           unsigned char* output, std::size_t& compressed);
    status compress(deflater& d, strip& s) const;
    std::size_t output_room() const;
    status prepare(strip& s);
    status submit(bool last);
    status write_oldest();
    status put_out(strip& done);
    void work(std::size_t index);
    void start_threads();
    void stop_threads();

    deflate_output& out_;
    int level_;
    std::size_t strip_size_;
    unsigned threads_wanted_;
    std::vector<strip> strips_;
    deflater own_;
    // The strip being filled; the counts handed over to be compressed and
    // written.
    std::size_t filling_ = 0;
    std::size_t submitted_ = 0;
    std::size_t written_ = 0;
    unsigned long checksum_ = 1;

    std::mutex lock_;
    std::condition_variable wake_;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    bool threads_tried_ = false;
    // zlib's state for each thread.
    std::vector<deflater> deflaters_;
    std::vector<std::thread> threads_;
};
