#pragma once

#include "app/WindowState.h"
#include "ui-kit/sheets/BottomModal.h"

#include <QMetaObject>

#include <functional>

namespace prane {

class ContentView;

// One sheet of the window, in its own class and file. It follows one field of the window's state:
// shown while the field asks for it, and a close by the user (backdrop, Escape, its own button)
// clears the field. The window stacks its sheets in the order it adds them, later ones above.
class WindowSheet {
public:
    virtual ~WindowSheet();
    WindowSheet(const WindowSheet&) = delete;
    WindowSheet& operator=(const WindowSheet&) = delete;

    BottomModal* modal() const { return m_modal; }
    // The content built for the current presentation; null while hidden.
    QWidget* content() const { return m_modal->content(); }
    bool isPresented() const { return m_modal->isPresented(); }

    // Shows, updates or hides the sheet as the state asks.
    virtual void follow(const ContentViewState& state) = 0;

protected:
    explicit WindowSheet(ContentView& view)
        : m_view(view)
    {
    }
    // The window as the sheets' parent.
    QWidget* window() const;
    // Sets the field back after a close the window did not ask for, and tells the window.
    void closedByUser(const std::function<void(ContentViewState&)>& clear);

    ContentView& m_view;
    BottomModal* m_modal = nullptr;
};

// A sheet shown while a flag of the state is set.
class FlagSheet : public WindowSheet {
public:
    ~FlagSheet() override;
    void follow(const ContentViewState& state) override;

protected:
    FlagSheet(ContentView& view, QWidget* host, bool ContentViewState::*flag);
    // The content, built each time the sheet is shown.
    virtual QWidget* build() = 0;

private:
    bool ContentViewState::*m_flag;
    QMetaObject::Connection m_closed;
};

// A sheet shown while an item of the state is present: another identity builds it again, the same
// identity keeps it.
template <typename Item, typename Id> class ItemSheet : public WindowSheet {
public:
    ~ItemSheet() override { delete m_item; }
    void follow(const ContentViewState& state) override { m_item->setItem(state.*m_field); }

protected:
    ItemSheet(ContentView& view, QWidget* host, std::optional<Item> ContentViewState::*field,
        std::function<Id(const Item&)> identity)
        : WindowSheet(view)
        , m_field(field)
    {
        m_item = new BottomModalItem<Item, Id>(host,
            { std::move(identity), [this](const Item& item) { return build(item); }, {},
                [this] {
                    closedByUser([field = m_field](ContentViewState& state) { (state.*field).reset(); });
                } },
            window());
        m_modal = m_item->modal();
    }
    virtual QWidget* build(const Item& item) = 0;

private:
    std::optional<Item> ContentViewState::*m_field;
    BottomModalItem<Item, Id>* m_item = nullptr;
};

}
