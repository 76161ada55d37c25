// Preloaded into the converter by one end-to-end test: fsync reports EIO,
// as a disk that fails when the new texture is flushed to it does.
#include <unistd.h>

#include <cerrno>

extern "C" int fsync(int)
{
    errno = EIO;
    return -1;
}
