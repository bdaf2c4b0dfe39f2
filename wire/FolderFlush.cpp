/*
 * Syncs a folder through a descriptor of its own and classifies the errors this can give.
 */
#include "wire/FolderFlush.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace prane {

int flushFolder(const char* folder)
{
    const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    const int result = ::fsync(descriptor);
    // close() may overwrite errno, so the value from fsync() is put back after it.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return result;
}

bool folderFlushUnsupported(int systemError)
{
    return systemError == EINVAL || systemError == EOPNOTSUPP || systemError == ENOTSUP;
}

}
