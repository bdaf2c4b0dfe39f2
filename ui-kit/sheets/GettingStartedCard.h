#pragma once

#include "ui-kit/style/SketchShapes.h"

#include <functional>

namespace prane {

class PraneButton;
class PraneText;

// The card that invites a first step: badge, title, explanation, a primary action and a skip.
class GettingStartedCard : public SketchCardFrame {
    Q_OBJECT
public:
    GettingStartedCard(const QString& title, const QString& detail, const QString& actionTitle,
        const QString& skipTitle, std::function<void()> action, std::function<void()> skip,
        QWidget* parent = nullptr);

    PraneButton* actionButton() const { return m_action; }
    PraneButton* skipButton() const { return m_skip; }
    PraneText* badgeText() const { return m_badge; }
    PraneText* titleText() const { return m_title; }
    PraneText* detailText() const { return m_detail; }
    // True while the two buttons stand side by side.
    bool buttonsInRow() const;
    // Puts `extra` (a field the action reads) between the explanation and the buttons.
    void addBeforeButtons(QWidget* extra);

private:
    PraneText* m_badge;
    PraneText* m_title;
    PraneText* m_detail;
    PraneButton* m_action;
    PraneButton* m_skip;
    class FirstFitLayout* m_buttons;
};

// A symbol drawn at the size of the text beside it.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(
        const QString& name, double pixelSize, std::function<QColor()> color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_pixelSize;
    std::function<QColor()> m_color;
};

}
