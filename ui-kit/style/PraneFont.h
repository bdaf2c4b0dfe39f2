#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

namespace prane {

// The app typeface "Iansui" and the brand mark's hand-lettered face. Sizes are device-independent
// pixels. Without a bundled "Iansui-Regular.ttf" the family is substituted by LXGW WenKai with Noto CJK
// as glyph fallback; the hand-lettered face by Dancing Script Bold.
namespace PraneFont {
    inline constexpr auto family = "Iansui";
    inline constexpr auto fileName = "Iansui-Regular.ttf";
    inline constexpr auto handLetteredFamily = "BradleyHandITCTT-Bold";

    QFont iansui(double size);
    inline QFont size11() { return iansui(11); }
    inline QFont size12() { return iansui(12); }
    inline QFont size15() { return iansui(15); }
    inline QFont size16() { return iansui(16); }
    inline QFont size17() { return iansui(17); }
    inline QFont size20() { return iansui(20); }
    inline QFont size22() { return iansui(22); }
    QFont handLettered(double size);

    // The folder prefixes searched under each base folder, in order.
    QStringList searchPrefixes();
    // The base folders of the main bundle: resource folder, bundle folder, executable folder.
    QStringList baseFolders();
    // The first existing candidate (base folders × prefixes) is handed to registerFile; its outcome is
    // not consulted. False when no candidate exists.
    bool registerAppFont(const QStringList& bases, const std::function<bool(const QString&)>& fileExists,
        const std::function<void(const QString&)>& registerFile);
    bool registerAppFont();
    // The result of the one registration per process.
    bool isRegistered();
}

}
