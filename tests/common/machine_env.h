#pragma once
// A temporary application environment whose machine identity keeps its memory inside it, so secrets
// sealed for "this machine" are the test's own; use_other_machine() plays another computer.
#include "common/test_env.h"
#include "platform/machine_sources.h"
#include "security/hardware_id.h"

#include <memory>

namespace mirelund::test {

class TempMachineEnv : public TempAppEnv
{
public:
    TempMachineEnv() { use_this_machine(); }
    ~TempMachineEnv() { security::HardwareIDv2::set_environment({}); }

    void use_this_machine() { security::HardwareIDv2::set_environment({nullptr, path("registry.ini"), nullptr}); }
    // A different machine id under a fake system root.
    void use_other_machine()
    {
        touch_file(path("other/etc/machine-id"), "00112233445566778899aabbccddeeff\n");
        security::HardwareIDv2::set_environment(
            {std::make_shared<platform::LinuxMachineSources>(path("other")), path("other-registry.ini"), nullptr});
    }
};

} // namespace mirelund::test
