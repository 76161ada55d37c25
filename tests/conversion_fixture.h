// What the end-to-end tests of the built program share: the expected
// listing, the messages, and a fixture that runs the converter in a folder
// of its own and checks that no run changed its input.
#pragma once

#include "m32_writer.h"
#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The listing of a texture whose only non-zero fields, beside the image
// table, are version, name and the two scales.
std::string listing(const m32_texture& t);

std::string saving(int index);

std::string replacing(int index);

// The texture's bytes with rgba in place at the slot's offset.
bytes with_pixels(const m32_texture& t, int slot, const bytes& rgba);

run_options streams(stream_mode mode);

// The TGA of a slot of t, as a correct converter writes it.
bytes tga_of(const m32_texture& t, int slot);

extern const std::string syntax;

// A header with every kind of field at its edges and no images: texts as
// UTF-8 with escapes, with bytes after the NUL, of 128 bytes with none, and
// not UTF-8; INT32_MIN and INT32_MAX; -0, a denormal, the largest float, a
// NaN with a payload, an infinity; extra's bytes all different.
m32_texture awkward_fields();

// Every name under the folder, links not followed, with "/" between its
// parts on every platform.
std::set<std::string> names_under(const std::filesystem::path& dir);

// Why a test that preloads a library into the converter is skipped.
constexpr const char* PRELOAD_NEEDS =
    "needs a dynamically linked converter running natively on Linux, without AddressSanitizer, to preload a "
    "library into";

// Puts a link to target at name and takes it away again, over and over,
// alternating hard and symbolic links, until it goes out of scope.
class link_swapper {
public:
    link_swapper(const std::filesystem::path& target, const std::filesystem::path& name);
    ~link_swapper();
    link_swapper(const link_swapper&) = delete;
    link_swapper& operator=(const link_swapper&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Conversion : public testing::Test {
protected:
    temp_dir dir;

    std::filesystem::path put(const std::string& name, const bytes& data);
    std::filesystem::path put(const std::string& name, const m32_texture& t) { return put(name, m32_file_bytes(t)); }

    program_result run(const std::vector<std::string>& args, const run_options& options = {});

    bool exists(const std::string& name) const;

    static void expect(const program_result& r, int status, const std::string& out, const std::string& err);

    // No run may change its input.
    void TearDown() override;

private:
    std::map<std::filesystem::path, bytes> inputs_;
};
