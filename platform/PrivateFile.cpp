/*
 * Opens the path once, then checks and changes the mode through that descriptor, so both act on
 * the same file.
 */
#include "platform/PrivateFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane::PrivateFile {

void restrict(const QString& path, Create create)
{
    // O_NONBLOCK keeps a FIFO at the path from stalling the open.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create == Create::yes ? O_CREAT : 0);
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (descriptor < 0)
        return;
    struct stat status { };
    // Mode 0644 has bits in 077 and becomes 0600.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0)
        ::fchmod(descriptor, status.st_mode & 0700);
    ::close(descriptor);
}

}
