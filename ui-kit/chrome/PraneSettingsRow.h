#pragma once

#include <QAbstractButton>

#include <functional>

namespace prane {

// One tappable row of the settings page on its own sketched card.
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_title;
    QString m_subtitle;
    QString m_symbol;
};

}
