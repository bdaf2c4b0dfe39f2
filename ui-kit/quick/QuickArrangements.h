#pragma once

#include "ui-kit/quick/QuickCategory.h"

#include "wire/Error.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace prane {

struct QuickContentErrorCases {
    enum Case { invalid, unreadable };
};

class QuickContentError : public CaseError<QuickContentErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
};

// The user's quick titles, kept in "quick-arrangements.json". A file that cannot be read is never
// overwritten: the store then holds nothing and refuses every save until the next start.
class QuickArrangements : public QObject {
    Q_OBJECT
public:
    // Loads at once from `path`, or from the bundle identifier's folder in the user's data folder.
    explicit QuickArrangements(std::optional<QString> path = std::nullopt, QObject* parent = nullptr);

    static QuickArrangements& shared();
    // The seven default categories; their identifiers stay the same for the whole run.
    static const QList<QuickCategory>& defaults();
    static QString defaultPath();

    // Always in normalised form.
    const QList<QuickCategory>& categories() const { return m_categories; }
    // Changes memory only; the file changes through save().
    void setCategories(const QList<QuickCategory>& categories);
    const std::optional<QString>& loadError() const { return m_loadError; }
    const QString& path() const { return m_path; }

    // Names and items trimmed, then checked: at most 12 categories with distinct ids and names, names
    // of 1 to 12 characters, at most 24 distinct non-empty items of up to 70 characters each (counted
    // in user-perceived characters). Throws QuickContentError::invalid.
    static QList<QuickCategory> normalized(const QList<QuickCategory>& categories);

    // Whether a save tells the account sync of the change: the settings sheet's saves do, what the
    // sync itself applies from the account does not, so it never takes its own change for an edit.
    enum class Notify { none, preferencesChanged };

    // Writes the normalised list and keeps it; then posts the preferences notification when asked.
    // Throws QuickContentError or FileError; on failure neither the file nor the list changes.
    void save(const QList<QuickCategory>& categories, Notify notify);

Q_SIGNALS:
    void categoriesChanged();
    void loadErrorChanged();

private:
    void load();

    QList<QuickCategory> m_categories;
    std::optional<QString> m_loadError;
    QString m_path;
};

}
