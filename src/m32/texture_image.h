// The images of the new texture of a replacement: new pixels written where
// an image lies, and the mip levels below it built as those pixels stream
// through.
#pragma once

#include "base/heap_array.h"
#include "m32/m32_header.h"
#include "pixels/kaiser_filter.h"
#include "pixels/pixel_flow.h"
#include "platform/replacement_file.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

// Bytes start .. end - 1 of a file.
struct byte_range {
    std::uint64_t start, end;
};

// Where an image's pixels go in the new file: its place, or a place past
// the texture's end (which may lie past 4 GiB) that it is moved from.
struct image_place {
    std::uint64_t offset;
    std::uint32_t width, height;
};

// How the levels below an image are built: by the 2 x 2 box filter on the
// stored values, or in linear light with colour weighted by alpha (srgb);
// and with keep_coverage, an alpha from 1 to 255 (0 for none), each level's
// alpha scaled once it is whole so that the share of its pixels whose
// alpha is keep_coverage or more is as near as 8 bits allow to the image's.
// Each level is built from the level above as it was before that scaling.
struct mip_settings {
    bool srgb = false;
    unsigned keep_coverage = 0;
    // The Kaiser-windowed filter (pixels/kaiser_filter.h) for the box.
    bool kaiser = false;
};

// Puts each band at its place in an image of the new file, levels[0], and
// builds each level after it from the one before: each pixel the rounded
// mean of the 2 x 2 block at twice its coordinates, clamped to a source 1
// pixel wide or high; an odd last row or column of the source is left out.
// A level's row is built and written as soon as the two rows it comes from
// are whole, so that nothing written is read back, and only two rows of
// each level are held. With kaiser below a large image, where there is more
// than one processor, the levels are built on a thread of their own from
// copies of the image's bands, a few at most, while the caller's thread
// reads and writes the image. Interrupted when a signal came meanwhile.
// Where the image shares bytes with images already written from other
// files (settled), its bytes must be theirs: images_disagree when they are
// not, since either file could be the edit.
class texture_image_writer final : public pixel_writer {
public:
    texture_image_writer(replacement_file& file, std::span<const image_place> levels,
                         const deferred_interrupts& interrupts, std::span<const byte_range> settled = {},
                         mip_settings mips = {});
    // The levels' thread told to stop, and waited for.
    ~texture_image_writer();
    // out_of_memory when the rows a level is built from cannot be held.
    status write(unsigned char* pixels, const pixel_band& band) override;
    // Once every pixel is in: the levels' thread, where there is one, done
    // with what it was handed; then with keep_coverage, each level's alpha
    // scaled, read back from the new file and written again.
    status finish();
    // The level whose write into the new file, or read back from it,
    // failed, or -1: so that the run can tell its failures from its
    // reader's.
    int failed_level() const { return failed_level_; }

private:
    // The two rows of a level that the row of the level below comes from,
    // and that row.
    struct row_pair {
        heap_array<unsigned char> bytes;
        std::uint64_t row = 0;
        std::uint64_t filled = 0;
        bool started = false;
    };

    status put(int level, unsigned char* pixels, const pixel_band& band);
    status pass_rows(int level, const unsigned char* pixels, std::uint64_t first_row, std::size_t rows);
    status pass_down(int level, const unsigned char* pixels, std::uint64_t row, std::size_t x, std::size_t count);
    status hold_rows(int level);
    status build_row(int level, const unsigned char* upper, const unsigned char* lower, std::uint64_t target_row);
    status check_settled(const unsigned char* bytes, const byte_range& band);
    status scale_alpha(int level, unsigned from_alpha);
    status pass_windowed(int level, const unsigned char* pixels, const pixel_band& band);
    void start_builder();
    status hand_down(const unsigned char* pixels, const pixel_band& band);
    status hand_up(int level, std::uint64_t offset, const unsigned char* bytes, std::size_t size);
    status write_built(std::unique_lock<std::mutex>& hold);
    void build_below();
    status stop_builder(bool finishing);

    replacement_file& file_;
    image_place levels_[IMAGE_SLOT_COUNT];
    int count_;
    const deferred_interrupts& interrupts_;
    std::span<const byte_range> settled_;
    mip_settings mips_;
    // With keep_coverage: how many pixels of each level have each alpha.
    heap_array<std::uint64_t> alpha_counts_;
    // Builds level i + 1 from level i.
    row_pair pairs_[IMAGE_SLOT_COUNT];
    // With kaiser: level i + 1 from level i, and a row of level i begun in
    // bands narrower than it.
    std::optional<kaiser_downsampler> windows_[IMAGE_SLOT_COUNT];
    heap_array<unsigned char> part_rows_[IMAGE_SLOT_COUNT];
    std::size_t part_filled_[IMAGE_SLOT_COUNT] = {};
    // Whether the image's rows come from the bottom up, as the first band
    // tells: a band of several rows is taken in the order they came in.
    bool upward_ = false;
    bool begun_ = false;
    // Set on the levels' thread too.
    std::atomic<int> failed_level_{-1};

    // The levels' thread: the image's bands handed to it, and the rows it
    // builds handed back, each in a ring, so that this thread alone writes
    // the file (writes into one file from two threads wait for each other);
    // its first failure, after which it builds nothing more.
    struct handed_band {
        heap_array<unsigned char> bytes;
        std::size_t room = 0;
        pixel_band band;
    };
    struct built_row {
        heap_array<unsigned char> bytes;
        std::size_t room = 0;
        std::size_t size = 0;
        std::uint64_t offset = 0;
        int level = 0;
    };
    static constexpr std::size_t HANDED_BANDS = 4;
    static constexpr std::size_t BUILT_ROWS = 16;
    handed_band handed_[HANDED_BANDS];
    std::size_t handed_first_ = 0;
    std::size_t handed_count_ = 0;
    built_row built_[BUILT_ROWS];
    std::size_t built_first_ = 0;
    std::size_t built_count_ = 0;
    bool threaded_ = false;
    bool builder_stopping_ = false;
    bool builder_abandoned_ = false;
    bool builder_done_ = false;
    status builder_status_ = status::ok;
    std::mutex builder_lock_;
    std::condition_variable builder_wake_;
    std::thread builder_;
};

// Compares each band with the pixels of an image of the texture open as
// fd, at offset: whether a file still holds what the texture holds. The
// bands read from the texture go through a buffer as large as the block;
// images_disagree at the first that differs, so that the rest of the file
// is not read for nothing.
class texture_image_comparer final : public pixel_writer {
public:
    texture_image_comparer(int fd, std::uint64_t offset, std::span<unsigned char> buffer);
    // read_failure where the texture cannot be read, which unread then
    // tells from the file's own failures.
    status write(unsigned char* pixels, const pixel_band& band) override;
    bool same() const { return same_; }
    bool unread() const { return unread_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::span<unsigned char> buffer_;
    bool same_ = true;
    bool unread_ = false;
};
