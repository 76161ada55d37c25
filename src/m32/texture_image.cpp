#include "m32/texture_image.h"

#include "pixels/mip_filter.h"
#include "platform/file_access.h"
#include "platform/processors.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

constexpr std::size_t ALPHA_VALUES = 256;
// Below this many pixels in the image, the Kaiser filter's levels are built
// on the caller's thread: a thread of their own would cost more than the
// filtering.
constexpr std::uint64_t BUILDER_PIXELS = 1024 * 1024;
// Where scaling alpha makes no pixel pass the test, as where none of the
// image's does.
constexpr unsigned NONE_PASS = 256;

// Room in a ring's entry for size bytes.
template <typename Entry>
bool make_room(Entry& entry, std::size_t size)
{
    if (entry.room >= size)
        return true;
    entry.bytes = allocate_array<unsigned char>(size);
    entry.room = entry.bytes ? size : 0;
    return entry.room != 0;
}

} // namespace

texture_image_writer::texture_image_writer(replacement_file& file, std::span<const image_place> levels,
                                           const deferred_interrupts& interrupts, std::span<const byte_range> settled,
                                           mip_settings mips)
    : file_(file), count_(static_cast<int>(levels.size())), interrupts_(interrupts), settled_(settled), mips_(mips)
{
    std::copy(levels.begin(), levels.end(), levels_);
    if (mips_.keep_coverage != 0 && count_ > 1) {
        alpha_counts_ = allocate_array<std::uint64_t>(ALPHA_VALUES * static_cast<std::size_t>(count_));
        if (alpha_counts_)
            std::fill_n(alpha_counts_.get(), ALPHA_VALUES * static_cast<std::size_t>(count_), 0);
    }
}

texture_image_writer::~texture_image_writer()
{
    stop_builder(false);
}

status texture_image_writer::finish()
{
    if (const status s = stop_builder(true); s != status::ok)
        return s;
    if (mips_.keep_coverage == 0 || count_ < 2)
        return status::ok;
    if (!alpha_counts_)
        return status::out_of_memory;
    const unsigned reference = mips_.keep_coverage;
    // The shares compared as fractions: passing * total of the other.
    const auto passing = [&](int level, unsigned from) {
        std::uint64_t count = 0;
        for (unsigned a = from; a < ALPHA_VALUES; ++a)
            count += alpha_counts_[static_cast<std::size_t>(level) * ALPHA_VALUES + a];
        return count;
    };
    const std::uint64_t image_total = passing(0, 0), image_passing = passing(0, reference);
    for (int level = 1; level < count_; ++level) {
        const std::uint64_t total = passing(level, 0);
        // The alpha from which pixels pass once scaled: the one whose share
        // comes nearest, the one nearest the test's own on a tie.
        unsigned best = reference;
        auto distance = [&](unsigned from) {
            const std::uint64_t a = (from == NONE_PASS ? 0 : passing(level, from)) * image_total;
            const std::uint64_t b = image_passing * total;
            return a > b ? a - b : b - a;
        };
        for (unsigned from = 1; from <= NONE_PASS; ++from) {
            const std::uint64_t d = distance(from), kept = distance(best);
            const auto off = [reference](unsigned v) { return v > reference ? v - reference : reference - v; };
            if (d < kept || (d == kept && off(from) < off(best)))
                best = from;
        }
        if (best != reference)
            if (const status s = scale_alpha(level, best); s != status::ok)
                return s;
    }
    return status::ok;
}

// Alpha a of the level becomes round(a * (2 * reference - 1) / (2 * from - 1)),
// at most 255: so that it reaches the test's value exactly where a reaches
// from.
status texture_image_writer::scale_alpha(int level, unsigned from)
{
    const std::uint64_t reference = mips_.keep_coverage;
    const std::uint64_t numerator = 2 * reference - 1, denominator = 2 * std::uint64_t{from} - 1;
    const image_place& image = levels_[level];
    constexpr std::size_t PIECE_PIXELS = 4096;
    unsigned char piece[PIECE_PIXELS * PIXEL_SIZE];
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    for (std::uint64_t at = 0; at < pixels; at += PIECE_PIXELS) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_PIXELS, pixels - at));
        const std::uint64_t offset = image.offset + at * PIXEL_SIZE;
        status s = read_back(file_, offset, piece, count * PIXEL_SIZE);
        for (std::size_t i = 0; s == status::ok && i < count; ++i) {
            const std::uint64_t a = piece[i * PIXEL_SIZE + 3];
            piece[i * PIXEL_SIZE + 3] =
                static_cast<unsigned char>(std::min<std::uint64_t>(255, (2 * a * numerator + denominator) / (2 * denominator)));
        }
        if (s == status::ok)
            s = write_into(file_, offset, piece, count * PIXEL_SIZE);
        if (s != status::ok) {
            failed_level_ = level;
            return s;
        }
    }
    return status::ok;
}

status texture_image_writer::check_settled(const unsigned char* bytes, const byte_range& band)
{
    // Shared bytes are rare and few: compared a small piece at a time.
    constexpr std::size_t PIECE_SIZE = 1024;
    unsigned char piece[PIECE_SIZE];
    for (const byte_range& range : settled_) {
        const std::uint64_t start = std::max(range.start, band.start);
        const std::uint64_t end = std::min(range.end, band.end);
        for (std::uint64_t at = start; at < end; at += PIECE_SIZE) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, end - at));
            if (const status s = read_back(file_, at, piece, size); s != status::ok)
                return s;
            if (std::memcmp(piece, bytes + (at - band.start), size) != 0)
                return status::images_disagree;
        }
    }
    return status::ok;
}

status texture_image_writer::write(unsigned char* pixels, const pixel_band& band)
{
    if (!begun_) {
        begun_ = true;
        // Not by the first pixel: a row given right to left, in parts,
        // begins at its end.
        upward_ = band.first >= levels_[0].width;
        start_builder();
    }
    const status s = put(0, pixels, band);
    if (s == status::ok && interrupts_.arrived()) {
        // Only after whole rows: a row wider than a block is checked at its
        // end.
        if ((band.first + band.count) % levels_[0].width == 0)
            return status::interrupted;
    }
    return s;
}

status texture_image_writer::put(int level, unsigned char* pixels, const pixel_band& band)
{
    const image_place& image = levels_[level];
    const std::uint64_t start = image.offset + band.first * PIXEL_SIZE;
    const std::size_t size = band.count * PIXEL_SIZE;
    if (level == 0) {
        if (const status s = check_settled(pixels, {start, start + size}); s != status::ok) {
            // Reading back what the new file holds failed: that is the new
            // file's failure, not the reader's.
            if (s == status::read_failure)
                failed_level_ = level;
            return s;
        }
    }
    // On the levels' thread, handed back to be written.
    const status written = level > 0 && threaded_ ? hand_up(level, start, pixels, size)
                                                  : write_into(file_, start, pixels, size);
    if (written != status::ok) {
        failed_level_ = level;
        return written;
    }
    if (alpha_counts_) {
        std::uint64_t* const counts = alpha_counts_.get() + static_cast<std::size_t>(level) * ALPHA_VALUES;
        for (std::size_t i = 0; i < band.count; ++i)
            ++counts[pixels[i * PIXEL_SIZE + 3]];
    }
    if (level + 1 == count_)
        return status::ok;
    if (mips_.kaiser)
        return level == 0 && threaded_ ? hand_down(pixels, band) : pass_windowed(level, pixels, band);
    // A band is a part of one row, or whole rows.
    const std::size_t width = image.width;
    const std::uint64_t first_row = band.first / width;
    if (band.count < width)
        return pass_down(level, pixels, first_row, band.first % width, band.count);
    return pass_rows(level, pixels, first_row, band.count / width);
}

// Whole rows: those whose pair lies within them are filtered where they
// are; a row at either edge waits for its pair in the level's own rows. In
// the order the rows came in, so that a pair begun before is finished first.
status texture_image_writer::pass_rows(int level, const unsigned char* pixels, std::uint64_t first_row,
                                       std::size_t rows)
{
    const image_place& source = levels_[level];
    const std::size_t row_bytes = std::size_t{source.width} * PIXEL_SIZE;
    if (source.height == 1)
        return build_row(level, pixels, pixels, 0);
    const std::uint64_t end_row = first_row + rows;
    const auto at = [&](std::uint64_t row) { return pixels + (row - first_row) * row_bytes; };
    const auto edge = [&](std::uint64_t row) { return pass_down(level, at(row), row, 0, source.width); };
    const auto pair = [&](std::uint64_t p) { return build_row(level, at(2 * p), at(2 * p + 1), p); };
    const bool top_waits = first_row % 2 == 1, bottom_waits = (end_row - 1) % 2 == 0;
    const std::uint64_t first_pair = (first_row + 1) / 2, end_pair = end_row / 2;
    status s = status::ok;
    if (upward_) {
        if (bottom_waits)
            s = edge(end_row - 1);
        for (std::uint64_t p = end_pair; s == status::ok && p-- > first_pair;)
            s = pair(p);
        if (s == status::ok && top_waits)
            s = edge(first_row);
    } else {
        if (top_waits)
            s = edge(first_row);
        for (std::uint64_t p = first_pair; s == status::ok && p < end_pair; ++p)
            s = pair(p);
        if (s == status::ok && bottom_waits)
            s = edge(end_row - 1);
    }
    return s;
}

// Pixels x .. x + count - 1 of the level's row, kept until the other row of
// its pair is whole too.
status texture_image_writer::pass_down(int level, const unsigned char* pixels, std::uint64_t row, std::size_t x,
                                       std::size_t count)
{
    const image_place& source = levels_[level];
    const std::size_t row_bytes = std::size_t{source.width} * PIXEL_SIZE;
    const bool single_row = source.height == 1;
    const std::uint64_t target_row = single_row ? 0 : row / 2;
    // A source's odd last row is left out.
    if (target_row >= levels_[level + 1].height)
        return status::ok;
    row_pair& pair = pairs_[level];
    if (const status s = hold_rows(level); s != status::ok)
        return s;
    if (!pair.started || pair.row != target_row) {
        pair.row = target_row;
        pair.filled = 0;
        pair.started = true;
    }
    unsigned char* const upper = pair.bytes.get();
    unsigned char* const lower = single_row ? upper : upper + row_bytes;
    unsigned char* const to = (row % 2 == 0 || single_row ? upper : lower) + x * PIXEL_SIZE;
    // A row built from the level above is already there.
    if (to != pixels)
        std::memcpy(to, pixels, count * PIXEL_SIZE);
    pair.filled += count;
    if (pair.filled < (single_row ? 1u : 2u) * source.width)
        return status::ok;
    pair.started = false;
    return build_row(level, upper, lower, target_row);
}

status texture_image_writer::hold_rows(int level)
{
    row_pair& pair = pairs_[level];
    if (!pair.bytes) {
        const std::size_t row_bytes = std::size_t{levels_[level].width} * PIXEL_SIZE;
        pair.bytes = allocate_array<unsigned char>(2 * row_bytes + std::size_t{levels_[level + 1].width} * PIXEL_SIZE);
    }
    return pair.bytes ? status::ok : status::out_of_memory;
}

// Row target_row of the level below, from its two rows of this level:
// built straight into its place among the rows the next level is built
// from, where there is one, so that it is not copied there after.
status texture_image_writer::build_row(int level, const unsigned char* upper, const unsigned char* lower,
                                       std::uint64_t target_row)
{
    const int next = level + 1;
    if (const status s = hold_rows(level); s != status::ok)
        return s;
    const image_place& below = levels_[next];
    const std::size_t row_bytes = std::size_t{below.width} * PIXEL_SIZE;
    unsigned char* built = pairs_[level].bytes.get() + 2 * std::size_t{levels_[level].width} * PIXEL_SIZE;
    if (next + 1 < count_) {
        if (const status s = hold_rows(next); s != status::ok)
            return s;
        built = pairs_[next].bytes.get() + (target_row % 2 == 1 && below.height > 1 ? row_bytes : 0);
    }
    if (mips_.srgb)
        filter_row_linear(upper, lower, levels_[level].width, below.width, built);
    else
        filter_row(upper, lower, levels_[level].width, below.width, built);
    return put(next, built, {target_row * below.width, below.width});
}

// The level's rows into its window, in the order they came in, a row given
// in parts once it is whole; the rows of the level below as they complete.
status texture_image_writer::pass_windowed(int level, const unsigned char* pixels, const pixel_band& band)
{
    const image_place& image = levels_[level];
    std::optional<kaiser_downsampler>& window = windows_[level];
    if (!window) {
        window.emplace(image.width, image.height, upward_, mips_.srgb);
        if (const status s = window->begin(); s != status::ok)
            return s;
    }
    const auto emit = [this, level, &window](std::uint64_t row, unsigned char* built) {
        return put(level + 1, built, {row * window->out_width(), window->out_width()});
    };
    const std::size_t width = image.width, row_bytes = width * PIXEL_SIZE;
    if (band.count < width) {
        heap_array<unsigned char>& part = part_rows_[level];
        if (!part)
            part = allocate_array<unsigned char>(row_bytes);
        if (!part)
            return status::out_of_memory;
        std::memcpy(part.get() + (band.first % width) * PIXEL_SIZE, pixels, band.count * PIXEL_SIZE);
        part_filled_[level] += band.count;
        if (part_filled_[level] < width)
            return status::ok;
        part_filled_[level] = 0;
        return window->add_row(band.first / width, part.get(), emit);
    }
    const std::uint64_t first_row = band.first / width;
    const std::size_t rows = band.count / width;
    for (std::size_t k = 0; k < rows; ++k) {
        const std::size_t i = upward_ ? rows - 1 - k : k;
        if (const status s = window->add_row(first_row + i, pixels + i * row_bytes, emit); s != status::ok)
            return s;
    }
    return status::ok;
}

// Where it pays and a thread can be had; else the levels are built here.
void texture_image_writer::start_builder()
{
    const image_place& image = levels_[0];
    if (!mips_.kaiser || count_ < 2 || std::uint64_t{image.width} * image.height < BUILDER_PIXELS ||
        usable_processors() < 2)
        return;
    threaded_ = true;
    try {
        builder_ = std::thread([this] { build_below(); });
    } catch (const std::exception&) {
        threaded_ = false;
    }
}

// A copy of the band into the ring, once there is room, the rows built
// meanwhile written while waiting: the caller's block is filled again as
// soon as this returns. The levels' failure, where there was one, is this
// band's.
status texture_image_writer::hand_down(const unsigned char* pixels, const pixel_band& band)
{
    std::unique_lock<std::mutex> hold(builder_lock_);
    for (;;) {
        if (builder_status_ != status::ok)
            return builder_status_;
        if (built_count_ > 0) {
            if (const status s = write_built(hold); s != status::ok)
                return s;
            continue;
        }
        if (handed_count_ < HANDED_BANDS)
            break;
        builder_wake_.wait(hold);
    }
    handed_band& into = handed_[(handed_first_ + handed_count_) % HANDED_BANDS];
    // The levels' thread leaves a free entry alone.
    hold.unlock();
    const std::size_t size = band.count * PIXEL_SIZE;
    if (!make_room(into, size))
        return status::out_of_memory;
    std::memcpy(into.bytes.get(), pixels, size);
    into.band = band;
    hold.lock();
    ++handed_count_;
    builder_wake_.notify_all();
    return status::ok;
}

// On the levels' thread: a copy of a level's row into the ring, once there
// is room; given up with the run.
status texture_image_writer::hand_up(int level, std::uint64_t offset, const unsigned char* bytes, std::size_t size)
{
    std::unique_lock<std::mutex> hold(builder_lock_);
    builder_wake_.wait(hold, [this] { return built_count_ < BUILT_ROWS || builder_abandoned_; });
    if (builder_abandoned_)
        return status::interrupted;
    built_row& into = built_[(built_first_ + built_count_) % BUILT_ROWS];
    hold.unlock();
    if (!make_room(into, size))
        return status::out_of_memory;
    std::memcpy(into.bytes.get(), bytes, size);
    into.size = size;
    into.offset = offset;
    into.level = level;
    hold.lock();
    ++built_count_;
    builder_wake_.notify_all();
    return status::ok;
}

// Every row handed back so far, written in turn, the lock let go meanwhile.
status texture_image_writer::write_built(std::unique_lock<std::mutex>& hold)
{
    while (built_count_ > 0) {
        const built_row& row = built_[built_first_];
        hold.unlock();
        const status s = write_into(file_, row.offset, row.bytes.get(), row.size);
        hold.lock();
        if (s != status::ok) {
            failed_level_ = row.level;
            return s;
        }
        built_first_ = (built_first_ + 1) % BUILT_ROWS;
        --built_count_;
        builder_wake_.notify_all();
    }
    return status::ok;
}

// The levels' thread: each band handed down, in turn, until told to stop
// with none left, or to stop at once; after a failure, the bands are taken
// and passed over.
void texture_image_writer::build_below()
{
    std::unique_lock<std::mutex> hold(builder_lock_);
    while (!builder_abandoned_) {
        builder_wake_.wait(hold, [this] { return handed_count_ > 0 || builder_stopping_; });
        if (handed_count_ == 0 || builder_abandoned_)
            break;
        const handed_band& next = handed_[handed_first_];
        const bool failed = builder_status_ != status::ok;
        hold.unlock();
        const status s = failed ? status::ok : pass_windowed(0, next.bytes.get(), next.band);
        hold.lock();
        if (builder_status_ == status::ok)
            builder_status_ = s;
        handed_first_ = (handed_first_ + 1) % HANDED_BANDS;
        --handed_count_;
        builder_wake_.notify_all();
    }
    builder_done_ = true;
    builder_wake_.notify_all();
}

// Finishing, every band handed down is built and written first; else, or
// where a row cannot be written, the levels are given up.
status texture_image_writer::stop_builder(bool finishing)
{
    if (!threaded_)
        return status::ok;
    status s = status::ok;
    {
        std::unique_lock<std::mutex> hold(builder_lock_);
        builder_stopping_ = true;
        builder_abandoned_ = !finishing;
        builder_wake_.notify_all();
        while (finishing && s == status::ok && (!builder_done_ || built_count_ > 0)) {
            if (built_count_ > 0)
                s = write_built(hold);
            else
                builder_wake_.wait(hold);
        }
        if (s != status::ok) {
            builder_abandoned_ = true;
            builder_wake_.notify_all();
        }
    }
    builder_.join();
    threaded_ = false;
    return s != status::ok ? s : builder_status_;
}

texture_image_comparer::texture_image_comparer(int fd, std::uint64_t offset, std::span<unsigned char> buffer)
    : fd_(fd), offset_(offset), buffer_(buffer)
{
}

status texture_image_comparer::write(unsigned char* pixels, const pixel_band& band)
{
    for (std::size_t done = 0; done < band.count;) {
        const std::size_t count = std::min(band.count - done, buffer_.size() / PIXEL_SIZE);
        const std::size_t size = count * PIXEL_SIZE;
        if (!read_at(fd_, offset_ + (band.first + done) * PIXEL_SIZE, buffer_.data(), size)) {
            unread_ = true;
            return status::read_failure;
        }
        if (std::memcmp(buffer_.data(), pixels + done * PIXEL_SIZE, size) != 0) {
            same_ = false;
            return status::images_disagree;
        }
        done += count;
    }
    return status::ok;
}
