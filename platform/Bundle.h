#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace prane {

// The application's resource folder and its manifest (Info.json). The manifest is read anew at every
// lookup, so a value changed on disk is seen at the next call.
class Bundle {
public:
    explicit Bundle(QString resourceDirectory);

    // The bundle of the running executable: "<name>.resources" beside it in the build tree, or
    // "../share/<name>" in an installed layout. Tests replace it with setMain().
    static Bundle main();
    static void setMain(const Bundle& bundle);
    static void resetMain();

    QString resourceDirectory() const { return m_resourceDirectory; }
    QString resourcePath(const QString& name) const;

    // "CFBundleIdentifier" when it is text; empty otherwise.
    QString bundleIdentifier() const;

    // The manifest value for key: QString, bool, double, QVariantList, QVariantMap; invalid when absent or
    // when the manifest cannot be read.
    QVariant object(const QString& key) const;
    // Only a JSON Boolean counts; the text "true" does not.
    std::optional<bool> boolValue(const QString& key) const;
    // Only JSON text counts.
    std::optional<QString> stringValue(const QString& key) const;

private:
    QString m_resourceDirectory;
};

}
