/*
 * Builds the kit's fonts and, on the first request, sets up family substitutions and registers the
 * bundled font file. Both font builders call registration(), which runs that setup once and keeps
 * the result for isRegistered(). The search takes its folders, file test and register step as
 * arguments; the parameterless overload supplies the real ones.
 */
#include "ui-kit/style/PraneFont.h"

#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <cmath>
#include <mutex>

namespace prane::PraneFont {

namespace {

    void installSubstitutions()
    {
        QFont::insertSubstitutions(QLatin1String(family),
            { QStringLiteral("LXGW WenKai"), QStringLiteral("Noto Sans CJK TC"),
                QStringLiteral("Noto Sans CJK JP") });
        QFont::insertSubstitutions(QLatin1String(handLetteredFamily),
            { QStringLiteral("Dancing Script"), QStringLiteral("LXGW WenKai") });
    }

    bool registration()
    {
        // Concurrent first callers wait for the one run. A false result is kept too, so a file
        // that appears later isn't picked up.
        static std::once_flag once;
        static bool registered = false;
        std::call_once(once, [] {
            installSubstitutions();
            registered = registerAppFont();
        });
        return registered;
    }

    QFont sized(const QString& name, double size)
    {
        QFont font(name);
        // Rounded to whole pixels and kept at 1 or more, since setPixelSize() rejects zero and
        // below: 12.5 becomes 13, 0.3 becomes 1.
        font.setPixelSize(std::max(1, int(std::lround(size))));
        font.setStyleStrategy(QFont::PreferAntialias);
        return font;
    }

}

QFont iansui(double size)
{
    registration();
    return sized(QLatin1String(family), size);
}

QFont handLettered(double size)
{
    registration();
    QFont font = sized(QLatin1String(handLetteredFamily), size);
    font.setWeight(QFont::Bold);
    return font;
}

QStringList searchPrefixes()
{
    return { QStringLiteral("DivavOzaz_PraneUI.bundle/Fonts/"),
        QStringLiteral("DivavOzaz_PraneUI.bundle/Contents/Resources/Fonts/"),
        QStringLiteral("DivavOzaz_PraneUI.bundle/"), QString() };
}

QStringList baseFolders()
{
    QStringList bases;
    const QString resources = Bundle::main().resourceDirectory();
    if (!resources.isEmpty()) {
        bases << resources;
        // The parent folder: /x/App/Resources adds /x/App.
        bases << QFileInfo(resources).absolutePath();
    }
    // The path needs the application object; a first font request before it exists searches
    // without this folder.
    if (QCoreApplication::instance())
        bases << QCoreApplication::applicationDirPath();
    return bases;
}

bool registerAppFont(const QStringList& bases, const std::function<bool(const QString&)>& fileExists,
    const std::function<void(const QString&)>& registerFile)
{
    // All four prefixes are tried under one base before the next base, so three bases give at most
    // 12 checks.
    for (const QString& base : bases) {
        for (const QString& prefix : searchPrefixes()) {
            const QString path = QDir(base).filePath(prefix + QLatin1String(fileName));
            if (fileExists(path)) {
                registerFile(path);
                return true;
            }
        }
    }
    return false;
}

bool registerAppFont()
{
    return registerAppFont(
        baseFolders(), [](const QString& path) { return QFileInfo(path).isFile(); },
        [](const QString& path) { QFontDatabase::addApplicationFont(path); });
}

bool isRegistered() { return registration(); }

}
