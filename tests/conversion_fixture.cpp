/*
 * Makes the texts and file bytes that the end-to-end tests expect, and runs the converter on files
 * in the fixture's own folder. A test builds a texture, stores it with put, calls run, and
 * compares the result with what listing, saving and tga_of give. put also remembers the bytes it
 * wrote, and TearDown reads those files again to show that no run changed them. link_swapper works
 * beside a run, on a thread of its own.
 */
#include "conversion_fixture.h"

#include <algorithm>
#include <cstdint>

#include <iomanip>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string six_decimals(float v)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(6) << static_cast<double>(v);
    return s.str();
}

} // namespace

std::string listing(const m32_texture& t)
{
    std::string s = "File details:\n"
                    "  version:           " + std::to_string(t.version) + "\n"
                    "  name:              " + t.name + "\n"
                    "  altname:           \n"
                    "  animname:          \n"
                    "  damagename:        \n"
                    "  flags:             " + std::to_string(t.flags) + "\n"
                    "  contents:          " + std::to_string(t.contents) + "\n"
                    "  value:             " + std::to_string(t.value) + "\n"
                    "  scale_x:           " + six_decimals(t.scale_x) + "\n"
                    "  scale_y:           " + six_decimals(t.scale_y) + "\n"
                    "  mip_scale:         0\n"
                    "  dt_name:           \n"
                    "  dt_scale_x:        0.000000\n"
                    "  dt_scale_y:        0.000000\n"
                    "  dt_u:              0.000000\n"
                    "  dt_v:              0.000000\n"
                    "  dt_alpha:          0.000000\n"
                    "  dt_src_blend_mode: 0\n"
                    "  dt_dst_blend_mode: 0\n"
                    "  flags2:            0\n"
                    "  damage_health:     0.000000\n";
    // An offset of 0 marks an absent slot, which is left out even if it has a size. A slot with an
    // offset is listed even if its width or height is 0.
    for (std::size_t i = 0; i < 16; ++i) {
        if (t.offset[i] == 0)
            continue;
        std::string index = std::to_string(i);
        // Pads to two columns, so slot 3 reads "width[ 3]" and lines up with "width[10]".
        if (i < 10)
            index.insert(index.begin(), ' ');
        s += "  width[" + index + "]:         " + std::to_string(t.width[i]) + "\n";
        s += "  height[" + index + "]:        " + std::to_string(t.height[i]) + "\n";
        s += "  offset[" + index + "]:        " + std::to_string(t.offset[i]) + "\n";
    }
    return s;
}

run_options streams(stream_mode mode)
{
    run_options options;
    options.streams = mode;
    return options;
}

std::string saving(int index)
{
    return "Saving the image at index " + std::to_string(index) + "\n";
}

std::string replacing(int index)
{
    return "Replacing the image at index " + std::to_string(index) + "\n";
}

bytes with_pixels(const m32_texture& t, int slot, const bytes& rgba)
{
    bytes file = m32_file_bytes(t);
    // Overwrites in place and does not grow the file, so the slot's offset plus the size of rgba
    // must not pass the end of the file.
    std::copy(rgba.begin(), rgba.end(), file.begin() + t.offset[static_cast<std::size_t>(slot)]);
    return file;
}

bytes tga_of(const m32_texture& t, int slot)
{
    const auto i = static_cast<std::size_t>(slot);
    // The casts keep the low 16 bits, so a width of 65536 would become 0; use this only for sizes
    // up to 65535.
    return expected_tga(static_cast<std::uint16_t>(t.width[i]), static_cast<std::uint16_t>(t.height[i]),
                        t.pixels(slot));
}

const std::string syntax = "Syntax: Quorvex <m32 file> [index to save]\n";

std::set<std::string> names_under(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // lexically_relative works on the path's text alone, so a link is listed under its own
        // name and not its target's.
        std::string name = utf8_text(e.path().lexically_relative(dir));
        std::replace(name.begin(), name.end(), '\\', '/');
        names.insert(name);
    }
    return names;
}

// The thread takes copies of both paths, as the caller's may be gone while it runs. It reads
// stop_, which is declared before thread_ and so is initialised before the thread starts.
link_swapper::link_swapper(const fs::path& target, const fs::path& name)
    : thread_([this, target, name] {
          // Errors are expected while a run works on the same name, so a failed step just leads to
          // the next one. The symbolic link holds only the target's file name, so target and name
          // must be in the same folder.
          std::error_code ignored;
          for (bool hard = false; !stop_; hard = !hard) {
              if (hard)
                  fs::create_hard_link(target, name, ignored);
              else
                  fs::create_symlink(target.filename(), name, ignored);
              fs::remove(name, ignored);
          }
      })
{
}

link_swapper::~link_swapper()
{
    // Has to come before join, which would otherwise wait for a loop that does not end.
    stop_ = true;
    thread_.join();
}

fs::path Conversion::put(const std::string& name, const bytes& data)
{
    write_bytes(dir / name, data);
    // Putting a name again replaces the remembered bytes, so TearDown compares with the last
    // version. Files written with write_bytes alone are not checked.
    inputs_[dir / name] = data;
    return dir / name;
}

program_result Conversion::run(const std::vector<std::string>& args, const run_options& options)
{
    return run_program(QUORVEX_EXE, args, dir.path(), options);
}

bool Conversion::exists(const std::string& name) const
{
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // existing.
    return fs::exists(fs::symlink_status(dir / name));
}

void Conversion::expect(const program_result& r, int status, const std::string& out, const std::string& err)
{
    EXPECT_EQ(r.exit_status, status);
    EXPECT_EQ(r.out, platform_text(out));
    EXPECT_EQ(r.err, platform_text(err));
}

void Conversion::TearDown()
{
    for (const auto& [path, data] : inputs_)
        EXPECT_EQ(read_bytes(path), data) << path << " changed";
}

m32_texture awkward_fields()
{
    m32_texture t;
    t.version = -7;
    t.name = "Wall \xc3\xbcn\xc3\xaf\xe2\x82\xac";
    t.altname = std::string("q\"b\\c\x01\x1f/");
    // The length is given because a string made from the literal alone would stop at the NUL and
    // lose "cd".
    t.animname = std::string("ab\0cd", 5);
    t.damagename = "\xff\xfe";
    t.dt_name = std::string(128, 'n');
    t.flags = INT32_MIN;
    t.contents = -1;
    t.value = INT32_MAX;
    t.scale_x = 0.1f;
    t.scale_y = -0.0f;
    t.mip_scale = 3;
    t.dt_scale_x = 3.4028235e38f;
    // Given as bits: 1 is the smallest denormal, 0x7fc00001 a NaN with a payload of 1, and
    // 0xff800000 minus infinity.
    t.dt_scale_y = float_from_bits(1);
    t.dt_u = float_from_bits(0x7fc00001);
    t.dt_v = float_from_bits(0xff800000);
    t.dt_alpha = 1.5f;
    t.dt_src_blend_mode = 4;
    t.dt_dst_blend_mode = 5;
    t.flags2 = 6;
    // Not exact as a float, which holds 123456.7890625.
    t.damage_health = 123456.789f;
    // The cast keeps i * 7 modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, no value
    // repeats within 256 bytes.
    for (std::size_t i = 0; i < t.extra.size(); ++i)
        t.extra[i] = static_cast<unsigned char>(i * 7);
    return t;
}
