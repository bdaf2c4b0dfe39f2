#pragma once

class QScrollArea;
class QWidget;

namespace prane {

// The one look of a page's vertical scroll area: no frame, no horizontal scrolling, the content
// resized to the viewport's width, the viewport on the page's paper (the palette's window colour). It
// is no Tab stop itself.
namespace PageScroll {
    enum class Indicator { AsNeeded, Always };

    void setUp(QScrollArea* area, Indicator indicator = Indicator::AsNeeded);
    // A new page scroll area showing content.
    QScrollArea* around(QWidget* content, Indicator indicator = Indicator::AsNeeded, QWidget* parent = nullptr);
}

}
