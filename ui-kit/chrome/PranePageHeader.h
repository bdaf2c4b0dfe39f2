#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;

namespace prane {

class PraneButton;

// The band on top of a page: the brand mark and, with an action title, an add button on Ctrl+N.
class PranePageHeader : public QWidget {
    Q_OBJECT
public:
    PranePageHeader(const QString& title, const QString& subtitle, const std::optional<QString>& actionTitle,
        std::function<void()> action, QWidget* parent = nullptr);

    // The events page sits closer to its content.
    static int bottomPadding(const QString& title);
    PraneButton* addButton() const { return m_addButton; }
    // Another page's title, for a header kept across pages.
    void setTitle(const QString& title);

private:
    QBoxLayout* m_row = nullptr;
    PraneButton* m_addButton = nullptr;
};

// The mascot and the hand-lettered "prane!" as one accessible element.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}
