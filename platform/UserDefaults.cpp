#include "platform/UserDefaults.h"

#include "platform/Bundle.h"
#include "platform/PrivateFile.h"
#include "wire/FolderFlush.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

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

    // Flushes the settings folder's entry after each write of the file: QSettings flushes the file's
    // bytes before its rename, never the folder, so a power cut could bring back the old file.
    class FolderFlushAfterSync : public QObject {
    public:
        explicit FolderFlushAfterSync(QSettings& settings)
            : QObject(&settings)
            , m_settings(settings)
        {
            settings.installEventFilter(this);
        }
        void sync()
        {
            m_settings.sync();
            flushFolder(QFile::encodeName(QFileInfo(m_settings.fileName()).absolutePath()).constData());
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The write QSettings schedules for the event loop after a change.
            if (watched != &m_settings || event->type() != QEvent::UpdateRequest)
                return false;
            sync();
            return true;
        }

    private:
        QSettings& m_settings;
    };

    FolderFlushAfterSync& folderFlush(QSettings& settings)
    {
        return *settings.findChild<FolderFlushAfterSync*>(QString(), Qt::FindDirectChildrenOnly);
    }

    QMutex standardLock;
    std::unique_ptr<UserDefaults> standardDefaults;

}

UserDefaults::UserDefaults(const QString& bundleIdentifier) { open(bundleIdentifier); }

void UserDefaults::open(const QString& bundleIdentifier)
{
    // Opening creates nothing: the file is made, private, before the first write.
    const QString path = filePathFor(bundleIdentifier);
    // An earlier build's file that others could read is made owner-only.
    PrivateFile::restrict(path, PrivateFile::Create::no);
    m_settings = std::make_unique<QSettings>(path, jsonFormat());
    new FolderFlushAfterSync(*m_settings);
    m_filePrepared = false;
    m_settings->setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults()
{
    if (m_settings)
        folderFlush(*m_settings).sync();
}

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
        standardDefaults->synchronize();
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
    // The folder is the planner's own and owner-only, so what QSettings makes beside the file (its
    // lock file, its temporaries, made with the umask's mode) is no one else's to read either.
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    struct stat status { };
    if (::lstat(folderName.constData(), &status) != 0) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(folderName.constData(), 0700);
    } else if (S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) != 0) {
        // An earlier build made it with the umask's mode.
        ::chmod(folderName.constData(), status.st_mode & 0700);
    }
    PrivateFile::restrict(path, PrivateFile::Create::yes);
    m_filePrepared = true;
}

void UserDefaults::synchronize() { folderFlush(*m_settings).sync(); }
}
