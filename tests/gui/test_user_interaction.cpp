// The desktop side of the user seam: the boxes it shows and the notice log that replaces them.
#include "common/test_env.h"
#include "gui/user_interaction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace mirelund;

namespace {

// Records what the last answered box showed, filled in by answer_next_box.
struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text, details, default_button, escape_button;
    QStringList buttons;
};

// Waits for the next modal message box, notes what it shows and presses the button with the given text.
void answer_next_box(SeenBox& seen, const QString& press)
{
    // The box is modal, so the call under test blocks until it closes. A 5 ms timer polls from the
    // nested event loop for the box to appear. The timer deletes itself once it has answered, and
    // seen must outlive the call under test.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet on this tick, so the timer keeps polling.
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.details = box->detailedText();
        // A box without a default or escape button records an empty string.
        seen.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escape_button = box->escapeButton() ? box->escapeButton()->text() : QString();
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
            if (b->text() == press)
                pressed = b;
        }
        // When no button has the wanted text, as with an empty press, the box is rejected, which
        // acts like closing it without choosing.
        if (pressed)
            pressed->click();
        else
            box->reject();
    });
    timer->start();
}

} // namespace

class TestUserInteraction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void questions_data()
    {
        QTest::addColumn<bool>("default_yes");
        QTest::addColumn<bool>("information");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("icon");
        QTest::newRow("plain, yes") << false << false << "Tak" << true << int(QMessageBox::Question);
        QTest::newRow("plain, no") << false << false << "Nie" << false << int(QMessageBox::Question);
        QTest::newRow("information icon, yes default")
            << true << true << "Tak" << true << int(QMessageBox::Information);
        // Closing without a button must read as "no", because "Nie" is the escape button.
        QTest::newRow("closed without a button") << true << false << "" << false << int(QMessageBox::Question);
    }

    // "Nie" is always the escape; Enter presses the chosen default; a notice icon replaces the question mark.
    void questions()
    {
        QFETCH(bool, default_yes);
        QFETCH(bool, information);
        QFETCH(QString, press);
        QFETCH(bool, answer);
        QFETCH(int, icon);
        Question q;
        q.title = "Pytanie";
        q.text = "Kontynuować?";
        q.default_yes = default_yes;
        // Unless the icon is set, the question keeps the Question icon.
        if (information)
            q.icon = NoticeKind::Information;
        SeenBox seen;
        answer_next_box(seen, press);
        QCOMPARE(desktop_user_interaction().ask(nullptr, q), answer);
        QCOMPARE(int(seen.icon), icon);
        QCOMPARE(seen.title, QString("Pytanie"));
        QCOMPARE(seen.text, QString("Kontynuować?"));
        QCOMPARE(seen.buttons, (QStringList{"Tak", "Nie"}));
        QCOMPARE(seen.default_button, QString(default_yes ? "Tak" : "Nie"));
        QCOMPARE(seen.escape_button, QString("Nie"));
    }

    void notices_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("details");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << int(NoticeKind::Information) << "" << int(QMessageBox::Information);
        QTest::newRow("warning with details")
            << int(NoticeKind::Warning) << "[PDF] K1: odmowa" << int(QMessageBox::Warning);
        QTest::newRow("critical") << int(NoticeKind::Critical) << "" << int(QMessageBox::Critical);
    }

    void notices()
    {
        QFETCH(int, kind);
        QFETCH(QString, details);
        QFETCH(int, icon);
        SeenBox seen;
        answer_next_box(seen, "OK");
        if (details.isEmpty())
            desktop_user_interaction().notice(nullptr, NoticeKind(kind), "Tytuł", "Treść");
        else
            desktop_user_interaction().notice_with_details(nullptr, NoticeKind(kind), "Tytuł", "Treść", details);
        QCOMPARE(int(seen.icon), icon);
        QCOMPARE(seen.title, QString("Tytuł"));
        QCOMPARE(seen.text, QString("Treść"));
        QCOMPARE(seen.details, details);
        // Detailed text adds a second button, which is why two buttons are expected when details
        // are given.
        QCOMPARE(seen.buttons.size(), details.isEmpty() ? 1 : 2); // "Show Details..." beside "OK"
    }

    // With the notice log set, notices (details left out) are appended to it and nothing is shown.
    void notice_log_replaces_the_box()
    {
        test::TempAppEnv env;
        const QString log = env.path("notices.txt");
        // The notice log is chosen through the environment, and the variable is cleared right
        // after, so later tests show boxes again.
        qputenv("MIRELUND_NOTICE_LOG", log.toUtf8());
        desktop_user_interaction().warn(nullptr, "Drukuj", "Wiersz 1\nWiersz 2");
        desktop_user_interaction().notice_with_details(nullptr, NoticeKind::Critical, "Błąd", "Treść", "szczegóły");
        qunsetenv("MIRELUND_NOTICE_LOG");
        // Each notice becomes one line of kind, title and text joined by tabs. A line break in the
        // text is written as a literal \n, keeping one notice per line, and the details are
        // dropped.
        QCOMPARE(QString::fromUtf8(test::read_all(log)),
                 QString("warning\tDrukuj\tWiersz 1\\nWiersz 2\ncritical\tBłąd\tTreść\n"));
    }
};

QTEST_MAIN(TestUserInteraction)
#include "test_user_interaction.moc"
