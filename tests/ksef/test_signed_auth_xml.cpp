/*
 * Checks how KSeF authentication XML files on disk are classified. detect_signed_auth_xml says
 * whether a file is a signed AuthTokenRequest and which tax ID it names, while validate_signed_xml
 * only reports whether a signature element is present. Both take a path, so every data row is
 * first written to a file in a temporary directory, and missing files are tried as well.
 */
#include "common/test_env.h"
#include "ksef/signed_auth_xml.h"

#include <QtTest>

using namespace mirelund;

namespace {

// Opening of an authentication request with its namespace and a challenge; request() appends the
// tax-ID part, the subject identifier type, the signature and the closing tag.
const QByteArray AUTH_OPEN = "<AuthTokenRequest xmlns=\"http://ksef.mf.gov.pl/auth/token/2.0\"><Challenge>"
                             "20250625-CR-20F5EE4000-DA48AE4124-46</Challenge>";
// Minimal signature element: only its element structure matters to these checks, not a valid
// value.
const QByteArray DSIG = "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/>"
                        "<ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>";

QByteArray request(const QByteArray& nip_part, const QByteArray& signature)
{
    return AUTH_OPEN + nip_part + "<SubjectIdentifierType>certificateSubject</SubjectIdentifierType>" + signature +
           "</AuthTokenRequest>";
}

} // namespace

class TestSignedAuthXml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void detection_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("is_request");
        // A null QString means no tax ID is expected; an empty but non-null one means the Nip
        // element was found blank.
        QTest::addColumn<QString>("nip"); // null: none named
        const QByteArray nip = "<ContextIdentifier><Nip>5265877635</Nip></ContextIdentifier>";
        QTest::newRow("signed request") << request(nip, DSIG) << true << "5265877635";
        // Without a signature the file is no signed request, and no tax ID is reported even though
        // the Nip element is there.
        QTest::newRow("unsigned request") << request(nip, "") << false << QString();
        QTest::newRow("signature without namespace")
            << request(nip, "<Signature><SignatureValue>AA</SignatureValue></Signature>") << true << "5265877635";
        // A SignatureValue without an enclosing Signature element does not count.
        QTest::newRow("signature value alone")
            << request(nip, "<SignatureValue>AA</SignatureValue>") << false << QString();
        QTest::newRow("no nip") << request("", DSIG) << true << QString();
        QTest::newRow("blank nip") << request("<ContextIdentifier><Nip>   </Nip></ContextIdentifier>", DSIG) << true
                                   << "";
        QTest::newRow("nip in another namespace")
            << request("<x:Nip xmlns:x=\"urn:other\"> 7740001454 </x:Nip>", DSIG) << true << "7740001454";
        QTest::newRow("invoice") << QByteArray("<Faktura xmlns=\"http://crd.gov.pl/wzor/2023/06/29/12648/\">" + DSIG +
                                               "</Faktura>")
                                 << false << QString();
        QTest::newRow("not xml") << QByteArray("AuthTokenRequest Signature") << false << QString();
        // A document type declaration makes the file count as no request at all.
        QTest::newRow("document type") << QByteArray("<!DOCTYPE AuthTokenRequest []>") + request(nip, DSIG) << false
                                       << QString();
    }
    void detection()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, is_request);
        QFETCH(QString, nip);
        QTemporaryDir dir;
        const QString path = test::touch_file(dir.path() + "/request.xml", xml);
        const SignedAuthXml r = detect_signed_auth_xml(path);
        QCOMPARE(r.is_signed_request, is_request);
        // Presence is compared first and the text second, so a blank tax ID and a missing one are
        // told apart.
        QCOMPARE(r.nip.has_value(), !nip.isNull());
        if (r.nip)
            QCOMPARE(*r.nip, nip);
    }

    // Presence of a signature is all that counts; the root may be anything.
    void signature_check_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message"); // the start of it
        const QByteArray nip = "<ContextIdentifier><Nip>5265877635</Nip></ContextIdentifier>";
        QTest::newRow("signed") << request(nip, DSIG) << true << "Podpis cyfrowy znaleziony";
        QTest::newRow("without namespace") << request(nip, "<Signature><SignatureValue>AA</SignatureValue></Signature>")
                                           << true << "Podpis cyfrowy znaleziony";
        QTest::newRow("signature value alone") << request(nip, "<SignatureValue>AA</SignatureValue>") << false
                                               << "Brak podpisu cyfrowego (ds:Signature) w pliku XML";
        QTest::newRow("unsigned") << request(nip, "") << false << "Brak podpisu cyfrowego (ds:Signature) w pliku XML";
        QTest::newRow("not well-formed") << QByteArray("<AuthTokenRequest>") << false << "Nieprawidłowy plik XML: ";
    }
    void signature_check()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const SignatureCheck check = validate_signed_xml(test::touch_file(dir.path() + "/signed.xml", xml));
        QCOMPARE(check.ok, ok);
        QVERIFY2(check.message.startsWith(message), qPrintable(check.message));
        // A path that does not exist is reported with the read-error prefix.
        const SignatureCheck missing = validate_signed_xml(dir.path() + "/missing.xml");
        QVERIFY(!missing.ok);
        QVERIFY2(missing.message.startsWith(QStringLiteral("Błąd odczytu pliku: ")), qPrintable(missing.message));
    }

    void missing_file_is_no_request()
    {
        // A missing file yields no request instead of an exception.
        QVERIFY(!detect_signed_auth_xml("/nonexistent/request.xml").is_signed_request);
    }
};

QTEST_GUILESS_MAIN(TestSignedAuthXml)
#include "test_signed_auth_xml.moc"
