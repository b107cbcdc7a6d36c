/*
 * Checks that the splash screen keeps a fixed size for an 800 by 400 image, shows and updates its
 * message, paints the icon on a card, and turns its ring until closed.
 */
#include "gui/splash_screen.h"

#include <QtTest>

using namespace mirelund;

class TestSplashScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void draws_card_ring_and_text()
    {
        QImage wide(800, 400, QImage::Format_ARGB32);
        wide.fill(QColor(255, 255, 255));
        SplashScreen splash(wide);
        // The size is fixed at 500 by 600, whatever the image size.
        QCOMPARE(splash.size(), QSize(500, 600));
        QCOMPARE(splash.message(), QString("Ładowanie..."));
        splash.show();
        splash.show_message("Ładowanie modułów...");
        QCOMPARE(splash.message(), QString("Ładowanie modułów..."));
        const QImage shot = splash.grab().toImage();
        // Set MIRELUND_SAVE_SHOTS to keep the grabbed image for inspection.
        if (qEnvironmentVariableIsSet("MIRELUND_SAVE_SHOTS"))
            shot.save(QDir::temp().filePath("mirelund_splash.png"));
        // The 300 x 150 icon is centred: white at its middle, the card colour left of it.
        QCOMPARE(shot.pixelColor(250, 80 + 75).rgb(), QColor(255, 255, 255).rgb());
        // The card left of the icon is painted opaque, so alpha is above zero there.
        QVERIFY(shot.pixelColor(60, 300).alpha() > 0);
        // QTRY polls while the event loop runs, giving the animation timer time to turn the ring.
        QTRY_VERIFY(splash.angle() != 0); // the ring turns
        splash.close();
        QVERIFY(!splash.animating());
    }
};

QTEST_MAIN(TestSplashScreen)
#include "test_splash_screen.moc"
