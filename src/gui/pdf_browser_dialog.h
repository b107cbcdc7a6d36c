#pragma once
#include "gui/user_interaction.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPrinter;

namespace mirelund {

class PdfPreviewWidget;

// The PDF files of a folder and of its six-digit month folders, newest first, as paths relative to
// the folder.
QStringList list_pdf_files(const QString& folder);

// "Podgląd PDF": a filterable list of the PDF files of one folder beside a preview, with buttons to
// show the file in the file manager and to print it.
class PdfBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    // Prints a PDF file on a configured printer; false when it did not go to the printer.
    using PrintFunction = std::function<bool(const QString& pdf_path, QPrinter& printer)>;

    PdfBrowserDialog(const QString& folder, const QString& select_file = QString(), QWidget* parent = nullptr,
                     PrintFunction print = {}, UserInteraction& ui = desktop_user_interaction());

    QString folder() const { return _folder; }
    QStringList pdf_files() const { return _pdf_files; }
    QListWidget* file_list() const { return _list; }
    QLineEdit* filter_edit() const { return _filter; }
    PdfPreviewWidget* preview() const { return _preview; }
    // Full path of the current item, empty without one.
    QString current_file() const;

    void apply_filter(const QString& text);
    void open_in_file_manager();
    void print_current();

    // The system print dialog (a test seam).
    std::function<bool(QPrinter& printer)> choose_printer;

protected:
    void done(int result) override;

private:
    void _populate_files();
    void _select_file(const QString& path);
    void _on_current_changed(QListWidgetItem* current);

    QString _folder;
    QStringList _pdf_files;
    PrintFunction _print;
    UserInteraction& _ui;
    QListWidget* _list = nullptr;
    QLineEdit* _filter = nullptr;
    PdfPreviewWidget* _preview = nullptr;
};

} // namespace mirelund
