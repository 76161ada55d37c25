/*
 * Builds output and replacement names from the texture's leaf: its last four characters are cut
 * off, then a folder, an optional index and a new extension are joined on. The cut does not look
 * at what it removes, so the texture's name must already end in an extension of that length. A
 * null from joined goes straight back to the caller.
 */
#include "runs/output_names.h"

#include "m32/image_selection.h"
#include "platform/path_names.h"

namespace {

std::string_view extension_of(image_format format)
{
    return format == image_format::png ? PNG_EXTENSION : ".tga";
}

// A file in folder, which -o and --replace may give without its trailing
// separator: the texture's file name with its extension replaced by tail,
// or with index, by "_<index>" and tail.
heap_array<char> name_in_folder(std::string_view folder, std::string_view texture, std::string_view tail,
                                int index = AUTO_INDEX)
{
    const std::string_view leaf = texture.substr(leaf_start(texture));
    // An empty folder gets no separator, since a leading "/" would turn a relative name into one
    // at the root.
    const std::string_view separator = !folder.empty() && !ends_folder_part(folder.back()) ? "/" : "";
    const std::string_view stem = leaf.substr(0, leaf.size() - M32_EXTENSION.size());
    if (index == AUTO_INDEX)
        return joined({folder, separator, stem, tail});
    // Good for 0 to 99: index 7 gives the digits "07", of which "7" is used, and 12 gives "12".
    const char digits[2] = {static_cast<char>('0' + index / 10), static_cast<char>('0' + index % 10)};
    const std::string_view number = index < 10 ? std::string_view(digits + 1, 1) : std::string_view(digits, 2);
    return joined({folder, separator, stem, "_", number, tail});
}

} // namespace

bool has_extension(std::string_view name, std::string_view extension)
{
    if (name.size() < extension.size())
        return false;
    const std::string_view end = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        if (ascii_lower(end[i]) != extension[i])
            return false;
    }
    return true;
}

bool is_m32_name(std::string_view name)
{
    return name.size() > M32_EXTENSION.size() && has_extension(name, M32_EXTENSION);
}

heap_array<char> make_output_name(const conversion_request& request, int index)
{
    // This name ignores index, so every image would get the same one.
    if (request.output_file)
        return joined({request.output_file});
    const std::string_view texture = request.texture;
    // The tail comes from the texture's own name, so "Wall.M32" keeps its capitals.
    if (request.replacement)
        return name_in_folder(request.output_folder, texture, texture.substr(texture.size() - M32_EXTENSION.size()));
    return name_in_folder(request.output_folder, texture, extension_of(request.format),
                          request.all ? index : AUTO_INDEX);
}

heap_array<char> make_replacement_name(const conversion_request& request, int index)
{
    return name_in_folder(request.replacement, request.texture, ".tga", index);
}
