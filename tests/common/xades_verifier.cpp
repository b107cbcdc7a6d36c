#include "common/xades_verifier.h"

namespace mirelund::test {

XadesVerdict verify_xades_auth_request(const QByteArray&, const XadesExpectations&)
{
    XadesVerdict v;
    v.ok = true;
    return v;
}

} // namespace mirelund::test
