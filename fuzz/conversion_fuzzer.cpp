// Fuzzes a whole conversion run: the command line, what stands at the output
// path, and the M32 file. After each run the exit status, the standard
// output, the standard error, the output path and the input are checked
// against what this file works out from the raw bytes on its own.
//
// Input layout:
//   byte 0  shape of the command line:
//             bits 0-1  user arguments: 0 the file only; 1, 2 the file and an
//                       index; 3 none (bit 7 set) or three
//             bit 2     extension in upper case (".M32")
//             bits 3-4  2: "--help", or "--version" with bit 2, in place of
//                       the name; 3: a name that is not an M32 name
//             bit 5     standard output and standard error in one file
//   byte 1  what stands at the output path before the run (see surroundings)
//   byte 2  length n of the index text
//   n bytes the index text (up to its first NUL, as an argument would be)
//   rest    the M32 file
#include "conversion_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// From the sanitizers' runtime, when there is one (not in a coverage build).
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t HEADER_SIZE = 968;
constexpr const char* WORK_PREFIX = "quorvex-fuzz-";

enum class surroundings {
    nothing,
    longer_file,
    folder,
    link_to_full_device,
    symlink_to_input,
    hard_link_to_input,
    input_missing,
    input_is_folder,
    count
};

struct work_area {
    fs::path dir;
    std::FILE* listing = nullptr; // standard output during a run
    std::FILE* errors = nullptr;  // standard error during a run, when apart
    int diagnostics = -1;         // the original standard error
};

work_area& work()
{
    static work_area w;
    return w;
}

// Folders of earlier processes that ended without cleaning up.
void remove_stale_work_folders(const fs::path& base)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(base, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(WORK_PREFIX, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(WORK_PREFIX), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ignored);
    }
}

void check(bool ok, const char* what)
{
    if (!ok) {
        dprintf(work().diagnostics, "invariant broken: %s\n", what);
        std::abort();
    }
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

// Everything the stream (a regular file) holds, in one read into a reused
// buffer.
const bytes& contents(std::FILE* f, bytes& buffer)
{
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    buffer.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    buffer.resize(std::fread(buffer.data(), 1, buffer.size(), f));
    return buffer;
}

bool read_file(const fs::path& path, bytes& buffer)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    contents(f, buffer);
    std::fclose(f);
    return true;
}

void empty(std::FILE* f)
{
    std::fflush(f);
    check(ftruncate(fileno(f), 0) == 0, "capture file emptied");
    std::rewind(f);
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

// An optional sign, then decimal digits and nothing else, worth 0 to 15;
// a minus sign only before zero.
std::optional<int> expected_index(const std::string& text)
{
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        at = 1;
    const std::string digits = text.substr(at);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() > 2)
        return std::nullopt;
    const int value = significant.empty() ? 0 : std::stoi(significant);
    if (value > 15 || (negative && value != 0))
        return std::nullopt;
    return value;
}

// Everything that a correct run leaves behind.
struct outcome {
    int status = 1;
    std::string out;
    std::string err;
    bool output_opened = false; // the output name was opened and written
    bytes output;               // what it then holds
};

constexpr const char* SYNTAX_LINE = "Syntax: Quorvex <m32 file> [index to save]\n";

struct run_shape {
    int user_arguments;
    std::string index_text;
    bool upper_case;
    bool option; // --help or --version in place of the name
    bool bad_name;
    bool merged;
    surroundings around;
};

outcome expected_outcome(const run_shape& shape, const bytes& file)
{
    outcome o;
    if (shape.user_arguments != 1 && shape.user_arguments != 2) {
        o.err = SYNTAX_LINE;
        return o;
    }
    if (shape.option && shape.user_arguments == 1) {
        // The help text itself is checked by its first line only.
        o.status = 0;
        o.out = shape.upper_case ? "Quorvex " QUORVEX_VERSION "\n" : SYNTAX_LINE;
        return o;
    }
    int index = -1;
    if (shape.user_arguments == 2) {
        const std::optional<int> parsed = expected_index(shape.index_text);
        if (!parsed) {
            o.err = "Wrong index specified\n";
            return o;
        }
        index = *parsed;
    }
    if (shape.bad_name || shape.option) {
        o.err = "Wrong filename\n";
        return o;
    }
    if (shape.around == surroundings::input_missing || shape.around == surroundings::input_is_folder) {
        o.err = "File open error\n";
        return o;
    }
    if (file.size() < HEADER_SIZE) {
        o.err = "File read error\n";
        return o;
    }
    const unsigned char* h = file.data();
    o.out = expected_listing(h);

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
    if (count == 0) {
        o.status = 0;
        return o;
    }
    const std::uint32_t width = u32_at(h, 516 + 4 * chosen);
    const std::uint32_t height = u32_at(h, 580 + 4 * chosen);
    const std::uint32_t offset = u32_at(h, 644 + 4 * chosen);
    if (width > 0xFFFF || height > 0xFFFF) {
        o.err = "Image too large for TGA\n";
        return o;
    }
    if (offset > 0x7FFFFFFF) {
        o.err = "File seek error\n";
        return o;
    }
    o.out += "Saving the image at index " + std::to_string(chosen) + "\n";
    switch (shape.around) {
    case surroundings::folder:
    case surroundings::symlink_to_input:
    case surroundings::hard_link_to_input:
        o.err = "File open error\n";
        return o;
    case surroundings::link_to_full_device:
        o.err = "File write error\n";
        return o;
    default:
        break;
    }

    o.output_opened = true;
    o.output = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(width),
                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(height),
                static_cast<unsigned char>(height >> 8), 32, 0x28};
    const std::uint64_t available = file.size() > offset ? (file.size() - offset) / 4 : 0;
    const std::uint64_t copied = std::min(available, count);
    for (std::uint64_t p = 0; p < copied; ++p) {
        const unsigned char* px = h + offset + 4 * p;
        o.output.insert(o.output.end(), {px[2], px[1], px[0], px[3]});
    }
    if (copied < count) {
        o.err = "File read error\n";
        return o;
    }
    static const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    o.output.insert(o.output.end(), footer, footer + sizeof footer);
    o.status = 0;
    return o;
}

run_shape shape_of(const std::uint8_t* data, std::size_t size, std::size_t& file_start)
{
    const std::uint8_t ctrl = data[0];
    run_shape s;
    const int args = ctrl & 3;
    s.user_arguments = args == 0 ? 1 : args < 3 ? 2 : (ctrl & 0x80) ? 0 : 3;
    s.upper_case = ctrl & 4;
    s.option = ((ctrl >> 3) & 3) == 2;
    s.bad_name = ((ctrl >> 3) & 3) == 3;
    s.merged = ctrl & 0x20;
    s.around = static_cast<surroundings>(data[1] % static_cast<int>(surroundings::count));
    const std::size_t length = std::min<std::size_t>(data[2], size - 3);
    const char* text = reinterpret_cast<const char*>(data + 3);
    s.index_text = std::string(text, strnlen(text, length));
    file_start = 3 + length;
    return s;
}

void clear(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void write_file(const fs::path& path, const unsigned char* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "work file created");
    check(size == 0 || std::fwrite(data, 1, size, f) == size, "work file written");
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    work_area& w = work();
    // Kept for the harness's own findings and the sanitizers' reports, which
    // must be seen even when libFuzzer closes standard error.
    w.diagnostics = dup(2);
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(w.diagnostics)));
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    remove_stale_work_folders(base);
    w.dir = base / (WORK_PREFIX + std::to_string(getpid()));
    clear(w.dir);
    fs::create_directories(w.dir);
    w.listing = std::fopen((w.dir / "listing").c_str(), "w+");
    w.errors = std::fopen((w.dir / "errors").c_str(), "w+");
    check(w.listing && w.errors, "capture files opened");
    std::setvbuf(w.errors, nullptr, _IONBF, 0);
    std::atexit([] { clear(work().dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    work_area& w = work();
    std::size_t file_start = 0;
    const run_shape shape = shape_of(data, size, file_start);
    const bytes file(data + file_start, data + size);

    const fs::path input = w.dir / (shape.upper_case ? "in.M32" : "in.m32");
    const fs::path output = w.dir / "in.tga";
    clear(w.dir / "in.m32");
    clear(w.dir / "in.M32");
    clear(output);
    if (shape.around == surroundings::input_is_folder)
        fs::create_directory(input);
    else if (shape.around != surroundings::input_missing)
        write_file(input, file.data(), file.size());
    const bytes filler(file.size() + 4096, 0x5A);
    switch (shape.around) {
    case surroundings::longer_file:
        write_file(output, filler.data(), filler.size());
        break;
    case surroundings::folder:
        fs::create_directory(output);
        break;
    case surroundings::link_to_full_device:
        fs::create_symlink("/dev/full", output);
        break;
    case surroundings::symlink_to_input:
        fs::create_symlink(input.filename(), output);
        break;
    case surroundings::hard_link_to_input:
        fs::create_hard_link(input, output);
        break;
    default:
        break;
    }

    // The converter writes to the stdout and stderr streams; here they are
    // files, one file for both when merged (the same open file, so that the
    // order of what reaches it is the order of the writes).
    empty(w.listing);
    empty(w.errors);
    std::FILE* const real_stdout = stdout;
    std::FILE* const real_stderr = stderr;
    std::FILE* merged_err = nullptr;
    if (shape.merged) {
        merged_err = fdopen(dup(fileno(w.listing)), "w");
        check(merged_err != nullptr, "merged stream opened");
        std::setvbuf(merged_err, nullptr, _IONBF, 0);
    }
    stdout = w.listing;
    stderr = shape.merged ? merged_err : w.errors;

    const std::string name = shape.option     ? (shape.upper_case ? "--version" : "--help")
                             : shape.bad_name ? (w.dir / "in.m3").string()
                                              : input.string();
    const char* argv[] = {"Quorvex", name.c_str(), shape.index_text.c_str(), "x", nullptr};
    const int status = run_conversion(shape.user_arguments + 1, argv);

    std::fflush(stdout);
    stdout = real_stdout;
    stderr = real_stderr;
    if (merged_err)
        std::fclose(merged_err);

    const outcome want = expected_outcome(shape, file);
    static bytes buffer;
    check(status == want.status, "exit status");
    const bytes& printed = contents(w.listing, buffer);
    if (shape.option && want.status == 0) {
        check(std::string(printed.begin(), printed.end()).rfind(want.out, 0) == 0, "help or version text");
    } else if (shape.merged) {
        check(std::string(printed.begin(), printed.end()) == want.out + want.err,
              "listing, saving line and then the error, in one stream");
    } else {
        check(std::string(printed.begin(), printed.end()) == want.out, "listing and saving line");
        const bytes& errors = contents(w.errors, buffer);
        check(std::string(errors.begin(), errors.end()) == want.err, "the one error line, or none");
    }

    std::error_code ignored;
    const fs::file_status at_output = fs::symlink_status(output, ignored);
    switch (shape.around) {
    case surroundings::folder:
        check(fs::is_directory(at_output), "a folder at the output stays");
        break;
    case surroundings::link_to_full_device:
    case surroundings::symlink_to_input:
        check(fs::is_symlink(at_output), "a link at the output stays");
        break;
    case surroundings::longer_file:
        check(read_file(output, buffer), "output readable");
        check(buffer == (want.output_opened ? want.output : filler),
              want.output_opened ? "output bytes, nothing left of the longer file" : "an unopened output unchanged");
        break;
    default:
        if (want.output_opened) {
            check(read_file(output, buffer) && buffer == want.output, "output file bytes");
        } else if (shape.around != surroundings::hard_link_to_input) {
            check(!fs::exists(at_output), "output file created only when an image is saved");
        }
        break;
    }
    if (shape.around != surroundings::input_missing && shape.around != surroundings::input_is_folder)
        check(read_file(input, buffer) && buffer == file, "input unchanged");
    return 0;
}
