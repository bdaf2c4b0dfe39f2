#pragma once

#include <QWidget>

namespace prane {

class ContentView;

// The friends section while signed out: it asks for a sign-in.
class SignedOutFriendsPage : public QWidget {
    Q_OBJECT
public:
    explicit SignedOutFriendsPage(ContentView& view, QWidget* parent = nullptr);
};

}
