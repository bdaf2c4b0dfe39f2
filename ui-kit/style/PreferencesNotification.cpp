/*
 * One function-local static centre relays every posted name through a single signal, so receivers
 * filter by name themselves.
 */
#include "ui-kit/style/PreferencesNotification.h"

namespace prane {

QString preferencesChangedNotification() { return QStringLiteral("DivavOzaz.PreferencesChanged"); }

LocalNotificationCenter& LocalNotificationCenter::defaultCenter()
{
    static LocalNotificationCenter center;
    return center;
}

void LocalNotificationCenter::post(const QString& name) { Q_EMIT posted(name); }

}
