/*
 * Lists the files below a folder that have a given extension, makes folders, and tells whether one
 * folder lies within another. The walk recurses from walk_folder and appends to the caller's two
 * vectors as it goes; the files are sorted once it is done. A folder that cannot be read becomes a
 * problem entry, and the walk goes on with the rest.
 */
#include "platform/folder_tree.h"

#include "platform/file_access.h"
#include "platform/path_names.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Windows' paths hold UTF-16, which the program's names are not.
std::string utf8_of(const fs::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

fs::path path_of(const std::string& utf8)
{
#ifdef _WIN32
    return path_from_utf8(utf8.c_str());
#else
    return fs::path(utf8);
#endif
}

bool ends_in(std::string_view name, std::string_view extension)
{
    // The name must be longer than the extension, so a file called just ".m32" does not match.
    return name.size() > extension.size() &&
           std::equal(extension.begin(), extension.end(), name.end() - static_cast<std::ptrdiff_t>(extension.size()),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

struct walk {
    std::string_view extension;
    std::vector<tree_file>& files;
    std::vector<tree_problem>& problems;
    // The folders that this one lies in, by their canonical paths.
    std::vector<fs::path> above;

    void folder(const std::string& path, const std::string& relative)
    {
        std::error_code error;
        const fs::path here = path_of(path);
        const fs::path identity = fs::canonical(here, error);
        if (error) {
            problems.push_back({path, error.message()});
            return;
        }
        // Only the folders above count: two links side by side to one folder are both walked,
        // while a link in a/b back to a stops here.
        if (std::find(above.begin(), above.end(), identity) != above.end()) {
            problems.push_back({path, "a loop of links"});
            return;
        }
        std::vector<std::string> names;
        // The names are gathered first, so that the folder is closed again before the walk goes
        // deeper.
        for (fs::directory_iterator it(here, error), end; !error && it != end; it.increment(error))
            names.push_back(utf8_of(it->path().filename()));
        if (error) {
            problems.push_back({path, error.message()});
            return;
        }
        std::sort(names.begin(), names.end());
        above.push_back(identity);
        for (const std::string& name : names) {
            const std::string at = path_below(path, name);
            const std::string below = relative.empty() ? name : relative + "/" + name;
            // Through links: one that leads nowhere is no file.
            const fs::file_status st = fs::status(path_of(at), error);
            if (error)
                continue;
            if (fs::is_directory(st)) {
                folder(at, below);
            } else if (ends_in(name, extension)) {
                const bool regular = fs::is_regular_file(st);
                const std::uintmax_t size = regular ? fs::file_size(path_of(at), error) : 0;
                // A size that cannot be read is given as 0, not as the largest number, which
                // file_size returns on failure.
                files.push_back({at, below, error ? 0 : static_cast<std::uint64_t>(size), regular});
            }
        }
        above.pop_back();
    }
};

} // namespace

std::string path_below(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    std::string path(folder);
    if (!name.empty() && PATH_SEPARATORS.find(path.back()) == std::string_view::npos)
        path += '/';
    return path.append(name);
}

status walk_folder(const char* folder, std::string_view extension, std::vector<tree_file>& files,
                   std::vector<tree_problem>& problems)
{
    try {
        walk{extension, files, problems, {}}.folder(folder, "");
        // The walk's own order is not enough: it takes folder "a" before "a.m32", yet "a.m32"
        // sorts before "a/x.m32", since '.' comes before '/'.
        std::sort(files.begin(), files.end(),
                  [](const tree_file& a, const tree_file& b) { return a.relative < b.relative; });
        return status::ok;
    } catch (const std::bad_alloc&) {
        return status::out_of_memory;
    }
}

bool make_folders(const std::string& folder)
{
    // The current folder.
    if (folder.empty())
        return true;
    std::error_code error;
    const fs::path path = path_of(folder);
    if (fs::is_directory(path, error))
        return true;
    fs::create_directories(path, error);
    // Windows' own error codes are not errno values; the default condition gives the matching one.
    if (error)
        errno = error.default_error_condition().value();
    return !error;
}

bool folder_within(const char* inner, const char* outer, bool& equal)
{
    std::error_code error;
    // The inner folder may be one still to be made.
    fs::path in = fs::weakly_canonical(path_of(inner), error);
    // A trailing separator leaves an empty last part, which would keep the path from equalling the
    // same folder without it.
    if (in.has_parent_path() && in.filename().empty())
        in = in.parent_path();
    // Skipped after a failure, since a canonical that succeeds would clear the error.
    const fs::path out = error ? fs::path() : fs::canonical(path_of(outer), error);
    equal = !error && in == out;
    if (error)
        return false;
    // Whole parts are compared, not characters: /tex/maps2 is not within /tex/maps, but
    // /tex/maps/old is, as outer's parts run out first.
    auto o = out.begin();
    auto i = in.begin();
    for (; o != out.end() && i != in.end(); ++o, ++i)
        if (*o != *i)
            return false;
    return o == out.end();
}
