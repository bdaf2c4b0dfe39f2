/*
 * Finds the resource folder that belongs to the executable and answers typed lookups in its
 * Info.json. main() returns the override if one is set, and otherwise the folder found by a search
 * made once per process. Lookups go through readManifest(), where an unreadable or malformed file
 * becomes an empty object, so callers see an absent key and no error.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace prane {

namespace {

    QMutex mainBundleLock;
    std::optional<Bundle> mainBundleOverride;

    QString executablePath()
    {
        // applicationFilePath() needs an application object; before there is one, the kernel's
        // link to the running program is resolved instead.
        if (QCoreApplication::instance())
            return QCoreApplication::applicationFilePath();
        return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    }

    QString locateResourceDirectory()
    {
        const QFileInfo executable(executablePath());
        const QString name = executable.fileName();
        const QDir folder = executable.absoluteDir();
        // For /opt/x/bin/tool these are /opt/x/bin/tool.resources and then /opt/x/share/tool. The
        // first one that holds an Info.json wins.
        const QString candidates[] = {
            folder.filePath(name + QStringLiteral(".resources")),
            folder.filePath(QStringLiteral("../share/") + name),
        };
        for (const QString& candidate : candidates) {
            if (QFileInfo::exists(candidate + QStringLiteral("/Info.json")))
                return QDir::cleanPath(candidate);
        }
        // With no manifest in either place the folder beside the executable is still returned, and
        // lookups in it come back empty.
        return QDir::cleanPath(candidates[0]);
    }

    QJsonObject readManifest(const QString& folder)
    {
        QFile file(folder + QStringLiteral("/Info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

}

Bundle::Bundle(QString resourceDirectory)
    : m_resourceDirectory(std::move(resourceDirectory))
{
}

Bundle Bundle::main()
{
    {
        // The lock covers only the override. The caller gets a copy, which a later setMain() does
        // not change.
        QMutexLocker locker(&mainBundleLock);
        if (mainBundleOverride)
            return *mainBundleOverride;
    }
    // Initialised by the first call that finds no override, and kept even if the files move
    // afterwards.
    static const QString located = locateResourceDirectory();
    return Bundle(located);
}

void Bundle::setMain(const Bundle& bundle)
{
    QMutexLocker locker(&mainBundleLock);
    mainBundleOverride = bundle;
}

void Bundle::resetMain()
{
    QMutexLocker locker(&mainBundleLock);
    mainBundleOverride.reset();
}

QString Bundle::resourcePath(const QString& name) const
{
    return m_resourceDirectory + QLatin1Char('/') + name;
}

QString Bundle::bundleIdentifier() const
{
    return stringValue(QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

QVariant Bundle::object(const QString& key) const
{
    const QJsonValue value = readManifest(m_resourceDirectory).value(key);
    // An explicit JSON null is treated like a missing key.
    if (value.isUndefined() || value.isNull())
        return {};
    return value.toVariant();
}

std::optional<bool> Bundle::boolValue(const QString& key) const
{
    const QJsonValue value = readManifest(m_resourceDirectory).value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> Bundle::stringValue(const QString& key) const
{
    const QJsonValue value = readManifest(m_resourceDirectory).value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}
