/*
 * Shows the stored history of e-mail sends in a modal table. The constructor builds the filter
 * row, the table and a footer, connects them, then loads once. _load reads up to ROW_LIMIT entries
 * into _entries, and _apply_filter rebuilds the whole table from that vector whenever the status
 * choice changes or the search text settles. Cells carry their own sort keys, so the date column
 * orders by the stored timestamp rather than the displayed text.
 */
#include "gui/mail/email_log_dialog.h"

#include "utils/time_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcEmailLogDialog, "Mirelund.gui.email_log")

namespace mirelund {

namespace {

// A cell that sorts by a key of its own when it has one: the stored UTC time under a local-time text,
// a number under its digits.
class KeyedItem : public QTableWidgetItem
{
public:
    // A role of its own for the sort key, kept apart from the text that the cell displays.
    static constexpr int SortKeyRole = Qt::UserRole + 1;

    KeyedItem(const QString& text, const QVariant& key = QVariant()) : QTableWidgetItem(text)
    {
        // Cells can be selected but never edited, whatever edit triggers the table has.
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (key.isValid())
            setData(SortKeyRole, key);
    }

    // Compares by key only when both cells have one; a keyed cell against a plain one falls back
    // to the text comparison. Keys that cannot be compared come out unordered, which counts as not
    // less.
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant mine = data(SortKeyRole);
        const QVariant theirs = other.data(SortKeyRole);
        if (mine.isValid() && theirs.isValid())
            return QVariant::compare(mine, theirs) == QPartialOrdering::Less;
        return QTableWidgetItem::operator<(other);
    }
};

QLabel* caption(const QString& text, const ThemePalette& palette, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(palette.text_secondary));
    return l;
}

} // namespace

EmailLogDialog::EmailLogDialog(const QString& db_path, const ThemePalette& palette, QWidget* parent)
    : QDialog(parent), _db_path(db_path)
{
    setObjectName(QStringLiteral("emailLogDialog"));
    setWindowTitle(QStringLiteral("Historia wysyłek e-mail"));
    setMinimumSize(780, 480);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Historia wysłanych e-maili"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(palette.text_primary));
    layout->addWidget(heading);

    auto* filters = new QHBoxLayout();
    filters->addWidget(caption(QStringLiteral("Filtruj:"), palette, this));
    search_field = new QLineEdit(this);
    search_field->setPlaceholderText(QStringLiteral("Szukaj w odbiorcy lub temacie…"));
    search_field->setClearButtonEnabled(true);
    search_field->setMinimumWidth(250);
    filters->addWidget(search_field, 1);
    filters->addWidget(caption(QStringLiteral("Status:"), palette, this));
    status_combo = new QComboBox(this);
    status_combo->setMinimumWidth(120);
    // Each choice carries the status value to match. The first choice carries an empty text, which
    // turns the status filter off.
    status_combo->addItem(QStringLiteral("Wszystkie"), QString());
    status_combo->addItem(QStringLiteral("Wysłane"), QStringLiteral("sent"));
    status_combo->addItem(QStringLiteral("Błędne"), QStringLiteral("failed"));
    filters->addWidget(status_combo);
    layout->addLayout(filters);

    table = new QTableWidget(0, COL_COUNT, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Data wysłania"), QStringLiteral("Odbiorca"),
                                      QStringLiteral("Temat"), QStringLiteral("Status"), QStringLiteral("Załączniki")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->setSortingEnabled(true);
    QHeaderView* header = table->horizontalHeader();
    for (int c : {COL_DATE, COL_STATUS, COL_ATTACHMENTS})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int c : {COL_RECIPIENT, COL_SUBJECT})
        header->setSectionResizeMode(c, QHeaderView::Stretch);
    layout->addWidget(table, 1);

    auto* footer = new QHBoxLayout();
    count_label = new QLabel(this);
    count_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.text_tertiary));
    footer->addWidget(count_label);
    footer->addStretch();
    close_button = new QPushButton(QStringLiteral("Zamknij"), this);
    footer->addWidget(close_button);
    layout->addLayout(footer);

    search_timer.setSingleShot(true);
    search_timer.setInterval(SEARCH_DELAY_MS);
    connect(&search_timer, &QTimer::timeout, this, &EmailLogDialog::_apply_filter);
    // Every keystroke restarts the single-shot timer, so the table is rebuilt once, after typing
    // pauses for SEARCH_DELAY_MS.
    connect(search_field, &QLineEdit::textChanged, this, [this] { search_timer.start(); });
    connect(status_combo, &QComboBox::currentIndexChanged, this, &EmailLogDialog::_apply_filter);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    _load();
}

// Each step runs only if the one before it succeeded, and the first failure supplies the logged
// error. On failure the table is still rebuilt, from an empty list, so the dialog opens empty
// instead of failing.
void EmailLogDialog::_load()
{
    _entries.clear();
    EmailLogManager log(_db_path);
    DbStatus status = log.open_status();
    if (status.success)
        status = log.create_tables();
    if (status.success) {
        DbResult<std::vector<EmailLogEntry>> read = log.get_log(ROW_LIMIT);
        // The read's outcome replaces the table-creation outcome, so a read error is the one
        // reported.
        status = read;
        if (read.success)
            _entries = std::move(read.value);
    }
    if (!status.success)
        qCWarning(lcEmailLogDialog).noquote() << "[EMAIL] History could not be read:" << status.error;
    _apply_filter();
}

void EmailLogDialog::_apply_filter()
{
    // Matching ignores case: the search text and each field are lowercased before the substring
    // test.
    const QString search = search_field->text().trimmed().toLower();
    const QString wanted = status_combo->currentData().toString();
    // Sorting is off while rows are inserted. With it on, the table could reorder after each
    // setItem, and the remaining cells of the same entry would land in another row.
    table->setSortingEnabled(false);
    table->setRowCount(0);
    int shown = 0;
    for (const EmailLogEntry& e : _entries) {
        if (!wanted.isEmpty() && e.status != wanted)
            continue;
        // An entry stays if its name, address or subject contains the text.
        if (!search.isEmpty() && !e.recipient_name.toLower().contains(search) &&
            !e.recipient_email.toLower().contains(search) && !e.subject.toLower().contains(search))
            continue;
        table->insertRow(shown);
        _fill_row(shown, e);
        ++shown;
    }
    table->setSortingEnabled(true);
    // After every rebuild the newest sends come first, whichever column the user sorted by before.
    table->sortByColumn(COL_DATE, Qt::DescendingOrder);
    const int total = static_cast<int>(_entries.size());
    // One count when nothing is filtered out, otherwise the shown count out of the loaded total.
    count_label->setText(shown == total ? QStringLiteral("Wyświetlono: %1 wpisów").arg(shown)
                                        : QStringLiteral("Wyświetlono: %1 z %2 wpisów").arg(shown).arg(total));
}

void EmailLogDialog::_fill_row(int row, const EmailLogEntry& e)
{
    // The engine stores UTC; the user reads local time.
    const QString stored = e.sent_at.left(19);
    // The first 19 characters, date and time to the second, serve as the sort key. They are also
    // the displayed text when the conversion to local time gives a null string.
    const QString local = local_text_of_utc(stored);
    table->setItem(row, COL_DATE, new KeyedItem(local.isNull() ? stored : local, stored));

    // Shows "name <address>" when a name was logged, otherwise the address alone.
    const QString recipient = e.recipient_name.isEmpty()
                                  ? e.recipient_email
                                  : QStringLiteral("%1 <%2>").arg(e.recipient_name, e.recipient_email);
    table->setItem(row, COL_RECIPIENT, new KeyedItem(recipient));
    table->setItem(row, COL_SUBJECT, new KeyedItem(e.subject));

    // Unknown statuses show as stored and an empty one as a question mark. Only failures get a
    // tooltip, and only when an error message was stored.
    auto* status = new KeyedItem(e.status.isEmpty() ? QStringLiteral("?") : e.status);
    if (e.status == QLatin1String("sent")) {
        status->setForeground(QColor(QStringLiteral("#008000")));
    } else if (e.status == QLatin1String("failed")) {
        status->setForeground(QColor(QStringLiteral("#ff0000")));
        if (!e.error_message.isEmpty())
            status->setToolTip(e.error_message);
    }
    table->setItem(row, COL_STATUS, status);

    // The number itself is the sort key, so 10 sorts after 9 rather than between 1 and 2.
    auto* attachments = new KeyedItem(QString::number(e.attachment_count), e.attachment_count);
    attachments->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, COL_ATTACHMENTS, attachments);
}

} // namespace mirelund
