#pragma once

#include <QAbstractButton>

#include <functional>

namespace prane {

// One tappable row of the settings page on its own sketched card. Title and subtitle wrap: a long
// status sentence is shown whole, the row growing to hold it.
class PraneSettingsRow : public QAbstractButton {
    Q_OBJECT
public:
    PraneSettingsRow(const QString& title, const QString& subtitle, const QString& symbol,
        std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The texts' width in a row of the given width, and the height of the two texts at that width.
    static double textWidth(double rowWidth);
    double textBlockHeight(double width) const;

    QString m_title;
    QString m_subtitle;
    QString m_symbol;
};

}
