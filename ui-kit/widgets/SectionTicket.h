#pragma once

#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneSection.h"

namespace prane {

class PraneText;

// The header card of a section page: badge, title and subtitle beside a rule and a detail text, on
// the section's wash in its tint.
class SectionTicket : public SketchCardFrame {
    Q_OBJECT
public:
    SectionTicket(PraneSection section, const QString& title, const QString& subtitle, const QString& detail,
        QWidget* parent = nullptr);

    static double titleSize(PraneSection section);

    PraneSection section() const { return m_section; }
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setDetail(const QString& detail);
    PraneText* titleText() const { return m_title; }

private:
    PraneSection m_section;
    PraneText* m_title;
    PraneText* m_subtitle;
    PraneText* m_detail;
};

}
