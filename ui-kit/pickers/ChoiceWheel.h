#pragma once

#include "ui-kit/pickers/Choice.h"
#include "ui-kit/pickers/WheelDraft.h"
#include "ui-kit/widgets/Binding.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace prane {

class PraneButton;
class PraneText;
class SnapWheel;
class WheelPanel;

// The rules of the choice wheel: a draft follows the wheel and reaches the selection only on
// "選好了", and only when it is one of the values.
class ChoiceWheelModel {
public:
    ChoiceWheelModel(QString title, QList<Choice> choices, Binding<QString> selection);

    const QString& title() const { return m_title; }
    const QList<Choice>& choices() const { return m_choices; }
    bool expanded() const { return m_draft.expanded(); }
    const QString& draft() const { return m_draft.draft(); }
    const std::optional<QString>& position() const { return m_position; }

    // The label of the first choice holding the selection, else the title.
    QString fieldText() const;
    // The row of a value, or -1.
    int indexOf(const QString& value) const;

    void tapField();
    void positionChanged(const std::optional<QString>& value);
    void tapRow(const QString& value);
    void cancel();
    void confirm();

private:
    QString m_title;
    QList<Choice> m_choices;
    WheelDraft<QString> m_draft;
    std::optional<QString> m_position;
};

// Picks one of a short list of labelled choices: a field that opens a snapping wheel below itself.
class ChoiceWheel : public QWidget {
    Q_OBJECT
public:
    ChoiceWheel(const QString& title, const QList<Choice>& choices, Binding<QString> selection,
        QWidget* parent = nullptr);

    ChoiceWheelModel& model() { return m_model; }
    PraneButton* field() const { return m_field; }
    SnapWheel* wheel() const { return m_wheel; }
    PraneButton* cancelButton() const;
    PraneButton* confirmButton() const;
    // Re-reads the selection after the owner changed it.
    void refresh();

private:
    void sync();
    void bringIntoView();

    ChoiceWheelModel m_model;
    PraneButton* m_field;
    PraneText* m_fieldText;
    SnapWheel* m_wheel;
    WheelPanel* m_open;
    QWidget* m_anchor;
};

}
