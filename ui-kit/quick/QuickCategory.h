#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace prane {

// A named list of quick titles.
struct QuickCategory {
    QUuid id;
    QString name;
    QStringList items;

    // A new category with a fresh random identifier.
    static QuickCategory make(QString name, QStringList items = {});

    // Texts compare by canonical equivalence (NFC); case and width count.
    bool operator==(const QuickCategory& other) const;
};

}
