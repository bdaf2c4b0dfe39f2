#pragma once

#include "ui-kit/widgets/PraneButton.h"

#include <QWidget>

class QLayout;

namespace prane {

// What a wheel picker opens below its field: its wheels and a row of "取消" and the button that
// confirms the draft, one above the other in the picker's order, 10 apart.
class WheelPanel : public QWidget {
    Q_OBJECT
public:
    enum class Order { ButtonsFirst, WheelsFirst };

    WheelPanel(QLayout* wheels, ButtonLook confirmLook, const QString& confirmText, Order order,
        QWidget* parent = nullptr);

    PraneButton* cancelButton() const { return m_cancel; }
    PraneButton* confirmButton() const { return m_confirm; }

    // The picker holding the panel and the field that opens it: while the panel is shown, Escape
    // anywhere in the picker is "取消" (it must not reach the sheet around the picker), and a
    // keyboard focus inside the panel goes back to the field when either button closes it.
    void attach(QWidget* picker, QWidget* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void returnFocusToField();

    QWidget* m_field = nullptr;
    PraneButton* m_cancel;
    PraneButton* m_confirm;
};

}
