#pragma once

#include <QString>

namespace prane {

// One labelled entry of a choice wheel: what the row shows and the value it selects.
struct Choice {
    QString label;
    QString value;
};

}
