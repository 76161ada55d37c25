#include "scratch_stream.h"

#include "file_access.h"

#include <stdexcept>

scratch_stream::scratch_stream() : file_(open_file(utf8_text(dir_ / "stream").c_str(), "w+b"))
{
    if (!file_)
        throw std::runtime_error("cannot open a scratch file in " + dir_.path().string());
}

scratch_stream::~scratch_stream()
{
    std::fclose(file_);
}
