#!/usr/bin/python3
"""Plants each fault of PLANTS alone into the program, rebuilds the fuzz
target (build/fuzz, from the fuzz preset) and fuzzes on one worker from
fresh seeds and an empty corpus for at most 60 s; prints how long it took to
stop, or that it did not. The source is restored after each.

    scripts/fuzz_planted_faults.py [N ...]      (all, or those numbered)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLANTS = [
 ("the new texture's mode not kept (set-ID bits dropped)", 'src/platform/replacement_file_posix.cpp',
  'return fchmod(file.fd, mode) == 0 && copy_extended_attributes', 'return fchmod(file.fd, mode & 0777) == 0 && copy_extended_attributes'),
 ("16-bit grey: grey and alpha swapped", 'src/tga/tga_reader.cpp',
  'const unsigned char grey = from[2 * i], alpha = from[2 * i + 1];', 'const unsigned char grey = from[2 * i + 1], alpha = from[2 * i];'),
 ("an unused colour map in a true-colour TGA not skipped", 'src/tga/tga_reader.cpp',
  'return map_type == 1 && !skip(r, std::size_t{map_length}', 'return map_type == 2 && !skip(r, std::size_t{map_length}'),
 ("right-to-left: only the first row of a band reversed", 'src/tga/tga_reader.cpp',
  'for (std::size_t at = 0; r.right_to_left && at < count; at += row_pixels)', 'for (std::size_t at = 0; r.right_to_left && at < std::min(count, row_pixels); at += row_pixels)'),
 ("odd widths in --mips: a level of (w + 1) / 2 taken as the chain's", 'src/runs/replacement_plan.cpp',
  'return next.width == std::max<std::uint32_t>(1, previous.width / 2) &&', 'return next.width == std::max<std::uint32_t>(1, (previous.width + 1) / 2) &&'),
 ("a file cut short in a packet's count reported as unsupported", 'src/tga/tga_reader.cpp',
  '''            else if (!take(r, &packet, 1))
                return status::read_failure;''', '''            else if (!take(r, &packet, 1))
                return status::unsupported_tga;'''),
 ("-o FOLDER with an upper-case extension: the extension made .m32", 'src/runs/output_names.cpp',
  'return name_in_folder(request.output_folder, texture, texture.substr(texture.size() - M32_EXTENSION.size()));', 'return name_in_folder(request.output_folder, texture, ".m32");'),
 ("a temporary file left behind when the commit fails", 'src/platform/replacement_file_posix.cpp',
  '''    if (name)
        unlink(name.get());''', '''    if (name && false)
        unlink(name.get());'''),
 ("the temporary file made in the current folder", 'src/platform/replacement_file_posix.cpp',
  'heap_array<char> name = joined({folder, ".", leaf, TAG});', 'heap_array<char> name = joined({".", leaf, TAG});'),
 ("--resize: an image that ends where the changed one starts taken as after it", 'src/runs/resized_layout.cpp',
  'if (changed.offset + bytes_of(changed) <= old.offset)', 'if (changed.offset + bytes_of(changed) < old.offset)'),
 ("PNG out: paeth's tie of above and upper-left broken the wrong way", 'src/png/png_filter.cpp',
  'return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;', 'return pa <= pb && pa <= pc ? a : pb < pc ? b : c;'),
 ("PNG out: strips not primed with the data before them", 'src/png/parallel_deflate.cpp',
  'if (s.priming > 0 && deflateSetDictionary', 'if (s.priming > 99999999 && deflateSetDictionary'),
 ("PNG out: the filter type byte of a row left out of its sum", 'src/png/png_filter.cpp',
  'sums[none] += magnitude(x);', 'sums[none] += magnitude(x) + 1;'),
 ("a relative link at the destination resolved from the current folder", 'src/platform/replacement_file_posix.cpp',
  "at = target[0] == '/' ? joined({target.get()}) : joined({current.substr(0, leaf_start(current)), target.get()});",
  "at = target[0] == '/' || !current.empty() ? joined({target.get()}) : nullptr;"),
 ("standard output onto the texture not refused", 'src/runs/run_steps.cpp',
  'if (!texture.in || is_standard_output(texture.in.get()) || opening == MAX_OPENINGS)',
  'if (!texture.in || opening == MAX_OPENINGS)'),
 ("a failed read of the texture reported as a failed write", 'src/platform/file_access.cpp',
  'return status::read_failure;', 'return status::write_failure;'),
 ("the owner of a replaced texture not kept", 'src/platform/replacement_file_posix.cpp',
  'if (fchown(file.fd, a.owner, a.group) != 0) {', 'if (fchown(file.fd, 0, a.group) != 0) {'),
 ("the texture's extended attributes not copied", 'src/platform/replacement_file_posix.cpp',
  'if (n.substr(0, 5) != "user." && n != "system.posix_acl_access")', 'if (n.substr(0, 5) != "user_" && n != "system.posix_acl_access")'),
 ("a failed fsync of the new texture ignored", 'src/platform/file_access_posix.cpp',
  'return close(fd) == 0 && synced;', 'return close(fd) == 0 && (synced || true);'),
 ("a failed rename taken for success", 'src/platform/replacement_file_posix.cpp',
  'if (rename(file.name.get(), file.destination.get()) != 0)', 'if (rename(file.name.get(), file.destination.get()) != 0 && false)'),
 ("the texture's lock not had, and the run going on", 'src/platform/file_access_posix.cpp',
  'return flock(fileno(f), LOCK_EX) == 0;', 'return flock(fileno(f), LOCK_EX) == 0 || true;'),
 ("a failed read back of the new texture reported as the image file's", 'src/m32/texture_image.cpp',
  'if (s == status::read_failure)', 'if (s == status::ok)'),
 ("bottom-up: the rows of a block that holds several kept top first", 'src/tga/tga_reader.cpp',
  'unsigned char* const to = block.bytes + (top_first ? j : rows - 1 - j) * row_pixels * PIXEL_SIZE;',
  'unsigned char* const to = block.bytes + (top_first ? j : j) * row_pixels * PIXEL_SIZE;'),
]
which = [int(a) for a in sys.argv[1:]] or range(len(PLANTS))
for k in which:
    title, path, old, new = PLANTS[k]
    full = os.path.join(ROOT, path)
    src = open(full).read()
    assert src.count(old) == 1, (title, src.count(old))
    open(full, 'w').write(src.replace(old, new))
    try:
        b = subprocess.run(['cmake', '--build', ROOT + '/build/fuzz', '-j8', '--target', 'conversion_fuzzer'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if b.returncode:
            print(f'{k} {title}: does not compile', flush=True); continue
        work = tempfile.mkdtemp()
        os.makedirs(work + '/seeds')
        os.makedirs(work + '/corpus')
        subprocess.run([ROOT + '/build/fuzz/fuzz/make_seeds', work + '/seeds'], check=True)
        start = time.time()
        r = subprocess.run([ROOT + '/build/fuzz/fuzz/conversion_fuzzer', '-max_total_time=60', '-timeout=5', '-close_fd_mask=2',
                            '-artifact_prefix=' + work + '/', 'corpus', 'seeds'], cwd=work, stdout=subprocess.DEVNULL, stderr=open(work + '/log', 'w'))
        took = time.time() - start
        found = r.returncode != 0
        why = ''
        if found:
            for line in open(work + '/log', errors='replace'):
                if 'invariant broken' in line or 'ERROR' in line:
                    why = line.strip()[:150]
                    break
        print(f'{k} {title}: ' + (f'found in {took:.1f} s ({why})' if found else f'not found in {took:.0f} s'), flush=True)
        shutil.rmtree(work, ignore_errors=True)
    finally:
        open(full, 'w').write(src)
subprocess.run(['cmake', '--build', ROOT + '/build/fuzz', '-j8', '--target', 'conversion_fuzzer'], stdout=subprocess.DEVNULL)
