#pragma once

#include <QWidget>

class QGridLayout;
class QAbstractButton;

namespace prane {

class PraneButton;

// The colour theme sheet: seven built-in themes and free accent and paper colours, each choice written
// at once to PersonalAppearance::shared(). There is no cancel; "完成" only closes.
class PersonalAppearanceView : public QWidget {
    Q_OBJECT
public:
    explicit PersonalAppearanceView(QWidget* parent = nullptr);

    // Columns of the theme grid at a width: as many of at least 130 as fit.
    static int themeColumns(int width, int spacing);

    const QList<PraneButton*>& themeButtons() const { return m_themes; }
    QAbstractButton* doneButton() const { return m_done; }
    // The colour picked for the accent or the paper, as the picker reports it.
    static void pickAccent(const QColor& color);
    static void pickBackground(const QColor& color);

    QSize sizeHint() const override { return { 440, 500 }; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutThemes();
    // Checks the theme whose colours are in use, none when the colours are the user's own.
    void markChosenTheme();

    QGridLayout* m_grid;
    QList<PraneButton*> m_themes;
    QAbstractButton* m_done;
    int m_columns = 0;
};

}
