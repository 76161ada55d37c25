// Files and expected bytes shared by the unit and end-to-end tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // name is UTF-8, as every file name in the tests.
    std::filesystem::path operator/(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// A path from UTF-8 text, on every platform.
std::filesystem::path utf8_path(const std::string& text);

// A path as UTF-8 text, on every platform.
std::string utf8_text(const std::filesystem::path& path);

bytes read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const bytes& data);

// Everything written to a stream so far, from its start.
bytes stream_bytes(std::FILE* f);
std::string stream_text(std::FILE* f);

// What a correct converter writes for a width * height image of the given
// RGBA pixels, built here independently of the converter's writer.
bytes expected_tga(std::uint16_t width, std::uint16_t height, const bytes& rgba);

// The TGA header and pixels without the footer, as left by a failed copy.
bytes expected_tga_start(std::uint16_t width, std::uint16_t height, const bytes& rgba);

// Text as the program's text-mode streams put it out on this platform.
std::string platform_text(const std::string& text);

// The float whose IEEE 754 bits these are.
float float_from_bits(std::uint32_t bits);
