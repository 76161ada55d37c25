#include "runs/replacement_run.h"

#include "base/heap_array.h"
#include "m32/image_selection.h"
#include "m32/m32_header.h"
#include "m32/texture_image.h"
#include "pixels/pixel_block.h"
#include "platform/file_access.h"
#include "platform/replacement_file.h"
#include "png/png_reader.h"
#include "runs/image_sources.h"
#include "runs/output_names.h"
#include "runs/replacement_plan.h"
#include "runs/resized_layout.h"
#include "runs/run_steps.h"
#include "tga/tga_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

namespace {

// Reads of whole rows this long or longer go straight into the block.
constexpr std::size_t READ_BUFFER_SIZE = 64 * 1024;
// Where the heap cannot spare them, the block and the read buffer are this
// small, on the stack.
constexpr std::size_t SMALL_BUFFER_SIZE = 1024;
using small_buffer = work_buffer<SMALL_BUFFER_SIZE>;


// What the steps write with.
struct replacement_work {
    replacement_file& file;
    // As the command line gives it.
    const char* destination;
    const deferred_interrupts& interrupts;
    std::uint64_t texture_length;
    pixel_block block;
    small_buffer& read_buffer;
    // --resize: an image file of another size goes in at its own.
    bool resize;
    // How the mip levels are built.
    mip_settings mips;
};

std::uint64_t byte_size(const image_place& place)
{
    return std::uint64_t{place.width} * place.height * PIXEL_SIZE;
}

// Why nothing is replaced.
about_text nothing_in(const conversion_request& request)
{
    if (request.all)
        return joined({"no file in ", request.replacement, " for an image with pixels"});
    if (request.index == AUTO_INDEX)
        return joined({"no image with pixels in ", request.texture});
    const about_text image = image_at(request.index);
    return image ? joined({image.get(), " has no pixels"}) : nullptr;
}

// A TGA of another size than its image's.
about_text sizes_of(const char* name, std::uint32_t file_width, std::uint32_t file_height, int index,
                    std::uint32_t width, std::uint32_t height)
{
    const about_text image = image_at(index);
    return image ? joined({name, " is ", decimal(file_width), "x", decimal(file_height), ", ", image.get(), " is ",
                           decimal(width), "x", decimal(height)})
                 : nullptr;
}

// An image written from a file, which a later file's image that shares its
// bytes must agree with.
struct written_image {
    std::span<const byte_range> settled;
    std::span<const char* const> names;
};

// The file and those written before it whose images share its bytes: in
// which of them the bytes differ is not told apart, since that depends on
// the order the bytes came in.
about_text sharing(const char* tga_name, const byte_range& image, const written_image& earlier)
{
    about_text text = joined({tga_name});
    const char* separator = " and ";
    for (std::size_t i = 0; text && i < earlier.settled.size(); ++i) {
        const byte_range& range = earlier.settled[i];
        if (range.start < image.end && image.start < range.end) {
            text = joined({text.get(), separator, earlier.names[i]});
            separator = ", ";
        }
    }
    return text;
}

// levels[0] is where the image goes in the new texture (with resize, of the
// TGA's own size), and the levels after it the mip levels built from it.
status replace_image(replacement_work& work, int index, std::span<const image_place> levels, const char* tga_name,
                     image_source& source, const written_image& earlier, int& failed_level, about_text& about)
{
    about = joined({tga_name});
    failed_level = -1;
    if (!source.file)
        open_source(tga_name, work.read_buffer.data(), work.read_buffer.size(), source);
    if (source.opened != status::ok) {
        about = with_reason(tga_name, source.opened, source.open_error);
        return source.opened;
    }
    // Replacing the very file that is being read would lose it.
    if (work.file.existing && identity_of_file(source.file.get()) == work.file.existing->identity) {
        about = joined({tga_name, ", the file being replaced"});
        return status::open_failure;
    }
    if (source.begun != status::ok)
        return source.begun;
    const image_place& slot = levels[0];
    if (source.width != slot.width || source.height != slot.height) {
        about = sizes_of(tga_name, source.width, source.height, index, slot.width, slot.height);
        // What to do about it, where there is something to do.
        if (!work.resize && about)
            about = joined({about.get(), " (give --resize to change the size)"});
        return status::wrong_image_size;
    }
    texture_image_writer image(work.file, levels, work.interrupts, earlier.settled, work.mips);
    status s = move_pixels(*source.pixels, image, std::uint64_t{slot.width} * slot.height, work.block);
    if (s == status::ok)
        s = image.finish();
    failed_level = image.failed_level();
    if (s == status::images_disagree)
        about = sharing(tga_name, {slot.offset, slot.offset + byte_size(slot)}, earlier);
    else if (failed_level >= 0)
        about = joined({work.destination});
    return s;
}

// Where any two of an image and its mip levels share bytes, the levels are
// built past the end of the new file, each level above the one below it,
// and then moved into place in order, each cutting the file back: so that
// every level ends as if each were written after the one above it, whole,
// and no level's pixels are overwritten before the level below is built.
bool levels_meet(std::span<const image_place> levels)
{
    for (std::size_t i = 0; i < levels.size(); ++i) {
        for (std::size_t j = i + 1; j < levels.size(); ++j) {
            if (levels[i].offset < levels[j].offset + byte_size(levels[j]) &&
                levels[j].offset < levels[i].offset + byte_size(levels[i]))
                return true;
        }
    }
    return false;
}

void place_past_end(std::span<image_place> levels, std::uint64_t length)
{
    for (std::size_t i = levels.size(); i-- > 1;) {
        levels[i].offset = length;
        length += byte_size(levels[i]);
    }
}

// Whether the file open as source still holds the pixels of the texture's
// image at slot, so that it cannot be the edit (a file that cannot be read
// whole does not); read_failure where the texture cannot be read. Reads the
// file up to its first pixel that differs.
status holds_current(image_source& source, const image_slot& slot, int texture_fd, std::uint64_t texture_length,
                     bool& holds)
{
    holds = false;
    if (check_replaced_slot(slot, texture_length) != status::ok)
        return status::ok;
    small_buffer block(PIXELS_PER_BLOCK * PIXEL_SIZE);
    small_buffer buffer(PIXELS_PER_BLOCK * PIXEL_SIZE);
    texture_image_comparer comparer(texture_fd, slot.offset, {buffer.data(), buffer.size()});
    const status s = move_pixels(*source.pixels, comparer, std::uint64_t{slot.width} * slot.height, block.block());
    holds = s == status::ok && comparer.same();
    return comparer.unread() ? status::read_failure : status::ok;
}

// Where each image goes. With --resize, each TGA is opened first and its
// header read for its size (a TGA that cannot be keeps its image's size,
// and its step reports why), each mip level halves the new level above it,
// and the layout's checks come before anything is written.
// With --mips, every chain keeps halving at the new sizes: an image file
// that goes in below the image above it in a chain (the one it halved) must
// halve that image's new size too, or the run would leave a chain that
// does not halve. Such a file that still holds its level's pixels, as an
// export of the whole texture does where only the top level was edited,
// is no edit: its level is rebuilt instead, at the size the chain gives it.
// The rebuilt levels are halves already.
status check_chains(const conversion_request& request, const m32_header& header, replacement_plan& plan,
                    const image_files& files, image_source* sources, image_slot* sizes, int texture_fd,
                    std::uint64_t texture_length, about_text& about)
{
    for (int i = 0; i < plan.count; ++i) {
        if (!plan.steps[i].from_file) {
            // The level above may have become a rebuilt one.
            sizes[i].width = std::max<std::uint32_t>(1, sizes[i - 1].width / 2);
            sizes[i].height = std::max<std::uint32_t>(1, sizes[i - 1].height / 2);
            continue;
        }
        // A file not opened, or whose header could not be read, is refused
        // at its step.
        const int index = plan.steps[i].index;
        if (sources[index].opened != status::ok || sources[index].begun != status::ok)
            continue;
        int above = index - 1;
        while (above >= 0 && !is_present(image_slot_at(header, above)))
            --above;
        const image_slot slot = image_slot_at(header, index);
        if (above < 0 || !halves(image_slot_at(header, above), slot))
            continue;
        image_slot over = image_slot_at(header, above);
        for (int j = 0; j < i; ++j)
            if (plan.steps[j].index == above)
                over = sizes[j];
        if (halves(over, sizes[i]))
            continue;
        const std::uint32_t width = std::max<std::uint32_t>(1, over.width / 2);
        const std::uint32_t height = std::max<std::uint32_t>(1, over.height / 2);
        bool holds = false;
        if (sizes[i].width == slot.width && sizes[i].height == slot.height) {
            if (const status s = holds_current(sources[index], slot, texture_fd, texture_length, holds); s != status::ok) {
                about = joined({request.texture});
                return s;
            }
        }
        if (holds) {
            plan.steps[i].from_file = false;
            sizes[i].width = width;
            sizes[i].height = height;
            continue;
        }
        const char* const name = request.all ? files.names[index].get() : request.replacement;
        const about_text image = image_at(index), level_above = image_at(above);
        about = image && level_above ? joined({name, " is ", decimal(sizes[i].width), "x", decimal(sizes[i].height), ", ",
                                               image.get(), " must be ", decimal(width), "x", decimal(height),
                                               " below ", level_above.get()})
                                     : nullptr;
        return status::wrong_image_size;
    }
    return status::ok;
}

status lay_out(const conversion_request& request, const m32_header& header, replacement_plan& plan,
               const image_files& files, int texture_fd, std::uint64_t texture_length, image_source* sources,
               heap_array<unsigned char>* buffers, resized_layout& layout, about_text& about)
{
    image_slot sizes[IMAGE_SLOT_COUNT];
    for (int i = 0; request.resize && i < plan.count; ++i) {
        const int index = plan.steps[i].index;
        sizes[i] = image_slot_at(header, index);
        if (!plan.steps[i].from_file) {
            sizes[i].width = std::max<std::uint32_t>(1, sizes[i - 1].width / 2);
            sizes[i].height = std::max<std::uint32_t>(1, sizes[i - 1].height / 2);
            continue;
        }
        buffers[index] = allocate_array<unsigned char>(READ_BUFFER_SIZE);
        if (!buffers[index])
            return status::out_of_memory;
        const char* const tga_name = request.all ? files.names[index].get() : request.replacement;
        open_source(tga_name, buffers[index].get(), READ_BUFFER_SIZE, sources[index]);
        if (sources[index].opened != status::ok || sources[index].begun != status::ok)
            continue;
        const image_source& source = sources[index];
        // An image of no pixels could not be told from an absent one, nor
        // head a mip chain.
        if (source.width == 0 || source.height == 0) {
            about = sizes_of(tga_name, source.width, source.height, index, sizes[i].width, sizes[i].height);
            return status::wrong_image_size;
        }
        sizes[i].width = source.width;
        sizes[i].height = source.height;
    }
    if (request.resize && request.mips) {
        if (const status s =
                check_chains(request, header, plan, files, sources, sizes, texture_fd, texture_length, about);
            s != status::ok)
            return s;
        grow_chains(header, plan, sizes);
    }
    layout_refusal refusal;
    const status s = lay_out_resized(header, plan, request.resize ? sizes : nullptr, texture_length, layout, refusal);
    if (s == status::ok)
        return s;
    const about_text image = image_at(refusal.index);
    const about_text other = image_at(refusal.other);
    if (!image || !other)
        return s;
    if (s == status::overlaps_header)
        about = joined({image.get(), " starts at byte ", decimal(image_slot_at(header, refusal.index).offset)});
    else if (s == status::read_failure)
        about = joined({image.get(), " runs past the end of ", request.texture});
    else if (s == status::images_overlap)
        about = joined({image.get(), " and ", other.get()});
    else
        about = joined({image.get(), " would end past byte ", decimal(M32_MAX_POSITION)});
    return s;
}

// The texture's bytes outside every image that changes go over unchanged,
// each gap between those images in one copy, to where the layout puts it:
// moved by the growth of the changed images before it, where sizes change
// (the header then takes the new image table), else where it stood.
status copy_unchanged(replacement_work& work, std::FILE* in, const m32_header& header, const replacement_plan& plan,
                      const resized_layout& layout, m32_header_bytes header_bytes)
{
    // A changed image's bytes within the texture, and where its end goes.
    struct change {
        std::uint64_t start, end, new_end;
    } changed[IMAGE_SLOT_COUNT];
    // Levels grown into free slots had no bytes here.
    int count = 0;
    for (int i = 0; i < plan.count; ++i) {
        if (plan.steps[i].grown)
            continue;
        const int index = plan.steps[i].index;
        const image_slot slot = image_slot_at(header, index);
        const image_slot& now = layout.slots[index];
        const std::uint64_t start = std::min<std::uint64_t>(slot.offset, work.texture_length);
        const std::uint64_t end = std::min(start + image_bytes(slot), work.texture_length);
        changed[count++] = {start, end, end + (now.offset + image_bytes(now)) - (slot.offset + image_bytes(slot))};
    }
    std::sort(changed, changed + count, [](const change& a, const change& b) { return a.start < b.start; });
    std::uint64_t from = 0, to = 0;
    for (int i = 0; i <= count; ++i) {
        const std::uint64_t gap_end = i < count ? changed[i].start : work.texture_length;
        if (gap_end > from) {
            if (const status s = copy_into(work.file, in, from, to, gap_end - from); s != status::ok)
                return s;
            if (work.interrupts.arrived())
                return status::interrupted;
        }
        // Images that overlap (which only keep their sizes) end where the
        // last of them ends.
        if (i < count && changed[i].end > from) {
            from = changed[i].end;
            to = changed[i].new_end;
        }
    }
    if (!layout.changes)
        return status::ok;
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i)
        store_image_slot(header_bytes, i, layout.slots[i]);
    return write_into(work.file, 0, header_bytes.data(), header_bytes.size());
}

// Why the image's slot cannot take its pixels, for its line.
about_text refused_slot(const conversion_request& request, status s, int index, const image_slot& slot)
{
    const about_text image = image_at(index);
    if (!image)
        return nullptr;
    if (s == status::overlaps_header)
        return joined({image.get(), " starts at byte ", decimal(slot.offset)});
    return joined({image.get(), " runs past the end of ", request.texture});
}

// sources holds each step's TGA where --resize opened it already; layout,
// where sizes change, where every image goes. Each image from a file is
// written with the mip levels rebuilt below it, in one pass; a level whose
// slot cannot take its pixels ends the chain there, and is reported once
// the levels above it are built.
status run_steps(replacement_work& work, const conversion_request& request, const m32_header& header,
                 const replacement_plan& plan, const image_files& files, std::FILE* progress,
                 image_source* sources, const resized_layout& layout, about_text& about)
{
    byte_range from_files[IMAGE_SLOT_COUNT];
    const char* file_names[IMAGE_SLOT_COUNT];
    std::size_t files_written = 0;
    const auto rebuilt = [&](int from, int to) {
        for (int j = from; progress && j < to; ++j)
            std::fprintf(progress, "Rebuilding the image at index %d\n", plan.steps[j].index);
    };
    for (int i = 0, next = 0; i < plan.count; i = next) {
        const int index = plan.steps[i].index;
        if (progress)
            std::fprintf(progress, "Replacing the image at index %d\n", index);
        status refused = status::ok;
        about_text refusal;
        image_place levels[IMAGE_SLOT_COUNT];
        int count = 0;
        for (next = i; next < plan.count && (next == i || !plan.steps[next].from_file); ++next) {
            const image_slot slot = image_slot_at(header, plan.steps[next].index);
            refused = plan.steps[next].grown ? status::ok : check_replaced_slot(slot, work.texture_length);
            if (refused != status::ok) {
                refusal = refused_slot(request, refused, plan.steps[next].index, slot);
                break;
            }
            const image_slot& now = layout.slots[plan.steps[next].index];
            levels[count++] = {now.offset, now.width, now.height};
        }
        if (count == 0) {
            about = std::move(refusal);
            return refused;
        }
        const std::span<image_place> chain(levels, static_cast<std::size_t>(count));
        const image_place place = levels[0];
        image_place put[IMAGE_SLOT_COUNT];
        std::copy(chain.begin(), chain.end(), put);
        const bool moved = levels_meet(chain);
        if (moved)
            place_past_end({put, chain.size()}, layout.length);
        const char* const tga_name = request.all ? files.names[index].get() : request.replacement;
        int failed_level = -1;
        const status s = replace_image(work, index, {put, chain.size()}, tga_name, sources[index],
                                       {std::span<const byte_range>(from_files, files_written),
                                        std::span<const char* const>(file_names, files_written)},
                                       failed_level, about);
        if (s != status::ok) {
            rebuilt(i + 1, i + failed_level + 1);
            return s;
        }
        for (int j = 1; moved && j < count; ++j) {
            if (const status m = move_within(work.file, put[j].offset, levels[j].offset, byte_size(levels[j]), put[j].offset);
                m != status::ok) {
                rebuilt(i + 1, i + j + 1);
                about = joined({work.destination});
                return m;
            }
        }
        rebuilt(i + 1, refused == status::ok ? next : next + 1);
        if (refused != status::ok) {
            about = std::move(refusal);
            return refused;
        }
        // A chain that could not grow to 1 x 1 says where it stops.
        const image_place& last = levels[count - 1];
        if (progress && request.resize && request.mips && (last.width > 1 || last.height > 1))
            std::fprintf(progress, CHAIN_STOPS, plan.steps[next - 1].index, last.width, last.height);
        from_files[files_written] = {place.offset, place.offset + byte_size(place)};
        file_names[files_written++] = tga_name;
    }
    return status::ok;
}

// Whether every image file of the plan still holds its image's pixels, so
// that the replacement would change no image from a file.
bool files_hold_current(const conversion_request& request, const m32_header& header, const replacement_plan& plan,
                        const image_files& files, int texture_fd, std::uint64_t texture_length)
{
    small_buffer read_buffer(READ_BUFFER_SIZE);
    for (int i = 0; i < plan.count; ++i) {
        if (!plan.steps[i].from_file)
            continue;
        const int index = plan.steps[i].index;
        image_source source;
        open_source(request.all ? files.names[index].get() : request.replacement, read_buffer.data(),
                    read_buffer.size(), source);
        const image_slot slot = image_slot_at(header, index);
        bool holds = false;
        if (source.opened != status::ok || source.begun != status::ok || source.width != slot.width ||
            source.height != slot.height || holds_current(source, slot, texture_fd, texture_length, holds) != status::ok ||
            !holds)
            return false;
    }
    return true;
}

} // namespace

status replace_texture(const conversion_request& request, const replacement_settings& settings, about_text& about,
                       bool& unchanged)
{
    unchanged = false;
    const heap_array<char> destination = make_output_name(request, AUTO_INDEX);
    if (!destination)
        return status::out_of_memory;
    std::FILE* const progress = settings.progress;
    opened_texture texture;
    if (const status s = open_texture(request.texture, texture, progress, true); s != status::ok) {
        about = with_reason(request.texture, s, texture.open_error);
        return s;
    }
    const m32_header& header = *texture.header;
    image_files files;
    replacement_plan plan;
    std::uint16_t with_pixels = 0;
    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index)
        if (has_pixels(image_slot_at(header, index)))
            with_pixels = static_cast<std::uint16_t>(with_pixels | 1u << index);
    if (const status s = find_image_files(request, with_pixels, files, about); s != status::ok)
        return s;
    if (const status s = plan_replacement(request, header, files.found, plan); s != status::ok) {
        about = nothing_in(request);
        return s;
    }
    const std::uint64_t texture_length = length_of(texture.in.get()).value_or(0);
    if (settings.leave_unchanged &&
        files_hold_current(request, header, plan, files, descriptor_of(texture.in.get()), texture_length)) {
        unchanged = true;
        return status::ok;
    }
    image_source sources[IMAGE_SLOT_COUNT];
    heap_array<unsigned char> source_buffers[IMAGE_SLOT_COUNT];
    resized_layout layout;
    if (const status s = lay_out(request, header, plan, files, descriptor_of(texture.in.get()), texture_length,
                                 sources, source_buffers, layout, about);
        s != status::ok)
        return s;

    small_buffer block(PIXELS_PER_BLOCK * PIXEL_SIZE);
    small_buffer read_buffer(READ_BUFFER_SIZE);

    // Declared first, so that it goes last: a signal that came is acted on
    // once the new file is gone. Whatever failed once one came, it was the
    // signal that stopped the run.
    const run_interrupts noted(settings.interrupts);
    const deferred_interrupts& interrupts = noted.get();
    replacement_file file;
    if (const status s = create_new_file(destination.get(), settings.make_folder, file, about); s != status::ok)
        return noted.stop(s);
    // Replaced in place, the texture must still be as it was read.
    if (file.existing && texture.state && file.existing->identity == texture.state->identity)
        file.existing = texture.state;
    replacement_work work{file,         destination.get(), interrupts,
                          texture_length, block.block(),     read_buffer,
                          request.resize, {request.srgb, request.keep_coverage, request.kaiser}};
    if (const status s = copy_unchanged(work, texture.in.get(), header, plan, layout, texture.header_bytes);
        s != status::ok)
        return noted.stop(s, about, joined({s == status::read_failure ? request.texture : destination.get()}));
    if (const status s = run_steps(work, request, header, plan, files, progress, sources, layout, about);
        s != status::ok)
        return noted.stop(s);
    if (const status s = commit_replacement(file, interrupts, texture.in); s != status::ok)
        return noted.stop(s, about, joined({destination.get()}));
    return status::ok;
}

int run_replacement(const conversion_request& request)
{
    about_text about;
    bool unchanged = false;
    const status s = replace_texture(request, {progress_stream(request.quiet), nullptr, false, false}, about, unchanged);
    return s == status::ok ? EXIT_OK : fail(s, about.get());
}
