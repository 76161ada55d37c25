// What one run is asked to do: the record that the command line is taken
// apart into, and that every run and its plan read.
#pragma once

#include <string_view>

// The files images are written to: TGA, or PNG with -f png or an -o file
// name ending in ".png" in any case.
enum class image_format { tga, png };

// The most --set assignments one command line takes: each field once and
// more.
constexpr int MAX_SETS = 32;

// It points into the argument strings, which live as long as the process:
// taking the command line apart needs no memory, so it works in a process
// that can get none.
struct conversion_request {
    const char* texture;
    // AUTO_INDEX, or the image the user named.
    int index;
    // Every image, each to a file of its own.
    bool all;
    // Outputs named after the texture go into this folder: the texture's own
    // folder part (empty for the current folder), or -o's folder, which may
    // lack its trailing separator.
    std::string_view output_folder;
    // -o naming a file: the one output, under whatever name it has; or null.
    // When replacing without -o, the texture itself.
    const char* output_file;
    // --replace's TGA file, or with --all the folder of TGA files named as
    // --all names its outputs; null for a conversion. With --create, the
    // image or the folder that the new texture (texture) is made from.
    const char* replacement;
    // --mips: the mip chain below the replaced image is rebuilt from it;
    // with --all, below each image with a file, the levels without one.
    bool mips;
    // -q, --quiet: nothing on standard output, neither the listing nor the
    // progress lines.
    bool quiet;
    // --resize: the image file, a TGA or a PNG, may have another width and
    // height than its image, which is spliced in at its new size.
    bool resize;
    // --srgb: with --mips, the levels are built in linear light, colour
    // weighted by alpha.
    bool srgb;
    // --mip-filter kaiser: with --mips, the levels are built by a
    // Kaiser-windowed filter, colour weighted by alpha; box is the default.
    bool kaiser;
    // --keep-coverage: with --mips, the alpha from 1 to 255 that a game's
    // alpha test passes, each level's alpha scaled to keep the share of
    // pixels that pass it; 0 for none.
    unsigned keep_coverage;
    image_format format;
    // --tree: texture is a folder, and every texture under it is run as a
    // request of its own, into output_folder's mirror of it where that is
    // not empty. The way back takes every image's file (all is set).
    bool tree;
    // -j: how many textures at once; 0 for one on each processor the
    // process may use.
    unsigned jobs;
    // --set: the header's FIELD=VALUE assignments, in the order given.
    const char* sets[MAX_SETS];
    int set_count;
    // --header: a JSON file of header fields, which go in before the
    // assignments; or null.
    const char* header_file;
    // -y, --overwrite: --create may write over a file at the new texture's
    // name.
    bool overwrite;
    // --tree --create: each JSON file under the folder (texture) stands for
    // a texture of its name, made from the images beside it as --all
    // --create makes it, into output_folder's mirror of the folder.
    bool create;
    // --tree --json: each texture's header goes beside its images as
    // <name>.json, in --json's form.
    bool json;
};
