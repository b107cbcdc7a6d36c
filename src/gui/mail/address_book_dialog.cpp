/*
 * Shows an AddressBook as a three-column table of NIP, e-mail and a red X that deletes its row,
 * with fields to add an entry by hand. The widget mirrors _book: load fills _book from the config
 * and the database and rebuilds the table from it, adding and deleting change _book and the table
 * in the same step, and save writes _book to the config. The dialog wraps the widget, loads it on
 * construction and saves only when OK is pressed.
 */
#include "gui/mail/address_book_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mirelund {

namespace {

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // The item is enabled but neither selectable nor editable, so the table only displays data
    // while clicks still reach the cellClicked handler.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

QTableWidgetItem* delete_mark()
{
    QTableWidgetItem* item = cell(QStringLiteral("X"));
    item->setTextAlignment(Qt::AlignCenter);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    item->setForeground(QColor(QStringLiteral("#cc0000")));
    return item;
}

} // namespace

AddressBookWidget::AddressBookWidget(ConfigManager& config, const ThemePalette& palette, DatabaseManager* db_manager,
                                     QWidget* parent, UserInteraction& ui)
    : QWidget(parent), _config(config), _db(db_manager), _ui(ui)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Książka adresowa"), this);
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);

    auto* note = new QLabel(
        QStringLiteral("Adresy e-mail zapamiętywane automatycznie przy wysyłce. Możesz też dodać ręcznie."), group);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(palette.text_secondary));
    layout->addWidget(note);

    table = new QTableWidget(0, 3, group);
    table->setHorizontalHeaderLabels({QStringLiteral("NIP"), QStringLiteral("Adres e-mail"), QString()});
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(_COL_NIP, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(_COL_EMAIL, QHeaderView::Stretch);
    header->setSectionResizeMode(_COL_DELETE, QHeaderView::Fixed);
    table->setColumnWidth(_COL_DELETE, 36);
    layout->addWidget(table, 1);

    auto* inputs = new QHBoxLayout();
    nip_edit = new QLineEdit(group);
    nip_edit->setPlaceholderText(QStringLiteral("NIP"));
    nip_edit->setMaximumWidth(120);
    inputs->addWidget(nip_edit);
    email_edit = new QLineEdit(group);
    email_edit->setPlaceholderText(QStringLiteral("np. faktury@firma.pl"));
    inputs->addWidget(email_edit, 1);
    add_button = new QPushButton(QStringLiteral("Dodaj"), group);
    add_button->setAutoDefault(false);
    inputs->addWidget(add_button);
    layout->addLayout(inputs);

    connect(add_button, &QPushButton::clicked, this, &AddressBookWidget::_add_address_entry);
    connect(table, &QTableWidget::cellClicked, this, &AddressBookWidget::_on_cell_clicked);
}

void AddressBookWidget::load()
{
    _book.load(_config, _db);
    // Existing rows are cleared before refilling, so calling load twice does not duplicate them.
    table->setRowCount(0);
    for (const AddressBookEntry& entry : _book.rows())
        _append_row(entry);
}

void AddressBookWidget::save()
{
    _book.save(_config);
}

void AddressBookWidget::_append_row(const AddressBookEntry& entry)
{
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, _COL_NIP, cell(entry.nip));
    table->setItem(row, _COL_EMAIL, cell(entry.email));
    table->setItem(row, _COL_DELETE, delete_mark());
}

void AddressBookWidget::_add_address_entry()
{
    // AddressBook decides the outcome; on every result except Added, the fields keep their text so
    // the user can correct it.
    switch (_book.add(nip_edit->text(), email_edit->text())) {
    case AddressBook::AddResult::Missing:
        _ui.warn(this, QStringLiteral("Brak danych"), QStringLiteral("Podaj NIP i adres e-mail."));
        return;
    case AddressBook::AddResult::InvalidEmail:
        _ui.warn(this, QStringLiteral("Błędny e-mail"), QStringLiteral("Podaj poprawny adres e-mail."));
        return;
    case AddressBook::AddResult::Duplicate:
        _ui.inform(this, QStringLiteral("Duplikat"), QStringLiteral("Ten wpis już istnieje."));
        return;
    case AddressBook::AddResult::Added:
        // A new entry is the last element of rows(), so appending it keeps table row i matching
        // book row i.
        _append_row(_book.rows().back());
        nip_edit->clear();
        email_edit->clear();
        return;
    }
}

void AddressBookWidget::_on_cell_clicked(int row, int column)
{
    if (column != _COL_DELETE)
        return;
    // The table row index doubles as the book index. This holds because rows are only appended in
    // book order and are removed from both at once.
    _book.remove(row);
    table->removeRow(row);
}

AddressBookDialog::AddressBookDialog(ConfigManager& config, const ThemePalette& palette, DatabaseManager* db_manager,
                                     QWidget* parent, UserInteraction& ui)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Książka adresowa"));
    resize(560, 480);
    setMinimumSize(400, 320);
    auto* layout = new QVBoxLayout(this);
    widget = new AddressBookWidget(config, palette, db_manager, this, ui);
    layout->addWidget(widget, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddressBookDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddressBookDialog::reject);
    // Loading once the widget is built fills the table before the dialog is shown.
    widget->load();
}

void AddressBookDialog::accept()
{
    // Saving happens only here; Cancel goes to reject, which does not call save.
    widget->save();
    QDialog::accept();
}

} // namespace mirelund
