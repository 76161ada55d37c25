#include "scratch_stream.h"

#include "file_access.h"

#include <stdexcept>

scratch_stream::scratch_stream(const bytes& contents)
    : file_(open_file(utf8_text(dir_ / "stream").c_str(), "w+b"))
{
    if (!file_ || std::fwrite(contents.data(), 1, contents.size(), file_) != contents.size() ||
        std::fseek(file_, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot make a scratch file in " + dir_.path().string());
}

scratch_stream::~scratch_stream()
{
    std::fclose(file_);
}
