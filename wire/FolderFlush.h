#pragma once

namespace prane {

// Flushes a folder's entries (a file created or renamed in it) to the disk: 0, or -1 with errno.
int flushFolder(const char* folder);

// True when a failed folder flush only says that the file system cannot flush folders at all, so
// there is nothing more to be had; any other failure leaves a new entry that a power cut may undo.
bool folderFlushUnsupported(int systemError);

}
