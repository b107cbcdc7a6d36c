#pragma once
// "Książka adresowa": the editor of the e-mail address book. Changes live in the table until the
// dialog is confirmed; Cancel stores nothing.
#include "gui/themes.h"
#include "gui/user_interaction.h"
#include "mail/address_book.h"

#include <QDialog>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mirelund {

class ConfigManager;
class DatabaseManager;

// The stored entries with the addresses of the active JST recipient units, one row per (NIP, address),
// a click on a row's "X" deleting it, and a row of inputs to add one.
class AddressBookWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int _COL_NIP = 0;
    static constexpr int _COL_EMAIL = 1;
    static constexpr int _COL_DELETE = 2;

    AddressBookWidget(ConfigManager& config, const ThemePalette& palette, DatabaseManager* db_manager = nullptr,
                      QWidget* parent = nullptr, UserInteraction& ui = desktop_user_interaction());

    void load();
    void save();
    void _add_address_entry();

    const AddressBook& book() const { return _book; }

    QTableWidget* table = nullptr;
    QLineEdit* nip_edit = nullptr;
    QLineEdit* email_edit = nullptr;
    QPushButton* add_button = nullptr;

private:
    void _append_row(const AddressBookEntry& entry);
    void _on_cell_clicked(int row, int column);

    ConfigManager& _config;
    DatabaseManager* _db;
    UserInteraction& _ui;
    AddressBook _book;
};

// The window opens it modally: AddressBookDialog(config, palette, db, this).exec().
class AddressBookDialog : public QDialog
{
    Q_OBJECT
public:
    AddressBookDialog(ConfigManager& config, const ThemePalette& palette, DatabaseManager* db_manager = nullptr,
                      QWidget* parent = nullptr, UserInteraction& ui = desktop_user_interaction());

    AddressBookWidget* widget = nullptr;

    // Saves, then accepts.
    void accept() override;
};

} // namespace mirelund
