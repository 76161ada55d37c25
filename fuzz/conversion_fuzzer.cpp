// Fuzzes a whole conversion run: the command line, the texture's name, what
// stands at the output path, how the standard streams are connected, a
// file-size limit, and the M32 file. After each run the exit status, the
// standard output, the standard error, every file in the work folder and
// the input are checked against what this file works out from the raw bytes
// on its own. The input's layout is in input_layout.h.
#include "call_failures.h"
#include "mip_model.h"
#include "cli/dispatcher.h"
#include "cli/usage_text.h"
#include "input_layout.h"
#include "platform/signal_settings.h"

#include <charconv>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <signal.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// From the sanitizers' runtime, when there is one (not in a coverage build).
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);
// libFuzzer's own mutation, for the custom mutator below.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t HEADER_SIZE = 968;
constexpr const char* WORK_PREFIX = "quorvex-fuzz-";
constexpr const char* VERSION_TEXT = "Quorvex " QUORVEX_VERSION "\n";
// What a file that stands at the output path holds.
constexpr unsigned char FILLER = 0x5A;


struct work_area {
    fs::path dir;
    fs::path run;                 // the folder each run's files are in
    fs::path start;               // where the run starts: run, or run/away
    int run_fd = -1;              // that folder, open
    int home_fd = -1;             // the folder the fuzzer was started in
    // The inode numbers of everything in the run folder before the run: the
    // base folders and what this file put there.
    std::vector<ino_t> made;
    // The regular files among them, with the bytes they were given.
    std::vector<std::pair<ino_t, bytes>> made_files;
    std::FILE* listing = nullptr; // standard output during a run
    std::FILE* errors = nullptr;  // standard error during a run, when apart
    int diagnostics = -1;         // the original standard error
    std::string command_line;     // of the run, for a report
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
        dprintf(work().diagnostics, "invariant broken: %s\nin the run: Quorvex%s\n", what, work().command_line.c_str());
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
// buffer; the file is left empty for the next run.
const bytes& take_contents(std::FILE* f, bytes& buffer)
{
    std::fflush(f);
    struct stat st;
    check(fstat(fileno(f), &st) == 0, "capture file's size read");
    buffer.resize(static_cast<std::size_t>(st.st_size));
    if (!buffer.empty()) {
        check(pread(fileno(f), buffer.data(), buffer.size(), 0) == static_cast<ssize_t>(buffer.size()),
              "capture file read");
        check(ftruncate(fileno(f), 0) == 0, "capture file emptied");
        std::rewind(f);
    }
    return buffer;
}

// The whole file, and its inode number through any links; false when it
// cannot be read.
bool read_file(const fs::path& path, bytes& buffer, ino_t* inode = nullptr)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        buffer.resize(static_cast<std::size_t>(st.st_size));
        ok = buffer.empty() || read(fd, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
    }
    if (inode)
        *inode = st.st_ino;
    close(fd);
    return ok;
}

std::string text_at(const unsigned char* h, std::size_t at)
{
    const char* p = reinterpret_cast<const char*>(h + at);
    return std::string(p, strnlen(p, 128));
}

// The header's slot table: 16 widths, then 16 heights, then 16 offsets.
constexpr std::size_t WIDTHS_AT = 516, HEIGHTS_AT = 580, OFFSETS_AT = 644;

struct slot {
    std::uint32_t width, height, offset;
    std::uint64_t area() const { return std::uint64_t{width} * height; }
    // Its pixels' bytes, held at 2^58 as the way back holds them: more than
    // any file holds, and never wrapping.
    std::uint64_t bytes() const { return std::min<std::uint64_t>(area(), std::uint64_t{1} << 56) * 4; }
};

slot slot_at(const unsigned char* h, int i)
{
    return {u32_at(h, WIDTHS_AT + 4 * i), u32_at(h, HEIGHTS_AT + 4 * i), u32_at(h, OFFSETS_AT + 4 * i)};
}

// The image one image is taken from: the named index, or the present one
// with the most pixels, the first of equals; none without a pixel.
std::optional<int> chosen_image(const unsigned char* h, int index)
{
    std::optional<int> chosen;
    std::uint64_t best = 0;
    for (int i = 0; i < 16; ++i) {
        const slot s = slot_at(h, i);
        if ((index < 0 || i == index) && s.offset != 0 && s.area() > best) {
            best = s.area();
            chosen = i;
        }
    }
    return chosen;
}

// --json's text, written here from the format's rules alone: a text is a
// string where its bytes up to the first NUL are UTF-8 (each character in
// its shortest form, no surrogates, none past U+10FFFF) and all after it
// zero, else its 128 bytes in hex; a float the shortest digits that read
// back, "-0.0" for negative zero, its bits for a NaN or an infinity.
std::string expected_json(const unsigned char* h)
{
    const auto hex = [](const unsigned char* bytes, std::size_t size) {
        std::string out;
        char pair[3];
        for (std::size_t i = 0; i < size; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
            out += pair;
        }
        return out;
    };
    const auto utf8 = [](const unsigned char* t, std::size_t n) {
        for (std::size_t i = 0; i < n;) {
            const unsigned c = t[i];
            const std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
            if (more == 4 || n - i <= more)
                return false;
            std::uint32_t code = more == 0 ? c : c & (0x3Fu >> more);
            for (std::size_t k = 1; k <= more; ++k) {
                if ((t[i + k] & 0xC0) != 0x80)
                    return false;
                code = code << 6 | (t[i + k] & 0x3F);
            }
            const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
                return false;
            i += more + 1;
        }
        return true;
    };
    std::string s = "{\"version\":" + std::to_string(static_cast<std::int32_t>(u32_at(h, 0)));
    const auto key = [&s](const char* name) { s += std::string(",\"") + name + "\":"; };
    const auto text = [&](const char* name, std::size_t at) {
        key(name);
        const unsigned char* t = h + at;
        std::size_t length = 0;
        while (length < 128 && t[length] != 0)
            ++length;
        bool clean = length < 128;
        for (std::size_t i = length; clean && i < 128; ++i)
            clean = t[i] == 0;
        if (!clean || !utf8(t, length)) {
            s += "{\"hex\":\"" + hex(t, 128) + "\"}";
            return;
        }
        s += '"';
        for (std::size_t i = 0; i < length; ++i) {
            char escaped[8];
            if (t[i] == '"' || t[i] == '\\') {
                s += '\\';
                s += static_cast<char>(t[i]);
            } else if (t[i] < 0x20 || t[i] == 0x7F) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", t[i]);
                s += escaped;
            } else {
                s += static_cast<char>(t[i]);
            }
        }
        s += '"';
    };
    const auto integer = [&](const char* name, std::size_t at) {
        key(name);
        s += std::to_string(static_cast<std::int32_t>(u32_at(h, at)));
    };
    const auto real = [&](const char* name, std::size_t at) {
        key(name);
        const std::uint32_t bits = u32_at(h, at);
        const float value = f32_at(h, at);
        char digits[32];
        if ((bits & 0x7F800000) == 0x7F800000) {
            std::snprintf(digits, sizeof digits, "\"0x%08x\"", static_cast<unsigned>(bits));
            s += digits;
        } else if (bits == 0x80000000) {
            s += "-0.0";
        } else {
            s.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        }
    };
    text("name", 4);
    text("altname", 132);
    text("animname", 260);
    text("damagename", 388);
    integer("flags", 708);
    integer("contents", 712);
    integer("value", 716);
    real("scale_x", 720);
    real("scale_y", 724);
    integer("mip_scale", 728);
    text("dt_name", 732);
    real("dt_scale_x", 860);
    real("dt_scale_y", 864);
    real("dt_u", 868);
    real("dt_v", 872);
    real("dt_alpha", 876);
    integer("dt_src_blend_mode", 880);
    integer("dt_dst_blend_mode", 884);
    integer("flags2", 888);
    real("damage_health", 892);
    s += ",\"images\":[";
    const char* separator = "";
    for (int i = 0; i < 16; ++i) {
        const slot image = slot_at(h, i);
        if (image.offset == 0)
            continue;
        s += separator + ("{\"index\":" + std::to_string(i)) + ",\"width\":" + std::to_string(image.width) +
             ",\"height\":" + std::to_string(image.height) + ",\"offset\":" + std::to_string(image.offset) + "}";
        separator = ",";
    }
    return s + "],\"extra\":\"" + hex(h + 896, 72) + "\"}\n";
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
        const slot image = slot_at(h, static_cast<int>(i));
        if (image.offset == 0)
            continue;
        std::snprintf(line, sizeof line, "  width[%2zu]:         %u\n  height[%2zu]:        %u\n"
                      "  offset[%2zu]:        %u\n", i, image.width, i, image.height, i, image.offset);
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

bool expected_m32_name(const std::string& name)
{
    if (name.size() < 5)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == ".m32";
}

// The run as the fuzzer's input lays it out.
struct run_shape {
    // Paths in the arguments are relative to the run folder, where the run
    // takes place, so that the name rules meet short names.
    std::vector<std::string> args;
    fs::path texture;
    bytes file;
    surroundings around;
    // Which output the surroundings stand at, and near_copy's byte.
    int output_choice = 0;
    unsigned char near_byte = 0;
    bool merged;
    std::optional<std::uint64_t> limit;
    // A replacement: the TGA file's bytes, and with --all the images that
    // have one.
    bool replace = false;
    bytes tga;
    std::uint16_t tga_images = 0;
    mode_t texture_mode = 0644;
    // A replacement's surroundings, and the call that fails in it.
    destination_kind place = destination_kind::nothing;
    bool away = false;
    bool onto_texture = false;
    uid_t owner = 0;
    gid_t group = 0;
    armed_failure failure;
    bool attribute = false;
    bool second_spelling = false;
};

const fs::path& run_dir()
{
    return work().run;
}

// The folder the command line's names are taken from.
const fs::path& start_dir()
{
    return work().start;
}

// The folder a replacement run from elsewhere starts in.
constexpr const char* AWAY_FOLDER = "away";

// The tree mode walks whole folders and --header reads a JSON file, which
// their tests hold: here each is a word that gives no option.
std::string without_held_options(std::string word)
{
    for (const std::string_view held : {"--tree", "--header"})
        if (word.substr(0, held.size()) == held && (word.size() == held.size() || word[held.size()] == '='))
            word.insert(2, "_");
    return word;
}

// A word of a command line from WORD_BYTES bytes of the input, so that a
// change to one word leaves the others and the M32 file where they were.
// Below SPELT_WORD the first byte picks a word from the list (LISTED_WORDS,
// or MORE_WORDS where more is set), or the texture's name, index and "x"; from SPELT_WORD, its low bits give the
// length of a word spelt by the bytes after it. A byte that is a letter, digit or one of "./-_=" stands for itself, so
// that words the program compares with can be copied in; others pick from
// ALPHABET.
std::string word_at(const std::uint8_t* data, std::size_t size, std::size_t& at, const std::string (&positional)[3],
                    bool more)
{
    constexpr std::string_view ALPHABET = "/.-\\:_ o";
    const std::size_t start = at;
    at = std::min(start + WORD_BYTES, size);
    const std::uint8_t b = data[start];
    if (b < SPELT_WORD) {
        const std::span<const char* const> list = more ? std::span<const char* const>(MORE_WORDS)
                                                       : std::span<const char* const>(LISTED_WORDS);
        const std::size_t k = b % (list.size() + 3);
        return k < list.size() ? list[k] : positional[k - list.size()];
    }
    std::string word;
    for (std::size_t i = start + 1; i <= start + (b & SPELT_LENGTH_BITS) && i < at; ++i) {
        const char c = static_cast<char>(data[i]);
        const bool itself = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '/' || c == '-' || c == '_' || c == '=';
        word += itself ? c : ALPHABET[static_cast<unsigned char>(c) % ALPHABET.size()];
    }
    // Every path stays inside the run folder: none is absolute, and none
    // climbs out of it; nor does a value attached to its option's word
    // (-o/x, -qo/x, --output=/x).
    if (!word.empty() && word[0] == '/')
        word[0] = '_';
    if (word.size() > 1 && word[0] == '-') {
        const std::size_t equals = word.find('=');
        const std::size_t slash = word.find('/');
        const bool letters = slash != std::string::npos &&
                             std::all_of(word.begin() + 1, word.begin() + static_cast<long>(slash),
                                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
        if (word[1] == '-' && equals != std::string::npos && equals + 1 < word.size() && word[equals + 1] == '/')
            word[equals + 1] = '_';
        else if (word[1] != '-' && letters)
            word[slash] = '_';
    }
    for (std::size_t dots; (dots = word.find("..")) != std::string::npos;)
        word[dots + 1] = '_';
    return without_held_options(word);
}

run_shape shape_of(const std::uint8_t* data, std::size_t size)
{
    run_shape s;
    const input_layout l = layout_of(data, size);
    const std::uint8_t line = data[COMMAND_LINE_BYTE];
    const std::uint8_t flags = data[FLAGS_BYTE];
    const std::uint16_t limit = static_cast<std::uint16_t>(data[LIMIT_AT] | data[LIMIT_AT + 1] << 8);
    s.around = static_cast<surroundings>(data[SURROUNDINGS_BYTE] % static_cast<int>(surroundings::count));
    s.output_choice = data[SURROUNDINGS_BYTE] / static_cast<int>(surroundings::count);
    s.near_byte = data[LIMIT_AT];
    s.merged = flags & MERGED;
    s.texture_mode = static_cast<mode_t>(TEXTURE_MODES[flags >> MODE_SHIFT & 3]);
    if (flags & LIMITED)
        s.limit = limit;

    const std::uint8_t name = data[NAME_BYTE];
    const char* index_text = reinterpret_cast<const char*>(data + l.index_at);
    const std::string index = without_held_options(std::string(index_text, strnlen(index_text, l.index_length)));
    std::string leaf;
    for (std::size_t i = 0; i < l.stem_length; ++i)
        leaf += STEM_CHARACTERS[data[l.stem_at + i] & 7];
    leaf += name & COMMA ? ',' : '.';
    leaf += "mMnN"[(name / UPPER_M) & 3];
    leaf += name & FOUR ? '4' : '3';
    leaf += name & THREE ? '3' : '2';
    const std::string texture = (flags & IN_SUBFOLDER) ? "sub/" + leaf : leaf;
    s.texture = run_dir() / texture;
    s.replace = flags & REPLACE;
    if (s.replace) {
        const auto place_byte = [&](std::size_t k) { return l.place_at + k < size ? data[l.place_at + k] : 0; };
        const unsigned place = place_byte(0), failure = place_byte(1), occurrence = place_byte(2);
        s.place = static_cast<destination_kind>((place & DESTINATION_BITS) % static_cast<int>(destination_kind::count));
        s.away = (place & AWAY) && !(flags & WORDS);
        s.onto_texture = place & STDOUT_ONTO_TEXTURE;
        s.owner = OWNERS[place >> OWNER_SHIFT][0];
        s.group = OWNERS[place >> OWNER_SHIFT][1];
        s.failure.call = static_cast<failing_call>((failure & FAILING_CALL_BITS) % static_cast<int>(failing_call::count));
        s.failure.no_kernel_copy = failure & NO_KERNEL_COPY;
        s.failure.occurrence = occurrence;
        s.attribute = failure & WITH_ATTRIBUTE;
        s.second_spelling = failure & SECOND_SPELLING;
        s.tga.assign(data + l.tga_at, data + l.tga_at + l.tga_length);
        s.tga_images = limit;
        s.limit.reset();
        if (s.around != surroundings::input_missing && s.around != surroundings::input_is_folder)
            s.around = surroundings::nothing;
    }
    s.file.assign(data + l.file_at, data + size);

    const std::string all_positional[] = {texture, index, "x"};
    if (flags & WORDS) {
        for (std::size_t w = 0, at = l.words_at; w < l.word_count; ++w)
            s.args.push_back(word_at(data, size, at, all_positional, line & MORE_LISTED));
        return s;
    }
    if (line & ONE_WORD) {
        static const char* const words[] = {"--help", "-h", "--version", "--all", "-o", "--", "--output", "-O"};
        s.args = {words[line & ONE_WORD_BITS]};
        return s;
    }
    // Up to the first null; TEXTURE stands for the texture's name.
    static const char* const TEXTURE = "";
    using option_set = std::array<const char*, 5>;
    static const option_set option_sets[] = {
        {},
        {"-o", "out"},
        {"--output", "out/"},
        {"-o", "picked.tga"},
        {"-o", TEXTURE},
        {"--all"},
        {"--all", "-o", "out"},
        {"--all", "-o", "picked.tga"},
    };
    static const option_set replace_sets[] = {
        {"--replace", "e.tga"},
        {"--replace", "e.tga", "-o", "out"},
        {"--replace", "e.tga", "-o", "new.m32"},
        {"--replace", "e.tga", "--mips"},
        {"--all", "--replace", "tga/"},
        {"--all", "--replace", "tga", "-o", "new.m32"},
        {"--mips", "--replace", "e.tga", "-o", "out/"},
        {"--all", "--mips", "--replace", "tga"},
    };
    std::vector<std::string> options;
    for (const char* word : (s.replace ? replace_sets : option_sets)[(line >> OPTIONS_SHIFT) & OPTION_BITS]) {
        if (!word)
            break;
        options.push_back(word == TEXTURE ? texture : word);
    }
    // A replacement's levels in linear light, keeping an alpha test's
    // coverage at byte 4's alpha (none for 0).
    if (s.replace && (flags & LIMITED)) {
        options.push_back("--srgb");
        if (data[LIMIT_AT + 1] != 0)
            options.insert(options.end(), {"--keep-coverage", std::to_string(data[LIMIT_AT + 1])});
    }
    // Given again, with other values.
    if (flags & OPTIONS_TWICE) {
        for (std::size_t i = 0, n = options.size(); i < n; ++i)
            options.push_back(options[i][0] == '-' ? options[i] : "other-" + options[i]);
    }
    // Run from away/, every name reaches up out of it.
    const auto from_start = [&s](const std::string& name) { return s.away ? "../" + name : name; };
    for (std::string& word : options) {
        if (word[0] != '-')
            word = from_start(word);
    }
    const int counts[] = {1, 2, 0, 3};
    std::vector<std::string> positional(all_positional, all_positional + counts[line & ARGUMENT_BITS]);
    if (!positional.empty())
        positional[0] = from_start(positional[0]);
    if (line & END_OF_OPTIONS)
        positional.insert(positional.begin(), "--");
    if (line & OPTIONS_LAST) {
        s.args = positional;
        s.args.insert(s.args.end(), options.begin(), options.end());
    } else {
        s.args = options;
        s.args.insert(s.args.end(), positional.begin(), positional.end());
    }
    return s;
}

// What the command line asks for, worked out from the words alone.
struct request {
    enum class kind {
        help,
        version,
        syntax,
        unknown_option,
        wrong_index,
        wrong_filename,
        convert,
        replace,
        json,
        set,
        create
    } what = kind::syntax;
    // With unknown_option: the word.
    std::string word;
    std::string texture;
    int index = -1;
    bool all = false;
    std::optional<std::string> output_file;
    std::string folder; // where outputs named after the texture go
    std::optional<std::string> replacement; // the TGA file, or with --all its folder
    bool mips = false;
    bool resize = false;
    bool quiet = false;
    bool png = false;
    bool srgb = false;
    unsigned keep_coverage = 0;
    bool kaiser = false;
    // --set's assignments, in order.
    std::vector<std::string> sets;
    // --create: the new texture is texture, and replacement its image or
    // folder; -y lets it go over a file.
    bool overwrite = false;
};

// The options of the manual page, in the forms getopt_long takes: a long
// name after "--", its value after "=" or as the next argument; a short
// letter after "-", several run together, the last of them taking its
// value from the rest of the word or the next argument.
enum class option {
    output,
    all,
    replace,
    mips,
    resize,
    quiet,
    format,
    help,
    version,
    tree,
    jobs,
    srgb,
    keep_coverage,
    overwrite,
    json,
    set,
    create,
    mip_filter,
    count
};

struct option_word {
    const char* name;
    char letter;
    option what;
    bool takes_value;
};

constexpr option_word OPTION_WORDS[] = {
    {"output", 'o', option::output, true}, {"all", 0, option::all, false},
    {"replace", 0, option::replace, true}, {"mips", 0, option::mips, false},
    {"resize", 0, option::resize, false},  {"quiet", 'q', option::quiet, false},
    {"format", 'f', option::format, true}, {"help", 'h', option::help, false},
    {"version", 0, option::version, false}, {"tree", 0, option::tree, false},
    {"jobs", 'j', option::jobs, true},       {"srgb", 0, option::srgb, false},
    {"keep-coverage", 0, option::keep_coverage, true}, {"overwrite", 'y', option::overwrite, false},
    {"json", 0, option::json, false},       {"set", 0, option::set, true},
    {"create", 0, option::create, true},     {"mip-filter", 0, option::mip_filter, true},
};

// --set may be given again, up to this many times.
constexpr int MOST_SETS = 32;

// --keep-coverage's value: digits alone, from 1 to 255.
std::optional<unsigned> coverage_value(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 3 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(*text);
    return value >= 1 && value <= 255 ? std::optional<unsigned>(static_cast<unsigned>(value)) : std::nullopt;
}

// The command line taken apart: how often each option is given, with its
// first value, the other arguments in order, the first of --help and
// --version, and the first thing wrong in the words' order (an option given
// twice or without its value, or a word that gives no option).
struct tally {
    int given[static_cast<int>(option::count)] = {};
    std::optional<std::string> value[static_cast<int>(option::count)];
    std::vector<std::string> operands;
    std::optional<option> asked;
    bool wrong = false;
    std::optional<std::string> unknown;
    std::vector<std::string> sets;

    int count(option o) const { return given[static_cast<int>(o)]; }
    bool has(option o) const { return count(o) > 0; }
    const std::optional<std::string>& of(option o) const { return value[static_cast<int>(o)]; }
};

// --mip-filter's value: box or kaiser, as a flag for kaiser.
std::optional<bool> mip_filter_value(const tally& t)
{
    const std::optional<std::string>& name = t.of(option::mip_filter);
    if (!name || (*name != "box" && *name != "kaiser"))
        return std::nullopt;
    return *name == "kaiser";
}

// A word that gives options: "-" and something, not a negative number.
bool option_word_like(const std::string& a)
{
    return a.size() > 1 && a[0] == '-' &&
           !std::all_of(a.begin() + 1, a.end(), [](char c) { return c >= '0' && c <= '9'; });
}

tally tally_of(const std::vector<std::string>& args)
{
    tally t;
    const auto give = [&t](const option_word& w, std::optional<std::string> v) {
        const int i = static_cast<int>(w.what);
        if (w.what == option::set && t.given[i] < MOST_SETS)
            t.sets.push_back(*v);
        t.wrong = t.wrong || (w.what == option::set ? t.given[i] >= MOST_SETS : t.given[i] > 0);
        ++t.given[i];
        if (!t.value[i])
            t.value[i] = std::move(v);
        if ((w.what == option::help || w.what == option::version) && !t.asked)
            t.asked = w.what;
    };
    const auto unknown = [&t](const std::string& a) {
        if (!t.wrong)
            t.unknown = a;
        t.wrong = true;
    };
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (ended || !option_word_like(a)) {
            t.operands.push_back(a);
        } else if (a == "--") {
            ended = true;
        } else if (a[1] == '-') {
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const auto* w = std::find_if(std::begin(OPTION_WORDS), std::end(OPTION_WORDS),
                                         [&name](const option_word& o) { return name == o.name; });
            if (w == std::end(OPTION_WORDS) || (equals != std::string::npos && !w->takes_value))
                unknown(a);
            else if (!w->takes_value)
                give(*w, std::nullopt);
            else if (equals != std::string::npos)
                give(*w, a.substr(equals + 1));
            else if (i + 1 < args.size())
                give(*w, args[++i]);
            else
                t.wrong = true;
        } else {
            for (std::size_t k = 1; k < a.size(); ++k) {
                const auto* w = std::find_if(std::begin(OPTION_WORDS), std::end(OPTION_WORDS),
                                             [c = a[k]](const option_word& o) { return o.letter != 0 && c == o.letter; });
                if (w == std::end(OPTION_WORDS)) {
                    unknown(a);
                    break;
                }
                if (!w->takes_value) {
                    give(*w, std::nullopt);
                } else if (k + 1 < a.size()) {
                    give(*w, a.substr(k + 1));
                    break;
                } else if (i + 1 < args.size()) {
                    give(*w, args[++i]);
                } else {
                    t.wrong = true;
                }
            }
        }
    }
    return t;
}

// A path given for a folder: one that ends in "/" or is a folder already
// (through links), seen from the run folder. The empty path names nothing.
bool names_folder(const std::optional<std::string>& path)
{
    return path && !path->empty() && (path->back() == '/' || fs::is_directory(start_dir() / *path));
}

// When the syntax line is the answer: the manual page's list, one rule a
// line.
struct syntax_rule {
    const char* what;
    bool (*broken)(const tally&);
};

constexpr syntax_rule SYNTAX_RULES[] = {
    {"one or two arguments beside the options",
     [](const tally& t) { return t.operands.empty() || t.operands.size() > 2; }},
    {"no index with --all", [](const tally& t) { return t.has(option::all) && t.operands.size() == 2; }},
    {"converting with --all, -o only for a folder",
     [](const tally& t) {
         return t.has(option::all) && !t.has(option::replace) && t.has(option::output) &&
                !names_folder(t.of(option::output));
     }},
    {"--all --replace with a folder",
     [](const tally& t) {
         return t.has(option::all) && t.has(option::replace) && !names_folder(t.of(option::replace));
     }},
    {"--mips with --replace", [](const tally& t) { return t.has(option::mips) && !t.has(option::replace); }},
    {"--resize with --replace", [](const tally& t) { return t.has(option::resize) && !t.has(option::replace); }},
    {"--srgb, --keep-coverage and --mip-filter with --mips",
     [](const tally& t) {
         return (t.has(option::srgb) || t.has(option::keep_coverage) || t.has(option::mip_filter)) &&
                !t.has(option::mips);
     }},
    {"--mip-filter box or kaiser", [](const tally& t) { return t.has(option::mip_filter) && !mip_filter_value(t); }},
    {"--keep-coverage from 1 to 255",
     [](const tally& t) { return t.has(option::keep_coverage) && !coverage_value(t.of(option::keep_coverage)); }},
    // The harness never gives --tree (word_at), whose walks the tests hold.
    {"-j with --tree", [](const tally& t) { return t.has(option::jobs); }},
    {"-f png or -f tga, and not with --replace",
     [](const tally& t) {
         return t.has(option::format) && t.of(option::format) &&
                (t.has(option::replace) || (*t.of(option::format) != "png" && *t.of(option::format) != "tga"));
     }},
};

// Whether a name ends in ".png", in any case.
bool png_name(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".png";
}

request expected_request(const std::vector<std::string>& args)
{
    request r;
    const tally t = tally_of(args);
    // Wherever they stand, whatever else is wrong.
    if (t.asked) {
        r.what = *t.asked == option::version ? request::kind::version : request::kind::help;
        return r;
    }
    if (t.unknown) {
        r.what = request::kind::unknown_option;
        r.word = *t.unknown;
        return r;
    }
    if (t.wrong)
        return r;
    // A new texture: its image or folder, the fields, the options of
    // --mips, which --all does not take, and -q and -y at most.
    if (t.has(option::create)) {
        int others = 0;
        for (const option o : {option::output, option::replace, option::resize, option::format, option::jobs,
                               option::json})
            others += t.has(o);
        const bool all = t.has(option::all), mips = t.has(option::mips);
        if (others > 0 || t.operands.size() != 1 || (all && (mips || !names_folder(t.operands[0]))) ||
            ((t.has(option::srgb) || t.has(option::keep_coverage) || t.has(option::mip_filter)) && !mips) ||
            (t.has(option::mip_filter) && !mip_filter_value(t)) ||
            (t.has(option::keep_coverage) && !coverage_value(t.of(option::keep_coverage))))
            return r;
        r.texture = *t.of(option::create);
        r.output_file = r.texture;
        r.replacement = t.operands[0];
        r.all = all;
        r.mips = mips;
        r.srgb = t.has(option::srgb);
        r.keep_coverage = coverage_value(t.of(option::keep_coverage)).value_or(0);
        r.kaiser = mip_filter_value(t).value_or(false);
        r.quiet = t.has(option::quiet);
        r.overwrite = t.has(option::overwrite);
        r.sets = t.sets;
        r.what = expected_m32_name(r.texture) ? request::kind::create : request::kind::wrong_filename;
        return r;
    }
    // -y goes only with --create.
    if (t.has(option::overwrite))
        return r;
    // Header fields: the texture, and -o's file or -q at most.
    if (t.has(option::set)) {
        int others = 0;
        for (int o = 0; o < static_cast<int>(option::count); ++o)
            others += o != static_cast<int>(option::set) && o != static_cast<int>(option::quiet) &&
                      o != static_cast<int>(option::output) && t.given[o] > 0;
        if (others > 0 || t.operands.size() != 1 || (t.has(option::output) && names_folder(t.of(option::output))))
            return r;
        r.texture = t.operands[0];
        r.output_file = t.has(option::output) ? *t.of(option::output) : r.texture;
        r.quiet = t.has(option::quiet);
        r.sets = t.sets;
        r.what = expected_m32_name(r.texture) ? request::kind::set : request::kind::wrong_filename;
        return r;
    }
    // The header as JSON: the texture alone, before any other rule.
    if (t.has(option::json)) {
        int others = 0;
        for (int o = 0; o < static_cast<int>(option::count); ++o)
            others += o != static_cast<int>(option::json) && t.given[o] > 0;
        if (others > 0 || t.operands.size() != 1)
            return r;
        r.texture = t.operands[0];
        r.what = expected_m32_name(r.texture) ? request::kind::json : request::kind::wrong_filename;
        return r;
    }
    if (std::any_of(std::begin(SYNTAX_RULES), std::end(SYNTAX_RULES),
                    [&t](const syntax_rule& rule) { return rule.broken(t); }))
        return r;
    // The index is checked before the file name.
    if (t.operands.size() == 2) {
        const std::optional<int> index = expected_index(t.operands[1]);
        if (!index) {
            r.what = request::kind::wrong_index;
            return r;
        }
        r.index = *index;
    }
    r.texture = t.operands[0];
    if (!expected_m32_name(r.texture)) {
        r.what = request::kind::wrong_filename;
        return r;
    }
    r.all = t.has(option::all);
    r.mips = t.has(option::mips);
    r.resize = t.has(option::resize);
    r.srgb = t.has(option::srgb);
    r.keep_coverage = coverage_value(t.of(option::keep_coverage)).value_or(0);
    r.kaiser = mip_filter_value(t).value_or(false);
    r.quiet = t.has(option::quiet);
    r.replacement = t.of(option::replace);
    const std::optional<std::string>& output = t.of(option::output);
    if (output && !names_folder(output))
        r.output_file = output;
    else if (output)
        r.folder = *output + (output->back() == '/' ? "" : "/");
    else if (r.replacement)
        r.output_file = r.texture;
    else
        r.folder = r.texture.substr(0, r.texture.rfind('/') + 1);
    r.what = r.replacement ? request::kind::replace : request::kind::convert;
    // An explicit format wins over the output's name.
    r.png = t.has(option::format) ? *t.of(option::format) == "png"
                                  : !r.replacement && r.output_file && png_name(*r.output_file);
    return r;
}

std::string output_name(const request& r, int index)
{
    if (r.output_file)
        return *r.output_file;
    const std::string leaf = r.texture.substr(r.texture.rfind('/') + 1);
    if (r.replacement)
        return r.folder + leaf;
    const std::string extension = r.png ? "png" : "tga";
    if (!r.all)
        return r.folder + leaf.substr(0, leaf.size() - 3) + extension;
    return r.folder + leaf.substr(0, leaf.size() - 4) + "_" + std::to_string(index) + "." + extension;
}

// The name of the attribute a texture may carry, which a replacement keeps.
constexpr const char* ATTRIBUTE = "user.quorvex-fuzz";

// Of a file after the run: its permission bits, owner and group, and the
// value of ATTRIBUTE on it (empty where it has none).
struct ownership {
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string attribute;
    bool operator==(const ownership&) const = default;
};

ownership ownership_of(const struct stat& st, const fs::path& path)
{
    char value[64];
    const ssize_t n = getxattr(path.c_str(), ATTRIBUTE, value, sizeof value);
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, n > 0 ? std::string(value, static_cast<std::size_t>(n)) : ""};
}

// Where a chain of symbolic links at path ends, which need not exist; each
// relative link is read from its own folder.
fs::path link_end(fs::path path)
{
    constexpr int MAX_HOPS = 40;
    for (int hop = 0; hop < MAX_HOPS; ++hop) {
        std::error_code e;
        if (!fs::is_symlink(fs::symlink_status(path, e)))
            return path;
        const fs::path target = fs::read_symlink(path, e);
        path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
    }
    return path;
}

ino_t inode_of(const fs::path& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An image file whose opening or reading fails: at its step, or with
// header, where --resize opens it and reads its header for the size. A file
// that --resize could not open is opened again at its step; one whose header
// it could not read stays failed.
struct edit_failure {
    ino_t inode;
    bool at_open;
    bool header;
};

// A mip level that --mip-filter kaiser builds, which the model gives only
// to within a step: at `at` in its file, from the level width x height at
// `above`; checked against the model of the level as the file holds it
// above, or, where alpha is scaled or the level above was not built from
// what the file holds, not at all.
struct kaiser_level {
    std::uint64_t at, above;
    std::uint32_t width, height;
    bool srgb, checked;
};

// Everything that a correct run leaves behind.
struct outcome {
    int status = 1;
    std::string out;
    std::string err;
    std::map<fs::path, bytes> outputs; // each file written, with its bytes
    std::map<fs::path, ownership> owned; // a replaced or new texture's
    std::map<fs::path, std::vector<kaiser_level>> kaiser_levels;
    // A replacement: the inodes of the image files its steps read.
    std::vector<ino_t> edits;
    // Where a call failed in the new file: what was printed is only as far
    // as the failure came, a beginning of this.
    bool out_cut_short = false;
    // A write into a mip level that failed: the levels rebuilt down to it
    // are told, whether or not the run without the failure gets there.
    bool rebuilt_lines_may_end = false;
};

// The images the run converts, in order, and their names.
std::vector<std::pair<int, fs::path>> expected_images(const request& r, const bytes& file)
{
    std::vector<std::pair<int, fs::path>> images;
    if (r.what != request::kind::convert || file.size() < HEADER_SIZE)
        return images;
    const unsigned char* h = file.data();
    auto add = [&](int i) { images.emplace_back(i, (start_dir() / output_name(r, i)).lexically_normal()); };
    if (r.all) {
        for (int i = 0; i < 16; ++i) {
            if (slot_at(h, i).offset != 0 && slot_at(h, i).area() > 0)
                add(i);
        }
    } else if (const std::optional<int> chosen = chosen_image(h, r.index)) {
        add(*chosen);
    }
    return images;
}

// The TGA of image i as far as the file holds its pixels; false in whole
// when they run out.
bool expected_tga(const bytes& file, int i, bytes& tga)
{
    const unsigned char* h = file.data();
    const auto [width, height, offset] = slot_at(h, i);
    const std::uint64_t count = slot_at(h, i).area();
    tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(width),
           static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(height),
           static_cast<unsigned char>(height >> 8), 32, 0x28};
    const std::uint64_t available = file.size() > offset ? (file.size() - offset) / 4 : 0;
    const std::uint64_t copied = std::min(available, count);
    for (std::uint64_t p = 0; p < copied; ++p) {
        const unsigned char* px = h + offset + 4 * p;
        tga.insert(tga.end(), {px[2], px[1], px[0], px[3]});
    }
    if (copied < count)
        return false;
    static const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    tga.insert(tga.end(), footer, footer + sizeof footer);
    return true;
}

void put_u32be(bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

void put_chunk(bytes& png, const char* type, const bytes& data)
{
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    put_u32be(png, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), typed.begin(), typed.end());
    put_u32be(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// Row y filtered as the manual page gives it: of PNG's five filters, the
// first whose bytes, read as signed, sum to the least magnitude.
bytes filtered_row(const unsigned char* image, std::size_t row_bytes, std::uint64_t y)
{
    const unsigned char* row = image + y * row_bytes;
    const bytes zeros(row_bytes, 0);
    const unsigned char* above = y == 0 ? zeros.data() : row - row_bytes;
    bytes best;
    std::uint64_t best_sum = UINT64_MAX;
    for (unsigned type = 0; type < 5; ++type) {
        bytes out{static_cast<unsigned char>(type)};
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predictions[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            const auto v = static_cast<unsigned char>(row[i] - predictions[type]);
            out.push_back(v);
            sum += v < 128 ? v : 256 - v;
        }
        if (sum < best_sum) {
            best_sum = sum;
            best = out;
        }
    }
    return best;
}

// The PNG of image i, as the manual page says it is written: the rows
// filtered, cut into strips of 256 KiB, each deflated on its own (level 6,
// memory level 9, the filtered strategy) after the 32 KiB before it as its
// dictionary, ended by a sync flush, the last finished; the zlib stream in
// IDAT chunks of up to 64 KiB, a strip's piece as it comes where it is as
// large. Nothing, and false, where the file does not hold all its pixels.
bool expected_png(const bytes& file, int i, bytes& png)
{
    const unsigned char* h = file.data();
    const auto [width, height, offset] = slot_at(h, i);
    const std::uint64_t available = file.size() > offset ? (file.size() - offset) / 4 : 0;
    png.clear();
    if (available < slot_at(h, i).area())
        return false;
    bytes data;
    for (std::uint64_t y = 0; y < height; ++y) {
        const bytes row = filtered_row(h + offset, std::size_t{width} * 4, y);
        data.insert(data.end(), row.begin(), row.end());
    }
    constexpr std::size_t strip = 256 * 1024, window = 32 * 1024, chunk = 64 * 1024;
    std::vector<bytes> pieces;
    for (std::size_t at = 0; at < data.size() || pieces.empty(); at += strip) {
        const std::size_t size = std::min(strip, data.size() - at);
        const bool last = at + size == data.size();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_FILTERED);
        const std::size_t primed = std::min(at, window);
        if (primed > 0)
            deflateSetDictionary(&z, data.data() + at - primed, static_cast<uInt>(primed));
        bytes piece(deflateBound(&z, size) + 64);
        z.next_in = data.data() + at;
        z.avail_in = static_cast<uInt>(size);
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        piece.resize(piece.size() - z.avail_out);
        deflateEnd(&z);
        if (pieces.empty())
            piece.insert(piece.begin(), {0x78, 0x9C});
        if (last)
            put_u32be(piece, static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size()))));
        pieces.push_back(piece);
    }
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.assign(signature, signature + 8);
    bytes ihdr;
    put_u32be(ihdr, width);
    put_u32be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    bytes gathered;
    for (const bytes& piece : pieces) {
        if (gathered.size() + piece.size() > chunk && !gathered.empty()) {
            put_chunk(png, "IDAT", gathered);
            gathered.clear();
        }
        if (piece.size() >= chunk)
            put_chunk(png, "IDAT", piece);
        else
            gathered.insert(gathered.end(), piece.begin(), piece.end());
    }
    if (!gathered.empty())
        put_chunk(png, "IDAT", gathered);
    put_chunk(png, "IEND", {});
    return true;
}

// Whether two paths lead to one file, through any links; false where either
// leads nowhere.
bool same_file(const fs::path& a, const fs::path& b)
{
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Why an output cannot be opened for writing, by the manual page's rules,
// from what stands at its name: no folder to hold it, a folder, the input
// through any link, or a file that has the input's length and begins with
// its header.
bool output_refused(const fs::path& output, const run_shape& shape)
{
    if (!fs::is_directory(output.parent_path()))
        return true;
    struct stat st;
    if (stat(output.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode) || same_file(output, shape.texture))
        return true;
    static bytes existing;
    return S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == shape.file.size() &&
           shape.file.size() >= HEADER_SIZE && read_file(output, existing) &&
           std::equal(existing.begin(), existing.begin() + HEADER_SIZE, shape.file.begin());
}

// The start that conversions and replacements share: the texture opened,
// its header read and listed. False, with the failure in o, where it ends.
bool expected_start(const run_shape& shape, const request& r, outcome& o)
{
    if (shape.around == surroundings::input_missing || shape.around == surroundings::input_is_folder ||
        !same_file(start_dir() / r.texture, shape.texture)) {
        o.err = "File open error\n";
        return false;
    }
    // Printing onto the texture would change the file being read.
    if (shape.onto_texture) {
        o.err = "File open error\n";
        return false;
    }
    if (shape.file.size() < HEADER_SIZE) {
        o.err = "File read error\n";
        return false;
    }
    o.out = expected_listing(shape.file.data());
    return true;
}

// near_copy's byte, inside the file.
std::size_t near_position(const run_shape& shape)
{
    const std::size_t rest = shape.near_byte & 0x7F;
    const std::size_t at = shape.near_byte & 0x80 ? HEADER_SIZE + rest : HEADER_SIZE - 1 - rest;
    return shape.file.empty() ? 0 : std::min(at, shape.file.size() - 1);
}

// What stands at the prepared output for the surroundings that are a file.
bytes prepared_bytes(const run_shape& shape)
{
    const bytes& file = shape.file;
    switch (shape.around) {
    case surroundings::longer_file:
        return bytes(file.size() + 4096, FILLER);
    case surroundings::same_length_file:
        return bytes(file.size(), FILLER);
    case surroundings::copy_of_input:
        return file;
    case surroundings::header_then_less:
        if (file.size() > HEADER_SIZE)
            return bytes(file.begin(), file.end() - 1 - static_cast<long>(shape.near_byte % (file.size() - HEADER_SIZE)));
        [[fallthrough]];
    case surroundings::header_then_more: {
        bytes more = file;
        more.insert(more.end(), 1 + shape.near_byte % 64, FILLER);
        return more;
    }
    case surroundings::near_copy: {
        bytes near = file;
        if (!near.empty())
            near[near_position(shape)] ^= 0x01;
        return near;
    }
    default:
        return {};
    }
}

// prepared is the output name that the surroundings were put at, if any.
outcome expected_outcome(const run_shape& shape, const request& r,
                         const std::vector<std::pair<int, fs::path>>& images, const std::optional<fs::path>& prepared)
{
    outcome o;
    switch (r.what) {
    case request::kind::help:
    case request::kind::version:
        if (shape.around == surroundings::stdout_abandoned) {
            o.err = "File write error\n";
        } else {
            o.status = 0;
            o.out = r.what == request::kind::help ? std::string(SYNTAX_LINE) + HELP_TEXT : VERSION_TEXT;
        }
        return o;
    case request::kind::syntax:
        o.err = SYNTAX_LINE;
        return o;
    case request::kind::unknown_option:
        o.err = "Unknown option: " + r.word + "\n" + SYNTAX_LINE;
        return o;
    case request::kind::wrong_index:
        o.err = "Wrong index specified\n";
        return o;
    case request::kind::wrong_filename:
        o.err = "Wrong filename\n";
        return o;
    case request::kind::json:
        if (shape.around == surroundings::input_missing || shape.around == surroundings::input_is_folder ||
            !same_file(start_dir() / r.texture, shape.texture) || shape.onto_texture) {
            o.err = "File open error: " + r.texture + "\n";
        } else if (shape.file.size() < HEADER_SIZE) {
            o.err = "File read error: " + r.texture + "\n";
        } else if (shape.around == surroundings::stdout_abandoned) {
            o.err = "File write error\n";
        } else {
            o.status = 0;
            o.out = expected_json(shape.file.data());
        }
        return o;
    case request::kind::convert:
    case request::kind::replace:
    case request::kind::set:
    case request::kind::create:
        break;
    }
    if (!expected_start(shape, r, o))
        return o;
    const bytes& file = shape.file;
    const unsigned char* h = file.data();
    for (const auto& [i, output] : images) {
        const slot s = slot_at(h, i);
        if (!r.png && (s.width > 0xFFFF || s.height > 0xFFFF)) {
            o.err = "Image too large for TGA\n";
            return o;
        }
        if (r.png && (s.width > 0x3FFFFFFF || s.height > 0x7FFFFFFF)) {
            o.err = "Image too large for PNG\n";
            return o;
        }
        if (s.offset > 0x7FFFFFFF || shape.around == surroundings::input_is_pipe) {
            o.err = "File seek error\n";
            return o;
        }
        o.out += "Saving the image at index " + std::to_string(i) + "\n";
        if (output_refused(output, shape)) {
            o.err = "File open error\n";
            return o;
        }
        const bool full_device = output == prepared && shape.around == surroundings::link_to_full_device;
        // A PNG is begun only once the file holds every pixel: nothing is
        // written, not even to a full device.
        const std::uint64_t available = file.size() > s.offset ? (file.size() - s.offset) / 4 : 0;
        if (r.png && available < s.area()) {
            if (!full_device)
                o.outputs[output];
            o.err = "File read error\n";
            return o;
        }
        if (full_device) {
            o.err = "File write error\n";
            return o;
        }
        bytes& tga = o.outputs[output];
        const bool whole = r.png ? expected_png(file, i, tga) : expected_tga(file, i, tga);
        if (shape.limit && tga.size() > *shape.limit) {
            tga.resize(*shape.limit);
            o.err = "File write error\n";
            return o;
        }
        if (!whole) {
            o.err = "File read error\n";
            return o;
        }
    }
    o.status = 0;
    return o;
}

enum class tga_verdict { ok, unsupported, ends_early, wrong_size };

// The TGA file read as the manual page describes the forms --replace takes:
// its pixels as RGBA, top row first, or the first fault in the file's
// order (the size is checked once the header, image ID and map are read).
// header_read, where given, tells whether the header, ID and map were read
// whole and taken, whatever the pixels then do.
tga_verdict decode_tga(const bytes& f, std::uint32_t width, std::uint32_t height, bytes& rgba,
                       bool* header_read = nullptr)
{
    if (f.size() < 18)
        return tga_verdict::ends_early;
    const unsigned map_type = f[1], type = f[2], entry_bits = f[7], depth = f[16], descriptor = f[17];
    const unsigned first = f[3] | f[4] << 8, entries = f[5] | f[6] << 8;
    const unsigned w = f[12] | f[13] << 8, h = f[14] | f[15] << 8;
    const unsigned kind = type & 7;
    const bool mapped = kind == 1, grey = kind == 3, rle = type >= 9;
    const bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depth_fits = mapped ? depth == 8 && map_type == 1 &&
                                         (entry_bits == 15 || entry_bits == 16 || entry_bits == 24 || entry_bits == 32)
                            : grey ? depth == 8 || depth == 16
                                   : depth == 15 || depth == 16 || depth == 24 || depth == 32;
    // 15 and 16 bits: 5 of each colour, blue lowest, each widened as
    // (v << 3) | (v >> 2); bit 15 alpha where the descriptor gives 1 bit.
    const auto from_16_bits = [alpha_bit = (descriptor & 15) == 1](const unsigned char* p) {
        const unsigned v = p[0] | p[1] << 8;
        const auto widen = [](unsigned five) { return static_cast<unsigned char>(five << 3 | five >> 2); };
        return std::array<unsigned char, 4>{widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31),
                                            static_cast<unsigned char>(alpha_bit && !(v & 0x8000) ? 0 : 255)};
    };
    if (map_type > 1 || !known || !depth_fits)
        return tga_verdict::unsupported;
    std::size_t at = 18 + f[0];
    const std::size_t map_bytes = map_type == 1 ? std::size_t{entries} * ((entry_bits + 7) / 8) : 0;
    if (at + map_bytes > f.size())
        return tga_verdict::ends_early;
    std::map<unsigned, std::array<unsigned char, 4>> palette;
    for (unsigned k = 0; mapped && k < entries; ++k) {
        const unsigned char* e = &f[at + k * ((entry_bits + 7) / 8)];
        palette[first + k] = entry_bits < 24 ? from_16_bits(e)
                                             : std::array<unsigned char, 4>{e[2], e[1], e[0],
                                                                            entry_bits == 32 ? e[3] : static_cast<unsigned char>(255)};
    }
    at += map_bytes;
    if (header_read)
        *header_read = true;
    if (w != width || h != height)
        return tga_verdict::wrong_size;
    const std::size_t count = std::size_t{w} * h, size = (depth + 7) / 8;
    // In the file's order first, and placed only once every pixel came: a
    // tiny file may declare an image of gigabytes.
    bytes ordered;
    std::array<unsigned char, 4> pixel{};
    auto next_pixel = [&]() {
        if (at + size > f.size())
            return tga_verdict::ends_early;
        const unsigned char* p = &f[at];
        at += size;
        if (mapped) {
            if (!palette.count(p[0]))
                return tga_verdict::unsupported;
            pixel = palette[p[0]];
        } else if (grey) {
            pixel = {p[0], p[0], p[0], size == 2 ? p[1] : static_cast<unsigned char>(255)};
        } else if (size == 2) {
            pixel = from_16_bits(p);
        } else {
            pixel = {p[2], p[1], p[0], size == 4 ? p[3] : static_cast<unsigned char>(255)};
        }
        return tga_verdict::ok;
    };
    for (std::size_t n = 0; n < count;) {
        std::size_t packet = 1;
        bool run = false;
        if (rle) {
            if (at >= f.size())
                return tga_verdict::ends_early;
            packet = (f[at] & 0x7F) + 1u;
            run = f[at] & 0x80;
            ++at;
            if (packet > count - n)
                return tga_verdict::unsupported;
        }
        for (std::size_t k = 0; k < packet; ++k, ++n) {
            if (k == 0 || !run) {
                if (const tga_verdict v = next_pixel(); v != tga_verdict::ok)
                    return v;
            }
            ordered.insert(ordered.end(), pixel.begin(), pixel.end());
        }
    }
    rgba.assign(count * 4, 0);
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t row = n / w, column = n % w;
        const std::size_t y = descriptor & 0x20 ? row : h - 1 - row;
        const std::size_t x = descriptor & 0x10 ? w - 1 - column : column;
        std::copy_n(ordered.begin() + static_cast<long>(4 * n), 4, rgba.begin() + static_cast<long>(4 * (y * w + x)));
    }
    return tga_verdict::ok;
}

// The edited file as --replace reads it: a PNG by its signature, else a
// TGA; and the size its header gives, where the header could be read.
struct edit_verdict {
    tga_verdict verdict;
    bool png;
    bool header_read;
    std::uint32_t width, height;
};

struct png_input {
    const bytes& file;
    std::size_t at = 0;
};

int read_png_input(spng_ctx*, void* user, void* data, std::size_t size)
{
    png_input& in = *static_cast<png_input*>(user);
    const std::size_t n = std::min(size, in.file.size() - in.at);
    std::memcpy(data, in.file.data() + in.at, n);
    in.at += n;
    return n == size ? 0 : SPNG_IO_EOF;
}

// The library's refusals as the manual gives them: a damaged file is a
// read error; a header of a depth, colour type or method that is not taken,
// or an unknown critical chunk, not a PNG that Quorvex reads.
tga_verdict png_verdict(int error)
{
    switch (error) {
    case SPNG_ESIGNATURE:
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
    case SPNG_ECHUNK_LIMITS:
    case SPNG_EOVERFLOW:
        return tga_verdict::unsupported;
    default:
        return tga_verdict::ends_early;
    }
}

// One chunk of a PNG file as it stands: broken where its header is cut
// short, its length is past 2^31 - 1 or its type is not four letters;
// cut where the file ends in its data or CRC; else whole, with its CRC
// made right, bad_crc telling whether it was.
struct png_chunk {
    std::string type;
    std::uint32_t length = 0;
    bytes data;
    bytes whole;
    bool broken = false;
    bool cut = false;
    bool bad_crc = false;
    bool damaged() const { return broken || cut || bad_crc; }
};

png_chunk chunk_at(const bytes& f, std::size_t& at)
{
    png_chunk c;
    if (f.size() - at < 8) {
        c.broken = true;
        return c;
    }
    c.length = std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
    c.type.assign(f.begin() + static_cast<long>(at + 4), f.begin() + static_cast<long>(at + 8));
    const bool letters = std::all_of(c.type.begin(), c.type.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    });
    c.broken = c.length > 0x7FFFFFFF || !letters;
    c.cut = !c.broken && f.size() - at - 8 < std::uint64_t{c.length} + 4;
    if (c.broken || c.cut) {
        // What the file holds of a cut chunk's data.
        if (c.cut)
            c.data.assign(f.begin() + static_cast<long>(at + 8),
                          f.begin() + static_cast<long>(std::min<std::uint64_t>(f.size(), at + 8 + c.length)));
        return c;
    }
    c.data.assign(f.begin() + static_cast<long>(at + 8), f.begin() + static_cast<long>(at + 8 + c.length));
    c.whole.assign(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 8 + c.length));
    const uLong crc = crc32(crc32(0, nullptr, 0), c.whole.data() + 4, static_cast<uInt>(c.length + 4));
    for (int k = 3; k >= 0; --k)
        c.whole.push_back(static_cast<unsigned char>(crc >> (8 * k)));
    c.bad_crc = !std::equal(c.whole.end() - 4, c.whole.end(), f.begin() + static_cast<long>(at + 8 + c.length));
    at += 12 + c.length;
    return c;
}

bool is_critical_chunk(const png_chunk& c)
{
    return c.type[0] >= 'A' && c.type[0] <= 'Z';
}

bool is_skipped_chunk(const png_chunk& c)
{
    return !c.broken && !is_critical_chunk(c) && c.type != "tRNS";
}

bytes png_of(const std::vector<bytes>& chunks)
{
    bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const bytes& c : chunks)
        file.insert(file.end(), c.begin(), c.end());
    return file;
}

// The library's error on the signature and these chunks, the file ending
// after them: 0 where it takes them and asks for more. Given the image
// data, it decodes every row first.
int library_refusal(const std::vector<bytes>& chunks, bool rows)
{
    const bytes file = png_of(chunks);
    png_input in{file};
    spng_ctx* const context = spng_ctx_new(0);
    spng_set_png_stream(context, read_png_input, &in);
    spng_set_chunk_limits(context, 4 << 20, 4 << 20);
    spng_ihdr ihdr{};
    int error = spng_get_ihdr(context, &ihdr);
    if (!error && chunks.size() > 1)
        error = spng_decode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    std::vector<unsigned char> row(rows && !error ? std::size_t{ihdr.width} * 8 + 1 : 0);
    while (!error && rows)
        error = spng_decode_row(context, row.data(), row.size());
    if (error == SPNG_EOI)
        error = spng_decode_chunks(context);
    spng_ctx_free(context);
    return error == SPNG_IO_EOF || error == SPNG_EOI ? 0 : error;
}

// A chunk that the pixels need, read whole and checked before the library
// is given it: one past 64 KiB is a critical chunk not taken; then the
// library's refusal, where it refuses. The verdict, where there is one.
std::optional<tga_verdict> give(std::vector<bytes>& given, const png_chunk& c, bool rows)
{
    if (c.broken)
        return tga_verdict::ends_early;
    if (c.length > 64 * 1024)
        return tga_verdict::unsupported;
    if (c.damaged())
        return tga_verdict::ends_early;
    given.push_back(c.whole);
    if (const int error = library_refusal(given, rows))
        return png_verdict(error);
    return std::nullopt;
}

// A 16-bit sample rounded to the nearest 8-bit value.
unsigned char narrowed(std::uint16_t v)
{
    return static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
}

// The PNG as the manual gives what --replace takes: IHDR first; every
// chunk's CRC right; the chunks other than the critical ones and tRNS
// skipped; the IDAT chunks together, their data one zlib stream that ends
// with its Adler-32 and nothing after it; every palette index in the
// palette; IEND. The first fault in the file's order decides: damage is a
// read error; the library's refusal of a chunk it is given says which
// line.
edit_verdict decode_png(const bytes& f, std::uint32_t width, std::uint32_t height, bytes& rgba)
{
    edit_verdict v{tga_verdict::ends_early, true, false, 0, 0};
    std::size_t at = 8;
    const png_chunk header = chunk_at(f, at);
    if (header.broken || header.type != "IHDR")
        return v;
    std::vector<bytes> given;
    if (const std::optional<tga_verdict> verdict = give(given, header, false)) {
        v.verdict = *verdict;
        return v;
    }
    const auto u32 = [](const bytes& b, std::size_t i) {
        return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3];
    };
    v.header_read = true;
    v.width = u32(header.data, 0);
    v.height = u32(header.data, 4);
    const unsigned depth = header.data[8], colour_type = header.data[9];
    if (v.width != width || v.height != height) {
        v.verdict = tga_verdict::wrong_size;
        return v;
    }
    // The chunks before the image data.
    std::size_t palette_entries = 0;
    png_chunk c = chunk_at(f, at);
    for (; c.broken || c.type != "IDAT"; c = chunk_at(f, at)) {
        if (is_skipped_chunk(c)) {
            if (c.damaged())
                return v;
            continue;
        }
        if (!c.damaged() && c.length <= 64 * 1024 && c.type == "tRNS" && colour_type == 3 && c.data.size() > palette_entries)
            return v;
        if (c.type == "PLTE")
            palette_entries = c.data.size() / 3;
        if (const std::optional<tga_verdict> verdict = give(given, c, false)) {
            v.verdict = *verdict;
            return v;
        }
    }
    // The image data: the stream inflated here, whole, chunk by chunk; a
    // chunk's CRC is checked once its data is inflated.
    bytes filtered;
    z_stream z{};
    inflateInit(&z);
    int result = Z_OK;
    for (; !c.broken && c.type == "IDAT" && result != Z_STREAM_END; c = chunk_at(f, at)) {
        z.next_in = c.data.data();
        z.avail_in = static_cast<uInt>(c.data.size());
        while (z.avail_in > 0 && result == Z_OK) {
            unsigned char out[4096];
            z.next_out = out;
            z.avail_out = sizeof out;
            result = inflate(&z, Z_NO_FLUSH);
            filtered.insert(filtered.end(), out, out + (sizeof out - z.avail_out));
        }
        if (c.damaged() || (result != Z_OK && (result != Z_STREAM_END || z.avail_in > 0))) {
            inflateEnd(&z);
            return v;
        }
    }
    inflateEnd(&z);
    if (c.broken || result != Z_STREAM_END)
        return v;
    // Empty IDAT chunks may follow it.
    for (; !c.broken && c.type == "IDAT"; c = chunk_at(f, at))
        if (c.length > 0 || c.damaged())
            return v;
    // The rows as the library decodes them, from the stream in one IDAT:
    // 16-bit samples rounded, a palette looked up by index, refused past its
    // end.
    bytes idat;
    {
        uLongf room = compressBound(static_cast<uLong>(filtered.size()));
        bytes stream(room);
        compress(stream.data(), &room, filtered.data(), static_cast<uLong>(filtered.size()));
        stream.resize(room);
        put_chunk(idat, "IDAT", stream);
    }
    given.push_back(idat);
    {
        std::vector<bytes> image = given;
        image.push_back({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
        const bytes file = png_of(image);
        png_input in{file};
        spng_ctx* const context = spng_ctx_new(0);
        spng_set_png_stream(context, read_png_input, &in);
        spng_set_chunk_limits(context, 4 << 20, 4 << 20);
        const bool palette = colour_type == 3, wide = depth == 16;
        const int format = palette ? SPNG_FMT_PNG : wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        std::size_t size = 0;
        int error = spng_decoded_image_size(context, format, &size);
        // A tiny file cannot hold a huge image: it fails before its last row.
        if (!error && size > (256u << 20))
            error = SPNG_EIDAT_TOO_SHORT;
        bytes decoded(error ? 0 : size);
        if (!error)
            error = spng_decode_image(context, decoded.data(), decoded.size(), format, palette ? 0 : SPNG_DECODE_TRNS);
        spng_plte plte{};
        spng_trns trns{};
        if (!error && palette)
            error = spng_get_plte(context, &plte);
        const bool transparency = palette && !error && spng_get_trns(context, &trns) == 0;
        spng_ctx_free(context);
        if (error) {
            v.verdict = png_verdict(error);
            return v;
        }
        rgba.clear();
        if (palette) {
            const std::size_t row = (std::size_t{width} * depth + 7) / 8;
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::size_t bit = std::size_t{x} * depth;
                    const unsigned index = (decoded[y * row + bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                    if (index >= plte.n_entries)
                        return v;
                    const spng_plte_entry& e = plte.entries[index];
                    const bool keyed = transparency && index < trns.n_type3_entries;
                    rgba.insert(rgba.end(), {e.red, e.green, e.blue,
                                             keyed ? trns.type3_alpha[index] : static_cast<unsigned char>(255)});
                }
        } else if (wide) {
            for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) {
                std::uint16_t sample;
                std::memcpy(&sample, decoded.data() + i, 2);
                rgba.push_back(narrowed(sample));
            }
        } else {
            rgba = decoded;
        }
    }
    // The chunks after it, to IEND.
    for (;; c = chunk_at(f, at)) {
        if (!c.broken && c.type == "IDAT")
            return v;
        if (is_skipped_chunk(c)) {
            if (c.damaged())
                return v;
            continue;
        }
        if (const std::optional<tga_verdict> verdict = give(given, c, true)) {
            v.verdict = *verdict;
            return v;
        }
        if (c.type == "IEND")
            break;
    }
    v.verdict = tga_verdict::ok;
    return v;
}

edit_verdict decode_edit(const bytes& f, std::uint32_t width, std::uint32_t height, bytes& rgba)
{
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() >= sizeof signature && std::equal(signature, signature + sizeof signature, f.begin()))
        return decode_png(f, width, height, rgba);
    bool header_read = false;
    const tga_verdict v = decode_tga(f, width, height, rgba, &header_read);
    return {v, false, header_read, header_read ? static_cast<std::uint32_t>(f[12] | f[13] << 8) : 0u,
            header_read ? static_cast<std::uint32_t>(f[14] | f[15] << 8) : 0u};
}

// What a replacement finds at a TGA file's name before it runs: nothing
// (through links too), something that opens as no file (a folder), or a
// file and its bytes.
enum class found { nothing, not_a_file, file };

found look_at(const fs::path& path, bytes& content)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return found::nothing;
    if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || !read_file(path, content))
        return found::not_a_file;
    return found::file;
}

// The names a TGA of --all's may have in its folder: the texture's stem,
// the index, and "tga" in each of its eight spellings of case; a separator
// between them unless the folder ends in one.
std::vector<std::string> all_tga_names(const request& r, int i)
{
    const std::string& folder = *r.replacement;
    const std::string leaf = r.texture.substr(r.texture.rfind('/') + 1);
    const std::string start = folder + (folder.back() == '/' ? "" : "/") + leaf.substr(0, leaf.size() - 4) + "_" +
                              std::to_string(i) + ".";
    std::vector<std::string> names;
    for (const char* extension : {"tga", "Tga", "tGa", "TGa", "tgA", "TgA", "tGA", "TGA"})
        names.push_back(start + extension);
    return names;
}

// What --all finds for an image: nothing at any spelling, the one name of
// one file (the first spelling it stands at, through links; anything at a
// name counts, a link that leads nowhere too), or two files, which are
// refused; with two, name is the first and second the other.
enum class tga_lookup { none, one, two_files };

tga_lookup look_up_tga(const request& r, int i, std::string& name, std::string& second)
{
    std::optional<std::string> first;
    for (const std::string& spelling : all_tga_names(r, i)) {
        struct stat st;
        if (lstat((start_dir() / spelling).c_str(), &st) != 0)
            continue;
        if (!first) {
            first = spelling;
        } else if (!same_file(start_dir() / *first, start_dir() / spelling)) {
            name = *first;
            second = spelling;
            return tga_lookup::two_files;
        }
    }
    if (!first)
        return tga_lookup::none;
    name = *first;
    return tga_lookup::one;
}

// A refusal of the way back: its message, then what it is about.
std::string refusal(const std::string& message, const std::string& about)
{
    return about.empty() ? message + "\n" : message + ": " + about + "\n";
}

// A name and, where the system gives one, its reason for failing to open
// it, as the way back's lines give them.
std::string with_reason(const std::string& name, const std::string& reason)
{
    return reason.empty() || name.empty() ? name : name + ": " + reason;
}

// The system's words for why path cannot be opened for reading; empty
// where it opens.
std::string open_reason(const fs::path& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "";
}

// Why no new texture can be made at the destination, in the system's
// words; empty where nothing says.
std::string destination_reason(const fs::path& destination)
{
    struct stat st;
    if (stat(destination.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : S_ISREG(st.st_mode) ? std::strerror(EACCES) : "";
    return std::strerror(errno);
}

// Why no new texture can be made at the destination, where the name's links
// end: something there that is not a regular file, or no folder for it. A
// name that leads to a pipe through /proc's links leads to no file either.
bool destination_refused(const fs::path& destination, const fs::path& named)
{
    struct stat st;
    if (stat(named.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    if (stat(destination.c_str(), &st) == 0)
        return !S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return !fs::is_directory(destination.parent_path());
}

// Where the destination takes no new file, its line in o.
bool refused_destination(const request& r, const fs::path& destination, outcome& o)
{
    const std::string name = output_name(r, 0);
    if (!destination_refused(destination, start_dir() / name))
        return false;
    o.err = refusal("File open error", with_reason(name, destination_reason(destination)));
    return true;
}

// The new texture at the destination: its bytes, and what it is owned by.
// A file replaced keeps its mode, set-user-ID bits and all, its owner
// (which a run as root may always set) and its attributes; a new one takes
// the usual 0666 less the umask, and the run's owner.
void written_at(const fs::path& destination, const bytes& now, outcome& o)
{
    o.outputs[destination] = now;
    struct stat st;
    if (stat(destination.c_str(), &st) == 0) {
        o.owned[destination] = ownership_of(st, destination);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        o.owned[destination] = {static_cast<mode_t>(0666 & ~mask), geteuid(), getegid(), ""};
    }
}

// The texture opened and its header read and listed, as the way back and
// --set begin; false, with the line that names it and the system's reason,
// where it cannot be.
bool texture_read(const run_shape& shape, const request& r, outcome& o)
{
    if (expected_start(shape, r, o))
        return true;
    const std::string message = o.err.substr(0, o.err.size() - 1);
    const bool opening = message == "File open error" && !shape.onto_texture;
    o.err = refusal(message, with_reason(r.texture, opening ? open_reason(start_dir() / r.texture) : ""));
    return false;
}

// Whether the image file at edit is the one whose call fails.
bool fails_at(const edit_failure* failing, const fs::path& edit)
{
    return failing && inode_of(edit) == failing->inode;
}

// The lines of an image file that cannot be read, by the verdict on it,
// TGA and PNG.
constexpr const char* EDIT_MESSAGES[2][4] = {{nullptr, "Unsupported TGA file", "File read error", "Wrong image size"},
                                             {nullptr, "Unsupported PNG file", "File read error", "Wrong image size"}};

// A slot table over a header's bytes.
void put_slot_table(bytes& h, const slot (&table)[16])
{
    for (int i = 0; i < 16; ++i)
        for (const auto& [column, value] : {std::pair{WIDTHS_AT, table[i].width}, std::pair{HEIGHTS_AT, table[i].height},
                                            std::pair{OFFSETS_AT, table[i].offset}})
            for (int k = 0; k < 4; ++k)
                h[column + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)] =
                    static_cast<unsigned char>(value >> (8 * k));
}

// What a replacement leaves behind: on success, the new texture at its
// destination, built here step by step from the texture and the TGA files
// found at the names the command line gives, as they stand before the run.
outcome expected_replacement(const run_shape& shape, const request& r, const edit_failure* failing = nullptr)
{
    outcome o;
    if (!texture_read(shape, r, o))
        return o;
    const bytes& file = shape.file;
    const unsigned char* h = file.data();
    struct step {
        int index;
        std::optional<std::string> tga; // none for a rebuilt mip level
        bool grown = false;             // a level put into a free slot
    };
    std::vector<step> steps;
    // Whether next is the level below previous in a mip chain.
    const auto halves = [](const slot& previous, const slot& next) {
        return next.width == std::max<std::uint32_t>(1, previous.width / 2) &&
               next.height == std::max<std::uint32_t>(1, previous.height / 2);
    };
    if (r.all) {
        // A folder that is not there is refused by name.
        std::error_code ignored;
        if (!fs::is_directory(start_dir() / *r.replacement, ignored)) {
            o.err = refusal("File open error", *r.replacement);
            return o;
        }
        // Every file found is looked at first: two files for one image stop
        // the run before anything else.
        std::optional<std::string> names[16];
        for (int i = 0; i < 16; ++i) {
            std::string name, second;
            const tga_lookup found = slot_at(h, i).offset != 0 && slot_at(h, i).area() > 0
                                         ? look_up_tga(r, i, name, second)
                                         : tga_lookup::none;
            if (found == tga_lookup::two_files) {
                o.err = refusal("File open error", name + " and " + second + ", two files for one image");
                return o;
            }
            if (found == tga_lookup::one)
                names[i] = name;
        }
        // With --mips, a chain below each file: levels without a file are
        // rebuilt, a level with one takes it, a level that does not halve
        // ends it.
        std::optional<int> above;
        bool any_file = false;
        for (int i = 0; i < 16; ++i) {
            if (slot_at(h, i).offset == 0)
                continue;
            if (names[i] || (r.mips && above && halves(slot_at(h, *above), slot_at(h, i)))) {
                steps.push_back({i, names[i]});
                above = i;
                any_file = any_file || names[i].has_value();
            } else {
                above.reset();
            }
        }
        if (!any_file)
            steps.clear();
    } else if (const std::optional<int> chosen = chosen_image(h, r.index)) {
        steps.push_back({*chosen, *r.replacement});
        for (int i = *chosen + 1; r.mips && i < 16; ++i) {
            const slot previous = slot_at(h, steps.back().index), next = slot_at(h, i);
            if (next.offset == 0)
                continue;
            if (!halves(previous, next))
                break;
            steps.push_back({i, std::nullopt});
        }
    }
    if (steps.empty()) {
        o.err = refusal("Nothing to replace", r.all         ? "no file in " + *r.replacement + " for an image with pixels"
                                              : r.index < 0 ? "no image with pixels in " + r.texture
                                                            : "the image at index " + std::to_string(r.index) +
                                                                  " has no pixels");
        return o;
    }
    // A texture that is not a regular file has no length to read images
    // within: every image runs past its end.
    const std::uint64_t length = shape.around == surroundings::input_is_pipe ? 0 : file.size();
    // An image that cannot take new pixels: in the header, or past the end.
    const auto slot_refusal = [&](int index) {
        const slot s = slot_at(h, index);
        const std::string image = "the image at index " + std::to_string(index);
        if (s.offset < HEADER_SIZE)
            return refusal("Image overlaps the header", image + " starts at byte " + std::to_string(s.offset));
        if (s.offset + s.bytes() > length)
            return refusal("File read error", image + " runs past the end of " + r.texture);
        return std::string();
    };
    // --resize: each step's size in the new texture, the TGA's where its
    // header can be read, each rebuilt level half the one above it.
    std::vector<slot> sizes;
    // Whether each step's size is its file's.
    std::vector<bool> from_header;
    for (const step& st : steps) {
        slot size = slot_at(h, st.index);
        bool sized = false;
        if (r.resize && !st.tga) {
            size.width = std::max<std::uint32_t>(1, sizes.back().width / 2);
            size.height = std::max<std::uint32_t>(1, sizes.back().height / 2);
        } else if (r.resize) {
            static bytes tga;
            bytes ignored;
            bool header_read = false;
            o.edits.push_back(inode_of(start_dir() / *st.tga));
            if (look_at(start_dir() / *st.tga, tga) == found::file &&
                !(failing && failing->header && fails_at(failing, start_dir() / *st.tga))) {
                const edit_verdict header = decode_edit(tga, 0, 0, ignored);
                header_read = header.header_read;
                const std::uint32_t w = header.width, hh = header.height;
                // No pixels: refused, as a size no image can take.
                if (header_read && (w == 0 || hh == 0)) {
                    o.err = refusal("Wrong image size", *st.tga + " is " + std::to_string(w) + "x" + std::to_string(hh) +
                                                            ", the image at index " + std::to_string(st.index) +
                                                            " is " + std::to_string(size.width) + "x" +
                                                            std::to_string(size.height));
                    return o;
                }
                if (header_read) {
                    size.width = w;
                    size.height = hh;
                    sized = true;
                }
            }
        }
        sizes.push_back(size);
        from_header.push_back(sized);
    }
    // --resize --mips: a file that goes in below the image it halved must
    // halve that image's new size too.
    for (std::size_t n = 0; r.resize && r.mips && n < steps.size(); ++n) {
        int above = steps[n].index - 1;
        while (above >= 0 && slot_at(h, above).offset == 0)
            --above;
        if (!from_header[n] || above < 0 || !halves(slot_at(h, above), slot_at(h, steps[n].index)))
            continue;
        slot over = slot_at(h, above);
        for (std::size_t k = 0; k < n; ++k)
            if (steps[k].index == above)
                over = sizes[k];
        if (halves(over, sizes[n]))
            continue;
        const slot old = slot_at(h, steps[n].index);
        // A file that still holds its level's pixels is no edit: the level
        // is rebuilt at the size the chain gives it.
        if (sizes[n].width == old.width && sizes[n].height == old.height && old.offset >= HEADER_SIZE &&
            old.offset + old.bytes() <= length && !fails_at(failing, start_dir() / *steps[n].tga)) {
            static bytes tga;
            bytes rgba;
            if (look_at(start_dir() / *steps[n].tga, tga) == found::file &&
                decode_edit(tga, old.width, old.height, rgba).verdict == tga_verdict::ok &&
                std::equal(rgba.begin(), rgba.end(), file.begin() + old.offset)) {
                steps[n].tga.reset();
                from_header[n] = false;
                for (std::size_t k = n; k < steps.size() && (k == n || !steps[k].tga); ++k) {
                    const slot& upper = k == n ? over : sizes[k - 1];
                    sizes[k].width = std::max<std::uint32_t>(1, upper.width / 2);
                    sizes[k].height = std::max<std::uint32_t>(1, upper.height / 2);
                }
                continue;
            }
        }
        o.err = refusal("Wrong image size",
                        *steps[n].tga + " is " + std::to_string(sizes[n].width) + "x" + std::to_string(sizes[n].height) +
                            ", the image at index " + std::to_string(steps[n].index) + " must be " +
                            std::to_string(std::max<std::uint32_t>(1, over.width / 2)) + "x" +
                            std::to_string(std::max<std::uint32_t>(1, over.height / 2)) + " below the image at index " +
                            std::to_string(above));
        return o;
    }
    // --resize --mips: a chain larger than 1 x 1 at its end grows into the
    // free slots after it, down to 1 x 1.
    for (std::size_t n = 0; r.resize && r.mips && n < steps.size(); ++n) {
        if (n + 1 < steps.size() && !steps[n + 1].tga)
            continue;
        for (int i = steps[n].index + 1; i < 16 && (sizes[n].width > 1 || sizes[n].height > 1) && slot_at(h, i).offset == 0;
             ++i, ++n) {
            steps.insert(steps.begin() + static_cast<long>(n) + 1, step{i, std::nullopt, true});
            slot size{};
            size.width = std::max<std::uint32_t>(1, sizes[n].width / 2);
            size.height = std::max<std::uint32_t>(1, sizes[n].height / 2);
            sizes.insert(sizes.begin() + static_cast<long>(n) + 1, size);
            from_header.insert(from_header.begin() + static_cast<long>(n) + 1, false);
        }
    }
    bool resized = false;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const slot old = slot_at(h, steps[n].index);
        resized = resized || steps[n].grown || sizes[n].width != old.width || sizes[n].height != old.height;
    }
    // Where every image goes once the changed ones take their sizes.
    slot table[16];
    for (int i = 0; i < 16; ++i)
        table[i] = slot_at(h, i);
    if (resized) {
        for (const step& st : steps) {
            if (st.grown)
                continue;
            if (const std::string refused = slot_refusal(st.index); !refused.empty()) {
                o.err = refused;
                return o;
            }
        }
        for (const step& st : steps) {
            if (st.grown)
                continue;
            const slot s = slot_at(h, st.index);
            for (int j = 0; j < 16; ++j) {
                const slot other = slot_at(h, j);
                if (j == st.index || other.offset == 0)
                    continue;
                const bool meet = other.area() > 0 && other.offset < s.offset + s.bytes() &&
                                  s.offset < other.offset + other.bytes();
                const bool inside = s.offset < other.offset && other.offset < s.offset + s.bytes();
                if (meet || inside) {
                    o.err = refusal("Images overlap", "the image at index " + std::to_string(st.index) +
                                                          " and the image at index " + std::to_string(j));
                    return o;
                }
            }
        }
        for (int i = 0; i < 16; ++i) {
            if (table[i].offset == 0)
                continue;
            std::int64_t moved = table[i].offset;
            for (std::size_t n = 0; n < steps.size(); ++n) {
                if (steps[n].grown)
                    continue;
                const slot s = slot_at(h, steps[n].index);
                if (s.offset + s.bytes() <= slot_at(h, i).offset)
                    moved += static_cast<std::int64_t>(sizes[n].bytes()) - static_cast<std::int64_t>(s.bytes());
                if (steps[n].index == i) {
                    table[i].width = sizes[n].width;
                    table[i].height = sizes[n].height;
                }
            }
            if (moved < 0 || static_cast<std::uint64_t>(moved) + 4 * table[i].area() > 0x7FFFFFFF) {
                o.err = refusal("Texture too large",
                                "the image at index " + std::to_string(i) + " would end past byte 2147483647");
                return o;
            }
            table[i].offset = static_cast<std::uint32_t>(moved);
        }
        // The grown levels after the texture's last byte, in order.
        std::uint64_t end = file.size();
        for (std::size_t n = 0; n < steps.size(); ++n)
            if (!steps[n].grown)
                end += sizes[n].bytes() - slot_at(h, steps[n].index).bytes();
        for (std::size_t n = 0; n < steps.size(); ++n) {
            if (!steps[n].grown)
                continue;
            const int i = steps[n].index;
            if (end + sizes[n].bytes() > 0x7FFFFFFF) {
                o.err = refusal("Texture too large",
                                "the image at index " + std::to_string(i) + " would end past byte 2147483647");
                return o;
            }
            table[i] = sizes[n];
            table[i].offset = static_cast<std::uint32_t>(end);
            end += sizes[n].bytes();
        }
    }
    const fs::path destination = link_end((start_dir() / output_name(r, 0)).lexically_normal());
    if (refused_destination(r, destination, o))
        return o;
    bytes now = file;
    struct written {
        std::uint64_t start, end;
        std::string name;
    };
    std::vector<written> from_files;
    std::vector<bytes> images;
    // The level before, as built; the coverage of its chain's head.
    bytes unscaled;
    double head_coverage = 0;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const int i = steps[n].index;
        const slot s = slot_at(h, i);
        const std::string image = "the image at index " + std::to_string(i);
        o.out += (steps[n].tga ? "Replacing the image at index " : "Rebuilding the image at index ") +
                 std::to_string(i) + "\n";
        if (const std::string refused = steps[n].grown ? std::string() : slot_refusal(i); !refused.empty()) {
            o.err = refused;
            return o;
        }
        bytes rgba;
        if (steps[n].tga) {
            static bytes tga;
            const std::string& name = *steps[n].tga;
            o.edits.push_back(inode_of(start_dir() / name));
            if (look_at(start_dir() / name, tga) != found::file || (fails_at(failing, start_dir() / name) && failing->at_open && !failing->header)) {
                const bool injected = fails_at(failing, start_dir() / name) && failing->at_open && !failing->header;
                o.err = refusal("File open error",
                                with_reason(name, injected ? std::strerror(EIO) : open_reason(start_dir() / name)));
                return o;
            }
            // Reading the file that the new texture replaces would lose it.
            if (same_file(start_dir() / name, destination)) {
                o.err = refusal("File open error", name + ", the file being replaced");
                return o;
            }
            if (fails_at(failing, start_dir() / name) && !failing->at_open) {
                o.err = refusal("File read error", name);
                return o;
            }
            if (const edit_verdict v = decode_edit(tga, sizes[n].width, sizes[n].height, rgba);
                v.verdict != tga_verdict::ok) {
                o.err = refusal(EDIT_MESSAGES[v.png][static_cast<int>(v.verdict)],
                                v.verdict == tga_verdict::wrong_size
                                    ? name + " is " + std::to_string(v.width) + "x" + std::to_string(v.height) + ", " +
                                          image + " is " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                          (r.resize ? "" : " (give --resize to change the size)")
                                    : name);
                return o;
            }
        } else {
            // The level above as it now stands: in the texture, which a level
            // that overlaps it may have changed, or where sizes change, as
            // its step made it.
            const slot p = resized ? sizes[n - 1] : slot_at(h, steps[n - 1].index);
            const bytes source = resized ? images.back()
                                         : bytes(now.begin() + p.offset,
                                                 now.begin() + static_cast<long>(p.offset + p.bytes()));
            // Each level from the one above as it was built, before its
            // alpha was scaled.
            rgba = model_mip_level(r.keep_coverage != 0 ? unscaled : source, p.width, p.height, r.srgb);
        }
        const bytes built = rgba;
        // A chain's levels keep the coverage of its head, once the chain is
        // whole.
        if (r.keep_coverage != 0 && !steps[n].tga) {
            if (steps[n - 1].tga)
                head_coverage = model_coverage(unscaled, r.keep_coverage);
            model_keep_coverage(rgba, head_coverage, r.keep_coverage);
        }
        unscaled = built;
        // Bytes that an earlier file gave must come the same from this one;
        // where they do not, every earlier file it shares bytes with is
        // named.
        const std::uint64_t end = s.offset + rgba.size();
        bool differs = false;
        std::string sharing = steps[n].tga ? *steps[n].tga : "";
        const char* separator = " and ";
        for (const written& w : from_files) {
            // Where sizes change, no changed images meet.
            if (resized || !steps[n].tga || w.end <= s.offset || end <= w.start)
                continue;
            sharing += separator + w.name;
            separator = ", ";
            for (std::uint64_t at = std::max(w.start, std::uint64_t{s.offset}); at < std::min(w.end, end); ++at)
                differs = differs || rgba[at - s.offset] != now[at];
        }
        if (differs) {
            o.err = refusal("Overlapping images differ", sharing);
            return o;
        }
        if (steps[n].tga)
            from_files.push_back({s.offset, end, *steps[n].tga});
        if (resized)
            images.push_back(rgba);
        else
            std::copy(rgba.begin(), rgba.end(), now.begin() + s.offset);
        // A chain that --resize --mips could not grow to 1 x 1 says where it
        // stops.
        if (r.resize && r.mips && (n + 1 == steps.size() || steps[n + 1].tga) &&
            (sizes[n].width > 1 || sizes[n].height > 1))
            o.out += "The mip chain ends at the image at index " + std::to_string(i) + ", " +
                     std::to_string(sizes[n].width) + "x" + std::to_string(sizes[n].height) + ": no free slot follows it\n";
    }
    o.status = 0;
    if (resized) {
        // The splice: the bytes outside the changed images in their order,
        // each changed image's new bytes where its old ones stood, then the
        // new image table over the header.
        std::vector<std::size_t> order;
        for (std::size_t n = 0; n < steps.size(); ++n)
            if (!steps[n].grown)
                order.push_back(n);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return slot_at(h, steps[a].index).offset < slot_at(h, steps[b].index).offset;
        });
        bytes spliced;
        std::size_t at = 0;
        for (const std::size_t n : order) {
            const slot s = slot_at(h, steps[n].index);
            spliced.insert(spliced.end(), file.begin() + static_cast<long>(at), file.begin() + s.offset);
            spliced.insert(spliced.end(), images[n].begin(), images[n].end());
            at = s.offset + s.bytes();
        }
        spliced.insert(spliced.end(), file.begin() + static_cast<long>(at), file.end());
        for (std::size_t n = 0; n < steps.size(); ++n)
            if (steps[n].grown)
                spliced.insert(spliced.end(), images[n].begin(), images[n].end());
        put_slot_table(spliced, table);
        now = spliced;
    }
    // The Kaiser filter's levels as rebuilt here are the box filter's: they
    // stand only for their places, whose bytes are not checked, since the
    // level above each may be one of them or have had its alpha scaled.
    for (std::size_t n = 0; r.kaiser && n < steps.size(); ++n) {
        if (steps[n].tga)
            continue;
        const int i = steps[n].index, above = steps[n - 1].index;
        const slot place = resized ? table[i] : slot_at(h, i), over = resized ? table[above] : slot_at(h, above);
        o.kaiser_levels[destination].push_back({place.offset, over.offset, over.width, over.height, r.srgb, false});
    }
    written_at(destination, now, o);
    return o;
}

// --set's assignment into the header's bytes as the format gives the
// fields: "" where it goes in, else the message of its refusal.
std::string assigned(unsigned char* h, const std::string& assignment)
{
    enum kind { integer, real, text, bytes_of };
    static const struct {
        const char* name;
        std::size_t at;
        kind what;
    } FIELDS[] = {
        {"version", 0, integer},        {"name", 4, text},           {"altname", 132, text},
        {"animname", 260, text},        {"damagename", 388, text},   {"flags", 708, integer},
        {"contents", 712, integer},     {"value", 716, integer},     {"scale_x", 720, real},
        {"scale_y", 724, real},         {"mip_scale", 728, integer}, {"dt_name", 732, text},
        {"dt_scale_x", 860, real},      {"dt_scale_y", 864, real},   {"dt_u", 868, real},
        {"dt_v", 872, real},            {"dt_alpha", 876, real},     {"dt_src_blend_mode", 880, integer},
        {"dt_dst_blend_mode", 884, integer}, {"flags2", 888, integer}, {"damage_health", 892, real},
        {"extra", 896, bytes_of},
    };
    const std::size_t equals = assignment.find('=');
    const auto* field = std::find_if(std::begin(FIELDS), std::end(FIELDS), [&](const auto& f) {
        return equals != std::string::npos && assignment.compare(0, equals, f.name) == 0 &&
               std::strlen(f.name) == equals;
    });
    if (field == std::end(FIELDS))
        return "Unknown field";
    std::string value = assignment.substr(equals + 1);
    const auto put = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h[field->at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
    };
    // One "+" before a number is taken, as from_chars takes none.
    const std::string number = !value.empty() && value[0] == '+' ? value.substr(1) : value;
    const auto whole = [](const std::string& digits, auto& into, auto... base) {
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), into, base...);
        return !digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    };
    switch (field->what) {
    case integer: {
        std::int32_t v = 0;
        if (!whole(number, v, 10))
            return "Wrong field value";
        put(static_cast<std::uint32_t>(v));
        return "";
    }
    case real: {
        std::uint32_t bits = 0;
        if (value.size() == 10 && value.compare(0, 2, "0x") == 0) {
            if (!whole(value.substr(2), bits, 16))
                return "Wrong field value";
        } else {
            float f = 0;
            if (!whole(number, f) || !std::isfinite(f))
                return "Wrong field value";
            std::memcpy(&bits, &f, sizeof bits);
        }
        put(bits);
        return "";
    }
    case text:
        if (value.size() >= 128 || value.find('\0') != std::string::npos)
            return "Wrong field value";
        std::memset(h + field->at, 0, 128);
        std::memcpy(h + field->at, value.data(), value.size());
        return "";
    case bytes_of: {
        if (value.size() != 144)
            return "Wrong field value";
        unsigned char read[72];
        for (std::size_t i = 0; i < 72; ++i) {
            unsigned byte = 0;
            if (!whole(value.substr(2 * i, 2), byte, 16) || value[2 * i] == '+' || value[2 * i] == '-')
                return "Wrong field value";
            read[i] = static_cast<unsigned char>(byte);
        }
        std::memcpy(h + field->at, read, sizeof read);
        return "";
    }
    }
    return "Wrong field value";
}

// Every assignment of --set put into the header in turn; false, with the
// line of the first refused, where one is.
bool fields_taken(unsigned char* h, const std::vector<std::string>& sets, outcome& o)
{
    for (const std::string& assignment : sets)
        if (const std::string refused = assigned(h, assignment); !refused.empty()) {
            o.err = refusal(refused, assignment);
            return false;
        }
    return true;
}

// --set: every assignment tried on a header of zeros before anything is
// opened; then the texture's header changed and every other byte copied,
// into its new file, as the way back writes one.
outcome expected_header_edit(const run_shape& shape, const request& r)
{
    outcome o;
    bytes trial(HEADER_SIZE, 0);
    if (!fields_taken(trial.data(), r.sets, o))
        return o;
    if (!texture_read(shape, r, o))
        return o;
    o.out.clear();
    const fs::path destination = link_end((start_dir() / output_name(r, 0)).lexically_normal());
    if (refused_destination(r, destination, o))
        return o;
    bytes now = shape.file;
    for (const std::string& assignment : r.sets)
        assigned(now.data(), assignment);
    o.status = 0;
    written_at(destination, now, o);
    return o;
}

// --create: the fields tried first, then the new file beside the name,
// which a file there stops unless -y is given; then each image file opened
// and its header read, in index order, before the listing of the new
// header; then each image's pixels, with its mip chain below image 0.
outcome expected_creation(const request& r, const edit_failure* failing = nullptr)
{
    outcome o;
    bytes header(HEADER_SIZE, 0);
    header[0] = 4;
    if (!fields_taken(header.data(), r.sets, o))
        return o;
    const fs::path destination = link_end((start_dir() / r.texture).lexically_normal());
    if (refused_destination(r, destination, o))
        return o;
    struct stat st;
    if (stat(destination.c_str(), &st) == 0 && !r.overwrite) {
        o.err = refusal("File exists", r.texture + " (give -y to write over it)");
        return o;
    }
    std::optional<std::string> names[16];
    if (!r.all) {
        names[0] = *r.replacement;
    } else {
        std::error_code ignored;
        if (!fs::is_directory(start_dir() / *r.replacement, ignored)) {
            o.err = refusal("File open error", *r.replacement);
            return o;
        }
        bool any = false;
        for (int i = 0; i < 16; ++i) {
            std::string name, second;
            const tga_lookup found = look_up_tga(r, i, name, second);
            if (found == tga_lookup::two_files) {
                o.err = refusal("File open error", name + " and " + second + ", two files for one image");
                return o;
            }
            if (found == tga_lookup::one)
                names[i] = name;
            any = any || found == tga_lookup::one;
        }
        if (!any) {
            o.err = refusal("Nothing to replace", "no file in " + *r.replacement + " for an image");
            return o;
        }
    }
    // Each file's bytes, and its size from its header.
    std::vector<bytes> files(16);
    slot table[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (!names[i])
            continue;
        const fs::path path = start_dir() / *names[i];
        o.edits.push_back(inode_of(path));
        const bool injected = fails_at(failing, path) && failing->at_open;
        if (look_at(path, files[i]) != found::file || injected) {
            o.err = refusal("File open error", with_reason(*names[i], injected ? std::strerror(EIO) : open_reason(path)));
            return o;
        }
        if (fails_at(failing, path) && failing->header) {
            o.err = refusal("File read error", *names[i]);
            return o;
        }
        bytes ignored;
        const edit_verdict v = decode_edit(files[i], 0, 0, ignored);
        if (!v.header_read) {
            o.err = refusal(EDIT_MESSAGES[v.png][static_cast<int>(v.verdict)], *names[i]);
            return o;
        }
        if (v.width == 0 || v.height == 0) {
            o.err = refusal("Wrong image size", *names[i] + " is " + std::to_string(v.width) + "x" +
                                                    std::to_string(v.height) + ", an image of no pixels");
            return o;
        }
        table[i].width = v.width;
        table[i].height = v.height;
    }
    // End to end after the header, the chain below image 0 in the slots
    // after it.
    int count = 1;
    for (; r.mips && count < 16 && (table[count - 1].width > 1 || table[count - 1].height > 1); ++count)
        table[count] = {std::max<std::uint32_t>(1, table[count - 1].width / 2),
                        std::max<std::uint32_t>(1, table[count - 1].height / 2), 0};
    std::uint64_t end = HEADER_SIZE;
    for (int i = 0; i < 16; ++i) {
        if (table[i].width == 0)
            continue;
        table[i].offset = static_cast<std::uint32_t>(end);
        end += table[i].bytes();
        if (end > 0x7FFFFFFF) {
            o.err = refusal("Texture too large", "the image at index " + std::to_string(i) + " would end past byte 2147483647");
            return o;
        }
    }
    put_slot_table(header, table);
    o.out = expected_listing(header.data());
    bytes now = header;
    for (int i = 0; i < 16; ++i) {
        if (!names[i])
            continue;
        o.out += "Writing the image at index " + std::to_string(i) + "\n";
        if (fails_at(failing, start_dir() / *names[i])) {
            o.err = refusal("File read error", *names[i]);
            return o;
        }
        bytes rgba;
        if (const edit_verdict v = decode_edit(files[i], table[i].width, table[i].height, rgba);
            v.verdict != tga_verdict::ok) {
            o.err = refusal(EDIT_MESSAGES[v.png][static_cast<int>(v.verdict)], *names[i]);
            return o;
        }
        now.insert(now.end(), rgba.begin(), rgba.end());
        if (i != 0 || count == 1)
            continue;
        // Each level from the one above as it was built, before its alpha
        // was scaled to the coverage of image 0.
        const double coverage = r.keep_coverage != 0 ? model_coverage(rgba, r.keep_coverage) : 0;
        for (int level = 1; level < count; ++level) {
            const slot& above = table[level - 1];
            if (r.kaiser)
                o.kaiser_levels[destination].push_back(
                    {table[level].offset, above.offset, above.width, above.height, r.srgb, r.keep_coverage == 0});
            rgba = model_mip_level(rgba, above.width, above.height, r.srgb);
            bytes kept = rgba;
            if (r.keep_coverage != 0)
                model_keep_coverage(kept, coverage, r.keep_coverage);
            now.insert(now.end(), kept.begin(), kept.end());
        }
        for (int level = 1; level < count; ++level)
            o.out += "Building the image at index " + std::to_string(level) + "\n";
        const slot& last = table[count - 1];
        if (last.width > 1 || last.height > 1)
            o.out += "The mip chain ends at the image at index " + std::to_string(count - 1) + ", " +
                     std::to_string(last.width) + "x" + std::to_string(last.height) + ": no free slot follows it\n";
    }
    o.status = 0;
    written_at(destination, now, o);
    return o;
}

// Keeps what the set-up put in the run folder apart from what the run
// leaves there.
void note_made(const fs::path& path)
{
    struct stat st;
    check(lstat(path.c_str(), &st) == 0, "work entry made");
    work().made.push_back(st.st_ino);
}

void write_file(const fs::path& path, const unsigned char* data, std::size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "work file created");
    check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size), "work file written");
    struct stat st;
    check(fstat(fd, &st) == 0, "work file made");
    work().made.push_back(st.st_ino);
    work().made_files.emplace_back(st.st_ino, bytes(data, data + size));
    close(fd);
}

// The texture's owner, mode and attribute, on a file the set-up made.
void own_like_texture(const fs::path& path, const run_shape& shape)
{
    // The owner first: a change of owner clears the set-ID bits.
    check(chown(path.c_str(), shape.owner, shape.group) == 0 && chmod(path.c_str(), shape.texture_mode) == 0,
          "owner and mode set");
    const std::string value = path.filename().string();
    if (shape.attribute)
        check(setxattr(path.c_str(), ATTRIBUTE, value.data(), value.size(), 0) == 0, "attribute set");
}

void make_folder(const fs::path& path)
{
    fs::create_directory(path);
    note_made(path);
}

// The TGA files a replacement reads: e.tga, and in tga/ those of the images
// the input names, under the texture's stem.
void set_up_tga_files(const run_shape& shape)
{
    make_folder(run_dir() / "tga");
    write_file(run_dir() / "e.tga", shape.tga.data(), shape.tga.size());
    // A texture named only by its extension has an empty stem: _0.tga.
    const std::string leaf = shape.texture.filename().string();
    if (leaf.size() < 4)
        return;
    bool second = shape.second_spelling;
    for (int i = 0; i < 16; ++i) {
        if (shape.tga_images >> i & 1) {
            const fs::path name = run_dir() / "tga" / (leaf.substr(0, leaf.size() - 4) + "_" + std::to_string(i) + ".tga");
            write_file(name, shape.tga.data(), shape.tga.size());
            // Two files for one image, which only the case of their
            // extensions tells apart.
            if (second)
                write_file(fs::path(name).replace_extension(".TGA"), shape.tga.data(), shape.tga.size());
            second = false;
        }
    }
}

// One entry under the run folder: its path from the folder, its inode
// number and its type, links not followed.
struct entry {
    std::string path;
    ino_t inode;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK, ...
    bool operator<(const entry& other) const { return path < other.path; }
};

// The folders every run starts with.
constexpr const char* BASE_FOLDERS[] = {"out", "sub"};

// Read with getdents64 into a buffer on the stack: opendir's own buffer is
// a 32 KiB allocation, costly at every run under AddressSanitizer.
void list_folder(const std::string& folder, std::vector<entry>& all)
{
    const int fd = openat(work().run_fd, folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    check(fd >= 0, "folder opened for listing");
    alignas(dirent64) char buffer[4096];
    const std::size_t first_child = all.size();
    for (ssize_t n; (n = getdents64(fd, buffer, sizeof buffer)) != 0;) {
        check(n > 0, "folder listed");
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            at += d->d_reclen;
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            all.push_back({folder.empty() ? d->d_name : folder + "/" + d->d_name, d->d_ino, d->d_type});
        }
    }
    close(fd);
    for (std::size_t i = first_child, end = all.size(); i < end; ++i) {
        if (all[i].type == DT_DIR)
            list_folder(std::string(all[i].path), all);
    }
}

// Every entry under the run folder, in the order of their paths, which puts
// a folder before everything in it.
std::vector<entry> entries()
{
    std::vector<entry> all;
    list_folder("", all);
    std::sort(all.begin(), all.end());
    return all;
}

// Leaves the run folder as the next run expects it, from what this run left
// there: everything removed but the empty base folders. Cheaper than
// removing the whole tree and making it again.
void clear_run_folder(const std::vector<entry>& left)
{
    work_area& w = work();
    bool kept[std::size(BASE_FOLDERS)] = {};
    w.made.clear();
    w.made_files.clear();
    for (auto e = left.rbegin(); e != left.rend(); ++e) {
        const auto* base = std::find(std::begin(BASE_FOLDERS), std::end(BASE_FOLDERS), e->path);
        if (base != std::end(BASE_FOLDERS) && e->type == DT_DIR) {
            kept[base - std::begin(BASE_FOLDERS)] = true;
            w.made.push_back(e->inode);
            continue;
        }
        check(unlinkat(w.run_fd, e->path.c_str(), e->type == DT_DIR ? AT_REMOVEDIR : 0) == 0, "work entry removed");
    }
    for (std::size_t i = 0; i < std::size(BASE_FOLDERS); ++i) {
        if (!kept[i]) {
            check(mkdirat(w.run_fd, BASE_FOLDERS[i], 0755) == 0, "base folder made");
            note_made(w.run / BASE_FOLDERS[i]);
        }
    }
}

// Puts the file where the texture's name leads, as the surroundings want
// it; returns the read end of the pipe for a piped input, else -1.
int set_up_input(const run_shape& shape, bytes& file)
{
    switch (shape.around) {
    case surroundings::input_missing:
        return -1;
    case surroundings::input_is_folder:
        make_folder(shape.texture);
        return -1;
    case surroundings::input_is_pipe: {
        int ends[2];
        check(pipe(ends) == 0, "pipe made");
        const int capacity = std::max(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), fcntl(ends[1], F_GETPIPE_SZ));
        file.resize(std::min(file.size(), static_cast<std::size_t>(capacity)));
        check(file.empty() || write(ends[1], file.data(), file.size()) == static_cast<ssize_t>(file.size()),
              "pipe filled");
        close(ends[1]);
        fs::create_symlink("/proc/self/fd/" + std::to_string(ends[0]), shape.texture);
        note_made(shape.texture);
        return ends[0];
    }
    default:
        write_file(shape.texture, file.data(), file.size());
        own_like_texture(shape.texture, shape);
        return -1;
    }
}

// What stands at the chosen output's name before the run.
void set_up_output(const run_shape& shape, const fs::path& output, const bytes& prepared)
{
    switch (shape.around) {
    case surroundings::longer_file:
    case surroundings::same_length_file:
    case surroundings::copy_of_input:
    case surroundings::header_then_more:
    case surroundings::header_then_less:
    case surroundings::near_copy:
        write_file(output, prepared.data(), prepared.size());
        break;
    case surroundings::link_to_folder:
        make_folder(run_dir() / "linked");
        // Named in full: a relative target would be taken from the link's
        // own folder.
        fs::create_directory_symlink(run_dir() / "linked", output);
        note_made(output);
        break;
    case surroundings::folder:
        make_folder(output);
        break;
    case surroundings::link_to_full_device:
        fs::create_symlink("/dev/full", output);
        note_made(output);
        break;
    case surroundings::symlink_to_input:
        fs::create_symlink(shape.texture, output);
        note_made(output);
        break;
    case surroundings::hard_link_to_input:
        fs::create_hard_link(shape.texture, output);
        break;
    default:
        break;
    }
}

// What the place byte puts at a replacement's destination, where nothing
// stands yet in a folder that is there; at the texture's own name, the
// texture moved into real/ and its name made the link.
void set_up_destination(const run_shape& shape, const fs::path& named)
{
    const fs::path destination = named.lexically_normal();
    const bool texture = destination == shape.texture;
    const bool link_to_file = shape.place == destination_kind::absolute_link ||
                              shape.place == destination_kind::relative_link || shape.place == destination_kind::link_chain;
    struct stat st;
    if (shape.place == destination_kind::nothing ||
        (texture ? !link_to_file || shape.around != surroundings::nothing
                 : lstat(destination.c_str(), &st) == 0 || !fs::is_directory(destination.parent_path())))
        return;
    const fs::path real = run_dir() / "real";
    make_folder(real);
    const fs::path target = real / destination.filename();
    const fs::path from_folder = target.lexically_relative(destination.parent_path());
    const auto link = [](const fs::path& to, const fs::path& at) {
        fs::create_symlink(to, at);
        note_made(at);
    };
    bytes near = shape.file;
    if (!near.empty())
        near.back() ^= 1;
    if (link_to_file && texture) {
        fs::rename(shape.texture, target);
    } else if (link_to_file) {
        write_file(target, near.data(), near.size());
        own_like_texture(target, shape);
    }
    switch (shape.place) {
    case destination_kind::absolute_link:
        link(target, destination);
        break;
    case destination_kind::relative_link:
    case destination_kind::dangling_link:
        link(from_folder, destination);
        break;
    case destination_kind::link_chain: {
        const fs::path hop = destination.parent_path() / ("hop-" + destination.filename().string());
        link(from_folder, hop);
        link(hop.filename(), destination);
        break;
    }
    case destination_kind::link_to_folder:
        link(real.lexically_relative(destination.parent_path()), destination);
        break;
    case destination_kind::folder:
        make_folder(destination);
        break;
    case destination_kind::fifo:
        check(mkfifo(destination.c_str(), 0644) == 0, "FIFO made");
        note_made(destination);
        break;
    case destination_kind::link_to_device:
        link("/dev/null", destination);
        break;
    case destination_kind::near_copy:
        write_file(destination, near.data(), near.size());
        own_like_texture(destination, shape);
        break;
    case destination_kind::hard_link_to_texture:
        if (shape.around == surroundings::nothing)
            fs::create_hard_link(shape.texture, destination);
        break;
    case destination_kind::link_to_texture:
        link(shape.texture.lexically_relative(destination.parent_path()), destination);
        break;
    case destination_kind::nothing:
    case destination_kind::count:
        break;
    }
}

// How the run's standard streams are connected, one way at a time.
enum class capture {
    files,       // each to a capture file
    merged,      // both to one capture file, as `2>&1` does
    in_memory,   // under a file-size limit, which would bind capture files too
    onto_output, // standard output onto the output file, as `> wall.tga`
    abandoned,   // standard output into a pipe whose reader has gone
    onto_texture, // standard output appended onto the texture, as `>> wall.m32`
};

// Onto the output when the run has one output, else in memory under a
// limit, else the abandoned pipe; the surroundings and the limit that the
// chosen way leaves out are dropped, so that the oracle does not expect them.
capture capture_for(run_shape& shape, bool one_output, bool replacing)
{
    // Onto a texture that is a file, and never for help, which would be
    // written there.
    shape.onto_texture = shape.onto_texture && replacing && shape.around == surroundings::nothing;
    if (shape.onto_texture)
        return capture::onto_texture;
    if (shape.around == surroundings::stdout_onto_output && one_output) {
        shape.limit.reset();
        return capture::onto_output;
    }
    if (shape.around == surroundings::stdout_onto_output ||
        (shape.limit && shape.around == surroundings::stdout_abandoned))
        shape.around = surroundings::nothing;
    if (shape.limit)
        return capture::in_memory;
    if (shape.around == surroundings::stdout_abandoned)
        return capture::abandoned;
    return shape.merged ? capture::merged : capture::files;
}

struct run_streams {
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    char* memory_out = nullptr;
    char* memory_err = nullptr;
    std::size_t memory_out_size = 0;
    std::size_t memory_err_size = 0;
    // Onto the texture: the process's own standard output, which the
    // program looks at, is the texture too; this is the one it had.
    int saved_stdout = -1;
};

run_streams open_streams(capture mode, const std::optional<fs::path>& output, const fs::path& texture)
{
    work_area& w = work();
    run_streams s;
    s.out = w.listing;
    s.err = w.errors;
    switch (mode) {
    case capture::in_memory:
        s.out = open_memstream(&s.memory_out, &s.memory_out_size);
        s.err = open_memstream(&s.memory_err, &s.memory_err_size);
        break;
    case capture::onto_output:
        s.out = std::fopen(output->c_str(), "w");
        note_made(*output);
        break;
    case capture::onto_texture:
        s.out = std::fopen(texture.c_str(), "a");
        s.saved_stdout = dup(STDOUT_FILENO);
        check(s.out && s.saved_stdout >= 0 && dup2(fileno(s.out), STDOUT_FILENO) >= 0, "standard output onto the texture");
        break;
    case capture::abandoned: {
        int ends[2];
        check(pipe(ends) == 0, "pipe for standard output made");
        close(ends[0]);
        s.out = fdopen(ends[1], "w");
        break;
    }
    case capture::merged:
        // The same open file, so that what reaches it comes in the order of
        // the writes.
        s.err = fdopen(dup(fileno(w.listing)), "w");
        std::setvbuf(s.err, nullptr, _IONBF, 0);
        break;
    case capture::files:
        break;
    }
    check(s.out && s.err, "standard streams for the run opened");
    return s;
}

// Closes what open_streams opened and gives what the run printed on each.
void close_streams(run_streams& s, capture mode, std::string& printed, std::string& errors)
{
    work_area& w = work();
    if (s.saved_stdout >= 0) {
        check(dup2(s.saved_stdout, STDOUT_FILENO) >= 0, "standard output restored");
        close(s.saved_stdout);
    }
    if (s.out != w.listing)
        std::fclose(s.out);
    if (s.err != w.errors)
        std::fclose(s.err);
    if (mode == capture::in_memory) {
        printed.assign(s.memory_out, s.memory_out_size);
        errors.assign(s.memory_err, s.memory_err_size);
        std::free(s.memory_out);
        std::free(s.memory_err);
        return;
    }
    static bytes buffer;
    const bytes& out_bytes = take_contents(w.listing, buffer);
    printed.assign(out_bytes.begin(), out_bytes.end());
    const bytes& err_bytes = take_contents(w.errors, buffer);
    errors.assign(err_bytes.begin(), err_bytes.end());
}

// What a replacement may leave where one of its calls failed: the line for
// the failure, and every file as it was; or, where the run goes on without
// the call, what it leaves anyway. An image file's failure is modelled at
// its step, and with --resize also where its header is read first: which of
// the two it was, the harness cannot tell.
std::vector<outcome> after_failure(const run_shape& shape, const request& r, const outcome& want, const failed_call& f,
                                   ino_t texture)
{
    const bool on_edit = std::find(want.edits.begin(), want.edits.end(), f.inode) != want.edits.end() && f.inode != 0;
    // The texture is opened and its header read before any image file; a
    // new texture reads none.
    const bool creating = r.what == request::kind::create;
    const bool on_texture =
        !creating && f.inode == texture && (!on_edit || shape.failure.occurrence == 0);
    // Nothing written, and what was printed as far as the run came, or
    // nothing where the texture failed before its listing.
    const auto line = [&](const char* message, const std::string& about, bool cut_short) {
        outcome failed;
        failed.err = refusal(message, about);
        failed.out_cut_short = cut_short;
        if (cut_short)
            failed.out = want.out;
        return std::vector{failed};
    };
    const std::string destination = output_name(r, 0);
    switch (f.call) {
    case failing_call::lock:
        return line("File open error", r.texture, false);
    case failing_call::open_stream:
    case failing_call::read_stream:
        if (on_texture)
            return f.call == failing_call::open_stream ? line("File open error", with_reason(r.texture, std::strerror(EIO)), false)
                                                       : line("File read error", r.texture, false);
        if (on_edit) {
            const bool at_open = f.call == failing_call::open_stream;
            const edit_failure at_step{f.inode, at_open, false}, at_header{f.inode, at_open, true};
            if (creating)
                return {expected_creation(r, &at_step), expected_creation(r, &at_header)};
            return {expected_replacement(shape, r, &at_step), expected_replacement(shape, r, &at_header)};
        }
        // An opening of a name that leads to no file fails anyway, and then
        // for the failed call's reason.
        if (f.call == failing_call::open_stream && f.inode == 0) {
            const std::string missing = std::string(": ") + std::strerror(ENOENT) + "\n";
            if (want.err.size() > missing.size() && want.err.compare(want.err.size() - missing.size(), missing.size(), missing) == 0) {
                outcome failed = want;
                failed.err = want.err.substr(0, want.err.size() - missing.size()) + ": " + std::strerror(EIO) + "\n";
                return {want, failed};
            }
        }
        break;
    case failing_call::read_at:
        return line("File read error", on_texture ? r.texture : destination, true);
    case failing_call::make_temporary:
        return line("File open error", with_reason(destination, std::strerror(EIO)), true);
    case failing_call::sync:
        return f.folder ? std::vector{want} : line("File write error", destination, true);
    case failing_call::close_file: {
        // Also where a run that failed already closes its new file before
        // removing it.
        if (f.folder)
            return {want};
        std::vector<outcome> ways = line("File write error", destination, true);
        if (want.status != 0)
            ways.push_back(want);
        return ways;
    }
    case failing_call::write_at: {
        std::vector<outcome> ways = line("File write error", destination, true);
        ways.front().rebuilt_lines_may_end = true;
        return ways;
    }
    case failing_call::truncate:
    case failing_call::set_mode:
    case failing_call::list_attributes:
    case failing_call::read_attribute:
    case failing_call::write_attribute:
    case failing_call::rename_file:
        return line("File write error", destination, true);
    case failing_call::set_owner: {
        // The owner cannot be kept: nor can a set-user-ID bit, which would
        // then be the run's owner's.
        outcome kept = want;
        for (auto& [path, owned] : kept.owned) {
            owned.mode &= static_cast<mode_t>(~S_ISUID);
            owned.owner = geteuid();
        }
        return {kept};
    }
    case failing_call::kernel_copy:
    case failing_call::open_folder:
    case failing_call::none:
    case failing_call::count:
        break;
    }
    return {want};
}

// An output file's bytes against what the outcome has in it: the same,
// but in the levels that the Kaiser filter built, where each byte is
// within one of the model's from the level above as the file holds it.
bool as_built(const bytes& got, bytes want, const std::vector<kaiser_level>& levels)
{
    if (got.size() != want.size())
        return false;
    for (const kaiser_level& level : levels) {
        const std::uint64_t above = std::uint64_t{level.width} * level.height * 4;
        const std::uint64_t size = std::uint64_t{std::max<std::uint32_t>(1, level.width / 2)} *
                                   std::max<std::uint32_t>(1, level.height / 2) * 4;
        if (level.above + above > got.size() || level.at + size > got.size())
            return false;
        if (level.checked &&
            kaiser_level_distance(bytes(got.begin() + static_cast<long>(level.at),
                                        got.begin() + static_cast<long>(level.at + size)),
                                  bytes(got.begin() + static_cast<long>(level.above),
                                        got.begin() + static_cast<long>(level.above + above)),
                                  level.width, level.height, level.srgb) > 1)
            return false;
        std::copy(got.begin() + static_cast<long>(level.at), got.begin() + static_cast<long>(level.at + size),
                  want.begin() + static_cast<long>(level.at));
    }
    return got == want;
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
    fs::remove_all(w.dir);
    fs::create_directories(w.dir);
    w.listing = std::fopen((w.dir / "listing").c_str(), "w+");
    w.errors = std::fopen((w.dir / "errors").c_str(), "w+");
    check(w.listing && w.errors, "capture files opened");
    std::setvbuf(w.errors, nullptr, _IONBF, 0);
    w.run = w.dir / "run";
    fs::create_directory(w.run);
    for (const char* folder : BASE_FOLDERS)
        make_folder(w.run / folder);
    w.run_fd = open(w.run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    w.home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(w.run_fd >= 0 && w.home_fd >= 0, "work folders opened");
    std::atexit([] { fs::remove_all(work().dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < FIXED_BYTES)
        return 0;
    // As the program's entry point sets them; at every run, since libFuzzer
    // puts in handlers of its own after its initialisation.
    apply_signal_settings();
    run_shape shape = shape_of(data, size);
    work().start = shape.away ? run_dir() / AWAY_FOLDER : run_dir();
    if (shape.away)
        make_folder(start_dir());
    if (shape.around == surroundings::parent_link_to_folder) {
        for (const char* folder : BASE_FOLDERS) {
            const std::string real = std::string("real-") + folder;
            check(unlinkat(work().run_fd, folder, AT_REMOVEDIR) == 0 && mkdirat(work().run_fd, real.c_str(), 0755) == 0 &&
                      symlinkat(real.c_str(), work().run_fd, folder) == 0,
                  "folder replaced by a link to a folder");
            note_made(run_dir() / real);
            note_made(run_dir() / folder);
        }
    }

    const int pipe_end = set_up_input(shape, shape.file);
    if (shape.replace)
        set_up_tga_files(shape);
    // Where the surroundings go: the output named when one image is asked
    // for, whether or not it is saved, or the one of --all's the input picks.
    std::optional<fs::path> first_output;
    {
        const request planned = expected_request(shape.args);
        // A replacement is checked without a file-size limit, whether the
        // replacement bit or the words of the command line ask for it.
        if (planned.what == request::kind::replace || planned.what == request::kind::set ||
            planned.what == request::kind::create) {
            shape.limit.reset();
            set_up_destination(shape, start_dir() / output_name(planned, 0));
        }
        const auto planned_images = expected_images(planned, shape.file);
        if (!planned_images.empty())
            first_output = planned_images[static_cast<std::size_t>(shape.output_choice) % planned_images.size()].second;
        else if (planned.what == request::kind::convert && !planned.all)
            first_output = (start_dir() / output_name(planned, 0)).lexically_normal();
        // Only a name that nothing stands at yet, in a folder that is there:
        // not the input, nor a folder given as -o's file.
        struct stat st;
        if (first_output && (!first_output->has_filename() || !fs::is_directory(first_output->parent_path()) ||
                             lstat(first_output->c_str(), &st) == 0))
            first_output.reset();
    }
    const bytes prepared = prepared_bytes(shape);
    if (first_output)
        set_up_output(shape, *first_output, prepared);
    // The request as the run meets it, with the surroundings in place: a
    // folder put at -o's file name makes it a folder to write into.
    const request r = expected_request(shape.args);
    const auto images = expected_images(r, shape.file);
    // --set and --create write their new texture as the way back does.
    const bool creating = r.what == request::kind::create;
    const bool replacing = r.what == request::kind::replace || r.what == request::kind::set || creating;
    // Standard output appended onto the texture is for runs that read it.
    const capture mode = capture_for(shape, first_output.has_value() && !r.all, replacing && !creating);
    // Worked out before the run, from what stands in the run folder then.
    outcome want = r.what == request::kind::set ? expected_header_edit(shape, r)
                   : creating                   ? expected_creation(r)
                   : replacing                  ? expected_replacement(shape, r)
                                                : expected_outcome(shape, r, images, first_output);
    const ino_t texture_inode = inode_of(shape.texture);
    run_streams streams = open_streams(mode, first_output, shape.texture);

    std::FILE* const real_stdout = stdout;
    std::FILE* const real_stderr = stderr;
    stdout = streams.out;
    stderr = streams.err;
    std::vector<const char*> argv = {"Quorvex"};
    work().command_line.clear();
    for (const std::string& a : shape.args) {
        argv.push_back(a.c_str());
        work().command_line += " '" + a + "'";
    }
    argv.push_back(nullptr);
    rlimit unlimited{};
    if (mode == capture::in_memory) {
        check(getrlimit(RLIMIT_FSIZE, &unlimited) == 0, "file-size limit read");
        const rlimit limit{static_cast<rlim_t>(*shape.limit), unlimited.rlim_max};
        check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "file-size limit set");
    }
    check(chdir(start_dir().c_str()) == 0, "run folder entered");
    // libFuzzer's timer ticks by SIGALRM, which interrupts a replacement as
    // any SIGALRM would: during the run, the ticks are ignored, so that
    // none is left pending.
    struct sigaction ignored {}, timer {};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignored, &timer);
    if (replacing)
        arm_failure(shape.failure);
    const int status = run_command_line(static_cast<int>(argv.size() - 1), argv.data());
    const failed_call failed = disarm_failure();
    sigaction(SIGALRM, &timer, nullptr);
    check(fchdir(work().home_fd) == 0, "run folder left");
    if (mode == capture::in_memory)
        check(setrlimit(RLIMIT_FSIZE, &unlimited) == 0, "file-size limit lifted");
    std::fflush(stdout);
    stdout = real_stdout;
    stderr = real_stderr;
    if (pipe_end >= 0)
        close(pipe_end);

    std::string printed, errors;
    close_streams(streams, mode, printed, errors);
    // What the run printed, against what an outcome has it print.
    const auto printed_as = [&](const outcome& o) {
        const auto begins = [&o](std::string text) {
            static constexpr std::string_view REBUILT = "Rebuilding the image at index ";
            for (std::size_t last; o.rebuilt_lines_may_end && !text.empty() &&
                                   (last = text.rfind('\n', text.size() - 2) + 1, text.compare(last, REBUILT.size(), REBUILT) == 0);)
                text.resize(last);
            return o.out_cut_short ? text.size() <= o.out.size() && o.out.compare(0, text.size(), text) == 0
                                   : text == o.out;
        };
        if (mode == capture::merged)
            return printed.size() >= o.err.size() &&
                   printed.compare(printed.size() - o.err.size(), std::string::npos, o.err) == 0 &&
                   begins(printed.substr(0, printed.size() - o.err.size()));
        return errors == o.err && (mode == capture::onto_output || mode == capture::abandoned || begins(printed));
    };
    if (failed.fired) {
        work().command_line += ", where call " + std::to_string(static_cast<int>(failed.call)) + " number " +
                               std::to_string(shape.failure.occurrence) + " failed";
        std::vector<outcome> ways = after_failure(shape, r, want, failed, texture_inode);
        for (outcome& way : ways) {
            if (r.quiet)
                way.out.clear();
        }
        const auto way = std::find_if(ways.begin(), ways.end(), printed_as);
        want = way == ways.end() ? ways.front() : *way;
    }
    // A quiet run prints nothing on standard output, and nothing else changes.
    if (r.quiet)
        want.out.clear();
    check(status == want.status, "exit status");
    const bool as_wanted = printed_as(want);
    if (!as_wanted)
        dprintf(work().diagnostics, "printed:\n%s\nand on standard error:\n%s\nwanted%s:\n%s\nand:\n%s\n",
                printed.c_str(), errors.c_str(), want.out_cut_short ? ", as far as it goes" : "", want.out.c_str(),
                want.err.c_str());
    if (mode == capture::merged) {
        check(as_wanted, "listing, saving line and then the error, in one stream");
    } else {
        check(errors == want.err, "the one error line, or none");
        check(as_wanted, "listing and saving lines");
    }
    // Standard output sent onto the output holds the image alone once the
    // image is written, else what was printed.
    static bytes buffer;
    if (mode == capture::onto_output && !want.outputs.count(*first_output))
        want.outputs[*first_output].assign(want.out.begin(), want.out.end());

    const std::vector<entry> left = entries();
    std::vector<entry> added;
    std::copy_if(left.begin(), left.end(), std::back_inserter(added), [](const entry& e) {
        return std::find(work().made.begin(), work().made.end(), e.inode) == work().made.end();
    });
    for (const auto& [path, content] : want.outputs) {
        ino_t inode = 0;
        const auto levels = want.kaiser_levels.find(path);
        check(read_file(path, buffer, &inode) &&
                  (levels == want.kaiser_levels.end() ? buffer == content : as_built(buffer, content, levels->second)),
              "every output file's bytes");
        // Found where it is, through any link on the way.
        check(std::any_of(left.begin(), left.end(), [inode](const entry& e) { return e.inode == inode; }),
              "output listed");
        added.erase(std::remove_if(added.begin(), added.end(), [inode](const entry& e) { return e.inode == inode; }),
                    added.end());
    }
    check(added.empty(), "no file beside the outputs");
    struct stat st;
    for (const auto& [path, owned] : want.owned)
        check(stat(path.c_str(), &st) == 0 && ownership_of(st, path) == owned,
              "a replaced or new texture's mode, owner and attribute");
    if (first_output && !prepared_bytes(shape).empty() && !want.outputs.count(*first_output))
        check(read_file(*first_output, buffer) && buffer == prepared, "an output not written unchanged");
    if (first_output && shape.around == surroundings::folder)
        check(fs::is_directory(fs::symlink_status(*first_output)), "a folder at the output stays");
    const bool texture_is_file = shape.around != surroundings::input_missing &&
                                 shape.around != surroundings::input_is_folder &&
                                 shape.around != surroundings::input_is_pipe;
    if (texture_is_file && !want.outputs.count(link_end(shape.texture)))
        check(read_file(shape.texture, buffer) && buffer == shape.file, "input unchanged");
    if (texture_is_file && !want.owned.count(link_end(shape.texture)))
        check(stat(shape.texture.c_str(), &st) == 0 && (st.st_mode & 07777) == shape.texture_mode &&
                  st.st_uid == shape.owner && st.st_gid == shape.group,
              "the texture's mode and owner kept");
    // Every other file the set-up wrote is as it was.
    for (const entry& e : left) {
        const auto made = std::find_if(work().made_files.begin(), work().made_files.end(),
                                       [&e](const auto& file) { return file.first == e.inode; });
        if (replacing && e.type == DT_REG && made != work().made_files.end() && !want.outputs.count(run_dir() / e.path))
            check(read_file(run_dir() / e.path, buffer) && buffer == made->second, "a file beside the outputs unchanged");
    }
    clear_run_folder(left);
    return 0;
}

// libFuzzer's byte mutations mostly land in the pixels, which are most of
// an input, and mostly break the slot table, so that the run ends at its
// first check. A quarter of the mutations each: libFuzzer's over the whole
// input; libFuzzer's over the part before the M32 file alone (command line,
// surroundings, names, TGA file); one slot made to name an image that lies
// in the file; libFuzzer's over the M32 file alone.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    const unsigned way = random() % 4;
    if (size < FIXED_BYTES || way == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    const std::size_t start = layout_of(data, size).file_at;
    if (way == 1) {
        const bytes file(data + start, data + size);
        if (file.size() + start >= max_size)
            return LLVMFuzzerMutate(data, size, max_size);
        const std::size_t front = LLVMFuzzerMutate(data, start, max_size - file.size());
        std::copy(file.begin(), file.end(), data + front);
        return front + file.size();
    }
    if (way == 3)
        return start + LLVMFuzzerMutate(data + start, size - start, max_size - start);
    // A slot whose pixels, a few of them, lie inside the file, after the
    // header; the file grows to hold them where it may.
    if (start + HEADER_SIZE + 4 > max_size)
        return LLVMFuzzerMutate(data, size, max_size);
    if (size < start + HEADER_SIZE + 4) {
        std::fill(data + size, data + start + HEADER_SIZE + 4, 0);
        size = start + HEADER_SIZE + 4;
    }
    unsigned char* h = data + start;
    const std::size_t slot = random() % 16;
    const std::uint32_t width = 1 + random() % 8, height = 1 + random() % 8;
    const std::size_t room = size - start - HEADER_SIZE;
    const std::uint32_t offset = static_cast<std::uint32_t>(HEADER_SIZE + 4 * (random() % (room / 4 + 1)));
    const auto put = [h](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    put(WIDTHS_AT + 4 * slot, width);
    put(HEIGHTS_AT + 4 * slot, height);
    put(OFFSETS_AT + 4 * slot, offset);
    const std::size_t end = std::min(max_size, start + offset + 4 * std::size_t{width} * height);
    for (; size < end; ++size)
        data[size] = static_cast<std::uint8_t>(random());
    return size;
}
