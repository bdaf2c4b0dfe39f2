#pragma once

#include <QWidget>

namespace prane {

class DeskStore;
class DesktopConnection;

// The account and sync sheet. This build is never signed in: it shows the connection's message, the
// sign-in invitation, the service note and the first-steps hint.
class DesktopAccountView : public QWidget {
    Q_OBJECT
public:
    DesktopAccountView(DeskStore* store, DesktopConnection* account, QWidget* parent = nullptr);

    // The service note of the build followed by the note on notifications.
    static QString environmentNote();
};

}
