#pragma once

#include <QWidget>

namespace prane {

class ContentView;

// The friends page. Signed out it asks for a sign-in; the friends list arrives with the shared space.
class FriendsPage : public QWidget {
    Q_OBJECT
public:
    explicit FriendsPage(ContentView& view, QWidget* parent = nullptr);
};

}
