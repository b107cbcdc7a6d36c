// Qt's own dialogs speak Polish once the start-up translation step has run.
#include "main/qt_translation.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;

class TestQtTranslation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // English before the step, so the checks below cannot pass by accident.
        QMessageBox box;
        QCOMPARE(box.addButton(QMessageBox::Yes)->text(), QString("&Yes"));
        QVERIFY(install_qt_translation(*qApp));
    }

    void standard_buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("yes") << int(QMessageBox::Yes) << "&Tak";
        QTest::newRow("no") << int(QMessageBox::No) << "&Nie";
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Anuluj";
        QTest::newRow("save") << int(QMessageBox::Save) << "Zachowaj";
    }
    void standard_buttons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Pytanie"), QStringLiteral("Usunąć?"));
        QCOMPARE(box.addButton(QMessageBox::StandardButton(button))->text(), text);
    }

    // Qt's own file dialog (the one used without a desktop portal).
    void file_dialog()
    {
        QFileDialog dialog(nullptr, QStringLiteral("Wybierz pliki faktur"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const QStringList texts = [&] {
            QStringList out;
            for (const QPushButton* b : dialog.findChildren<QPushButton*>())
                out << b->text();
            return out;
        }();
        QVERIFY2(texts.contains("Anuluj"), qPrintable(texts.join('|')));
        QCOMPARE(dialog.labelText(QFileDialog::LookIn), QString("Szukaj w:"));
    }
};

QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
