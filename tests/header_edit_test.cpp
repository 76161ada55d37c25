// --set FIELD=VALUE: header fields changed in place or into -o's file, the
// way --replace replaces, with every other byte as it was; a field that is
// not there or a value that does not fit refused by name before anything
// is opened.
#include "conversion_fixture.h"

#include <cstring>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

class HeaderEdit : public Conversion {
protected:
    m32_texture texture()
    {
        m32_texture t = pattern_texture(4, 2, true);
        t.name = "old";
        t.dt_name = "dt";
        t.extra.fill(0xA5);
        // Bytes after the last image come through too.
        t.body.insert(t.body.end(), {1, 2, 3});
        return t;
    }
};

TEST_F(HeaderEdit, ChangesTheFieldsAndNothingElse)
{
    const m32_texture t = texture();
    write_bytes(dir / "t.m32", m32_file_bytes(t));
    expect(run({"--set", "name=Brick wall", "--set", "flags=-2147483648", "--set=scale_x=0.1", "--set",
                "dt_v=0xff800000", "--set", "dt_name=", "--set", "value=+7", "--set", "damage_health=-0", "t.m32"}),
           0, "", "");
    m32_texture want = t;
    want.name = "Brick wall";
    want.flags = INT32_MIN;
    want.scale_x = 0.1f;
    want.dt_v = float_from_bits(0xff800000);
    want.dt_name = "";
    want.value = 7;
    want.damage_health = -0.0f;
    EXPECT_EQ(read_bytes(dir / "t.m32"), m32_file_bytes(want));
    // Into another file, the texture left as it is; the last of two
    // assignments to one field wins.
    put("src.m32", t);
    expect(run({"--set", "mip_scale=1", "--set", "mip_scale=3", "-o", "new.m32", "src.m32"}), 0, "", "");
    m32_texture scaled = t;
    scaled.mip_scale = 3;
    EXPECT_EQ(read_bytes(dir / "new.m32"), m32_file_bytes(scaled));
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"new.m32", "src.m32", "t.m32"}));
}

TEST_F(HeaderEdit, RefusesWhatDoesNotFitBeforeAnythingIsOpened)
{
    put("t.m32", texture());
    const struct {
        const char* assignment;
        const char* err;
    } cases[] = {
        {"colour=1", "Unknown field: colour=1\n"},
        {"width=3", "Unknown field: width=3\n"},
        {"name", "Unknown field: name\n"},
        {"flags=2147483648", "Wrong field value: flags=2147483648\n"},
        {"flags=1.5", "Wrong field value: flags=1.5\n"},
        {"flags=", "Wrong field value: flags=\n"},
        {"scale_x=nan", "Wrong field value: scale_x=nan\n"},
        {"scale_x=1e39", "Wrong field value: scale_x=1e39\n"},
        {"scale_x=0x7fc0000", "Wrong field value: scale_x=0x7fc0000\n"},
        {"scale_x=1,5", "Wrong field value: scale_x=1,5\n"},
    };
    for (const auto& c : cases)
        expect(run({"--set", "flags=1", "--set", c.assignment, "missing.m32"}), 1, "", c.err);
    const std::string long_name = "name=" + std::string(128, 'x');
    expect(run({"--set", long_name, "t.m32"}), 1, "", "Wrong field value: " + long_name + "\n");
    for (const strings& args : {strings{"--set", "flags=1", "t.m32", "0"}, strings{"--set", "flags=1", "--all", "t.m32"},
                                strings{"--set", "flags=1", "-o", "out/", "t.m32"},
                                strings{"--set", "flags=1", "--replace", "e.tga", "t.m32"}, strings{"--set"}})
        expect(run(args), 1, "", syntax);
    expect(run({"--set", "flags=1", "missing.m32"}), 1, "", "File open error: missing.m32: No such file or directory\n");
    expect(run({"--set", "flags=1", "-o", "no/such/folder/t.m32", "t.m32"}), 1, "",
           "File open error: no/such/folder/t.m32: No such file or directory\n");
    EXPECT_EQ(names_under(dir.path()), (std::set<std::string>{"t.m32"}));
}

#ifndef _WIN32
// A texture read from a pipe has no length to copy by: what follows its
// header is read to the end, and the new texture is whole.
TEST_F(HeaderEdit, ATextureFromAPipeComesThroughWhole)
{
    const m32_texture t = texture();
    const bytes data = m32_file_bytes(t);
    const fs::path fifo = dir / "p.m32";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        // Only what a child of a threaded process may call.
        const int out = open(fifo.c_str(), O_WRONLY);
        const bool written = out >= 0 && write(out, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        _exit(written ? 0 : 1);
    }
    const program_result r = run({"--set", "name=x", "-o", "new.m32", "p.m32"});
    // A run that never opened the pipe leaves the writer waiting.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    expect(r, 0, "", "");
    m32_texture want = t;
    // Built a letter at a time: GCC 12 for s390x takes the assignment of a
    // literal here for an overlapping copy.
    want.name.clear();
    want.name.push_back('x');
    EXPECT_EQ(read_bytes(dir / "new.m32"), m32_file_bytes(want));
}
#endif

} // namespace
