#include "scratch_stream.h"

#include "file_access.h"

#include <stdexcept>

scratch_stream::scratch_stream(const bytes& contents)
    : file_(open_file(utf8_text(dir_ / "stream").c_str(), "w+b"))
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
