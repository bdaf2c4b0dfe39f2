#pragma once

#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QColor>
#include <QDate>
#include <QString>

#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QScrollArea;
class QWidget;

namespace prane {

class PraneText;

// The parts the records pages share.
namespace RecordsParts {

    PraneText* text(const QString& value, double size, std::function<QColor()> color = {});
    // Data shown verbatim that the user may copy.
    QLabel* selectable(const QString& value, double size);
    QWidget* divider();
    // All dates, today or a chosen day.
    QComboBox* scopePicker(const QString& title, int scope);
    QDateEdit* dayPicker(Date day, const QTimeZone& zone);
    // The chosen calendar day as a moment on that day in the store's zone.
    Date noonOf(QDate day, const Calendar& calendar);
    QScrollArea* listScroll(QWidget* list);

}

}
