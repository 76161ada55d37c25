#include "cli/command_line.h"

#include "m32/image_selection.h"
#include "m32/m32_header.h"
#include "platform/path_names.h"
#include "runs/output_names.h"

#include <algorithm>
#include <iterator>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "Z:" names drive Z's current folder, as "Z:." does.
bool is_bare_drive([[maybe_unused]] std::string_view path)
{
#ifdef _WIN32
    const char letter = ascii_lower(path.empty() ? '\0' : path[0]);
    return path.size() == 2 && path[1] == ':' && letter >= 'a' && letter <= 'z';
#else
    return false;
#endif
}

// An existing folder, or a path that ends in a separator or is a bare drive.
bool names_folder(const char* path, bool (*is_folder)(const char*))
{
    const std::string_view text = path;
    return (!text.empty() && PATH_SEPARATORS.find(text.back()) != std::string_view::npos) || is_bare_drive(text) ||
           is_folder(path);
}

// The options, by the words that give them; those that take a value take
// the next word, or what follows "=" in the long form, or the rest of the
// word in the short form, as getopt_long has them.
enum option_id {
    OUTPUT,
    FORMAT,
    ALL,
    REPLACE,
    MIPS,
    RESIZE,
    QUIET,
    HELP,
    VERSION,
    TREE,
    JOBS,
    SRGB,
    KEEP_COVERAGE,
    JSON,
    MIP_FILTER,
    SET,
    HEADER,
    CREATE,
    OVERWRITE,
    OPTION_COUNT
};

struct option_spec {
    std::string_view long_name;
    char short_name;
    option_id id;
    bool takes_value;
};

constexpr option_spec OPTIONS[] = {
    {"output", 'o', OUTPUT, true}, {"format", 'f', FORMAT, true}, {"all", 0, ALL, false},
    {"replace", 0, REPLACE, true}, {"mips", 0, MIPS, false},     {"resize", 0, RESIZE, false},
    {"quiet", 'q', QUIET, false},  {"help", 'h', HELP, false},    {"version", 0, VERSION, false},
    {"tree", 0, TREE, false},      {"jobs", 'j', JOBS, true},      {"srgb", 0, SRGB, false},
    {"keep-coverage", 0, KEEP_COVERAGE, true}, {"json", 0, JSON, false},
    {"mip-filter", 0, MIP_FILTER, true},      {"set", 0, SET, true},
    {"header", 0, HEADER, true},               {"create", 0, CREATE, true},
    {"overwrite", 'y', OVERWRITE, false},
};

// More threads than this gain nothing on any machine, and each holds its
// texture's buffers.
constexpr unsigned MAX_JOBS = 1024;

// The alpha that --keep-coverage takes: from 1 to 255.
constexpr unsigned MAX_ALPHA = 255;

// A whole decimal number from 1 to most, digits alone, else empty: -j's
// count, --keep-coverage's alpha.
std::optional<unsigned> parse_count(std::string_view text, unsigned most)
{
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > most)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

// --mip-filter's name: box or kaiser.
bool parse_mip_filter(std::string_view name, bool& kaiser)
{
    kaiser = name == "kaiser";
    return kaiser || name == "box";
}

const option_spec* long_option(std::string_view name)
{
    for (const option_spec& o : OPTIONS)
        if (o.long_name == name)
            return &o;
    return nullptr;
}

const option_spec* short_option(char name)
{
    for (const option_spec& o : OPTIONS)
        if (o.short_name != 0 && o.short_name == name)
            return &o;
    return nullptr;
}

// A word that gives options: it begins with "-", and is not "-" alone (a
// name, as for standard input) nor a negative number (an index, though out
// of range).
bool is_option_word(std::string_view word)
{
    return word.size() > 1 && word[0] == '-' && !std::all_of(word.begin() + 1, word.end(), is_digit);
}

} // namespace

std::optional<int> parse_image_index(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Stops accumulating once out of range, so any number of digits is safe.
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        if (value < IMAGE_SLOT_COUNT)
            value = value * 10 + (c - '0');
    }
    if (value >= IMAGE_SLOT_COUNT || (negative && value != 0))
        return std::nullopt;
    return value;
}

parsed_command_line parse_command_line(int argc, const char* const* argv, bool (*is_folder)(const char*))
{
    parsed_command_line parsed{command_line_status::syntax_error,
                               {nullptr, AUTO_INDEX, false, {}, nullptr, nullptr, false, false, false, false, false,
                                0, image_format::tga, false, 0, {}, 0, nullptr, false, false, false},
                               nullptr};
    conversion_request& request = parsed.request;

    // The texture's name and the index; anything more is counted only.
    const char* positional[2] = {nullptr, nullptr};
    int positional_count = 0;
    const char* values[OPTION_COUNT] = {};
    bool given[OPTION_COUNT] = {};
    // The first thing wrong with the words, which --help and --version,
    // wherever they stand, win over.
    std::optional<command_line_status> wrong;
    // Of --help and --version, the first given.
    std::optional<command_line_status> asked;
    const auto take = [&](option_id id, const char* value) {
        // --set alone may be given again, each time for one field.
        if (id == SET) {
            if (request.set_count == MAX_SETS && !wrong)
                wrong = command_line_status::syntax_error;
            else if (request.set_count < MAX_SETS)
                request.sets[request.set_count++] = value;
        } else if (given[id] && !wrong) {
            wrong = command_line_status::syntax_error;
        }
        given[id] = true;
        if (!values[id])
            values[id] = value;
        if ((id == HELP || id == VERSION) && !asked)
            asked = id == HELP ? command_line_status::help : command_line_status::version;
    };
    const auto unknown = [&](const char* word) {
        if (!wrong) {
            wrong = command_line_status::unknown_option;
            parsed.unknown_option = word;
        }
    };
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || !is_option_word(arg)) {
            if (positional_count < 2)
                positional[positional_count] = argv[i];
            ++positional_count;
        } else if (arg == "--") {
            options_end = true;
        } else if (arg.substr(0, 2) == "--") {
            // --name, or --name=value for an option that takes one.
            const std::size_t equals = arg.find('=');
            const option_spec* o = long_option(arg.substr(2, equals == std::string_view::npos ? equals : equals - 2));
            if (!o || (equals != std::string_view::npos && !o->takes_value)) {
                unknown(argv[i]);
            } else if (!o->takes_value) {
                take(o->id, nullptr);
            } else if (equals != std::string_view::npos) {
                take(o->id, argv[i] + equals + 1);
            } else if (i + 1 < argc) {
                take(o->id, argv[++i]);
            } else if (!wrong) {
                wrong = command_line_status::syntax_error;
            }
        } else {
            // -x, several of those that take no value together (-qh), and
            // the last of them one that takes its value attached (-fpng) or
            // as the next word.
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const option_spec* o = short_option(arg[at]);
                if (!o) {
                    unknown(argv[i]);
                    break;
                }
                if (!o->takes_value) {
                    take(o->id, nullptr);
                } else if (at + 1 < arg.size()) {
                    take(o->id, argv[i] + at + 1);
                    break;
                } else if (i + 1 < argc) {
                    take(o->id, argv[++i]);
                } else if (!wrong) {
                    wrong = command_line_status::syntax_error;
                }
            }
        }
    }
    // No texture name can be one of these: none ends in ".m32".
    if (asked) {
        parsed.status = *asked;
        return parsed;
    }
    if (wrong) {
        parsed.status = *wrong;
        return parsed;
    }
    // An option's count into its field, where it is given; false where its
    // value is no count up to most.
    const auto count_of = [&](option_id id, unsigned most, unsigned& into) {
        const std::optional<unsigned> count = given[id] ? parse_count(values[id], most) : std::optional<unsigned>(into);
        into = count.value_or(into);
        return count.has_value();
    };
    // How the levels are built, only where they are: false for an option
    // of --mips without it, or a value it cannot take.
    const auto take_mip_options = [&]() {
        request.srgb = given[SRGB];
        if ((request.srgb || given[KEEP_COVERAGE] || given[MIP_FILTER]) && !request.mips)
            return false;
        if (given[MIP_FILTER] && !parse_mip_filter(values[MIP_FILTER], request.kaiser))
            return false;
        return count_of(KEEP_COVERAGE, MAX_ALPHA, request.keep_coverage);
    };
    // Whether an option other than these was given.
    const auto given_besides = [&given](std::initializer_list<option_id> allowed) {
        return std::any_of(std::begin(OPTIONS), std::end(OPTIONS), [&](const option_spec& o) {
            return given[o.id] && std::find(allowed.begin(), allowed.end(), o.id) == allowed.end();
        });
    };
    request.header_file = values[HEADER];
    request.quiet = given[QUIET];
    // A new texture from an image, or from a folder's images named as --all
    // names them, with the header's fields and the options of --mips.
    // A tree of them, each from a JSON file and the images beside it.
    if (given[CREATE] && given[TREE]) {
        if (given_besides({CREATE, TREE, JOBS, QUIET, OVERWRITE}) || positional_count != 1 ||
            !count_of(JOBS, MAX_JOBS, request.jobs))
            return parsed;
        request.tree = true;
        request.create = true;
        request.all = true;
        request.overwrite = given[OVERWRITE];
        request.texture = positional[0];
        request.output_folder = values[CREATE];
        parsed.status = command_line_status::tree;
        return parsed;
    }
    if (given[CREATE]) {
        if (given_besides({CREATE, ALL, MIPS, SRGB, KEEP_COVERAGE, MIP_FILTER, HEADER, SET, QUIET, OVERWRITE}) ||
            positional_count != 1)
            return parsed;
        request.all = given[ALL];
        request.mips = given[MIPS];
        request.overwrite = given[OVERWRITE];
        request.replacement = positional[0];
        if ((request.all && (request.mips || !names_folder(request.replacement, is_folder))) || !take_mip_options())
            return parsed;
        request.texture = values[CREATE];
        request.output_file = request.texture;
        parsed.status = is_m32_name(request.texture) ? command_line_status::create : command_line_status::wrong_filename;
        return parsed;
    }
    if (given[OVERWRITE])
        return parsed;
    // Header fields changed: the texture, and -o's file or -q at most.
    if (given[SET] || given[HEADER]) {
        const bool others = given_besides({SET, HEADER, QUIET, OUTPUT});
        const char* const file = values[OUTPUT];
        if (others || positional_count != 1 || (file && names_folder(file, is_folder)))
            return parsed;
        request.texture = positional[0];
        request.output_file = file ? file : request.texture;
        parsed.status =
            is_m32_name(request.texture) ? command_line_status::set : command_line_status::wrong_filename;
        return parsed;
    }
    // The header as JSON: the texture alone, with no other option.
    if (given[JSON] && !given[TREE]) {
        if (std::count(std::begin(given), std::end(given), true) != 1 || positional_count != 1)
            return parsed;
        request.texture = positional[0];
        parsed.status =
            is_m32_name(request.texture) ? command_line_status::json : command_line_status::wrong_filename;
        return parsed;
    }
    request.all = given[ALL];
    request.mips = given[MIPS];
    request.resize = given[RESIZE];
    request.replacement = values[REPLACE];
    const char* const output = values[OUTPUT];
    const char* const format = values[FORMAT];
    if (format && std::string_view(format) != "png" && std::string_view(format) != "tga")
        return parsed;
    if (positional_count == 0 || positional_count > 2 || (request.all && positional_count == 2))
        return parsed;

    // The mip chain follows the images that go back in; what is read back is
    // told by its own bytes.
    if (request.mips && !request.replacement)
        return parsed;
    if (format && request.replacement)
        return parsed;
    if (request.resize && !request.replacement)
        return parsed;
    if (!take_mip_options())
        return parsed;
    // A tree: its folder, and the folder it is mirrored into, if any. The
    // way back takes every image's file, as --all names them.
    request.tree = given[TREE];
    if (given[JOBS] && !request.tree)
        return parsed;
    if (request.tree) {
        // Each texture's header beside its images, on the way out.
        request.json = given[JSON];
        if (positional_count != 1 || (request.all && request.replacement) || (request.json && request.replacement))
            return parsed;
        if (!count_of(JOBS, MAX_JOBS, request.jobs))
            return parsed;
        request.all = request.all || request.replacement;
        request.texture = positional[0];
        request.output_folder = output ? output : "";
        if (format)
            request.format = std::string_view(format) == "png" ? image_format::png : image_format::tga;
        parsed.status = command_line_status::tree;
        return parsed;
    }
    const bool into_folder = output && names_folder(output, is_folder);
    // Several images cannot share one file, nor come from one.
    if (request.all && output && !into_folder && !request.replacement)
        return parsed;
    if (request.all && request.replacement && !names_folder(request.replacement, is_folder))
        return parsed;

    if (positional_count == 2) {
        const std::optional<int> index = parse_image_index(positional[1]);
        if (!index) {
            parsed.status = command_line_status::wrong_index;
            return parsed;
        }
        request.index = *index;
    }

    request.texture = positional[0];
    const std::string_view texture = request.texture;
    if (!is_m32_name(texture)) {
        parsed.status = command_line_status::wrong_filename;
        return parsed;
    }

    if (!output && request.replacement) {
        request.output_file = request.texture;
    } else if (!output) {
        request.output_folder = texture.substr(0, leaf_start(texture));
    } else if (into_folder) {
        request.output_folder = output;
    } else {
        request.output_file = output;
    }
    // An explicit format wins over the output's name.
    if (format)
        request.format = std::string_view(format) == "png" ? image_format::png : image_format::tga;
    else if (request.output_file && !request.replacement && has_extension(request.output_file, PNG_EXTENSION))
        request.format = image_format::png;
    parsed.status = request.replacement ? command_line_status::replace : command_line_status::convert;
    return parsed;
}
