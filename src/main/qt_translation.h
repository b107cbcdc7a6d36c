#pragma once

class QCoreApplication;

namespace mirelund {

// Loads Qt's own Polish texts (file dialogs, standard buttons such as "Tak"/"Nie"/"Anuluj") from Qt's
// translation folder and installs them on the application. False, logged, when the file is missing;
// the program then runs with Qt's English texts.
bool install_qt_translation(QCoreApplication& app);

} // namespace mirelund
