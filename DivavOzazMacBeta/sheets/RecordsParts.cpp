/*
 * Small factories for the controls of the records sheets, so that fonts, colours and filter
 * choices agree between them. The widgets are returned without a parent; the caller places them in
 * a layout or parent, which then owns them.
 */
#include "DivavOzazMacBeta/sheets/RecordsParts.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QScrollArea>

namespace prane::RecordsParts {

PraneText* text(const QString& value, double size, std::function<QColor()> color)
{
    // An empty colour function falls back to the standard ink.
    return new PraneText(value, PraneFont::iansui(size), color ? std::move(color) : PraneStyle::ink);
}

QLabel* selectable(const QString& value, double size)
{
    auto* label = new QLabel(value);
    // Plain text keeps characters such as "<b>" visible instead of letting QLabel read them as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(PraneFont::iansui(size));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* divider()
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // A plain QWidget does not paint its palette's window colour unless this is on.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withOpacity(PraneStyle::secondaryInk(), 0.35));
    line->setPalette(palette);
    return line;
}

QComboBox* scopePicker(const QString& title, int scope)
{
    auto* picker = new QComboBox;
    picker->setAccessibleName(title);
    picker->addItem(QStringLiteral("全部日期"), 0);
    picker->addItem(QStringLiteral("今天"), 1);
    picker->addItem(QStringLiteral("指定日期"), 2);
    // A scope outside 0 to 2 is clamped: 5 selects the last entry, -1 the first.
    picker->setCurrentIndex(qBound(0, scope, 2));
    picker->setFont(PraneFont::iansui(12));
    return picker;
}

QDateEdit* dayPicker(Date day, const QTimeZone& zone)
{
    // The zone decides the day: 23:00 UTC is already the next date at UTC+8.
    auto* picker = new QDateEdit(day.toDateTime().toTimeZone(zone).date());
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    picker->setFont(PraneFont::iansui(11));
    // Typing a date filters once it is committed, not on every digit.
    picker->setKeyboardTracking(false);
    return picker;
}

// Twelve hours after the day's start stays within that day even when a clock change moves it to
// 11:00 or 13:00.
Date noonOf(QDate day, const Calendar& calendar) { return calendar.startOfDay(day).addingSeconds(12 * 3600); }

QScrollArea* listScroll(QWidget* list)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    return scroll;
}

}
