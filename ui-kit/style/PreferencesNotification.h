#pragma once

#include <QObject>
#include <QString>

namespace prane {

// The name the colour theme and the quick arrangements post after every write; account preference
// sync listens for it.
QString preferencesChangedNotification();

// In-process notification centre: post() delivers synchronously, before it returns.
class LocalNotificationCenter : public QObject {
    Q_OBJECT
public:
    static LocalNotificationCenter& defaultCenter();
    void post(const QString& name);

Q_SIGNALS:
    void posted(const QString& name);
};

}
