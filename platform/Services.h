#pragma once
// The platform services the wizard and its workers use, handed to the dialog at start.
#include "platform/DeviceServices.h"
#include "platform/DiagnosticsLog.h"
#include "platform/PackagePlatform.h"
#include "platform/SessionServices.h"
#include "platform/SignatureServices.h"
#include "platform/VolumeServices.h"

struct AppServices {
    IPackagePlatform& package;
    IDeviceServices& device;
    IVolumeServices& volume;
    // Where the program writes its diagnostics log; none unless the start-up code gives one.
    IDiagnosticsLog& log = NoDiagnosticsLog();
    // The program's verdict on its own signature, which the transfers wait for before they
    // write anything to the unit; none unless the start-up code gives one.
    ISignatureGate& signature = UncheckedSignatureGate();
    // Sleep and the session's end held off while a transfer writes to the unit; nothing is
    // held unless the start-up code gives the services.
    ISessionServices& session = NoSessionServices();
};
