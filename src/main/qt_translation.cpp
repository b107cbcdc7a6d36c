#include "main/qt_translation.h"

#include "utils/logger.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace mirelund {

bool install_qt_translation(QCoreApplication& app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Polish whatever the system locale says: the program's own texts are Polish too.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_pl"), folder)) {
        qCWarning(lcMirelund).noquote() << "Qt's Polish translation (qtbase_pl.qm) not found in" << folder;
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace mirelund
