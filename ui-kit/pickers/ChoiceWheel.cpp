/*
 * A field that unfolds a wheel of labelled choices, with buttons to cancel or confirm. The model
 * keeps a draft beside the bound value, and the wheel's rows change only the draft. The widget
 * turns each click into a call on the model, then sync() copies the model's state back to the
 * field and the panel.
 */
#include "ui-kit/pickers/ChoiceWheel.h"

#include "ui-kit/pickers/PickerField.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/pickers/WheelPanel.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace prane {

ChoiceWheelModel::ChoiceWheelModel(QString title, QList<Choice> choices, Binding<QString> selection)
    : m_title(std::move(title))
    , m_choices(std::move(choices))
    , m_draft(std::move(selection), QString())
{
}

// Gives the first match if values repeat, and -1 if there is none.
int ChoiceWheelModel::indexOf(const QString& value) const
{
    for (qsizetype i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].value == value)
            return int(i);
    }
    return -1;
}

// Reads the bound value and not the draft, so the field keeps its label while rows are tapped. A
// bound value outside the choices shows the title.
QString ChoiceWheelModel::fieldText() const
{
    const int index = indexOf(m_draft.bound().get());
    return index >= 0 ? m_choices[index].label : m_title;
}

void ChoiceWheelModel::tapField()
{
    m_draft.toggle();
    // Read after the toggle, so the position starts from the draft as the toggle leaves it.
    m_position = m_draft.draft();
}

void ChoiceWheelModel::positionChanged(const std::optional<QString>& value)
{
    m_position = value;
    // No value clears the position but leaves the draft as it was.
    if (value)
        m_draft.setDraft(*value);
}

void ChoiceWheelModel::tapRow(const QString& value)
{
    m_draft.setDraft(value);
    m_position = value;
}

void ChoiceWheelModel::cancel() { m_draft.cancel(); }

// The argument is true only if the draft is the value of one of the choices.
void ChoiceWheelModel::confirm() { m_draft.confirm(indexOf(m_draft.draft()) >= 0); }

ChoiceWheel::ChoiceWheel(
    const QString& title, const QList<Choice>& choices, Binding<QString> selection, QWidget* parent)
    : QWidget(parent)
    , m_model(title, choices, std::move(selection))
{
    m_fieldText = new PraneText(QString(), PraneFont::iansui(13), [] { return PraneStyle::ink(); });
    m_field = makePickerField(title, { m_fieldText }, 24);

    QStringList labels;
    for (const Choice& choice : choices)
        labels << choice.label;
    m_wheel = new SnapWheel(labels, PraneFont::size16());
    m_wheel->setHighlightSelection(false);
    m_wheel->setAccessibleName(title);
    // Marks the lower edge of the wheel, which bringIntoView scrolls to.
    m_anchor = new QWidget;
    m_anchor->setFixedHeight(1);
    auto* wheel = new QVBoxLayout;
    wheel->addWidget(m_wheel);
    wheel->addWidget(m_anchor);
    m_open = new WheelPanel(
        wheel, ButtonLook::Primary, QStringLiteral("選好了"), WheelPanel::Order::ButtonsFirst);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_field);
    column->addWidget(m_open);
    m_open->attach(this, m_field);

    connect(m_field, &QAbstractButton::clicked, this, [this] {
        m_model.tapField();
        const int row = m_model.position() ? m_model.indexOf(*m_model.position()) : -1;
        m_wheel->setSelection(row);
        sync();
        // The panel has only just become visible, and bringIntoView measures positions that hold
        // once the layout has placed it. Folding the panel needs no scroll.
        if (m_model.expanded())
            QTimer::singleShot(150, this, &ChoiceWheel::bringIntoView);
    });
    connect(m_wheel, &SnapWheel::rowChosen, this, [this](int row) {
        // The labels were added in the order of the choices, so a wheel row is an index into them.
        // No sync is needed: the field text follows the bound value, which this does not touch.
        m_model.tapRow(m_model.choices()[row].value);
        m_wheel->setSelection(row);
    });
    connect(cancelButton(), &QAbstractButton::clicked, this, [this] {
        m_model.cancel();
        sync();
    });
    connect(confirmButton(), &QAbstractButton::clicked, this, [this] {
        m_model.confirm();
        sync();
    });
    sync();
}

PraneButton* ChoiceWheel::cancelButton() const { return m_open->cancelButton(); }

PraneButton* ChoiceWheel::confirmButton() const { return m_open->confirmButton(); }

// For a bound value changed elsewhere: otherwise sync runs only at construction and after clicks
// on the field and the two buttons.
void ChoiceWheel::refresh() { sync(); }

void ChoiceWheel::sync()
{
    m_fieldText->setText(m_model.fieldText());
    m_open->setVisible(m_model.expanded());
    m_field->updateGeometry();
}

void ChoiceWheel::bringIntoView()
{
    QScrollArea* area = nullptr;
    for (QWidget* widget = parentWidget(); widget && !area; widget = widget->parentWidget())
        area = qobject_cast<QScrollArea*>(widget);
    // The panel may have been folded again during the delay.
    if (!area || !m_anchor->isVisible())
        return;
    const QPoint inViewport = m_anchor->mapTo(area->viewport(), QPoint(0, m_anchor->height()));
    QScrollBar* bar = area->verticalScrollBar();
    // Puts the anchor's lower edge at the bottom of the viewport. With the bar at 100, the edge at
    // 700 and a viewport 600 high, the target is 200, or 150 if that is the bar's maximum.
    const int target = std::clamp(
        bar->value() + inViewport.y() - area->viewport()->height(), bar->minimum(), bar->maximum());
    if (target == bar->value())
        return;
    // Without a start value the animation begins at the bar's present value. It belongs to the bar
    // and deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}
