#pragma once

#include "wire/Calendar.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <QString>

#include <optional>

namespace prane {

// The system's calendar, kept in memory and made again only when the system's zone changes, so its
// users may ask at every tick without a look at the file system.
//
// TZ changes for a process only through its own environment, so it is read once: while it names a
// zone, that zone holds for good. Otherwise the zone is the one the zone file links to, as
// timedatectl sets it; a zone file that is a copy (as some images ship it) is the zone whose compiled
// file holds the same bytes, and one the C library cannot read (a broken link) is UTC, as the C
// library takes it. The file is replaced, not written, so its folder is watched; a stream of changes
// in it is read again at most once per `rereadInterval`, and a change of the zone is announced with
// `changed`. A zone file that is briefly missing keeps the zone in force.
class SystemTimeZone : public QObject {
    Q_OBJECT

public:
    struct Source {
        // The zone file; "/etc/localtime" when empty.
        QString zoneFile;
        // The value of TZ; the process's own when absent.
        std::optional<QByteArray> tz;
    };

    explicit SystemTimeZone(Source source = {}, QObject* parent = nullptr);

    const Calendar& calendar() const { return m_calendar; }
    // Whether changes of the zone file are followed: false while TZ names the zone.
    bool watching() const { return !m_watcher.directories().isEmpty(); }

    // The zone a zone file links to, through links of links, as the name after "zoneinfo/" in the
    // first target that has one; none when the file is missing, is no such link or names no zone
    // Qt knows.
    static std::optional<QTimeZone> linkedZone(const QString& zoneFile);
    // The zone whose file under `zoneinfo` holds the same bytes as `zoneFile`, a regular file of at
    // most 1 MiB: the one `hintFile` names (as /etc/timezone does) when it matches, else the first in
    // Qt's list of zones; none when the file cannot be read or nothing matches.
    static std::optional<QTimeZone> copiedZone(const QString& zoneFile,
        const QString& zoneinfo = QStringLiteral("/usr/share/zoneinfo"),
        const QString& hintFile = QStringLiteral("/etc/timezone"));

    static constexpr int rereadInterval = 250; // milliseconds
    // How many times the zone file was read again, for tests.
    int rereads() const { return m_rereads; }

Q_SIGNALS:
    void changed();

private:
    void reread();
    QTimeZone fileZone() const;

    QString m_zoneFile;
    Calendar m_calendar;
    QFileSystemWatcher m_watcher;
    QTimer m_reread;
    int m_rereads = 0;
};

}
