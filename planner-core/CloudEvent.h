#pragma once

#include "Date.h"

#include <QString>

namespace prane {

// An event of the signed-in account as the service sends it.
struct CloudEvent {
    QString id;
    QString title;
    QString note;
    Date date;
    QString status; // "active" while the event is still on
    QString version;

    // ISO 8601 in UTC with three fraction digits and "Z", e.g. 2026-09-13T11:30:00.000Z.
    static QString formatTimestamp(Date date);
};

}
