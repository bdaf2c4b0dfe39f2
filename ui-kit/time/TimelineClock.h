#pragma once

#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QString>
#include <QTimeZone>

namespace prane::TimelineClock {

// The moment in `zone` through a fixed POSIX-like locale (ASCII digits, Gregorian calendar). The
// pattern uses Qt's date-format letters, which agree with the Unicode date fields for the patterns
// in use: "HH", "mm", "ss", "yyyy", "M", "d"; other characters outside quotes stand literally.
QString formatDate(Date date, const QString& format, const QTimeZone& zone);

// "HH:mm", e.g. 09:05.
QString timeText(Date date, const QTimeZone& zone);
// "yyyy年M月d日".
QString dateText(Date date, const QTimeZone& zone);
// The date text, a space and the time text.
QString dateTimeText(Date date, const QTimeZone& zone);
// The date text, a space and "HH:mm:ss": the records' exact times.
QString dateTimeSecondsText(Date date, const QTimeZone& zone);

// "今天", "明天" or the date text, counted in calendar days of `calendar`.
QString dayLabel(Date date, Date now, const Calendar& calendar);

// Minutes left, rounded up and at least one: "還有 m 分鐘" up to 59, else "約 h 小時後" with the hours
// rounded up.
QString countdownText(Date target, Date now);

}
