// The run against what its surroundings do to it: an output that is the
// input under a second identity, a small stack, a tight address space, and
// a standard output that takes nothing.
#include "conversion_fixture.h"
#include "tga_file_writer.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

constexpr std::size_t header_size = 968;

// A file that holds the input's bytes is taken for the input, whichever file
// system shows it under which identity; only an exact length and header
// count, so near-copies are replaced as any other file is.
TEST_F(Conversion, OutputHoldingTheInputsBytesIsRefused)
{
    const m32_texture t = pattern_texture(8, 8, true);
    const bytes input = m32_file_bytes(t);
    put("t.m32", t);
    // The first pixel, and the last byte of the header, changed.
    bytes other_pixels = input;
    other_pixels.at(header_size) ^= 1;
    bytes other_header = input;
    other_header.at(header_size - 1) ^= 1;
    bytes longer = input;
    longer.push_back(0);
    const struct {
        const char* what;
        bytes at_output;
        bool refused;
    } cases[] = {
        {"a copy", input, true},
        {"the same header and length", other_pixels, true},
        {"another header", other_header, false},
        {"one byte more", longer, false},
        {"the header alone", bytes(input.begin(), input.begin() + header_size), false},
    };
    for (const auto& c : cases) {
        for (const auto& [args, output, index] :
             {std::tuple<strings, std::string, int>{{"t.m32"}, "t.tga", 0},
              {{"-o", "copy.bin", "t.m32", "1"}, "copy.bin", 1},
              {{"--all", "t.m32"}, "t_0.tga", 0}}) {
            write_bytes(dir / output, c.at_output);
            const program_result r = run(args);
            if (c.refused) {
                expect(r, 1, listing(t) + saving(index), "File open error\n");
                EXPECT_EQ(read_bytes(dir / output), c.at_output) << c.what << " at " << output;
            } else {
                EXPECT_EQ(r.exit_status, 0) << c.what << " at " << output;
                EXPECT_EQ(read_bytes(dir / output), tga_of(t, index)) << c.what << " at " << output;
            }
        }
    }
}

#ifndef _WIN32

// An overlay mount over lower/, unmounted when it goes out of scope.
class overlay_mount {
public:
    explicit overlay_mount(const fs::path& root) : merged_(root / "merged")
    {
        for (const char* part : {"lower", "upper", "work", "merged"})
            fs::create_directory(root / part);
        const std::string options = "lowerdir=" + (root / "lower").string() + ",upperdir=" +
                                    (root / "upper").string() + ",workdir=" + (root / "work").string();
        if (mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) != 0)
            error_ = std::strerror(errno);
    }
    ~overlay_mount()
    {
        if (error_.empty())
            umount(merged_.c_str());
    }
    overlay_mount(const overlay_mount&) = delete;
    overlay_mount& operator=(const overlay_mount&) = delete;
    // Empty when mounted.
    const std::string& error() const { return error_; }

private:
    fs::path merged_;
    std::string error_;
};

// The file opened through the overlay reports the overlay's device, the
// same file reached directly its disk's: only its content gives it away.
TEST_F(Conversion, InputSeenThroughAnOverlayIsNotTruncated)
{
    const overlay_mount overlay(dir.path());
    if (!overlay.error().empty())
        GTEST_SKIP() << "cannot mount an overlay here (" << overlay.error() << "); needs root and overlay support";
    const m32_texture t = pattern_texture(4, 4, false);
    put("lower/a.m32", t);
    fs::create_symlink(dir / "lower/a.m32", dir / "merged/a.tga");
    expect(run({"merged/a.m32"}), 1, listing(t) + saving(0), "File open error\n");
    expect(run({"-o", "merged/a.tga", "merged/a.m32"}), 1, listing(t) + saving(0), "File open error\n");
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer);
#else
    return false;
#endif
}

// Which limits the test can set on the converter itself.
std::string why_limits_cannot_be_tested()
{
    if (!std::string(QUORVEX_EMULATOR).empty())
        return "the converter runs under an emulator, which the limits would bind instead";
    if (sanitized())
        return "AddressSanitizer reserves far more address space and stack than the limits leave";
    return "";
}

// The pixel block does not live on the stack: a run with a stack of 64 KiB
// converts as any other.
TEST_F(Conversion, SmallStackConvertsExactly)
{
    if (const std::string why = why_limits_cannot_be_tested(); !why.empty())
        GTEST_SKIP() << why;
    const m32_texture t = pattern_texture(64, 64, true);
    put("t.m32", t);
    run_options small_stack;
    small_stack.stack_limit = 64 * 1024;
    expect(run({"t.m32"}, small_stack), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), tga_of(t, 0));
    std::string saved;
    for (int i = 0; i <= 6; ++i)
        saved += saving(i);
    expect(run({"--all", "t.m32"}, small_stack), 0, listing(t) + saved, "");
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(read_bytes(dir / ("t_" + std::to_string(i) + ".tga")), tga_of(t, i)) << i;
}

// Under any address-space limit at which the program starts, the run either
// converts exactly or fails with one line and status 1, never by a signal;
// and it converts with far less room than its 256 KiB block would need.
TEST_F(Conversion, TightAddressSpaceConvertsOrFailsWithOneLine)
{
    if (const std::string why = why_limits_cannot_be_tested(); !why.empty())
        GTEST_SKIP() << why;
    const m32_texture t = pattern_texture(64, 64, false);
    put("t.m32", t);
    constexpr std::uint64_t page = 4096;
    // The lowest limit, in pages, at which ok(limit) holds; ok(high) must.
    auto lowest = [](std::uint64_t low, std::uint64_t high, const auto& ok) {
        while (high - low > page) {
            const std::uint64_t middle = (low + high) / 2 / page * page;
            (ok(middle) ? high : low) = middle;
        }
        return high;
    };
    auto run_within = [&](std::uint64_t limit, const strings& args) {
        run_options limited;
        limited.address_space_limit = limit;
        return run(args, limited);
    };
    const std::uint64_t start =
        lowest(page, std::uint64_t{1} << 32,
               [&](std::uint64_t limit) { return run_within(limit, {"--version"}).exit_status == 0; });
    const std::uint64_t converts = lowest(start - page, start + (std::uint64_t{64} << 20), [&](std::uint64_t limit) {
        fs::remove(dir / "t.tga");
        const program_result r = run_within(limit, {"t.m32"});
        if (r.exit_status == 0) {
            EXPECT_EQ(r.out, listing(t) + saving(0)) << limit;
            EXPECT_EQ(r.err, "") << limit;
            EXPECT_EQ(read_bytes(dir / "t.tga"), tga_of(t, 0)) << limit;
            return true;
        }
        EXPECT_EQ(r.exit_status, 1) << "at a limit of " << limit << " bytes";
        EXPECT_EQ(r.err, "Out of memory\n") << limit;
        return false;
    });
    EXPECT_LT(converts - start, std::uint64_t{256} << 10)
        << "the run needs " << (converts - start) / 1024 << " KiB more than a start does";

    // The way back, bottom-up and wider than 256 pixels, so that the block
    // lives on the stack where the heap cannot spare it: exact, or one line.
    const m32_texture wide = pattern_texture(300, 40, false);
    put("wide.m32", wide);
    tga_form bottom_up;
    bottom_up.descriptor = 0x08;
    const bytes edit = test_pattern(300, 40, 9);
    write_bytes(dir / "e.tga", tga_file_bytes(300, 40, edit, bottom_up));
    bool replaced = false;
    for (std::uint64_t limit = start; limit <= start + (std::uint64_t{1} << 20); limit += 64 * page) {
        fs::remove(dir / "new.m32");
        const program_result r = run_within(limit, {"--replace", "e.tga", "-o", "new.m32", "wide.m32"});
        if (r.exit_status == 0) {
            EXPECT_EQ(read_bytes(dir / "new.m32"), with_pixels(wide, 0, edit)) << limit;
            replaced = true;
        } else {
            EXPECT_EQ(r.exit_status, 1) << "at a limit of " << limit << " bytes";
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << limit << ": " << r.err;
            EXPECT_FALSE(exists("new.m32")) << limit;
        }
    }
    EXPECT_TRUE(replaced) << "no limit up to 1 MiB above a start let the replacement through";

    // PNG out of several strips, which several threads compress: a limit
    // that leaves room for fewer threads, or none, gives the same file; one
    // that leaves none for the work, its one line. Each thread's stack
    // takes 8 MiB of address space, so the limits reach past four of them.
    const m32_texture strips = pattern_texture(640, 480, false);
    put("strips.m32", strips);
    ASSERT_EQ(run({"-q", "-f", "png", "-o", "whole.png", "strips.m32"}).exit_status, 0);
    const bytes whole = read_bytes(dir / "whole.png");
    bool written = false;
    for (std::uint64_t limit = start; limit <= start + (std::uint64_t{36} << 20); limit += 64 * page) {
        fs::remove(dir / "part.png");
        const program_result r = run_within(limit, {"-q", "-f", "png", "-o", "part.png", "strips.m32"});
        if (r.exit_status == 0) {
            EXPECT_EQ(read_bytes(dir / "part.png"), whole) << limit;
            written = true;
        } else {
            EXPECT_EQ(r.exit_status, 1) << "at a limit of " << limit << " bytes";
            EXPECT_EQ(r.err, "Out of memory\n") << limit;
        }
    }
    EXPECT_TRUE(written) << "no limit up to 36 MiB above a start let the PNG through";
}

// Lost help and version texts are failures, as in any tool; the listing of
// a conversion is not (a reader that goes away changes nothing there).
TEST_F(Conversion, HelpAndVersionThatCannotBeWrittenFail)
{
    run_options full;
    full.stdout_file = "/dev/full";
    for (const std::string option : {"--help", "-h", "--version"}) {
        expect(run({option}, full), 1, "", "File write error\n");
        expect(run({option}, streams(stream_mode::closed_stdout)), 1, "", "File write error\n");
    }
    const m32_texture t = pattern_texture(2, 2, false);
    put("t.m32", t);
    expect(run({"t.m32"}, full), 0, "", "");
    EXPECT_EQ(read_bytes(dir / "t.tga"), tga_of(t, 0));
}

#endif

} // namespace
