// The window's certificate flows against the KSeF double: the choice dialog, the short enrolment road,
// a signed request dropped on the window enrolled, saved, listed, made active and connected with, and
// the files and tax IDs that are refused. The test signs requests with the program's own XAdES signer
// under a certificate the double trusts, standing for the government's e-signature page.
#include "common/fake_time.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "gui/ksef/cert_choice_dialog.h"
#include "gui/ksef/signed_request_dialog.h"
#include "gui/status_indicators.h"
#include "ksef/auth.h"
#include "ksef/cert_generator.h"
#include "ksef/cert_password.h"
#include "ksef/cert_request_thread.h"
#include "utils/json.h"
#include "window_test_hooks.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace mirelund;
using namespace mirelund::test;

namespace {

const QString NIP_A = QStringLiteral("5260250274");
const QString NIP_B = QStringLiteral("7010002137");
const std::string CHALLENGE = "POST /auth/challenge";
const std::string XADES = "POST /auth/xades-signature";
const std::string ENROLL = "POST /certificates/enrollments";
const QString ENROLMENT_TITLE = QStringLiteral("Generowanie certyfikatu KSeF");

QPushButton* visible_button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

QString label_texts(QWidget* w)
{
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>())
        texts << l->text();
    return texts.join('\n');
}

} // namespace

class TestCertFlows : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;
    ClientFiles _seal; // the e-signature page's signing certificate
    std::unique_ptr<KSeFDouble> _double;
    FakeTime _time;
    std::unique_ptr<QObject> _scope; // parent of the modal handlers of one test

    // Acts on the modal window with this title once `act` returns true for it; polled, so it works
    // inside nested modal loops. Returns a flag set once it acted.
    std::shared_ptr<bool> on_modal(const QString& title, std::function<bool(QWidget*)> act)
    {
        auto done = std::make_shared<bool>(false);
        auto* timer = new QTimer(_scope.get());
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, timer, [timer, title, act, done] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w->windowTitle() != title || !act(w))
                return;
            *done = true;
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
        return done;
    }

    // The double's address and CA in the settings; no certificate yet.
    void configure()
    {
        ConfigManager c;
        c.set(setting_key::ksef_environment, "test");
        c.set(setting_key::ksef_api_url_test, _double->base_url());
        c.set(setting_key::ksef_ca_file, _pki->ca_file());
        c.set(setting_key::ksef_subject_types, Json::array({"Subject2"}));
        c.set(setting_key::ksef_signer_url, "https://signer.invalid/upload");
    }

    std::unique_ptr<MainWindow> window(Hooks* h)
    {
        MainWindowServices s = services(h);
        s.ksef.session_timing = {_time.clock(), _time.sleeper()};
        s.ksef.downloader.clock = _time.clock();
        s.ksef.downloader.sleeper = _time.sleeper();
        return open_loaded_window(s);
    }

    QString sign(const QString& xml)
    {
        CertificateManager manager(_seal.cert_pem, _seal.key_pem);
        manager.load();
        return XAdESSigner(manager, [this] { return _time.now_qt(); }).sign_xml(xml);
    }

    // The unsigned request for a fresh challenge of the double.
    QString unsigned_request(const QString& nip)
    {
        auto client = fake_time_client(_double->base_url(), _pki->ca_file(), _time, 30);
        return build_unsigned_auth_xml(json_text(client->get_challenge()["challenge"]), nip);
    }

    // Enrolment runs to its success view and the user presses "Połącz z KSeF".
    std::shared_ptr<bool> connect_when_issued()
    {
        return on_modal(ENROLMENT_TITLE, [](QWidget* d) {
            QPushButton* b = visible_button(d, QStringLiteral("Połącz z KSeF"));
            if (b)
                b->click();
            return b != nullptr;
        });
    }

    // The new certificate in the settings, its password stored, the tax ID listed, active and shown in
    // the selector, and the window connected with it.
    void verify_enrolled(MainWindow& w, const QString& nip)
    {
        const ConfigManager& c = *w.config;
        const QString cert = c.get_string(setting_key::ksef_cert_path);
        QVERIFY(QFileInfo::exists(cert));
        QVERIFY(QFileInfo::exists(c.get_string(setting_key::ksef_key_path)));
        QCOMPARE(c.get_string(setting_key::ksef_nip), nip);
        QCOMPARE(c.get_nip_list(), QStringList{nip});
        QCOMPARE(c.get_active_nip(), nip);
        QVERIFY(load_cert_password(c).has_value());
        const auto* selector = w.findChild<QComboBox*>(QStringLiteral("nipSelector"));
        QVERIFY(selector);
        QCOMPARE(selector->currentData().toString(), nip);
        QTRY_VERIFY_WITH_TIMEOUT(_double->request_count(XADES) >= 2, 20000); // the enrolment's and the reconnect's
        QTRY_COMPARE_WITH_TIMEOUT(w.ksef_status_indicator->status(), QStringLiteral("online"), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _pki = std::make_unique<TestPki>();
        _seal = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, NIP_A)), QStringLiteral("seal"));
    }
    void init()
    {
        _time.reset();
        _double = std::make_unique<KSeFDouble>(*_pki);
        _double->set_clock([this] { return _time.now_qt(); });
        _scope = std::make_unique<QObject>();
    }
    void cleanup()
    {
        _scope.reset();
        _double.reset();
    }

    // "Utwórz certyfikat KSeF" leads to the tax-ID prompt, "Wgraj swój certyfikat KSeF" to the import
    // wizard, "Pomiń" to nothing.
    void choice_dialog_routes_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("next_title");
        QTest::newRow("generate") << CertChoiceDialog::CHOICE_GENERATE << "Certyfikat KSeF — NIP podmiotu";
        QTest::newRow("import") << CertChoiceDialog::CHOICE_IMPORT << "Konfiguracja KSeF Online";
        QTest::newRow("skip") << CertChoiceDialog::CHOICE_NONE << QString();
    }
    void choice_dialog_routes()
    {
        QFETCH(int, choice);
        QFETCH(QString, next_title);
        TempAppEnv env;
        configure();
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        int seen_choice = -1;
        const auto chosen = on_modal(QStringLiteral("Konfiguracja certyfikatu KSeF"), [&](QWidget* d) {
            auto* dialog = qobject_cast<CertChoiceDialog*>(d);
            if (!dialog)
                return false;
            if (choice == CertChoiceDialog::CHOICE_GENERATE)
                dialog->generate_button()->click();
            else if (choice == CertChoiceDialog::CHOICE_IMPORT)
                dialog->import_button()->click();
            else
                Q_EMIT dialog->skip_link()->linkActivated(QStringLiteral("skip"));
            seen_choice = dialog->choice;
            return true;
        });
        std::shared_ptr<bool> next;
        if (!next_title.isEmpty())
            next = on_modal(next_title, [](QWidget* d) {
                qobject_cast<QDialog*>(d)->reject();
                return true;
            });
        w->ksef()._show_cert_choice_dialog();
        QVERIFY(*chosen);
        QCOMPARE(seen_choice, choice);
        if (next)
            QVERIFY(*next);
        QVERIFY(w->config->get_string(setting_key::ksef_cert_path).isEmpty());
    }

    // The short road from "Utwórz certyfikat KSeF": the tax ID typed, the request written to Downloads,
    // the signing page and the file opened, the signed file taken, the certificate enrolled and used.
    void short_road_from_the_choice_dialog()
    {
        TempAppEnv env;
        configure();
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        on_modal(QStringLiteral("Konfiguracja certyfikatu KSeF"), [](QWidget* d) {
            qobject_cast<CertChoiceDialog*>(d)->generate_button()->click();
            return true;
        });
        QStringList prompt_states;
        on_modal(QStringLiteral("Certyfikat KSeF — NIP podmiotu"), [&](QWidget* d) {
            auto* entry = d->findChild<QLineEdit*>();
            auto* status = d->findChild<QLabel*>(QStringLiteral("nipStatus"));
            entry->setText(NIP_A.left(9));
            prompt_states << status->text();
            entry->setText(NIP_A); // accepted 400 ms later
            prompt_states << status->text();
            return true;
        });
        const QString request_path = QDir(downloads_folder()).filePath(QStringLiteral("KSeF_autoryzacja.xml"));
        QString status_after_drop;
        on_modal(QStringLiteral("Wczytaj podpisany plik XML"), [&](QWidget* d) {
            auto* dialog = qobject_cast<SignedRequestDialog*>(d);
            QFile request(request_path);
            if (!dialog || !request.open(QIODevice::ReadOnly))
                return false;
            const QString signed_path =
                touch_file(env.path("podpisany.xml"), sign(QString::fromUtf8(request.readAll())).toUtf8());
            dialog->_validate_and_accept(signed_path);
            status_after_drop = dialog->status_text();
            return true;
        });
        const auto issued = connect_when_issued();

        w->ksef()._show_cert_choice_dialog();
        // The request worker's answer leads on to the signed-file dialog and the enrolment.
        QTRY_VERIFY_WITH_TIMEOUT(*issued, 30000);
        QCOMPARE(prompt_states, (QStringList{"Wpisz jeszcze 1 cyfr", "NIP poprawny"}));
        QCOMPARE(w->ksef().pending_cert_nip().value_or(QString()), NIP_A);
        QCOMPARE(h.user.urls, QStringList{"https://signer.invalid/upload"});
        QCOMPARE(status_after_drop, QStringLiteral("Podpis zweryfikowany — plik poprawny"));
        verify_enrolled(*w, NIP_A);
        // The file manager showed the request file (the timer fired while the dialog was open).
        QTRY_VERIFY(std::any_of(h.user.opened.begin(), h.user.opened.end(),
                                [&](const auto& o) { return o.in_file_manager && o.path == request_path; }));
    }

    // A signed request dropped on the window (the import hands it over) enrols for the tax ID it names.
    void dropped_signed_request_enrols_and_connects()
    {
        TempAppEnv env;
        configure();
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);
        const QString path = touch_file(env.path("in/KSeF_autoryzacja.xml"), sign(unsigned_request(NIP_A)).toUtf8());
        const auto issued = connect_when_issued();
        w->imports().load_xmls({path});
        QVERIFY(*issued);
        QCOMPARE(_double->request_count(ENROLL), 1);
        verify_enrolled(*w, NIP_A);
        QCOMPARE(w->db->get_total_count().value, qint64(0));
    }

    // Files the signed-file dialog keeps waiting after, with what it says.
    void signed_file_dialog_judges_files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("unsigned request")
            << "unsigned"
            << "Plik nie zawiera podpisu: Brak podpisu cyfrowego (ds:Signature) w pliku XML";
        QTest::newRow("signed, not a request") << "other"
                                               << "Plik nie jest żądaniem autoryzacyjnym KSeF";
        QTest::newRow("signed request") << "signed"
                                        << "Podpis zweryfikowany — plik poprawny";
    }
    void signed_file_dialog_judges_files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        TempAppEnv env;
        QString xml = unsigned_request(NIP_A);
        if (kind == "other")
            xml =
                sign(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Notatka><Tekst>x</Tekst></Notatka>"));
        else if (kind == "signed")
            xml = sign(xml);
        const QString path = touch_file(env.path("plik.xml"), xml.toUtf8());
        RecordingUserInteraction user;
        SignedRequestDialog dialog(user);
        dialog._validate_and_accept(path);
        QCOMPARE(dialog.status_text(), status);
        QCOMPARE(dialog.signed_path().isEmpty(), kind != "signed");
        if (kind == "signed")
            QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // An unsigned request handed to the window is refused before anything reaches KSeF; a request
    // signed for another tax ID than the one chosen is refused by the enrolment with its reason.
    void refused_requests_save_nothing()
    {
        TempAppEnv env;
        configure();
        Hooks h;
        auto w = window(&h);
        QVERIFY(w);

        const QString unsigned_path = touch_file(env.path("in/niepodpisany.xml"), unsigned_request(NIP_A).toUtf8());
        w->ksef()._handle_signed_auth_xml(unsigned_path, NIP_A);
        QCOMPARE(h.user.last_text(),
                 QStringLiteral("Plik nie zawiera podpisu: Brak podpisu cyfrowego (ds:Signature) w pliku XML"));
        QCOMPARE(_double->request_count(XADES), 0);

        const QString signed_path = touch_file(env.path("in/podpisany.xml"), sign(unsigned_request(NIP_A)).toUtf8());
        QString shown;
        const auto closed = on_modal(ENROLMENT_TITLE, [&](QWidget* d) {
            QPushButton* close = visible_button(d, QStringLiteral("Zamknij"));
            if (!close)
                return false;
            shown = label_texts(d);
            close->click();
            return true;
        });
        w->ksef()._handle_signed_auth_xml(signed_path, NIP_B);
        QVERIFY(*closed);
        QVERIFY2(
            shown.contains(QStringLiteral("Podpisany wniosek dotyczy NIP %1, a wybrany NIP to %2").arg(NIP_A, NIP_B)),
            qPrintable(shown));
        QCOMPARE(_double->request_count(ENROLL), 0);
        QVERIFY(w->config->get_string(setting_key::ksef_cert_path).isEmpty());
        QVERIFY(w->config->get_nip_list().isEmpty());
        QVERIFY(!load_cert_password(*w->config));
    }
};

QTEST_MAIN(TestCertFlows)
#include "test_cert_flows.moc"
