#include "ui-kit/widgets/PageScroll.h"

#include <QScrollArea>

namespace prane::PageScroll {

void setUp(QScrollArea* area, Indicator indicator)
{
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(
        indicator == Indicator::Always ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    area->viewport()->setBackgroundRole(QPalette::Window);
    // No stop of its own, which would show no focus: Tab goes to what it shows, scrolled into view.
    area->setFocusPolicy(Qt::NoFocus);
}

QScrollArea* around(QWidget* content, Indicator indicator, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    setUp(area, indicator);
    area->setWidget(content);
    return area;
}

}
