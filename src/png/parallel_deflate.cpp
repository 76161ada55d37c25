#include "png/parallel_deflate.h"

#include "base/byte_order.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// deflate's window: what a strip's priming holds of the data before it.
constexpr std::size_t PRIMING_SIZE = 32 * 1024;
constexpr std::size_t HEADER_SIZE = 2;
constexpr std::size_t CHECKSUM_SIZE = 4;
// A sync flush's empty stored block, and what zlib may still hold pending.
constexpr std::size_t FLUSH_SIZE = 16;
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 9;

// The two bytes before the deflate data: 32 KiB window, no preset
// dictionary, the level's class, and the check bits that make the pair a
// multiple of 31.
void store_zlib_header(unsigned char* at, int level)
{
    const unsigned method = 0x78;
    const unsigned level_class = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flags = level_class << 6;
    flags += (31 - (method * 256 + flags) % 31) % 31;
    at[0] = static_cast<unsigned char>(method);
    at[1] = static_cast<unsigned char>(flags);
}

} // namespace

struct parallel_deflate::strip {
    // The priming, then the data.
    heap_array<unsigned char> input;
    std::size_t priming = 0;
    std::size_t size = 0;
    // Room for the header, the compressed data, and the checksum.
    heap_array<unsigned char> output;
    std::size_t compressed = 0;
    unsigned long checksum = 1;
    bool last = false;
    bool done = false;
    status result = status::ok;
};

parallel_deflate::deflater::~deflater()
{
    end(*this);
}

void parallel_deflate::end(deflater& d)
{
    for (int w = 0; w < WAYS; ++w)
        if (d.open[w])
            deflateEnd(&d.streams[w]);
    std::fill(std::begin(d.open), std::end(d.open), false);
}

bool parallel_deflate::open(deflater& d, way w) const
{
    const struct {
        int level;
        int strategy;
    } ways[WAYS] = {{level_, Z_RLE}, {level_, Z_FILTERED}};
    if (!d.open[w])
        d.open[w] = deflateInit2(&d.streams[w], ways[w].level, Z_DEFLATED, RAW_WINDOW_BITS, MEMORY_LEVEL,
                                 ways[w].strategy) == Z_OK;
    return d.open[w];
}

bool parallel_deflate::have_spare(deflater& d) const
{
    if (!d.spare)
        d.spare = allocate_array<unsigned char>(HEADER_SIZE + output_room() + CHECKSUM_SIZE);
    return d.spare != nullptr;
}

// Everything a thread may use, had before it starts.
bool parallel_deflate::begin(deflater& d) const
{
    return open(d, RUNS) && open(d, THOROUGH) && have_spare(d);
}

// One way's try at the strip's first size bytes, into output after the
// header's room; the strip's end is the stream's only where it is whole.
status parallel_deflate::compress(z_stream& z, std::size_t output_room, const strip& s, std::size_t size,
                                  unsigned char* output, std::size_t& compressed)
{
    unsigned char* const input = s.input.get();
    const bool finish = s.last && size == s.size;
    if (deflateReset(&z) != Z_OK)
        return status::write_failure;
    if (s.priming > 0 && deflateSetDictionary(&z, input, static_cast<uInt>(s.priming)) != Z_OK)
        return status::write_failure;
    z.next_in = input + s.priming;
    z.avail_in = static_cast<uInt>(size);
    z.next_out = output + HEADER_SIZE;
    z.avail_out = static_cast<uInt>(output_room);
    const int result = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    // Short of room only if the bound were wrong: a sync flush that fills
    // the output may have more to give.
    if (z.avail_in != 0 || (finish ? result != Z_STREAM_END : result != Z_OK || z.avail_out == 0))
        return status::write_failure;
    compressed = output_room - z.avail_out;
    return status::ok;
}

status parallel_deflate::compress(deflater& d, strip& s) const
{
    s.checksum = adler32(1, s.input.get() + s.priming, static_cast<uInt>(s.size));
    const std::size_t room = output_room();
    const auto attempt = [&](way w, std::size_t size, unsigned char* output, std::size_t& compressed) {
        return open(d, w) ? compress(d.streams[w], room, s, size, output, compressed) : status::out_of_memory;
    };
    if (s.size < DEFLATE_SHORT_STRIP)
        return attempt(THOROUGH, s.size, s.output.get(), s.compressed);
    if (!have_spare(d))
        return status::out_of_memory;
    std::size_t sample_runs = 0;
    std::size_t sample_thorough = 0;
    std::size_t thorough = 0;
    if (const status result = attempt(RUNS, DEFLATE_SAMPLE, d.spare.get(), sample_runs); result != status::ok)
        return result;
    if (const status result = attempt(THOROUGH, DEFLATE_SAMPLE, d.spare.get(), sample_thorough);
        result != status::ok)
        return result;
    if (const status result = attempt(RUNS, s.size, s.output.get(), s.compressed); result != status::ok)
        return result;
    if (sample_thorough * 10 >= sample_runs * 9)
        return status::ok;
    if (const status result = attempt(THOROUGH, s.size, d.spare.get(), thorough); result != status::ok)
        return result;
    // The smaller try's output becomes the strip's, the other the spare.
    if (thorough < s.compressed) {
        std::swap(s.output, d.spare);
        s.compressed = thorough;
    }
    return status::ok;
}

parallel_deflate::parallel_deflate(deflate_output& out, int level, std::size_t strip_size, unsigned threads)
    : out_(out), level_(level), strip_size_(strip_size), threads_wanted_(threads),
      // Each thread a strip to compress, and one being filled.
      strips_(threads + 1)
{
}

parallel_deflate::~parallel_deflate()
{
    stop_threads();
}

status parallel_deflate::append(const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        strip* s = &strips_[filling_];
        if (const status result = prepare(*s); result != status::ok)
            return result;
        if (s->size == strip_size_) {
            if (const status result = submit(false); result != status::ok)
                return result;
            s = &strips_[filling_];
        }
        const std::size_t part = std::min(size, strip_size_ - s->size);
        std::memcpy(s->input.get() + s->priming + s->size, bytes, part);
        s->size += part;
        bytes += part;
        size -= part;
    }
    return status::ok;
}

status parallel_deflate::finish()
{
    if (const status result = submit(true); result != status::ok)
        return result;
    while (written_ < submitted_)
        if (const status result = write_oldest(); result != status::ok)
            return result;
    stop_threads();
    return status::ok;
}

// compressBound holds only where each block may fall back to a stored one.
// A block whose start has slid out of the window before it ends (a strip
// past 64 KiB of data that does not compress) cannot: it is coded, at up to
// 9 bits a literal with fixed codes, and no match costs more a byte (the
// dearest, 3 bytes at the farthest distance, takes 25 bits). zlib's own
// bound for any settings covers that, and each block's header; the sync
// flush's empty block comes after.
std::size_t parallel_deflate::output_room() const
{
    return strip_size_ + (strip_size_ + 7) / 8 + (strip_size_ + 63) / 64 + 5 + FLUSH_SIZE;
}

status parallel_deflate::prepare(strip& s)
{
    if (!s.input)
        s.input = allocate_array<unsigned char>(PRIMING_SIZE + strip_size_);
    if (!s.output)
        s.output = allocate_array<unsigned char>(HEADER_SIZE + output_room() + CHECKSUM_SIZE);
    return s.input && s.output ? status::ok : status::out_of_memory;
}

status parallel_deflate::submit(bool last)
{
    strip& s = strips_[filling_];
    if (const status result = prepare(s); result != status::ok)
        return result;
    s.last = last;
    if (!last && threads_.empty() && threads_wanted_ > 0 && !threads_tried_)
        start_threads();
    const std::size_t count = strips_.size();
    if (threads_.empty()) {
        ++submitted_;
        s.result = compress(own_, s);
        if (const status result = put_out(s); result != status::ok)
            return result;
    } else {
        std::lock_guard<std::mutex> hold(lock_);
        s.done = false;
        ++submitted_;
        wake_.notify_all();
    }
    if (last)
        return status::ok;

    // The next strip's slot is free once the strip it held is written.
    const std::size_t next = submitted_ % count;
    strip& n = strips_[next];
    while (written_ + count <= submitted_)
        if (const status result = write_oldest(); result != status::ok)
            return result;
    if (const status result = prepare(n); result != status::ok)
        return result;
    const std::size_t before = s.priming + s.size;
    const std::size_t priming = std::min(before, PRIMING_SIZE);
    std::memmove(n.input.get(), s.input.get() + before - priming, priming);
    n.priming = priming;
    n.size = 0;
    filling_ = next;
    return status::ok;
}

status parallel_deflate::write_oldest()
{
    strip& oldest = strips_[written_ % strips_.size()];
    {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return oldest.done; });
    }
    return put_out(oldest);
}

status parallel_deflate::put_out(strip& s)
{
    ++written_;
    if (s.result != status::ok)
        return s.result;
    unsigned char* begin = s.output.get() + HEADER_SIZE;
    unsigned char* end = begin + s.compressed;
    if (written_ == 1) {
        begin -= HEADER_SIZE;
        store_zlib_header(begin, level_);
    }
    checksum_ = adler32_combine(checksum_, s.checksum, static_cast<z_off_t>(s.size));
    if (s.last) {
        store_u32be(end, static_cast<std::uint32_t>(checksum_));
        end += CHECKSUM_SIZE;
    }
    return out_.write(begin, static_cast<std::size_t>(end - begin));
}

void parallel_deflate::work(std::size_t index)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return stopping_ || taken_ < submitted_; });
        if (stopping_)
            return;
        strip& s = strips_[taken_++ % strips_.size()];
        hold.unlock();
        s.result = compress(deflaters_[index], s);
        hold.lock();
        s.done = true;
        wake_.notify_all();
    }
}

void parallel_deflate::start_threads()
{
    threads_tried_ = true;
    // Fewer threads, or none, where memory or the system cannot spare them:
    // the bytes are the same, only slower. What each thread uses is had
    // first, so that none fails for want of memory later; then the threads
    // start, and what those that did not start would have used is given
    // back, for this thread to compress alone if none did. All of it before
    // the first strip is handed over, while the ring may still shrink.
    std::size_t ready = 0;
    try {
        deflaters_ = std::vector<deflater>(threads_wanted_);
        while (ready < threads_wanted_ && prepare(strips_[ready + 1]) == status::ok &&
               begin(deflaters_[ready]))
            ++ready;
        while (threads_.size() < ready)
            threads_.emplace_back([this, index = threads_.size()] { work(index); });
    } catch (const std::exception&) {
    }
    // The threads wait for a strip: none touches the ring yet.
    std::lock_guard<std::mutex> hold(lock_);
    strips_.resize(threads_.size() + 1);
    for (std::size_t unused = threads_.size(); unused < deflaters_.size(); ++unused)
        end(deflaters_[unused]);
}

void parallel_deflate::stop_threads()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}
