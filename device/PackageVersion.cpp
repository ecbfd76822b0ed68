#include <string>

#include "device/DriveScan.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"

PackageVersionResult ReadPackageVersion(IPackagePlatform& platform)
{
    PackageVersionResult result;
    std::wstring text;
    // The flags record must be readable for an update to go on, though its value is not used here.
    int error = ReadPackageRecord(platform, kContentFlagsRecord, text, kRecordTextMode);
    if (error != 0) {
        result.errorCode = error;
        result.failedRecord = kContentFlagsRecord;
        return result;
    }
    error = ReadPackageRecord(platform, kVersionRecord, text, kRecordTextMode);
    if (error != 0) {
        result.errorCode = error;
        result.failedRecord = kVersionRecord;
        return result;
    }
    result.version = PackageVersionNumber(text);
    return result;
}
