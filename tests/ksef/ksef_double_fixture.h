#pragma once
// The common set-up of the KSeF tests: a throw-away PKI for the whole program, a fresh KSeF double per
// test function (on the fake time) and clients that trust the PKI's CA and wait on the fake time.
#include "common/ksef_double.h"
#include "common/test_pki.h"
#include "common/fake_time.h"

#include <QObject>
#include <memory>

namespace mirelund::test {

class KSeFDoubleFixture : public QObject
{
protected:
    std::unique_ptr<TestPki> _pki;
    std::unique_ptr<KSeFDouble> _double;
    FakeTime _time;

    void start_double()
    {
        _time.reset();
        _double = std::make_unique<KSeFDouble>(*_pki);
        _double->set_clock([this] { return _time.now_qt(); });
    }

    std::unique_ptr<KSeFClient> client(int timeout = 30, const QString& base_url = {})
    {
        return fake_time_client(base_url.isEmpty() ? _double->base_url() : base_url, _pki->ca_file(), _time, timeout);
    }
};

} // namespace mirelund::test
