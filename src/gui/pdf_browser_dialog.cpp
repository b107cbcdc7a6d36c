/*
 * Collects PDF files under a folder and lets the user browse them in a dialog. list_pdf_files
 * gathers and orders the paths, and PdfBrowserDialog fills a list widget with them. A text filter
 * hides rows, and changing the current row loads that file into a PdfPreviewWidget after a short
 * delay. The print and file-manager buttons act on the current row through current_file, which
 * reads the full path stored in each item's UserRole data. Messages, printing and the printer
 * choice go through the injected UserInteraction, PrintFunction and choose_printer, and closing
 * the dialog unloads the preview.
 */
#include "gui/pdf_browser_dialog.h"

#include "gui/pdf_preview_widget.h"
#include "utils/validators.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPdfBrowser, "Mirelund.gui.pdf_browser")

namespace mirelund {

namespace {

bool is_month_folder(const QString& name)
{
    // Static, so the pattern is compiled once; the anchors require the whole name to be exactly
    // six digits, so "1234567" or "12345a" are not month folders.
    static const QRegularExpression six_digits(QStringLiteral("^[0-9]{6}$"));
    return six_digits.match(name).hasMatch();
}

bool is_pdf_name(const QString& name)
{
    // Case-insensitive, so "FV.PDF" counts; only the name's ending is checked, never the file
    // content.
    return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

// The PDF files directly in a folder, in name order.
void add_pdfs_of(const QString& folder, QFileInfoList& out)
{
    // Files only, so folders nested below this level are never scanned.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& e : entries)
        if (is_pdf_name(e.fileName()))
            out << e;
}

QStringList subfolders(const QString& folder)
{
    // Names only, in name order, without the . and .. entries.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

QStringList list_pdf_files(const QString& folder)
{
    const QDir dir(folder);
    // An empty path is rejected before QDir would read it as the current directory.
    if (folder.isEmpty() || !dir.exists())
        return QStringList();
    // The listing's file infos are kept: their cached details serve the sort by date.
    QFileInfoList found;
    // One listing level holding loose PDFs, month folders, and tax-ID or _inne folders, each
    // handled below; other folders are ignored. The files found inside a folder are appended at
    // that folder's place in the name order.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (e.isFile()) {
            if (is_pdf_name(e.fileName()))
                found << e;
        } else if (e.isDir() && is_month_folder(e.fileName())) {
            add_pdfs_of(e.filePath(), found);
        } else if (e.isDir() && (is_ten_digit_nip(e.fileName()) || e.fileName() == QLatin1String("_inne"))) {
            // Opened on the PDF root, the invoices lie one level deeper, in tax-ID folders.
            for (const QString& sub : subfolders(e.filePath()))
                if (is_month_folder(sub) || sub == QLatin1String("unknown"))
                    add_pdfs_of(e.filePath() + QLatin1Char('/') + sub, found);
        }
    }
    // Each path is paired with its modification time, so the sort reads the time only once per
    // file.
    std::vector<std::pair<QDateTime, QString>> dated;
    for (const QFileInfo& info : found)
        dated.emplace_back(info.lastModified(), info.filePath());
    // Newest first. stable_sort keeps the scan order for files with identical timestamps, so such
    // files stay in the name order they were met in.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList sorted;
    for (const auto& d : dated)
        sorted << d.second;
    return sorted;
}

PdfBrowserDialog::PdfBrowserDialog(const QString& folder, const QString& select_file, QWidget* parent,
                                   PrintFunction print, UserInteraction& ui)
    : QDialog(parent), _folder(folder), _print(std::move(print)), _ui(ui)
{
    // The default printer choice opens the system dialog, parented to this window. print_current
    // continues only when the dialog is accepted.
    choose_printer = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("Drukuj fakturę"));
        return dialog.exec() == QDialog::Accepted;
    };

    setWindowTitle(QStringLiteral("Podgląd PDF"));
    setMinimumSize(1000, 700);
    resize(1200, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    auto* folder_label = new QLabel(left);
    folder_label->setTextFormat(Qt::RichText);
    // Only the folder's last path component is shown. It is HTML-escaped because the label renders
    // rich text.
    folder_label->setText(QStringLiteral("<b>Folder:</b> ") + QFileInfo(folder).fileName().toHtmlEscaped());
    _filter = new QLineEdit(left);
    _filter->setPlaceholderText(QStringLiteral("Szukaj (NIP, nazwa)..."));
    _filter->setClearButtonEnabled(true);
    _list = new QListWidget(left);
    _list->setMinimumWidth(250);
    left_layout->addWidget(folder_label);
    left_layout->addWidget(_filter);
    left_layout->addWidget(_list, 1);
    // true is passed for pdf_module, so the preview renders pages itself instead of building its
    // fallback view.
    _preview = new PdfPreviewWidget(splitter, true, _ui);
    splitter->addWidget(left);
    splitter->addWidget(_preview);
    splitter->setSizes({300, 700});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* explorer = new QPushButton(QStringLiteral("Otwórz w Eksploratorze"), this);
    explorer->setObjectName(QStringLiteral("btnSecondary"));
    auto* print_button = new QPushButton(QStringLiteral("Drukuj"), this);
    print_button->setToolTip(QStringLiteral("Drukuj aktualnie wybrany PDF"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setObjectName(QStringLiteral("btnSecondary"));
    buttons->addWidget(explorer);
    buttons->addWidget(print_button);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The connections are made before the list is filled and a row selected. This way the initial
    // selection in _select_file already reaches _on_current_changed and loads the preview.
    connect(_filter, &QLineEdit::textChanged, this, &PdfBrowserDialog::apply_filter);
    connect(_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { _on_current_changed(current); });
    connect(explorer, &QPushButton::clicked, this, &PdfBrowserDialog::open_in_file_manager);
    connect(print_button, &QPushButton::clicked, this, &PdfBrowserDialog::print_current);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    _populate_files();
    _select_file(select_file);
}

void PdfBrowserDialog::_populate_files()
{
    _pdf_files = list_pdf_files(_folder);
    const QDir base(_folder);
    for (const QString& path : _pdf_files) {
        // The shown text is the path relative to the folder, and the filter matches only this
        // text. UserRole keeps the listed path for current_file and for _select_file's comparison.
        auto* item = new QListWidgetItem(QDir::toNativeSeparators(base.relativeFilePath(path)), _list);
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    }
}

void PdfBrowserDialog::_select_file(const QString& path)
{
    // With no files, no row is selected, so current_file stays empty and the preview is given
    // nothing to load.
    if (_list->count() == 0)
        return;
    if (!path.isEmpty()) {
        // Both sides are made absolute and cleaned, so a relative form of the same file still
        // matches. When nothing matches, or path is empty, row 0 is chosen.
        const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        for (int i = 0; i < _list->count(); ++i) {
            const QString candidate =
                QDir::cleanPath(QFileInfo(_list->item(i)->data(Qt::UserRole).toString()).absoluteFilePath());
            if (candidate == wanted) {
                _list->setCurrentRow(i);
                return;
            }
        }
    }
    _list->setCurrentRow(0);
}

QString PdfBrowserDialog::current_file() const
{
    const QListWidgetItem* item = _list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void PdfBrowserDialog::apply_filter(const QString& text)
{
    // Case-insensitive substring match on the trimmed text; an empty filter shows every row again.
    const QString needle = text.trimmed().toLower();
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
    }
}

void PdfBrowserDialog::_on_current_changed(QListWidgetItem* current)
{
    if (!current)
        return;
    const QString path = current->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    // The delay means that stepping quickly through rows loads only the row still current after 50
    // ms. Each timer compares its captured path with the current file, so timers for rows already
    // left do nothing.
    QTimer::singleShot(50, this, [this, path] {
        if (current_file() == path)
            _preview->load(path);
    });
}

void PdfBrowserDialog::open_in_file_manager()
{
    const QString path = current_file();
    QString error;
    if (path.isEmpty()) {
        // With nothing selected, the folder itself is opened with the flag false, and a failure is
        // not reported here.
        _ui.show_in_file_manager(_folder, false, &error);
        return;
    }
    // A listed file that has since disappeared is skipped without a message.
    if (!QFileInfo(path).isFile())
        return;
    if (!_ui.show_in_file_manager(path, true, &error))
        _ui.critical(this, QStringLiteral("Błąd"),
                     QStringLiteral("Nie udało się otworzyć Eksploratora:\n%1").arg(error));
}

void PdfBrowserDialog::print_current()
{
    const QString path = current_file();
    if (path.isEmpty()) {
        _ui.inform(this, QStringLiteral("Drukuj"), QStringLiteral("Wybierz plik PDF z listy."));
        return;
    }
    if (!QFileInfo(path).isFile()) {
        _ui.warn(this, QStringLiteral("Drukuj"), QStringLiteral("Wybrany plik nie istnieje."));
        return;
    }
    try {
        // The printer lives only for this call; choose_printer may set it up before _print uses
        // it.
        QPrinter printer(QPrinter::HighResolution);
        // Cancelling the printer choice ends printing without any message.
        if (!choose_printer(printer))
            return;
        // An empty PrintFunction is treated like a failed print, and the user gets the same
        // warning.
        if (!_print || !_print(path, printer))
            _ui.warn(this, QStringLiteral("Drukuj"), QStringLiteral("Nie udało się wydrukować dokumentu."));
    } catch (const std::exception& e) {
        // A std::exception from the printer choice or the print call is logged first and then
        // shown to the user.
        qCCritical(lcPdfBrowser).noquote() << QStringLiteral("Print error: %1").arg(QString::fromUtf8(e.what()));
        _ui.critical(this, QStringLiteral("Błąd drukowania"),
                     QStringLiteral("Wystąpił błąd podczas drukowania:\n%1").arg(QString::fromUtf8(e.what())));
    }
}

void PdfBrowserDialog::done(int result)
{
    // Runs for accept, reject and the close button alike, releasing the open document before the
    // dialog finishes.
    _preview->unload();
    QDialog::done(result);
}

} // namespace mirelund
