#include "app/RunLog.h"

#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "res/ProductInfo.h"

namespace {

constexpr const wchar_t* kProgramVersion = L"" QVR_PROGRAM_VERSION;

}  // namespace

void LogRunStart(IDiagnosticsLog& log, IPackagePlatform& package, const SystemDescription& system)
{
    log.Write(LogLine(L"start")
                  .Word(L"program", kProgramVersion)
                  .Text(L"windows", system.windowsVersion)
                  .Word(L"os", system.windows64 ? L"64-bit" : L"32-bit")
                  .Word(L"build", system.program64 ? L"64-bit" : L"32-bit"));

    std::wstring flags;
    std::wstring version;
    int record = kContentFlagsRecord;
    int error = ReadPackageRecord(package, record, flags, kRecordTextMode);
    if (error == 0) {
        record = kVersionRecord;
        error = ReadPackageRecord(package, record, version, kRecordTextMode);
    }
    if (error != 0) {
        log.Write(LogLine(L"package").Number(L"error", error).Number(L"record", record));
        return;
    }
    log.Write(LogLine(L"package").Text(L"flags", flags).Text(L"version", version));
}
