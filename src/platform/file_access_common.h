// What the POSIX and the Windows halves of file_access share.
#pragma once

#include "platform/file_access.h"

#include <cstdint>
#include <optional>
#include <span>

// Whether fd holds exactly as many bytes as the input and begins with the
// input's first bytes: a copy of the input, or the input itself reached
// under another identity.
bool holds_input(int fd, std::int64_t size, std::int64_t input_size, std::span<const unsigned char> input_start);

bool already_written(const output_guard& guard, const std::optional<file_identity>& identity);
