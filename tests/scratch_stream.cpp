#include "scratch_stream.h"

#include <stdexcept>

scratch_stream::scratch_stream(const bytes& contents)
    // The temporary folder's name is ASCII on every platform.
    : file_(std::fopen((dir_ / "stream").string().c_str(), "w+b"))
{
    if (!file_)
        throw std::runtime_error("cannot open a scratch file in " + dir_.path().string());
    // An empty vector's data() may be null, which fwrite must not be given.
    const bool written = contents.empty() || std::fwrite(contents.data(), 1, contents.size(), file_) == contents.size();
    if (!written || std::fseek(file_, 0, SEEK_SET) != 0) {
        std::fclose(file_);
        throw std::runtime_error("cannot fill the scratch file in " + dir_.path().string());
    }
}

scratch_stream::~scratch_stream()
{
    std::fclose(file_);
}
