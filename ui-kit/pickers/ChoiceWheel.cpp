#include "ui-kit/pickers/ChoiceWheel.h"

#include "ui-kit/pickers/PickerField.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"

#include <QBoxLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace prane {

ChoiceWheelModel::ChoiceWheelModel(QString title, QList<Choice> choices, Binding<QString> selection)
    : m_title(std::move(title))
    , m_choices(std::move(choices))
    , m_selection(std::move(selection))
{
}

int ChoiceWheelModel::indexOf(const QString& value) const
{
    for (qsizetype i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].value == value)
            return int(i);
    }
    return -1;
}

QString ChoiceWheelModel::fieldText() const
{
    const int index = indexOf(m_selection.get());
    return index >= 0 ? m_choices[index].label : m_title;
}

void ChoiceWheelModel::tapField()
{
    m_draft = m_selection.get();
    m_position = m_draft;
    m_expanded = !m_expanded;
}

void ChoiceWheelModel::positionChanged(const std::optional<QString>& value)
{
    m_position = value;
    if (value)
        m_draft = *value;
}

void ChoiceWheelModel::tapRow(const QString& value)
{
    m_draft = value;
    m_position = value;
}

void ChoiceWheelModel::cancel() { m_expanded = false; }

void ChoiceWheelModel::confirm()
{
    if (indexOf(m_draft) >= 0)
        m_selection.set(m_draft);
    m_expanded = false;
}

ChoiceWheel::ChoiceWheel(
    const QString& title, const QList<Choice>& choices, Binding<QString> selection, QWidget* parent)
    : QWidget(parent)
    , m_model(title, choices, std::move(selection))
{
    m_fieldText = new PraneText(QString(), PraneFont::iansui(13), [] { return PraneStyle::ink(); });
    m_field = makePickerField(title, { m_fieldText }, 24);

    m_open = new QWidget;
    auto* openColumn = new QVBoxLayout(m_open);
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    m_cancel = new PraneButton(ButtonLook::Quiet, QStringLiteral("取消"));
    m_confirm = new PraneButton(ButtonLook::Primary, QStringLiteral("選好了"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    buttons->addStretch();
    openColumn->addLayout(buttons);
    QStringList labels;
    for (const Choice& choice : choices)
        labels << choice.label;
    m_wheel = new SnapWheel(labels, PraneFont::size16());
    m_wheel->setHighlightSelection(false);
    m_wheel->setAccessibleName(title);
    openColumn->addWidget(m_wheel);
    m_anchor = new QWidget;
    m_anchor->setFixedHeight(1);
    openColumn->addWidget(m_anchor);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_field);
    column->addWidget(m_open);

    connect(m_field, &QAbstractButton::clicked, this, [this] {
        m_model.tapField();
        const int row = m_model.position() ? m_model.indexOf(*m_model.position()) : -1;
        m_wheel->setSelection(row);
        sync();
        if (m_model.expanded())
            QTimer::singleShot(150, this, &ChoiceWheel::bringIntoView);
    });
    connect(m_wheel, &SnapWheel::rowChosen, this, [this](int row) {
        m_model.tapRow(m_model.choices()[row].value);
        m_wheel->setSelection(row);
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        m_model.cancel();
        sync();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        m_model.confirm();
        sync();
    });
    sync();
}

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
    if (!area || !m_anchor->isVisible())
        return;
    const QPoint inViewport = m_anchor->mapTo(area->viewport(), QPoint(0, m_anchor->height()));
    QScrollBar* bar = area->verticalScrollBar();
    const int target = std::clamp(
        bar->value() + inViewport.y() - area->viewport()->height(), bar->minimum(), bar->maximum());
    if (target == bar->value())
        return;
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}
