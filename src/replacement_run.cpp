#include "replacement_run.h"

#include "file_access.h"
#include "heap_array.h"
#include "image_selection.h"
#include "m32_header.h"
#include "replacement_file.h"
#include "run_steps.h"
#include "tga_reader.h"
#include "tga_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A run that SIGINT, SIGTERM or SIGHUP interrupts prints nothing: once its
// new file is gone, the signal ends the process as it would have.
constexpr const char* INTERRUPTED = "";
constexpr std::size_t SMALL_BUFFER_SIZE = 1024;
// Reads of whole rows this long or longer go straight into the block.
constexpr std::size_t READ_BUFFER_SIZE = 16 * 1024;

const char* message_of(replacement_status status)
{
    switch (status) {
    case replacement_status::ok:
        return nullptr;
    case replacement_status::open_failure:
        return "File open error\n";
    case replacement_status::read_failure:
        return "File read error\n";
    case replacement_status::write_failure:
        return "File write error\n";
    case replacement_status::out_of_memory:
        return OUT_OF_MEMORY;
    }
    return nullptr;
}

const char* message_of(tga_read_status status)
{
    switch (status) {
    case tga_read_status::ok:
        return nullptr;
    case tga_read_status::unsupported:
        return "Unsupported TGA file\n";
    case tga_read_status::read_failure:
        return "File read error\n";
    }
    return nullptr;
}

// One image that changes: replaced from a TGA file, or rebuilt from the
// image before it in the mip chain.
struct replacement_step {
    int index;
    // The TGA file, or null for a rebuilt mip level.
    const char* tga;
};

struct replacement_plan {
    replacement_step steps[IMAGE_SLOT_COUNT];
    int count = 0;
    // --all --replace's file names, owned here.
    heap_array<char> names[IMAGE_SLOT_COUNT];
};

std::uint64_t byte_size(const image_slot& slot)
{
    return image_area(slot) * TGA_PIXEL_SIZE;
}

// What the steps write with.
struct replacement_work {
    replacement_file& file;
    const deferred_interrupts& interrupts;
    std::uint64_t texture_length;
    pixel_block block;
    unsigned char* read_buffer;
    std::size_t read_buffer_size;
};

// The slot's place in the file must hold its pixels, and only them.
const char* check_slot(const image_slot& slot, std::uint64_t texture_length)
{
    if (slot.offset < M32_HEADER_SIZE)
        return "Image overlaps the header\n";
    if (slot.offset + byte_size(slot) > texture_length)
        return "File read error\n";
    return nullptr;
}

void reverse_pixels(unsigned char* pixels, std::size_t count)
{
    for (std::size_t i = 0, j = count; i + 1 < j--; ++i) {
        unsigned char kept[TGA_PIXEL_SIZE];
        std::memcpy(kept, pixels + TGA_PIXEL_SIZE * i, TGA_PIXEL_SIZE);
        std::memcpy(pixels + TGA_PIXEL_SIZE * i, pixels + TGA_PIXEL_SIZE * j, TGA_PIXEL_SIZE);
        std::memcpy(pixels + TGA_PIXEL_SIZE * j, kept, TGA_PIXEL_SIZE);
    }
}

// count pixels of the TGA into the block, each row left to right.
const char* read_row_part(tga_image_reader& tga, unsigned char* to, std::size_t count)
{
    if (const char* failure = message_of(read_tga_pixels(tga, to, count)))
        return failure;
    if (tga.right_to_left)
        reverse_pixels(to, count);
    return nullptr;
}

// Decodes the TGA a block of rows at a time and writes each where it
// belongs, top row first: a bottom-up file's rows fill the block from its
// end, so that either way a block is one write.
const char* write_pixels(replacement_work& work, tga_image_reader& tga, const image_slot& slot)
{
    const std::size_t width = slot.width;
    const std::size_t height = slot.height;
    const std::size_t row_bytes = width * TGA_PIXEL_SIZE;
    if (width <= work.block.pixels) {
        const std::size_t rows_per_block = work.block.pixels / width;
        for (std::size_t row = 0; row < height;) {
            const std::size_t rows = std::min(rows_per_block, height - row);
            // Top first, the rows come in the order they go out: one read.
            const std::size_t rows_per_read = tga.top_first ? rows : 1;
            for (std::size_t j = 0; j < rows; j += rows_per_read) {
                unsigned char* const to = work.block.bytes + (tga.top_first ? j : rows - 1 - j) * row_bytes;
                if (const char* failure = message_of(read_tga_pixels(tga, to, rows_per_read * width)))
                    return failure;
                for (std::size_t k = 0; tga.right_to_left && k < rows_per_read; ++k)
                    reverse_pixels(to + k * row_bytes, width);
            }
            const std::size_t top = tga.top_first ? row : height - row - rows;
            if (const char* failure =
                    message_of(write_into(work.file, slot.offset + top * row_bytes, work.block.bytes, rows * row_bytes)))
                return failure;
            if (work.interrupts.arrived())
                return INTERRUPTED;
            row += rows;
        }
        return nullptr;
    }
    // Rows wider than the block, in parts.
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t y = tga.top_first ? row : height - 1 - row;
        for (std::size_t done = 0; done < width;) {
            const std::size_t count = std::min(work.block.pixels, width - done);
            if (const char* failure = read_row_part(tga, work.block.bytes, count))
                return failure;
            const std::size_t x = tga.right_to_left ? width - done - count : done;
            if (const char* failure = message_of(write_into(work.file, slot.offset + (y * width + x) * TGA_PIXEL_SIZE,
                                                            work.block.bytes, count * TGA_PIXEL_SIZE)))
                return failure;
            done += count;
        }
        if (work.interrupts.arrived())
            return INTERRUPTED;
    }
    return nullptr;
}

const char* replace_image(replacement_work& work, const image_slot& slot, const char* tga_name)
{
    if (const char* failure = check_slot(slot, work.texture_length))
        return failure;
    const input_file tga_file{open_input(tga_name)};
    if (!tga_file)
        return "File open error\n";
    std::setvbuf(tga_file.get(), nullptr, _IONBF, 0);
    // Replacing the very file that is being read would lose it.
    if (work.file.existing && identity_of_file(tga_file.get()) == work.file.existing)
        return "File open error\n";
    tga_image_reader tga;
    if (const char* failure =
            message_of(begin_tga_image(tga, tga_file.get(), work.read_buffer, work.read_buffer_size)))
        return failure;
    if (tga.width != slot.width || tga.height != slot.height)
        return "Wrong image size\n";
    return write_pixels(work, tga, slot);
}

// Each pixel the rounded mean of the 2 x 2 block at twice its coordinates,
// clamped to a source 1 pixel wide or high; an odd last row or column is
// left out. A level whose bytes overlap its source's is built past the
// file's end and moved into place, so that no source byte is overwritten
// before it is read.
const char* rebuild_image(replacement_work& work, const image_slot& from, const image_slot& slot)
{
    if (const char* failure = check_slot(slot, work.texture_length))
        return failure;
    const std::size_t source_width = from.width;
    const std::size_t row_bytes = source_width * TGA_PIXEL_SIZE;
    const std::size_t width = slot.width;
    const heap_array<unsigned char> buffer = allocate_array<unsigned char>(2 * row_bytes + width * TGA_PIXEL_SIZE);
    if (!buffer)
        return OUT_OF_MEMORY;
    unsigned char* const upper = buffer.get();
    unsigned char* const result = upper + 2 * row_bytes;
    const bool overlaps = slot.offset < from.offset + byte_size(from) && from.offset < slot.offset + byte_size(slot);
    const std::uint64_t target = overlaps ? work.texture_length : slot.offset;
    for (std::size_t y = 0; y < slot.height; ++y) {
        // The two source rows lie one after the other: one read. A source one
        // row high gives its row twice.
        const std::size_t y0 = std::min<std::size_t>(2 * y, from.height - 1);
        const std::size_t rows = std::min<std::size_t>(2 * y + 1, from.height - 1) - y0 + 1;
        if (const char* failure =
                message_of(read_back(work.file, from.offset + y0 * row_bytes, upper, rows * row_bytes)))
            return failure;
        const unsigned char* const lower = rows == 2 ? upper + row_bytes : upper;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t x0 = std::min(2 * x, source_width - 1) * TGA_PIXEL_SIZE;
            const std::size_t x1 = std::min(2 * x + 1, source_width - 1) * TGA_PIXEL_SIZE;
            for (std::size_t c = 0; c < TGA_PIXEL_SIZE; ++c) {
                const unsigned sum = upper[x0 + c] + upper[x1 + c] + lower[x0 + c] + lower[x1 + c] + 2u;
                result[x * TGA_PIXEL_SIZE + c] = static_cast<unsigned char>(sum / 4);
            }
        }
        if (const char* failure =
                message_of(write_into(work.file, target + y * width * TGA_PIXEL_SIZE, result, width * TGA_PIXEL_SIZE)))
            return failure;
        if (work.interrupts.arrived())
            return INTERRUPTED;
    }
    if (overlaps)
        return message_of(move_within(work.file, target, slot.offset, byte_size(slot), work.texture_length));
    return nullptr;
}

// Whether next is the level below previous: half its size both ways,
// rounded down, at least 1.
bool halves(const image_slot& previous, const image_slot& next)
{
    return next.width == std::max<std::uint32_t>(1, previous.width / 2) &&
           next.height == std::max<std::uint32_t>(1, previous.height / 2);
}

// The images that change, in index order; the message of the failure that
// leaves none, or null.
const char* plan_replacement(const conversion_request& request, const m32_header& header, replacement_plan& plan)
{
    if (request.all) {
        for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
            const image_slot slot = image_slot_at(header, index);
            if (!is_present(slot) || image_area(slot) == 0)
                continue;
            plan.names[index] = make_replacement_name(request, index);
            if (!plan.names[index])
                return OUT_OF_MEMORY;
            if (file_exists(plan.names[index].get()))
                plan.steps[plan.count++] = {index, plan.names[index].get()};
        }
        return plan.count == 0 ? "Nothing to replace\n" : nullptr;
    }
    const image_choice choice = select_image(header, request.index);
    if (choice.pixel_count == 0)
        return "Nothing to replace\n";
    plan.steps[plan.count++] = {choice.index, request.replacement};
    if (!request.mips)
        return nullptr;
    image_slot previous = image_slot_at(header, choice.index);
    for (int index = choice.index + 1; index < IMAGE_SLOT_COUNT; ++index) {
        const image_slot slot = image_slot_at(header, index);
        if (!is_present(slot))
            continue;
        if (!halves(previous, slot))
            break;
        plan.steps[plan.count++] = {index, nullptr};
        previous = slot;
    }
    return nullptr;
}

// The texture's bytes outside every image that changes go over unchanged,
// each gap between those images in one copy.
const char* copy_unchanged(replacement_work& work, std::FILE* in, const m32_header& header,
                           const replacement_plan& plan)
{
    struct range {
        std::uint64_t start, end;
    } changed[IMAGE_SLOT_COUNT];
    for (int i = 0; i < plan.count; ++i) {
        const image_slot slot = image_slot_at(header, plan.steps[i].index);
        const std::uint64_t start = std::min<std::uint64_t>(slot.offset, work.texture_length);
        changed[i] = {start, std::min(start + byte_size(slot), work.texture_length)};
    }
    std::sort(changed, changed + plan.count, [](const range& a, const range& b) { return a.start < b.start; });
    std::uint64_t at = 0;
    for (int i = 0; i <= plan.count; ++i) {
        const std::uint64_t gap_end = i < plan.count ? changed[i].start : work.texture_length;
        if (gap_end > at) {
            if (const char* failure = message_of(copy_into(work.file, in, at, gap_end - at)))
                return failure;
            if (work.interrupts.arrived())
                return INTERRUPTED;
        }
        if (i < plan.count)
            at = std::max(at, changed[i].end);
    }
    return nullptr;
}

const char* run_steps(replacement_work& work, const m32_header& header, const replacement_plan& plan,
                      std::FILE* progress)
{
    for (int i = 0; i < plan.count; ++i) {
        const replacement_step& step = plan.steps[i];
        const image_slot slot = image_slot_at(header, step.index);
        if (progress)
            std::fprintf(progress, step.tga ? "Replacing the image at index %d\n" : "Rebuilding the image at index %d\n",
                         step.index);
        const char* failure = step.tga ? replace_image(work, slot, step.tga)
                                       : rebuild_image(work, image_slot_at(header, plan.steps[i - 1].index), slot);
        if (failure)
            return failure;
    }
    return nullptr;
}

} // namespace

int run_replacement(const conversion_request& request)
{
    const heap_array<char> destination = make_output_name(request, AUTO_INDEX);
    if (!destination)
        return fail(OUT_OF_MEMORY);
    std::FILE* const progress = progress_stream(request.quiet);
    opened_texture texture;
    if (const char* failure = open_texture(request.texture, texture, progress))
        return fail(failure);
    const m32_header& header = *texture.header;
    replacement_plan plan;
    if (const char* failure = plan_replacement(request, header, plan))
        return fail(failure);
    const std::optional<texture_attributes> attributes = attributes_of(texture.in.get());
    if (!attributes)
        return fail("File open error\n");

    // On the heap where it can spare them; a process may run with a stack
    // far smaller than the block.
    const page_aligned_bytes heap_block = allocate_page_aligned(PIXELS_PER_BLOCK * TGA_PIXEL_SIZE);
    const heap_array<unsigned char> heap_read_buffer = allocate_array<unsigned char>(READ_BUFFER_SIZE);
    unsigned char small_block[SMALL_BUFFER_SIZE];
    unsigned char small_read_buffer[SMALL_BUFFER_SIZE];

    // Declared first, so that it goes last: a signal that came waits until
    // the new file is gone.
    const deferred_interrupts interrupts;
    replacement_file file;
    if (const char* failure = message_of(create_replacement(destination.get(), file)))
        return fail(failure);
    replacement_work work{file,
                          interrupts,
                          length_of(texture.in.get()).value_or(0),
                          heap_block ? pixel_block{heap_block.get(), PIXELS_PER_BLOCK}
                                     : pixel_block{small_block, SMALL_BUFFER_SIZE / TGA_PIXEL_SIZE},
                          heap_read_buffer ? heap_read_buffer.get() : small_read_buffer,
                          heap_read_buffer ? READ_BUFFER_SIZE : SMALL_BUFFER_SIZE};
    if (const char* failure = copy_unchanged(work, texture.in.get(), header, plan))
        return fail(failure);
    if (const char* failure = run_steps(work, header, plan, progress))
        return fail(failure);
    // Windows cannot move a file over one that is open.
    texture.in.reset();
    if (const char* failure = message_of(commit_replacement(file, *attributes)))
        return fail(failure);
    return EXIT_OK;
}
