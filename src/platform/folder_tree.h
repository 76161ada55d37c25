// Folders walked whole, and made: what a run over a tree of textures needs
// of the file system, on every platform alike. Names are UTF-8, with "/"
// between the parts that the walk adds.
#pragma once

#include "base/status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct tree_file {
    // The folder's name as given, then the parts below it.
    std::string path;
    // The parts below the folder: "maps/wall.m32".
    std::string relative;
    std::uint64_t size = 0;
    // A regular file, through links; else a FIFO, a device or a socket.
    bool regular = true;
};

// What could not be walked: a folder, and why.
struct tree_problem {
    std::string path;
    std::string reason;
};

// A folder and a name below it, with "/" between where the folder does
// not end in a separator already: the name alone below no folder, the
// folder alone for no name.
std::string path_below(std::string_view folder, std::string_view name);

// Every file under folder whose name ends in extension (".m32", in any
// case), in the order of their relative names' bytes. Links are followed,
// to folders too; a folder reached again below itself (a loop of links) is
// walked once, and given as a problem, as is a folder that cannot be read.
// out_of_memory where the names cannot be held.
status walk_folder(const char* folder, std::string_view extension, std::vector<tree_file>& files,
                   std::vector<tree_problem>& problems);

// The folder and every folder above it that is missing; false, with errno
// set, where one cannot be made or a file stands in the way.
bool make_folders(const std::string& folder);

// Whether inner names a folder at or below the folder outer, through
// links, inner being one that exists or may be made; equal tells whether it
// is outer itself.
bool folder_within(const char* inner, const char* outer, bool& equal);
