#include "platform/UserDefaults.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

namespace {

    bool readJson(QIODevice& device, QSettings::SettingsMap& map)
    {
        const QByteArray bytes = device.readAll();
        if (bytes.trimmed().isEmpty())
            return true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return false;
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), it.value().toVariant());
        return true;
    }

    bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
    {
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
        const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
        return device.write(bytes) == bytes.size();
    }

    QSettings::Format jsonFormat()
    {
        static const QSettings::Format format
            = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
        return format;
    }

    // The settings are the user's own: the file is made 0600 before QSettings first writes it (its
    // replacement keeps the mode of the file it replaces), and one readable by others is made
    // private. A link at the name is left to QSettings, not followed here.
    enum class CreateFile { no, yes };

    void makePrivate(const QString& path, CreateFile create)
    {
        const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create == CreateFile::yes ? O_CREAT : 0);
        const int descriptor = ::open(QFile::encodeName(path).constData(), flags, 0600);
        if (descriptor < 0)
            return;
        struct stat status { };
        if (::fstat(descriptor, &status) == 0 && (status.st_mode & 077) != 0)
            ::fchmod(descriptor, status.st_mode & 0700);
        ::close(descriptor);
    }

    QMutex standardLock;
    std::unique_ptr<UserDefaults> standardDefaults;

}

UserDefaults::UserDefaults(const QString& bundleIdentifier) { open(bundleIdentifier); }

void UserDefaults::open(const QString& bundleIdentifier)
{
    // Opening creates nothing: the file is made, private, before the first write.
    const QString path = filePathFor(bundleIdentifier);
    makePrivate(path, CreateFile::no);
    m_settings = std::make_unique<QSettings>(path, jsonFormat());
    m_filePrepared = false;
    m_settings->setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults() = default;

namespace {

    QString standardIdentifier()
    {
        const QString identifier = Bundle::main().bundleIdentifier();
        return identifier.isEmpty() ? QStringLiteral("DivavOzaz") : identifier;
    }

}

UserDefaults& UserDefaults::standard()
{
    QMutexLocker locker(&standardLock);
    if (!standardDefaults)
        standardDefaults = std::make_unique<UserDefaults>(standardIdentifier());
    return *standardDefaults;
}

void UserDefaults::resetStandard()
{
    QMutexLocker locker(&standardLock);
    // The instance stays (callers keep references to it); it reopens the current bundle's file.
    if (standardDefaults) {
        standardDefaults->m_settings->sync();
        standardDefaults->open(standardIdentifier());
    }
}

QString UserDefaults::filePathFor(const QString& bundleIdentifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/DivavOzaz/") + bundleIdentifier + QStringLiteral(".json");
}

QString UserDefaults::filePath() const { return m_settings->fileName(); }

QVariant UserDefaults::object(const QString& key) const { return m_settings->value(key); }

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    prepareFile();
    m_settings->setValue(key, value);
}

void UserDefaults::removeObject(const QString& key)
{
    prepareFile();
    m_settings->remove(key);
}

void UserDefaults::prepareFile()
{
    if (m_filePrepared)
        return;
    const QString path = m_settings->fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    makePrivate(path, CreateFile::yes);
    m_filePrepared = true;
}

void UserDefaults::synchronize() { m_settings->sync(); }

}
