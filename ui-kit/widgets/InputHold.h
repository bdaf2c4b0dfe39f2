#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace prane {

// Holds the pointer and the keyboard off a widget and its children while it holds, without disabling
// them: disabling tells assistive technology of every child's state, twice, which a screen reader
// takes for a flood and drops what comes with it.
class InputHold : public QObject {
public:
    explicit InputHold(QWidget* held);
    ~InputHold() override;

    void setHolding(bool holding);
    bool holding() const { return m_holding; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QPointer<QWidget> m_held;
    bool m_holding = false;
};

}
