#pragma once

#include <QAbstractButton>

namespace prane {

// A button without chrome around a laid-out label: the whole rectangle takes the tap, the children
// take no mouse events of their own. An optional painter draws the background.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr);

    // Call after the label's children are in place.
    void makeChildrenTransparent();
    void setBackground(std::function<void(QPainter&, const QRectF&)> paint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&, const QRectF&)> m_background;
};

}
