#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace prane {

// A folder opened once and judged through its descriptor, so that what is judged is what is used:
// a name looked up a second time may by then lead somewhere else.
//
// Another user reaches into a folder when they own it, may write to it, or may rename it away and
// put another in its place: they own a folder above it, or may write to one (a sticky folder only
// lets them rename their own entries).
class OpenedFolder {
public:
    enum class Standing {
        missing, // could not be opened, or not a folder
        own, // this user's, and no one else reaches into it
        othersReach, // this user's, but another user may write to it or swap it
        foreign, // another user's
    };

    explicit OpenedFolder(const QString& path);
    ~OpenedFolder();
    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&& other) noexcept;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;

    Standing standing() const { return m_standing; }
    // Why another user reaches into it, beginning with "資料夾 <path>"; empty when own or missing.
    const QString& reason() const { return m_reason; }
    // The opened folder (O_PATH), -1 when missing.
    int descriptor() const { return m_descriptor; }
    // errno of the failed open when missing.
    int openError() const { return m_openError; }
    uid_t owner() const { return m_owner; }
    // A path to `name` in the opened folder, whatever the folder's names have become meanwhile.
    QByteArray pathTo(const QByteArray& name) const;

private:
    QString m_path;
    int m_descriptor = -1;
    int m_openError = 0;
    uid_t m_owner = 0;
    Standing m_standing = Standing::missing;
    QString m_reason;
};

}
