#pragma once

#include <QLocale>

class QCoreApplication;

// Qt's own texts (the file dialog, the text fields' context menus, the standard buttons) in the user's language:
// the translations the system installed for Qt (Debian's qt6-translations-l10n), loaded before any widget is made.
namespace QtTranslations {

// Installs Qt's translation for `locale` into `application`, which owns it. Returns false when the system has none
// for that language (English stays).
bool install(QCoreApplication& application, const QLocale& locale = QLocale::system());

} // namespace QtTranslations
