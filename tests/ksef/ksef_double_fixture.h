#pragma once
// The common set-up of the KSeF tests: a throw-away PKI for the whole program, a fresh KSeF double per
// test function (on the fake time) and clients that trust the PKI's CA and wait on the fake time.
#include "common/fake_time.h"
#include "common/ksef_double.h"
#include "common/test_env.h"
#include "common/test_pki.h"
#include "ksef/auth.h"

#include <QObject>
#include <memory>

namespace mirelund::test {

class KSeFDoubleFixture : public QObject
{
protected:
    std::unique_ptr<TestPki> _pki;
    std::unique_ptr<KSeFDouble> _double;
    FakeTime _time;
    ClientFiles _seal;

    void start_double()
    {
        _time.reset();
        _double = std::make_unique<KSeFDouble>(*_pki);
        _double->set_clock([this] { return _time.now_qt(); });
    }

    // A seal of the PKI for the tax ID: what the government's e-signature page signs with in these tests.
    void make_pki_with_seal(const QString& nip)
    {
        _pki = std::make_unique<TestPki>();
        _seal = _pki->write_client(_pki->make_client(ClientOptions(KeyKind::EcP256, nip)), "seal");
    }

    // The unsigned authorisation request signed with the seal on the fake time, written to the path.
    QString sign_auth_request(const QString& unsigned_xml, const QString& path)
    {
        CertificateManager manager(_seal.cert_pem, _seal.key_pem);
        manager.load();
        const XAdESSigner signer(manager, [this] { return _time.now_qt(); });
        return touch_file(path, signer.sign_xml(unsigned_xml).toUtf8());
    }

    std::unique_ptr<KSeFClient> client(int timeout = 30, const QString& base_url = {})
    {
        return fake_time_client(base_url.isEmpty() ? _double->base_url() : base_url, _pki->ca_file(), _time, timeout);
    }
};

} // namespace mirelund::test
