#include "conversion_run.h"

#include "command_line.h"
#include "file_access.h"
#include "header_report.h"
#include "image_selection.h"
#include "m32_header.h"
#include "tga_writer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// Seek positions are signed 32-bit: an offset of 2^31 or more is refused as
// unreachable, on every platform alike, whatever the size of long.
constexpr std::uint32_t MAX_SEEK_OFFSET = 0x7FFFFFFF;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

// Flushing first keeps the listing and the saving line ahead of the error
// when both streams go to the same place.
int fail(const char* message)
{
    std::fflush(stdout);
    std::fputs(message, stderr);
    return EXIT_FAILED;
}

constexpr const char* SYNTAX_LINE = "Syntax: Quorvex <m32 file> [index to save]\n";

// Printed after the syntax line.
constexpr const char* HELP_TEXT =
    "\n"
    "Converts one image of an M32 texture file to an uncompressed 32-bit TGA 2.0\n"
    "file. Prints the texture's header details, then writes the image beside the\n"
    "input under the same name with the extension .tga (textures/Wall.M32 gives\n"
    "textures/Wall.tga), replacing a file of that name.\n"
    "\n"
    "Without an index, the present image with the most pixels is converted, the\n"
    "lowest index on a tie; an index from 0 to 15 names the image. The index is\n"
    "checked before the file name.\n"
    "\n"
    "Exit status 0 when the image was written or there was nothing to save, 1 on\n"
    "any failure, with one line on standard error. See man Quorvex.\n";

} // namespace

int run_conversion(int argc, const char* const* argv)
{
    if (argc != 2 && argc != 3)
        return fail(SYNTAX_LINE);

    // No texture name can be one of these: none ends in ".m32".
    if (argc == 2) {
        const std::string_view only = argv[1];
        if (only == "--help" || only == "-h") {
            std::fputs(SYNTAX_LINE, stdout);
            std::fputs(HELP_TEXT, stdout);
            return EXIT_OK;
        }
        if (only == "--version") {
            std::fputs("Quorvex " QUORVEX_VERSION "\n", stdout);
            return EXIT_OK;
        }
    }

    int index = AUTO_INDEX;
    if (argc == 3) {
        const std::optional<int> parsed = parse_image_index(argv[2]);
        if (!parsed)
            return fail("Wrong index specified\n");
        index = *parsed;
    }

    const char* input_name = argv[1];
    if (!is_m32_name(input_name))
        return fail("Wrong filename\n");
    const std::string output_name = make_output_name(input_name);

    const input_file in{open_input(input_name)};
    if (!in)
        return fail("File open error\n");
    // Both streams are unbuffered: the header and every pixel block go
    // straight between the file and their own buffers, in one system call
    // each, never copied through a stream buffer.
    std::setvbuf(in.get(), nullptr, _IONBF, 0);

    const std::optional<m32_header> header = read_m32_header(in.get());
    if (!header)
        return fail("File read error\n");
    print_header_report(*header, stdout);

    const image_choice choice = select_image(*header, index);
    if (choice.pixel_count == 0)
        return EXIT_OK;

    const image_slot slot = image_slot_at(*header, choice.index);
    if (slot.width > TGA_MAX_DIMENSION || slot.height > TGA_MAX_DIMENSION)
        return fail("Image too large for TGA\n");

    if (slot.offset > MAX_SEEK_OFFSET || std::fseek(in.get(), static_cast<long>(slot.offset), SEEK_SET) != 0)
        return fail("File seek error\n");

    std::printf("Saving the image at index %d\n", choice.index);
    // Standard output may be redirected onto the output file itself: what it
    // holds must be out before the output is truncated and written.
    std::fflush(stdout);

    // An output name that is a link to the input would truncate the input
    // before a byte of it is read.
    std::FILE* out = open_output_apart_from(in.get(), output_name.c_str());
    if (!out)
        return fail("File open error\n");
    std::setvbuf(out, nullptr, _IONBF, 0);
    const tga_status status = write_tga_image(in.get(), out, static_cast<std::uint16_t>(slot.width),
                                              static_cast<std::uint16_t>(slot.height));
    // Some file systems report a failed write only when the file is closed.
    const bool closed = std::fclose(out) == 0;

    if (status == tga_status::read_failure)
        return fail("File read error\n");
    if (status == tga_status::write_failure || !closed)
        return fail("File write error\n");
    return EXIT_OK;
}
