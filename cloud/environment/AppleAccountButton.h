#pragma once

#include <QPushButton>

#include <functional>

namespace prane {

// The account sheet's "continue with Apple" button: black in every colour scheme, outlined on a dark one. A click calls
// the action it holds at that moment; it is disabled whenever its surroundings are.
class AppleAccountButton : public QPushButton {
    Q_OBJECT

public:
    explicit AppleAccountButton(std::function<void()> action, QWidget* parent = nullptr);

    // Replaces the action, as a view update does.
    void setAction(std::function<void()> action);

private:
    void applyLook();

    std::function<void()> m_action;
};

}
