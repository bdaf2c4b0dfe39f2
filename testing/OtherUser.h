#pragma once

#include <QString>

#include <sys/types.h>

class QProcess;

namespace prane::testing {

// The unprivileged user that tests as root play another user with.
constexpr uid_t nobodyUser = 65534;

// A fresh folder under /tmp that every user can pass through (the test home is private to this
// one), removed with its contents when the object goes.
class ReachableFolder {
public:
    ReachableFolder();
    ~ReachableFolder();
    ReachableFolder(const ReachableFolder&) = delete;
    ReachableFolder& operator=(const ReachableFolder&) = delete;

    // A folder inside, owned by `user` with `mode`.
    QString makeFolder(const QString& name, uid_t user, mode_t mode) const;

    QString path;
};

// Starts `process` as `user` and that user's group, without supplementary groups. Only root can.
void runAsUser(QProcess& process, uid_t user);

}
