#include "ui/shell/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool QtTranslations::install(QCoreApplication& application, const QLocale& locale)
{
    auto* translator = new QTranslator(&application);
    // By the locale's languages in order ("qtbase_zh_CN", then "qtbase_zh"), as the system installed them.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
