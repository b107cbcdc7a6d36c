/*
 * Drives the custom status dialog, its icon popup and the glyph browser against a settings store
 * in a temporary environment, and reads the results back through ConfigManager. Saving goes
 * straight through _save. When validation fails, _save returns false, reports through the
 * recording user interaction and leaves both the settings and the dialog result untouched. A
 * successful save writes the settings and accepts the dialog. The icon test stores glyphs up to
 * MAX_CUSTOM_ICON_GLYPHS before building the popup, so the popup's buttons and size reflect the
 * stored list.
 */
#include "common/gui/recording_user_interaction.h"
#include "common/test_env.h"
#include "gui/custom_status_dialog.h"
#include "utils/config_manager.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace mirelund;

// Every slot creates its own temporary environment and settings store, so the default five
// statuses start afresh each time.
class TestCustomStatusDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A refused save keeps the dialog open and the settings untouched; an accepted one writes
    // names, colours, NOWA (its row colour as stored) and the switch.
    void save_validates_then_writes()
    {
        test::TempAppEnv env;
        ConfigManager config;
        // NOWA's row colour is set beforehand so the test can check that saving keeps it.
        Json nowa = config.get_nowa_status();
        nowa["row_color"] = "#123456";
        config.set_nowa_status(nowa);
        const Json before = config.get_custom_statuses();

        test::RecordingUserInteraction ui;
        CustomStatusDialog dialog(config, nullptr, THEME_LIGHT, nullptr, ui);
        QCOMPARE(dialog.status_rows().size(), 5);

        // A blank name is refused as status 3 (rows count from 1), and "uwaga" is then refused as
        // a duplicate name.
        dialog.status_rows()[2]->name_edit()->setText("   ");
        QVERIFY(!dialog._save());
        QCOMPARE(ui.notice_lines().value(0), QString("warning|Błąd walidacji|Status 3 nie ma nazwy. Uzupełnij nazwę."));
        dialog.status_rows()[2]->name_edit()->setText("uwaga");
        QVERIFY(!dialog._save());
        QCOMPARE(ui.notice_lines().value(1), QString("warning|Duplikat nazwy|Nazwy statusów muszą być unikalne."));
        QCOMPARE(config.get_custom_statuses(), before);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // Surrounding blanks are trimmed, so "  NOWA " is saved as "NOWA". Row 1 keeps its name
        // "Odrzucona" while its colour changes.
        dialog.status_rows()[2]->name_edit()->setText("  NOWA ");
        dialog.status_rows()[1]->set_color("#ec4899");
        dialog.nowa_row()->set_glyph(QString(QChar(0xE8C9)));
        QTest::mouseClick(dialog.bold_switch(), Qt::LeftButton);
        QTest::mouseClick(dialog.bold_switch(), Qt::LeftButton);
        QVERIFY(dialog._save());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const auto saved = custom_statuses_from_json(config.get_custom_statuses());
        QCOMPARE(int(saved.size()), 5);
        QCOMPARE(saved[2].name, QString("NOWA"));
        QCOMPARE(saved[1].color, QString("#ec4899"));
        QCOMPARE(saved[1].name, QString("Odrzucona"));
        const NowaStatus n = NowaStatus::from_json(config.get_nowa_status());
        QCOMPARE(n.row_color, QString("#123456"));
        QCOMPARE(n.glyph, QString(QChar(0xE8C9)));
        QCOMPARE(config.get_bold_status_icons(), false); // pressed twice
    }

    void short_list_saves_only_its_rows()
    {
        test::TempAppEnv env;
        ConfigManager config;
        Json list = config.get_custom_statuses();
        // Keeps only the first two statuses. The dialog then shows two rows, and saving writes two
        // rather than padding the list back to five.
        list.erase(list.begin() + 2, list.end());
        config.set_custom_statuses(list);
        CustomStatusDialog dialog(config, nullptr, THEME_LIGHT);
        QCOMPARE(dialog.status_rows().size(), 2);
        QVERIFY(dialog._save());
        QCOMPARE(int(config.get_custom_statuses().size()), 2);
    }

    // Added icons are saved at once; at the maximum the "+" is gone, and a removal brings it back.
    void icon_popup_follows_added_glyphs()
    {
        test::TempAppEnv env;
        ConfigManager config;
        const auto& extra = EXTRA_GLYPHS();
        for (int i = 0; i < MAX_CUSTOM_ICON_GLYPHS; ++i)
            QVERIFY(config.add_custom_icon_glyph(QString(extra[i].first), QString::fromUtf8(extra[i].second)));
        IconPickerPopup popup(config);
        // At the maximum there are 40 glyph buttons and no "+". The height is 24 plus seven
        // 36-pixel rows and six 6-pixel gaps: 24 + 252 + 36 = 312.
        QCOMPARE(popup.glyph_buttons().size(), 40);
        QVERIFY(!popup.add_button());
        QCOMPARE(popup.size(), QSize(270, 24 + 7 * 36 + 6 * 6));
        popup.remove_glyph(QString(extra[0].first));
        QCOMPARE(popup.glyph_buttons().size(), 39);
        QVERIFY(popup.add_button());
        // After one removal the "+" returns, and its tooltip counts one free slot.
        QCOMPARE(popup.add_button()->toolTip(), QString("Dodaj więcej ikon (pozostało 1)"));

        GlyphBrowserDialog browser(config);
        QCOMPARE(browser.glyph_buttons().size(), 50 - 16); // the added ones are not offered again
        // choose records the glyph in selected_glyph, and the stored list ends with
        // MAX_CUSTOM_ICON_GLYPHS entries.
        browser.choose(QString(extra[0].first), "Znacznik");
        QCOMPARE(browser.selected_glyph, std::optional<QString>(QString(extra[0].first)));
        QCOMPARE(int(config.get_custom_icon_glyphs().size()), MAX_CUSTOM_ICON_GLYPHS);
    }
};

QTEST_MAIN(TestCustomStatusDialog)
#include "test_custom_status_dialog.moc"
