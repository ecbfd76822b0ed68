#include "platform/SessionServices.h"

namespace {

class NullSessionServices final : public ISessionServices {
public:
    bool KeepAwake() override { return true; }
    void AllowSleep() override {}
    bool BlockSessionEnd(WindowHandle, const std::wstring&) override { return true; }
    void UnblockSessionEnd(WindowHandle) override {}
};

}  // namespace

ISessionServices& NoSessionServices()
{
    static NullSessionServices services;
    return services;
}
