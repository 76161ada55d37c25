// --json: the header as one JSON object, every field as it is stored: texts
// as strings where they can be, else their 128 bytes in hex; floats in the
// shortest digits that read back to the same bits; NaNs and infinities by
// their bits. Checked against the exact text, and read back by Python's
// own JSON and float decoding where Python is there.
#include "conversion_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

using strings = std::vector<std::string>;

// Pads with zero bytes up to size, as a stored field is: "A" with size 3 gives "410000". The cast
// keeps bytes from 0x80 up from being sign-extended into eight digits.
std::string hex_of(const std::string& bytes, std::size_t size)
{
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
        hex += digits;
    }
    return hex;
}

// Slot 0 takes 2 x 1 x 4 = 8 bytes from offset 968, which puts slot 5 at 976, as the expected JSON
// says.
m32_texture awkward_texture()
{
    m32_texture t = awkward_fields();
    t.add_image(0, 2, 1, test_pattern(2, 1, 1));
    t.add_image(5, 1, 3, test_pattern(1, 3, 5));
    // Present, without pixels.
    t.offset[9] = 968;
    return t;
}

TEST_F(Conversion, JsonGivesEveryFieldAsStored)
{
    const m32_texture t = awkward_texture();
    put("t.m32", t);
    std::string extra;
    for (unsigned char b : t.extra)
        extra += static_cast<char>(b);
    // Quotes, backslashes and control bytes are escaped, while the slash and the UTF-8 bytes stay
    // as they are. Slot 9 is listed for its offset alone, though its width and height are 0.
    const std::string want =
        "{\"version\":-7,\"name\":\"Wall \xc3\xbcn\xc3\xaf\xe2\x82\xac\",\"altname\":\"q\\\"b\\\\c\\u0001\\u001f/\","
        "\"animname\":{\"hex\":\"" + hex_of(t.animname, 128) + "\"},\"damagename\":{\"hex\":\"" + hex_of(t.damagename, 128) +
        "\"},\"flags\":-2147483648,\"contents\":-1,\"value\":2147483647,\"scale_x\":0.1,\"scale_y\":-0.0,"
        "\"mip_scale\":3,\"dt_name\":{\"hex\":\"" + hex_of(t.dt_name, 128) +
        "\"},\"dt_scale_x\":3.4028235e+38,\"dt_scale_y\":1e-45,\"dt_u\":\"0x7fc00001\",\"dt_v\":\"0xff800000\","
        "\"dt_alpha\":1.5,\"dt_src_blend_mode\":4,\"dt_dst_blend_mode\":5,\"flags2\":6,\"damage_health\":123456.79,"
        "\"images\":[{\"index\":0,\"width\":2,\"height\":1,\"offset\":968},{\"index\":5,\"width\":1,\"height\":3,"
        "\"offset\":976},{\"index\":9,\"width\":0,\"height\":0,\"offset\":968}],\"extra\":\"" + hex_of(extra, 72) + "\"}\n";
    expect(run({"--json", "t.m32"}), 0, want, "");
    // After "--" the word is no longer an option, so it lands where the image index belongs and is
    // refused as one.
    expect(run({"--", "t.m32", "--json"}), 1, "", "Wrong index specified\n");
}

#ifndef _WIN32
// Another reader's view: Python's JSON parser, and its float32 packing,
// give back every field's bits.
TEST_F(Conversion, JsonReadsBackInAnotherParser)
{
    if (std::system("/usr/bin/python3 -c 'import json, struct' 2> /dev/null") != 0)
        GTEST_SKIP() << "needs python3";
    const m32_texture t = awkward_texture();
    put("t.m32", t);
    const program_result r = run({"--json", "t.m32"}, {});
    ASSERT_EQ(r.exit_status, 0);
    write_bytes(dir / "t.json", bytes(r.out.begin(), r.out.end()));
    // The slices are the fields' byte positions in the 968-byte header. A string is padded with
    // NULs back to 128 bytes before comparing. A float given as text, such as "0x7fc00001", is
    // packed as a big-endian integer and reversed into the stored little-endian order, so a NaN's
    // bits never pass through a float.
    const std::string check = R"(
import json, struct, sys
j = json.load(open(sys.argv[1]))
h = open(sys.argv[2], "rb").read()
def text(v): return v.encode("utf-8").ljust(128, b"\0") if isinstance(v, str) else bytes.fromhex(v["hex"])
assert text(j["name"]) == h[4:132], "name"
assert text(j["altname"]) == h[132:260], "altname"
assert text(j["animname"]) == h[260:388], "animname"
assert text(j["damagename"]) == h[388:516], "damagename"
assert text(j["dt_name"]) == h[732:860], "dt_name"
assert bytes.fromhex(j["extra"]) == h[896:968], "extra"
for key, at in [("scale_x", 720), ("scale_y", 724), ("dt_scale_x", 860), ("dt_scale_y", 864), ("dt_u", 868),
                ("dt_v", 872), ("dt_alpha", 876), ("damage_health", 892)]:
    v = j[key]
    got = struct.pack(">I", int(v, 16))[::-1] if isinstance(v, str) else struct.pack("<f", v)
    assert got == h[at:at + 4], key
print("ok")
)";
    write_bytes(dir / "check.py", bytes(check.begin(), check.end()));
    // Both output streams go to one file, so a failed assertion's key appears in the test's
    // message.
    const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "t.json").string() +
                                " " + (dir / "t.m32").string() + " > " + (dir / "checked").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(dir / "checked");
}
#endif

TEST_F(Conversion, JsonStandsAlone)
{
    // The texture exists, so the refusals in the loop come from the arguments and not from a
    // missing file.
    put("t.m32", awkward_texture());
    for (const strings& args : {strings{"--json", "t.m32", "0"}, strings{"--json", "-o", "x/", "t.m32"},
                                strings{"--json", "--all", "t.m32"}, strings{"--json", "-q", "t.m32"},
                                strings{"--json"}})
        expect(run(args), 1, "", syntax);
    // No such file was written, yet the error is about the name: the extension is checked before
    // opening.
    expect(run({"--json", "t.tga"}), 1, "", "Wrong filename\n");
    expect(run({"--json", "missing.m32"}), 1, "", "File open error: missing.m32\n");
    // 100 bytes open without trouble but end before the 968-byte header does, so the failure is a
    // read error and nothing reaches standard output.
    write_bytes(dir / "short.m32", bytes(100, 0));
    expect(run({"--json", "short.m32"}), 1, "", "File read error: short.m32\n");
}

} // namespace
