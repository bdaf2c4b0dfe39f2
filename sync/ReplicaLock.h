#pragma once

#include <QString>

namespace prane {

// The exclusive lock on "<state file>.lock", held while the object lives. The lock file is never
// deleted.
class ReplicaLock {
public:
    // Creates the state file's missing folders with mode 0700 (an existing folder stays as it
    // is; the file system's error is thrown unchanged; ReplicaError::invalidData when the folder
    // itself is a symbolic link), then opens the lock file without
    // following a symbolic link, creating it 0600 (ReplicaError::invalidData when it cannot be
    // opened), and locks it exclusively without waiting (ReplicaError::alreadyOpen when another
    // holder, in this process or another, has it). Once held, removes the temporaries that killed
    // writes of the state file left.
    explicit ReplicaLock(const QString& statePath);
    ~ReplicaLock();
    ReplicaLock(const ReplicaLock&) = delete;
    ReplicaLock& operator=(const ReplicaLock&) = delete;

private:
    int m_descriptor = -1;
};

}
