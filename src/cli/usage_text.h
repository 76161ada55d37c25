// What --help prints after the syntax line (base/status.h holds that line).
#pragma once

#include "base/status.h"

// Windows has no man; its zip carries the manual as a text file beside the
// program.
#ifdef _WIN32
#define MANUAL_POINTER "See Quorvex-manual.txt beside the program."
#else
// A macro and not a constant, because it is joined to the string literals around it inside
// HELP_TEXT, which the compiler does only for literals. HELP_TEXT supplies the space before it and
// the newline after it, so the sentence carries neither. It ends a line that already holds 22
// characters: this form brings that to 38 columns and the Windows one to 64, so a longer sentence
// can outgrow the width of the rest of the help. Both branches must define it, or HELP_TEXT does
// not compile on one platform. The name is dropped again after the text, so files that include
// this header cannot use it.
#define MANUAL_POINTER "See man Quorvex."
#endif

// --help: printed after the syntax line.
inline constexpr const char* HELP_TEXT =
    "       Quorvex [-o PATH] [-f FORMAT] <m32 file> [index to save]\n"
    "       Quorvex [-o FOLDER] [-f FORMAT] --all <m32 file>\n"
    "       Quorvex --replace IMAGE [--mips] [--resize] [-o PATH] <m32 file> [index]\n"
    "       Quorvex --all --replace FOLDER [--mips] [--resize] [-o PATH] <m32 file>\n"
    "       Quorvex --tree [--all] [-f FORMAT] [-j N] SOURCE [-o DEST]\n"
    "       Quorvex --tree --replace EDITED [--mips] [--resize] [-j N] SOURCE [-o DEST]\n"
    "\n"
    "Converts one image of an M32 texture file to an uncompressed 32-bit TGA 2.0\n"
    "file, or to a PNG file. Prints the texture's header details, then writes the\n"
    "image beside the input under the same name with the extension .tga (or\n"
    ".png): textures/Wall.M32 gives textures/Wall.tga, replacing a file of that\n"
    "name.\n"
    "\n"
    "Without an index, the present image with the most pixels is converted, the\n"
    "lowest index on a tie; an index from 0 to 15 names the image. The index is\n"
    "checked before the file name.\n"
    "\n"
    "  -o PATH, --output PATH  write to PATH instead: into it when it is a folder\n"
    "                          or ends in a slash (out/ gives out/Wall.tga), else\n"
    "                          to the file PATH itself; no folder is created\n"
    "  -f FORMAT, --format FORMAT\n"
    "                          tga (the default) or png: RGBA, 8 bits a sample;\n"
    "                          an -o file name ending in .png, in any case, gives\n"
    "                          PNG too, and -f wins over the name\n"
    "  --all                   every image with pixels, in index order, each to\n"
    "                          <name>_<index>.tga (Wall_0.tga, Wall_1.tga, ...)\n"
    "  --replace IMAGE         put the pixels of IMAGE, a TGA or a PNG file (told\n"
    "                          apart by their first bytes, not the name), into\n"
    "                          the image instead (the one a conversion would\n"
    "                          choose, or the index given); with --all, FOLDER's\n"
    "                          <name>_<index>.tga or .png files go into their\n"
    "                          images. The texture is replaced whole once the new\n"
    "                          one is written, or with -o the new texture goes to\n"
    "                          PATH. Refusals: Wrong image size, Unsupported TGA\n"
    "                          file, Unsupported PNG file, Nothing to replace,\n"
    "                          Image overlaps the header, Images overlap,\n"
    "                          Overlapping images differ, Texture too large,\n"
    "                          and the file errors\n"
    "  --mips                  with --replace, rebuild the mip chain below the\n"
    "                          image by a 2 x 2 box filter; with --all, below\n"
    "                          each image with a file, the levels without one\n"
    "  --resize                with --replace, the file may have a new width and\n"
    "                          height: its image is spliced in at that size, the\n"
    "                          images after it move, the header follows\n"
    "  --tree                  every texture under the folder SOURCE, each as\n"
    "                          one run: into DEST's mirror of its folder, or\n"
    "                          beside it; with --replace, from EDITED's mirror\n"
    "                          of it, in place or into DEST (only the textures\n"
    "                          an edit changed are written). One line for each\n"
    "                          failure, the others go on; a last line counts\n"
    "                          them\n"
    "  -j N, --jobs N          with --tree, N textures at once (by default one\n"
    "                          for each processor)\n"
    "  -q, --quiet             print nothing on standard output; messages and\n"
    "                          the exit status stay as they are\n"
    "  --                      what follows is the file name and the index\n"
    "\n"
    "Exit status 0 when the image was written or there was nothing to save, 1 on\n"
    "any failure, with one line on standard error; a failed replacement leaves\n"
    "every file as it was. " MANUAL_POINTER "\n";

#undef MANUAL_POINTER
