#pragma once

#include <QAbstractButton>

#include <functional>

class QKeyEvent;

namespace prane {

// Return and keypad Enter click a focused button as Space does; true when the key was one of them.
// For the kit's buttons that derive from QAbstractButton directly.
bool clickOnEnter(QAbstractButton& button, QKeyEvent* event);

// A button without chrome around a laid-out label: the whole rectangle takes the tap, the children
// take no mouse events of their own. An optional painter draws the background; keyboard focus shows
// as the application's focus ring around it (FocusRing). The kit's painted buttons build on it.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr);

    // Call after the label's children are in place.
    void makeChildrenTransparent();
    // The label's texts in their order, joined: what the button is called when it has no name.
    QString shownText() const;
    void setBackground(std::function<void(QPainter&, const QRectF&)> paint);
    // For a button laid on an accent fill: the focus ring in the ink that reads on the accent, around
    // an outline `inset` inside the button.
    void setFocusRingOnAccent(double inset);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    virtual void paintBackground(QPainter& painter, const QRectF& bounds);

private:
    std::function<void(QPainter&, const QRectF&)> m_background;
};

}
