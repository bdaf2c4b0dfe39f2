#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace prane {

class DeskStore;

// The main window's root view: for now the name and the store's error line. Building it reads the
// store's account connection, so the connection exists from launch on.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent = nullptr);

private:
    void refresh();

    DeskStore* m_store;
    std::function<void()> m_hideWindow;
    QLabel* m_error;
};

}
