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
    m_calendar = Calendar(fileZone());
    const QString folder = QFileInfo(m_zoneFile).absolutePath();
    if (QFileInfo(folder).isDir()) {
        m_watcher.addPath(folder);
        // A stream of changes in the folder (a package upgrade in /etc) is read once per interval.
        m_reread.setSingleShot(true);
        m_reread.setInterval(rereadInterval);
        connect(&m_reread, &QTimer::timeout, this, &SystemTimeZone::reread);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!m_reread.isActive())
                m_reread.start();
        });
    }
}

QTimeZone SystemTimeZone::fileZone() const
{
    if (const std::optional<QTimeZone> linked = linkedZone(m_zoneFile))
        return *linked;
    if (const std::optional<QTimeZone> copied = copiedZone(m_zoneFile))
        return *copied;
    // A link to nothing, or a file that cannot be read: the C library takes UTC.
    const QFileInfo info(m_zoneFile);
    if ((info.isSymLink() && !info.exists()) || (info.exists() && !info.isReadable()))
        return QTimeZone::utc();
    const QTimeZone system = QTimeZone::systemTimeZone();
    return system.isValid() && !system.id().isEmpty() ? system : QTimeZone::utc();
}

std::optional<QTimeZone> SystemTimeZone::copiedZone(
    const QString& zoneFile, const QString& zoneinfo, const QString& hintFile)
{
    constexpr qint64 limit = 1024 * 1024;
    const QFileInfo info(zoneFile);
    if (!info.isFile() || info.size() > limit)
        return std::nullopt;
    QFile file(zoneFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.isEmpty() || bytes.size() > limit)
        return std::nullopt;

    const auto holdsTheSame = [&](const QByteArray& id) {
        const QString path = zoneinfo + QLatin1Char('/') + QString::fromUtf8(id);
        if (QFileInfo(path).size() != bytes.size())
            return false;
        QFile candidate(path);
        return candidate.open(QIODevice::ReadOnly) && candidate.readAll() == bytes;
    };
    QList<QByteArray> ids;
    QFile hint(hintFile);
    if (hint.open(QIODevice::ReadOnly))
        ids.append(hint.read(256).trimmed());
    ids.append(QTimeZone::availableTimeZoneIds());
    for (const QByteArray& id : std::as_const(ids)) {
        if (!id.isEmpty() && !id.contains("..") && holdsTheSame(id)) {
            const QTimeZone zone(id);
            if (zone.isValid())
                return zone;
        }
    }
    return std::nullopt;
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
    ++m_rereads;
    if (!QFileInfo::exists(m_zoneFile) && !QFileInfo(m_zoneFile).isSymLink())
        return;
    const QTimeZone zone = fileZone();
    if (zone == m_calendar.timeZone())
        return;
    m_calendar = Calendar(zone);
    Q_EMIT changed();
}

}
