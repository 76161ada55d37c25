/*
 * Builds a new texture out of image files and gives it its name in one last step. create_texture
 * fills in the header's fields and starts a new file, then find_images picks the image files,
 * open_images reads their headers and lay_out gives each image a slot, so the header is complete
 * before its first byte is written. Pixels then stream from each source through one shared block
 * into a writer that also knows the places of the mip levels. Once the new file is begun, each
 * failure returns through noted.stop; commit_replacement comes last.
 */
#include "runs/creation_run.h"

#include "base/byte_order.h"
#include "base/heap_array.h"
#include "m32/header_report.h"
#include "m32/m32_header.h"
#include "m32/texture_image.h"
#include "pixels/pixel_block.h"
#include "platform/file_access.h"
#include "platform/replacement_file.h"
#include "runs/image_sources.h"
#include "runs/output_names.h"
#include "runs/resized_layout.h"
#include "runs/run_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

// The format's version, as its textures carry it; --header or --set may
// give another.
constexpr std::int32_t NEW_VERSION = 4;

// Reads of whole rows this long or longer go straight into the block.
constexpr std::size_t READ_BUFFER_SIZE = 64 * 1024;
// What the block falls back on where the heap cannot spare a whole one.
constexpr std::size_t SMALL_BUFFER_SIZE = 1024;

// The image files, by the slot each goes into, opened and their headers
// read.
struct new_images {
    image_files files;
    // open_source points a source's pixels at a reader inside that same source, so this object
    // must stay where it is once the images are open.
    image_source sources[IMAGE_SLOT_COUNT];
    heap_array<unsigned char> buffers[IMAGE_SLOT_COUNT];

    // The bit in found decides, not the pointer: find_image_files leaves a name in names[index]
    // for a slot it looked at even when no file was there.
    const char* name(int index) const { return files.found >> index & 1 ? files.names[index].get() : nullptr; }
};

// Fills in names and found without opening anything. A single image goes to slot 0 under the name
// as given; whether that file exists comes out only in open_images.
status find_images(const conversion_request& request, bool header_alone, new_images& images, about_text& about)
{
    if (!request.all) {
        images.files.names[0] = joined({request.replacement});
        images.files.found = 1;
        return images.files.names[0] ? status::ok : status::out_of_memory;
    }
    constexpr std::uint16_t EVERY_SLOT = 0xFFFF;
    if (const status s = find_image_files(request, EVERY_SLOT, images.files, about); s != status::ok)
        return s;
    // With header_alone an empty folder is no failure: found stays 0, the later loops skip every
    // slot, and the texture is its header and nothing more.
    if (images.files.found == 0 && !header_alone) {
        about = joined({"no file in ", request.replacement, " for an image"});
        return status::nothing_to_replace;
    }
    return status::ok;
}

// Opens every image and reads its size before any is laid out, because an image's offset depends
// on the sizes of those before it. All the files stay open together until the texture is done.
status open_images(new_images& images, about_text& about)
{
    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
        const char* const name = images.name(index);
        if (!name)
            continue;
        images.buffers[index] = allocate_array<unsigned char>(READ_BUFFER_SIZE);
        if (!images.buffers[index])
            return status::out_of_memory;
        image_source& source = images.sources[index];
        // The outcome comes back in two parts: opened, with the system's error number, and begun,
        // which tells whether the image's header could be read. Width and height count only when
        // both are ok.
        open_source(name, images.buffers[index].get(), READ_BUFFER_SIZE, source);
        if (source.opened != status::ok) {
            about = with_reason(name, source.opened, source.open_error);
            return source.opened;
        }
        if (source.begun != status::ok) {
            about = joined({name});
            return source.begun;
        }
        // An image of no pixels could not be told from an absent one.
        if (source.width == 0 || source.height == 0) {
            about = joined({name, " is ", decimal(source.width), "x", decimal(source.height), ", an image of no pixels"});
            return status::wrong_image_size;
        }
    }
    return status::ok;
}

// Each image end to end after the header, with its chain after image 0 where
// there is one; count is the chain's length, 1 without one.
status lay_out(const conversion_request& request, const new_images& images, image_slot* slots, int& count,
               about_text& about)
{
    // Kept in 64 bits, so that the sum is compared with the limit before the next offset is
    // narrowed to 32.
    std::uint64_t end = M32_HEADER_SIZE;
    const auto place = [&](int index, std::uint32_t width, std::uint32_t height) {
        slots[index] = {width, height, static_cast<std::uint32_t>(end)};
        end += image_bytes(slots[index]);
        if (end <= M32_MAX_POSITION)
            return true;
        const about_text image = image_at(index);
        // Where memory runs out for the text, about is left null and the status alone tells of the
        // failure.
        about = image ? joined({image.get(), " would end past byte ", decimal(M32_MAX_POSITION)}) : nullptr;
        return false;
    };
    count = 1;
    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
        const image_source& source = images.sources[index];
        if (images.name(index) && !place(index, source.width, source.height))
            return status::texture_too_large;
    }
    // Each level halves the one before, rounding down but never below 1, until both sides are 1 or
    // the slots run out. An 8 x 2 image gives 4 x 1, 2 x 1 and 1 x 1, so count ends at 4. Without
    // an image 0 its slot is 0 x 0 and the loop does not start.
    for (; request.mips && count < IMAGE_SLOT_COUNT && (slots[count - 1].width > 1 || slots[count - 1].height > 1);
         ++count)
        if (!place(count, std::max<std::uint32_t>(1, slots[count - 1].width / 2),
                   std::max<std::uint32_t>(1, slots[count - 1].height / 2)))
            return status::texture_too_large;
    return status::ok;
}

} // namespace

status create_texture(const conversion_request& request, const creation_settings& settings, about_text& about)
{
    std::FILE* const progress = settings.progress;
    // Zeros, then the version, then the request's edits, so that an edit can replace the version.
    // All this comes before the new file, so a wrong field stops the run with nothing created.
    m32_header_bytes header{};
    store_u32le(header.data(), static_cast<std::uint32_t>(NEW_VERSION));
    if (const status s = edit_header(request, header, about); s != status::ok)
        return s;
    // Declared first, so that it goes last: a signal that came is acted on
    // once the new file is gone.
    const run_interrupts noted(settings.interrupts);
    const deferred_interrupts& interrupts = noted.get();
    replacement_file file;
    if (const status s = create_new_file(request.texture, settings.make_folder, file, about); s != status::ok)
        return noted.stop(s);
    // The name is checked before the images are looked for, so a refusal costs no reading.
    if (file.existing && !request.overwrite)
        return noted.stop(status::file_exists, about, joined({request.texture, " (give -y to write over it)"}));
    new_images images;
    if (const status s = find_images(request, settings.header_alone, images, about); s != status::ok)
        return noted.stop(s);
    if (const status s = open_images(images, about); s != status::ok)
        return noted.stop(s);
    image_slot slots[IMAGE_SLOT_COUNT] = {};
    int count = 1;
    if (const status s = lay_out(request, images, slots, count, about); s != status::ok)
        return noted.stop(s);
    // Stored after the edits, so the layout's sizes and offsets replace whatever the header held
    // there. Unused slots are stored as zeros.
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i)
        store_image_slot(header, i, slots[i]);
    // The listing is decoded from the very bytes that are written next.
    if (progress)
        print_header_report(decode_m32_header(header), progress);

    if (const status s = write_into(file, 0, header.data(), header.size()); s != status::ok)
        return noted.stop(s, about, joined({request.texture}));
    work_buffer<SMALL_BUFFER_SIZE> block(PIXELS_PER_BLOCK * PIXEL_SIZE);
    const mip_settings mips{request.srgb, request.keep_coverage, request.kaiser};
    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
        if (!images.name(index))
            continue;
        if (progress)
            std::fprintf(progress, "Writing the image at index %d\n", index);
        image_place levels[IMAGE_SLOT_COUNT];
        // Only image 0 has a chain below it; the other images are a single level.
        const int level_count = index == 0 ? count : 1;
        for (int level = 0; level < level_count; ++level) {
            const image_slot& slot = slots[index + level];
            levels[level] = {slot.offset, slot.width, slot.height};
        }
        texture_image_writer writer(file, {levels, static_cast<std::size_t>(level_count)}, interrupts, {}, mips);
        const image_slot& slot = slots[index];
        // Widened before multiplying: 70000 x 70000 is 4,900,000,000 pixels, more than 32 bits
        // hold.
        status s = move_pixels(*images.sources[index].pixels, writer, std::uint64_t{slot.width} * slot.height,
                               block.block());
        // finish() is called only when every pixel has gone through; after a failed move its
        // status would hide the first failure.
        if (s == status::ok)
            s = writer.finish();
        // A failed level of 0 or more puts the failure on the texture's side; otherwise it lies
        // with the image's file, and that name is reported.
        if (s != status::ok)
            return noted.stop(s, about, joined({writer.failed_level() >= 0 ? request.texture : images.name(index)}));
        // Starts at 1, since level 0 is the image already announced as being written.
        for (int level = 1; progress && level < level_count; ++level)
            std::fprintf(progress, "Building the image at index %d\n", index + level);
        const image_slot& last = slots[level_count - 1];
        // For image 0, the chain ends above 1 x 1 only when the slots ran out, which takes a side
        // of 2 to the power IMAGE_SLOT_COUNT or more.
        if (progress && request.mips && (last.width > 1 || last.height > 1))
            std::fprintf(progress, CHAIN_STOPS, level_count - 1, last.width, last.height);
    }
    // A creation reads from no texture, so the commit gets an empty holder where an edit would
    // pass its open input.
    input_file no_texture;
    if (const status s = commit_replacement(file, interrupts, no_texture); s != status::ok)
        return noted.stop(s, about, joined({request.texture}));
    return status::ok;
}

// With no interrupts passed in, create_texture notes signals itself; folders are not made, and a
// folder without images is an error. about stays null for failures that name nothing, such as
// running out of memory for a name.
int run_creation(const conversion_request& request)
{
    about_text about;
    const status s = create_texture(request, {progress_stream(request.quiet), nullptr, false, false}, about);
    return s == status::ok ? EXIT_OK : fail(s, about.get());
}
