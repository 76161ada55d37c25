// Fuzzes a whole conversion run. The first input byte picks the index
// argument (0..15, or none), the rest is written out as the M32 file. After
// each run the listing, the exit status and the output file are checked
// against what this file works out from the raw bytes on its own.
#include "conversion_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t HEADER_SIZE = 968;

struct paths {
    std::string input, output, listing;
};

const paths& work_paths()
{
    static const paths p = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path dir = base / ("quorvex-fuzz-" + std::to_string(getpid()));
        fs::create_directories(dir);
        return paths{(dir / "in.m32").string(), (dir / "in.tga").string(), (dir / "listing").string()};
    }();
    return p;
}

std::uint32_t u32_at(const unsigned char* p, std::size_t at)
{
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

double f32_at(const unsigned char* p, std::size_t at)
{
    const std::uint32_t bits = u32_at(p, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bytes read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::string text_at(const unsigned char* h, std::size_t at)
{
    const char* p = reinterpret_cast<const char*>(h + at);
    return std::string(p, strnlen(p, 128));
}

std::string expected_listing(const unsigned char* h)
{
    char line[512];
    std::string s = "File details:\n";
    auto add_int = [&](const char* label, std::size_t at) {
        std::snprintf(line, sizeof line, "  %-19s%d\n", label, static_cast<std::int32_t>(u32_at(h, at)));
        s += line;
    };
    auto add_float = [&](const char* label, std::size_t at) {
        std::snprintf(line, sizeof line, "  %-19s%f\n", label, f32_at(h, at));
        s += line;
    };
    auto add_text = [&](const char* label, std::size_t at) { s += std::string("  ") + label +
                                                                 std::string(19 - std::strlen(label), ' ') +
                                                                 text_at(h, at) + "\n"; };
    add_int("version:", 0);
    add_text("name:", 4);
    add_text("altname:", 132);
    add_text("animname:", 260);
    add_text("damagename:", 388);
    add_int("flags:", 708);
    add_int("contents:", 712);
    add_int("value:", 716);
    add_float("scale_x:", 720);
    add_float("scale_y:", 724);
    add_int("mip_scale:", 728);
    add_text("dt_name:", 732);
    add_float("dt_scale_x:", 860);
    add_float("dt_scale_y:", 864);
    add_float("dt_u:", 868);
    add_float("dt_v:", 872);
    add_float("dt_alpha:", 876);
    add_int("dt_src_blend_mode:", 880);
    add_int("dt_dst_blend_mode:", 884);
    add_int("flags2:", 888);
    add_float("damage_health:", 892);
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t offset = u32_at(h, 644 + 4 * i);
        if (offset == 0)
            continue;
        std::snprintf(line, sizeof line, "  width[%2zu]:         %u\n  height[%2zu]:        %u\n"
                      "  offset[%2zu]:        %u\n", i, u32_at(h, 516 + 4 * i), i, u32_at(h, 580 + 4 * i), i, offset);
        s += line;
    }
    return s;
}

// Everything that a correct run leaves behind for this file and index.
struct outcome {
    int status = 0;
    std::string listing;
    bool writes_output = false;
    bytes output;
};

outcome expected_outcome(const bytes& file, int index)
{
    outcome o;
    if (file.size() < HEADER_SIZE) {
        o.status = 1;
        return o;
    }
    const unsigned char* h = file.data();
    o.listing = expected_listing(h);

    int chosen = index < 0 ? 0 : index;
    std::uint64_t count = 0;
    for (int i = 0; i < 16; ++i) {
        if (index >= 0 && i != index)
            continue;
        const std::uint64_t area = std::uint64_t{u32_at(h, 516 + 4 * i)} * u32_at(h, 580 + 4 * i);
        if (u32_at(h, 644 + 4 * i) != 0 && area > count) {
            count = area;
            chosen = i;
        }
    }
    if (count == 0)
        return o;
    const std::uint32_t width = u32_at(h, 516 + 4 * chosen);
    const std::uint32_t height = u32_at(h, 580 + 4 * chosen);
    const std::uint32_t offset = u32_at(h, 644 + 4 * chosen);
    o.status = 1;
    if (width > 0xFFFF || height > 0xFFFF || offset > 0x7FFFFFFF)
        return o;

    o.listing += "Saving the image at index " + std::to_string(chosen) + "\n";
    o.writes_output = true;
    o.output = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(width),
                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(height),
                static_cast<unsigned char>(height >> 8), 32, 0x28};
    const std::uint64_t available = file.size() > offset ? (file.size() - offset) / 4 : 0;
    const std::uint64_t copied = available < count ? available : count;
    for (std::uint64_t p = 0; p < copied; ++p) {
        const unsigned char* px = h + offset + 4 * p;
        o.output.insert(o.output.end(), {px[2], px[1], px[0], px[3]});
    }
    if (copied == count) {
        static const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
        o.output.insert(o.output.end(), footer, footer + sizeof footer);
        o.status = 0;
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The listing goes to a file that each run reads back.
    if (!std::freopen(work_paths().listing.c_str(), "w+", stdout))
        std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(fs::path(work_paths().input).parent_path(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const paths& p = work_paths();
    const int index = data[0] % 17 == 16 ? -1 : data[0] % 17;
    const bytes file(data + 1, data + size);
    {
        std::ofstream f(p.input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::error_code ignored;
    fs::remove(p.output, ignored);
    std::fflush(stdout);
    check(ftruncate(fileno(stdout), 0) == 0, "listing file truncated");
    std::rewind(stdout);

    const std::string index_text = std::to_string(index);
    const char* argv[] = {"Quorvex", p.input.c_str(), index_text.c_str(), nullptr};
    const int status = run_conversion(index < 0 ? 2 : 3, argv);
    std::fflush(stdout);

    const outcome want = expected_outcome(file, index);
    check(status == want.status, "exit status");
    const bytes listing = read_all(p.listing);
    check(std::string(listing.begin(), listing.end()) == want.listing, "listing and saving line");
    check(fs::exists(p.output) == want.writes_output, "output file created only when an image is saved");
    if (want.writes_output)
        check(read_all(p.output) == want.output, "output file bytes");
    check(read_all(p.input) == file, "input unchanged");
    return 0;
}
