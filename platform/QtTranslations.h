#pragma once

class QCoreApplication;
class QLocale;

namespace prane {

// Qt's own texts (standard dialogs, context menus) in `locale`'s language where Qt has a
// translation for it, else in Traditional Chinese. Returns false when neither could be loaded.
bool installQtTranslations(QCoreApplication& application, const QLocale& locale);

}
