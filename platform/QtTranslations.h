#pragma once

#include <QTranslator>

#include <memory>

class QLocale;

namespace prane {

// Qt's own texts (standard dialogs, context menus) in `locale`'s language where Qt has a
// translation for it, else in Traditional Chinese. Read once, when made; installed into each
// application that is made after (the command line's, then the desktop's). Removed from the
// application when destroyed.
class QtTranslations {
public:
    explicit QtTranslations(const QLocale& locale);
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Into the running application. False when no catalogue could be read.
    bool install();

    // How many catalogues were read in this process.
    static int reads();

private:
    QTranslator m_catalogue;
    std::unique_ptr<QTranslator> m_gaps;
    bool m_loaded = false;
};

}
