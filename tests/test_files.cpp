/*
 * Gives tests scratch folders, whole-file and whole-stream reads, and the exact bytes a written
 * TGA should hold. Contents travel as byte vectors, and the text readers copy those bytes into a
 * string unchanged. The expected TGA grows in stages: header, then pixels, then footer.
 */
#include "test_files.h"

#include <cstring>

#include "tga_file_writer.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

// Test processes run side by side, so a name is only taken once this process
// has created the folder itself.
temp_dir::temp_dir()
{
    // Shared by the whole process, so two folders made within one clock tick still get different
    // names.
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false if the folder already exists, which sends the loop round with
    // a new stamp and count; other errors throw.
    do {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = base / ("quorvex-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    } while (!fs::create_directory(path_));
}

temp_dir::~temp_dir()
{
    // With an error code remove_all reports failure without throwing, since an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path temp_dir::operator/(const std::string& name) const
{
    return path_ / utf8_path(name);
}

fs::path utf8_path(const std::string& text)
{
    // A path reads char8_t text as UTF-8, where plain char would mean the native narrow encoding
    // on Windows.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bytes read_bytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path)
{
    const bytes data = read_bytes(path);
    return std::string(data.begin(), data.end());
}

void write_bytes(const fs::path& path, const bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

bytes stream_bytes(std::FILE* f)
{
    std::fflush(f);
    // The position serves as the size, so the stream must stand at its end.
    const long end = std::ftell(f);
    bytes data(static_cast<std::size_t>(end));
    std::rewind(f);
    const std::size_t got = std::fread(data.data(), 1, data.size(), f);
    // A Windows text stream can yield fewer bytes than its position, as \r\n is read as \n.
    data.resize(got);
    return data;
}

std::string stream_text(std::FILE* f)
{
    const bytes data = stream_bytes(f);
    return std::string(data.begin(), data.end());
}

bytes expected_tga_start(std::uint16_t width, std::uint16_t height, const bytes& rgba)
{
    tga_header_fields fields;
    fields.width = width;
    fields.height = height;
    bytes out = tga_header_bytes(fields);
    // Swaps red and blue: RGBA 1, 2, 3, 4 goes out as 3, 2, 1, 4.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        out.insert(out.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    return out;
}

bytes expected_tga(std::uint16_t width, std::uint16_t height, const bytes& rgba)
{
    bytes out = expected_tga_start(width, height, rgba);
    const bytes footer = tga_footer_bytes();
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

std::string platform_text(const std::string& text)
{
#ifdef _WIN32
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

float float_from_bits(std::uint32_t bits)
{
    float f;
    // Copies the bits without breaking aliasing rules: 0x3F800000 gives 1.0f.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
