#pragma once
// The first question of certificate set-up: obtain a new KSeF authentication certificate, load one the
// user already has, or skip.
#include "gui/themes.h"

#include <QDialog>

class QPushButton;
class QLabel;

namespace mirelund {

class CertChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int CHOICE_NONE = 0;
    static constexpr int CHOICE_GENERATE = 1;
    static constexpr int CHOICE_IMPORT = 2;

    explicit CertChoiceDialog(const ThemePalette& palette, QWidget* parent = nullptr);

    int choice = CHOICE_NONE;

    void _choose_generate();
    void _choose_import();
    void _choose_skip(const QString& link);

    QPushButton* generate_button() const { return _generate; }
    QPushButton* import_button() const { return _import; }
    QLabel* skip_link() const { return _skip; }

private:
    QPushButton* _generate = nullptr;
    QPushButton* _import = nullptr;
    QLabel* _skip = nullptr;
};

} // namespace mirelund
