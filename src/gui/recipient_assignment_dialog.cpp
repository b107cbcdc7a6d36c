/*
 * Assigns one JST recipient to a list of KSeF numbers, or removes their assignments. The
 * constructor builds the widgets, then loads every recipient from the database file and, for a
 * single invoice, shows its current recipient. Typing filters the loaded list in memory through
 * _on_search_changed and _fill, and each list item carries its recipient's id. Assign and unassign
 * each open their own AssignmentManager, report a failure through _write_succeeded and accept in
 * every case except assign with nothing selected.
 */
#include "gui/recipient_assignment_dialog.h"

#include "database/assignment_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelund {

namespace {

// Empty parts are left out. Name "Office", NIP "123" and e-mail "a@b" give "Office (123) — a@b";
// with no NIP it is "Office — a@b".
QString entry_text(const RecipientRow& r)
{
    QString text = r.name;
    if (!r.nip.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.nip);
    if (!r.email.isEmpty())
        text += QStringLiteral(" — %1").arg(r.email);
    return text;
}

// The query must already be lower case, since only the fields are lowered. The department is
// searched even though entry_text does not show it.
bool matches(const RecipientRow& r, const QString& query)
{
    for (const QString* field : {&r.name, &r.nip, &r.email, &r.department})
        if (field->toLower().contains(query))
            return true;
    return false;
}

} // namespace

RecipientAssignmentDialog::RecipientAssignmentDialog(const QString& db_path, const QStringList& ksef_numbers,
                                                     const ThemePalette& palette, QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _ui(ui), _db_path(db_path), _ksef_numbers(ksef_numbers)
{
    setObjectName(QStringLiteral("recipientAssignmentDialog"));
    setWindowTitle(QStringLiteral("Przypisz odbiorcę"));
    setModal(true);
    setFixedSize(420, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(10);

    // One invoice is named by its number; several are shown as a count.
    info_label =
        new QLabel(_ksef_numbers.size() == 1 ? QStringLiteral("Faktura: ") + _ksef_numbers.first()
                                             : QStringLiteral("Zaznaczono faktur: %1").arg(_ksef_numbers.size()),
                   this);
    info_label->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(palette.text_secondary));
    layout->addWidget(info_label);

    current_label = new QLabel(this);
    current_label->setStyleSheet(
        QStringLiteral("font-size: 12px; font-style: italic; color: %1;").arg(palette.text_tertiary));
    // Stays hidden unless _show_current_assignment fills it, which needs exactly one invoice and a
    // successful read.
    current_label->setVisible(false);
    layout->addWidget(current_label);

    auto* search_caption = new QLabel(QStringLiteral("Szukaj odbiorcy:"), this);
    search_caption->setStyleSheet(QStringLiteral("color: %1;").arg(palette.text_primary));
    layout->addWidget(search_caption);
    search_field = new QLineEdit(this);
    search_field->setPlaceholderText(QStringLiteral("Wpisz nazwę lub NIP..."));
    layout->addWidget(search_field);

    recipient_list = new QListWidget(this);
    layout->addWidget(recipient_list, 1);

    auto* buttons = new QHBoxLayout();
    assign_button = new QPushButton(QStringLiteral("Przypisz"), this);
    assign_button->setDefault(true);
    unassign_button = new QPushButton(QStringLiteral("Usuń przypisanie"), this);
    unassign_button->setObjectName(QStringLiteral("btnSecondary"));
    cancel_button = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel_button->setObjectName(QStringLiteral("btnSecondary"));
    buttons->addWidget(assign_button);
    buttons->addWidget(unassign_button);
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(search_field, &QLineEdit::textChanged, this, &RecipientAssignmentDialog::_on_search_changed);
    // Uses currentItem in _on_assign, which the double-click has just made current.
    connect(recipient_list, &QListWidget::itemDoubleClicked, this, [this] { _on_assign(); });
    connect(assign_button, &QPushButton::clicked, this, &RecipientAssignmentDialog::_on_assign);
    connect(unassign_button, &QPushButton::clicked, this, &RecipientAssignmentDialog::_on_unassign);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    _load_recipients();
    _show_current_assignment();
}

void RecipientAssignmentDialog::_load_recipients()
{
    _recipients.clear();
    JSTRecipientsManager store(_db_path);
    // Any failed step leaves the list empty without a warning.
    if (store.open_status().success && store.create_tables().success) {
        DbResult<std::vector<RecipientRow>> rows = store.get_all_recipients();
        if (rows.success)
            _recipients = std::move(rows.value);
    }
    // An empty query shows every loaded recipient.
    _on_search_changed(QString());
}

void RecipientAssignmentDialog::_show_current_assignment()
{
    if (_ksef_numbers.size() != 1)
        return;
    AssignmentManager store(_db_path);
    if (!store.open_status().success || !store.create_tables().success)
        return;
    const DbResult<std::optional<AssignmentRow>> found = store.get_assignment(_ksef_numbers.first());
    // A failed read leaves the label hidden instead of claiming there is no recipient.
    if (!found.success)
        return;
    if (found.value) {
        QString text = QStringLiteral("Aktualny odbiorca: ") + found.value->name;
        if (!found.value->nip.isEmpty())
            text += QStringLiteral(" (%1)").arg(found.value->nip);
        current_label->setText(text);
    } else {
        current_label->setText(QStringLiteral("Brak przypisanego odbiorcy"));
    }
    current_label->setVisible(true);
}

void RecipientAssignmentDialog::_on_search_changed(const QString& text)
{
    // Trimmed and lowered once, so "  AB " matches "ab" in any field.
    const QString query = text.trimmed().toLower();
    std::vector<const RecipientRow*> shown;
    // The pointers point into _recipients; _fill copies only text and id out of them, so none
    // outlive this call.
    for (const RecipientRow& r : _recipients)
        if (query.isEmpty() || matches(r, query))
            shown.push_back(&r);
    _fill(shown);
}

void RecipientAssignmentDialog::_fill(const std::vector<const RecipientRow*>& rows)
{
    recipient_list->clear();
    for (const RecipientRow* r : rows) {
        auto* item = new QListWidgetItem(entry_text(*r), recipient_list);
        // _on_assign reads this id back; the list row itself holds nothing else of the recipient.
        item->setData(Qt::UserRole, r->id);
    }
    // Clears the selection after each refill, so "Przypisz" does nothing until a row is picked
    // again.
    recipient_list->setCurrentItem(nullptr);
}

bool RecipientAssignmentDialog::_write_succeeded(bool opened, const DbStatus& status, const QString& what)
{
    if (opened && status.success)
        return true;
    // When the store could not be opened, status carries nothing, so a fixed reason is shown
    // instead of its error.
    const QString reason = opened ? status.error : QStringLiteral("baza danych niedostępna");
    _ui.warn(this, QStringLiteral("Błąd zapisu"), QStringLiteral("%1: %2").arg(what, reason));
    return false;
}

void RecipientAssignmentDialog::_on_assign()
{
    QListWidgetItem* item = recipient_list->currentItem();
    // With no row selected, the dialog stays open and nothing is written.
    if (!item || !item->data(Qt::UserRole).isValid())
        return;
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    AssignmentManager store(_db_path);
    const bool opened = store.open_status().success && store.create_tables().success;
    const DbStatus status =
        opened ? DbStatus(store.batch_assign(_ksef_numbers, id, QStringLiteral("user"))) : DbStatus{};
    if (_write_succeeded(opened, status, QStringLiteral("Nie udało się przypisać odbiorcy")))
        _selected_id = id;
    accept();
}

void RecipientAssignmentDialog::_on_unassign()
{
    // One transaction for all the invoices: either every assignment goes or none.
    AssignmentManager store(_db_path);
    const bool opened = store.open_status().success && store.create_tables().success;
    // Covers every number in _ksef_numbers in one call, whether one invoice or many.
    const DbStatus status = opened ? DbStatus(store.unassign_recipients(_ksef_numbers)) : DbStatus{};
    _write_succeeded(opened, status, QStringLiteral("Nie udało się usunąć przypisania odbiorcy"));
    accept();
}

} // namespace mirelund
