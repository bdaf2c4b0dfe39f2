#include "platform/SystemTimeZone.h"

#include <QFile>
#include <QFileInfo>

namespace prane {

namespace {

    const QString systemZoneFile = QStringLiteral("/etc/localtime");

    // The zone TZ names for good, or none when the zone file decides: TZ unset or empty, or naming
    // that file (":/etc/localtime", the C library's word for the default).
    std::optional<QTimeZone> namedZone(QByteArray tz, const QString& zoneFile)
    {
        if (tz.startsWith(':'))
            tz.remove(0, 1);
        if (tz.isEmpty() || QFile::decodeName(tz) == zoneFile)
            return std::nullopt;
        QTimeZone zone(tz);
        return zone.isValid() ? zone : QTimeZone::systemTimeZone();
    }

}

SystemTimeZone::SystemTimeZone(Source source, QObject* parent)
    : QObject(parent)
    , m_zoneFile(source.zoneFile.isEmpty() ? systemZoneFile : source.zoneFile)
    , m_calendar(QTimeZone::utc())
{
    const QByteArray tz = source.tz ? *source.tz : qgetenv("TZ");
    if (const std::optional<QTimeZone> named = namedZone(tz, m_zoneFile)) {
        m_calendar = Calendar(*named);
        return;
    }
    m_calendar = Calendar(linkedZone(m_zoneFile).value_or(QTimeZone::systemTimeZone()));
    const QString folder = QFileInfo(m_zoneFile).absolutePath();
    if (QFileInfo(folder).isDir()) {
        m_watcher.addPath(folder);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SystemTimeZone::reread);
    }
}

std::optional<QTimeZone> SystemTimeZone::linkedZone(const QString& zoneFile)
{
    const QString zoneinfo = QStringLiteral("/zoneinfo/");
    QString path = zoneFile;
    // Bounded as the C library bounds links of links.
    for (int step = 0; step < 40; ++step) {
        path = QFile::symLinkTarget(path);
        if (path.isEmpty())
            return std::nullopt;
        if (const qsizetype at = path.indexOf(zoneinfo); at >= 0) {
            QTimeZone zone(path.mid(at + zoneinfo.size()).toUtf8());
            if (zone.isValid())
                return zone;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void SystemTimeZone::reread()
{
    // Any change in the folder comes here; only a new zone is announced. Between the removal of
    // the file and its replacement the zone stays.
    if (!QFileInfo::exists(m_zoneFile) && !QFileInfo(m_zoneFile).isSymLink())
        return;
    const QTimeZone zone = linkedZone(m_zoneFile).value_or(QTimeZone::systemTimeZone());
    if (zone == m_calendar.timeZone())
        return;
    m_calendar = Calendar(zone);
    Q_EMIT changed();
}

}
