#pragma once

#include "ui-kit/quick/QuickArrangements.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QMessageBox;
class QBoxLayout;

namespace prane {

class PraneButton;
class PraneText;

// The sheet in which the user edits the quick arrangements: every control changes a draft copy taken
// when the sheet opens; only "儲存快速內容" hands the whole draft to the store, whose rules decide.
class QuickArrangementSettings : public QWidget {
    Q_OBJECT
public:
    explicit QuickArrangementSettings(
        QuickArrangements& store = QuickArrangements::shared(), QWidget* parent = nullptr);

    const QList<QuickCategory>& draft() const { return m_draft; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QUuid>& deleting() const { return m_deleting; }
    bool canAddCategory() const { return m_draft.size() < 12; }
    bool canAddItem(int category) const { return m_draft.value(category).items.size() < 24; }
    bool canSave() const { return !m_store.loadError(); }
    // The error line: the last failed save, else the store's load failure.
    std::optional<QString> errorLine() const;

    void setName(int category, const QString& name);
    void setItem(int category, int item, const QString& text);
    void addCategory();
    void addItem(int category);
    void moveItemUp(int category, int item);
    void removeItem(int category, int item);
    void moveCategoryUp(const QUuid& id);
    // Asks for confirmation; nothing is removed yet.
    void requestDelete(const QUuid& id);
    void confirmDelete();
    void declineDelete();
    void save();
    void cancel();

    QSize sizeHint() const override { return QSize(460, 650); }

private:
    void rebuildCards();
    void refresh();
    QWidget* buildCard(int index);

    QuickArrangements& m_store;
    QList<QuickCategory> m_draft;
    std::optional<QString> m_error;
    std::optional<QUuid> m_deleting;
    QSet<QUuid> m_expanded;

    QBoxLayout* m_cards;
    PraneButton* m_addCategory;
    PraneText* m_errorText;
    PraneButton* m_save;
    QPointer<QMessageBox> m_confirmation;
};

}
