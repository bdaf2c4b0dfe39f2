#pragma once

#include <QWidget>

#include <memory>

namespace prane {

class ContentView;
class KeyedRows;

// The me page: the settings rows, grouped under headings. Rows come and go with the account's state
// and show the store's statuses in place, so the page keeps its scroll and focus. The window's page
// area scrolls it.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(ContentView& view, QWidget* parent = nullptr);
    ~SettingsPage() override;

private:
    void showElements();
    QWidget* build(int element);

    ContentView& m_view;
    std::unique_ptr<KeyedRows> m_rows;
};
}
