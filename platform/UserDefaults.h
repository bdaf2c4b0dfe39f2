#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace prane {

// Key-value settings of one bundle identifier, kept as a JSON object in
// $XDG_CONFIG_HOME/DivavOzaz/<identifier>.json, so that Booleans, numbers and texts keep their types
// across restarts.
class UserDefaults {
public:
    explicit UserDefaults(const QString& bundleIdentifier);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The settings of the main bundle's identifier. resetStandard() makes the shared instance follow a
    // changed main bundle (tests); references to it stay valid.
    static UserDefaults& standard();
    static void resetStandard();

    static QString filePathFor(const QString& bundleIdentifier);
    QString filePath() const;

    // Invalid when absent.
    QVariant object(const QString& key) const;
    // Only a stored Boolean counts.
    std::optional<bool> boolValue(const QString& key) const;
    // Only stored text counts.
    std::optional<QString> stringValue(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes pending changes to disk now; they are written at destruction and by the event loop anyway.
    void synchronize();

private:
    void open(const QString& bundleIdentifier);
    // Makes the folder and the file, owner-only, before the first write.
    void prepareFile();

    std::unique_ptr<QSettings> m_settings;
    bool m_filePrepared = false;
};

}
