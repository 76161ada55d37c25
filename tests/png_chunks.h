// PNG files taken apart and put together by the tests: chunks with their
// CRC, written out here by the specification's own bit-by-bit CRC, and a
// file as its signature and its chunks.
#pragma once

#include "test_files.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

extern const bytes PNG_FILE_SIGNATURE;

std::uint32_t crc_of(const bytes& data, std::size_t from, std::size_t to);

void put_u32be(bytes& out, std::uint32_t v);

std::uint32_t u32be_at(const bytes& b, std::size_t at);

// A chunk: length, type, data and its CRC.
bytes chunk(const std::string& type, const bytes& data);

bytes ihdr(std::uint32_t width, std::uint32_t height, unsigned char depth = 8, unsigned char colour = 6,
           unsigned char interlace = 0);

bytes joined_bytes(std::initializer_list<bytes> parts);

// Where each chunk of a PNG starts, by type, after the signature.
std::map<std::string, std::size_t> chunks_of(const bytes& png);

// Each chunk of the file, whole, after the signature.
std::vector<bytes> split_chunks(const bytes& png);

// The signature and the chunks, one after another.
bytes png_of_chunks(const std::vector<bytes>& chunks);

// The chunk's CRC made right again for its type and data.
void fix_crc(bytes& whole_chunk);
