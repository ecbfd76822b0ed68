#!/usr/bin/env python3
"""Checks a built program: the PE kind for its processor, the GUI subsystem, that it
imports only DLLs that every Windows installation carries in its system folder, and that it
imports no function a Windows 7 SP1 without later updates lacks (the loader would refuse to
start the program, before any of its code runs and without a log)."""
import sys

import pefile

# DLLs the loader always takes from the system folder (known DLLs, or comctl32 through the
# manifest's side-by-side dependency). Anything else imported would be searched for beside the
# program first, where a planted copy could be loaded; such DLLs are loaded at run time instead.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll",
    "setupapi.dll", "advapi32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll", "comdlg32.dll",
}
# Functions that a Windows 7 SP1 without later updates does not export: those of update
# KB2533623 (the DLL search functions; the program looks SetDefaultDllDirectories up at run
# time), and those introduced with Windows 8 and later that the toolchain's runtime
# (libstdc++, winpthreads, the mingw-w64 start-up code) or a call of ours could pull in. The
# API-set DLLs (api-ms-win-*, ext-ms-*) are refused above, as DLLs outside the system folder.
NOT_ON_WINDOWS_7 = {
    # KB2533623
    "SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory",
    # kernel32, Windows 8 and later
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "CopyFile2", "GetCurrentThreadStackLimits",
    "SetThreadDescription", "GetThreadDescription", "WaitOnAddress", "WakeByAddressSingle",
    "WakeByAddressAll", "InitializeSynchronizationBarrier", "EnterSynchronizationBarrier",
    "DeleteSynchronizationBarrier", "GetOverlappedResultEx", "CreateFileMappingFromApp",
    "MapViewOfFileFromApp", "VirtualAllocFromApp", "PrefetchVirtualMemory", "DiscardVirtualMemory",
    "OfferVirtualMemory", "ReclaimVirtualMemory", "GetMemoryErrorHandlingCapabilities",
    "SetProcessMitigationPolicy", "GetProcessMitigationPolicy", "GetProcessInformation",
    "SetProcessInformation", "GetThreadInformation", "SetThreadInformation", "GetFirmwareType",
    "GetCurrentPackageId", "GetCurrentPackageFullName", "GetPackageFamilyName",
    "GetPackageFullName", "QueryInterruptTime", "QueryInterruptTimePrecise",
    "QueryUnbiasedInterruptTimePrecise", "GetTempPath2W", "GetTempPath2A", "VirtualAlloc2",
    "MapViewOfFile3", "CreateFileMapping2", "SetThreadSelectedCpuSets", "GetSystemCpuSetInformation",
    "GetIntegratedDisplaySize", "GetOsSafeBootMode", "IsWow64Process2", "GetMachineTypeAttributes",
    "EnumDynamicTimeZoneInformation", "GetDynamicTimeZoneInformationEffectiveYears",
    "GetUserDefaultGeoName", "GetNumaNodeProcessorMask2",
    # user32, Windows 8 and later (the high-DPI and pointer functions)
    "GetDpiForWindow", "GetDpiForSystem", "GetSystemMetricsForDpi", "AdjustWindowRectExForDpi",
    "SystemParametersInfoForDpi", "SetProcessDpiAwarenessContext", "SetThreadDpiAwarenessContext",
    "GetThreadDpiAwarenessContext", "GetWindowDpiAwarenessContext", "GetAwarenessFromDpiAwarenessContext",
    "AreDpiAwarenessContextsEqual", "IsValidDpiAwarenessContext", "EnableNonClientDpiScaling",
    "GetDpiFromDpiAwarenessContext", "GetSystemDpiForProcess", "LogicalToPhysicalPointForPerMonitorDPI",
    "PhysicalToLogicalPointForPerMonitorDPI", "GetPointerType", "GetPointerInfo", "GetPointerFrameInfo",
    "EnableMouseInPointer", "IsMouseInPointerEnabled", "InitializeTouchInjection", "InjectTouchInput",
    "RegisterPointerDeviceNotifications", "GetPointerDevices", "SetDisplayAutoRotationPreferences",
    "GetDisplayAutoRotationPreferences", "IsImmersiveProcess", "GetCurrentInputMessageSource",
    # ole32 and combase, Windows 8 and later
    "CoIncrementMTAUsage", "CoDecrementMTAUsage", "RoInitialize", "RoUninitialize",
    # shell32 and shcore, Windows 8.1 and later
    "SetProcessDpiAwareness", "GetProcessDpiAwareness", "GetDpiForMonitor", "GetScaleFactorForMonitor",
}
MACHINES = {"x86": (0x14C, "PE32"), "x86_64": (0x8664, "PE32+")}


def main():
    path, processor = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    failures = []
    machine, kind = MACHINES[processor]
    if pe.FILE_HEADER.Machine != machine:
        failures.append(f"machine 0x{pe.FILE_HEADER.Machine:x}, expected 0x{machine:x} ({kind})")
    magic = pe.OPTIONAL_HEADER.Magic
    if (kind == "PE32") != (magic == 0x10B):
        failures.append(f"optional header magic 0x{magic:x} is not {kind}")
    if pe.OPTIONAL_HEADER.Subsystem != 2:
        failures.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected 2 (Windows GUI)")
    imports = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [d for d in imports if d not in SYSTEM_DLLS]
    if foreign:
        failures.append("imports DLLs outside the system folder: " + ", ".join(foreign))
    api_sets = [d for d in imports if d.startswith(("api-ms-win-", "ext-ms-"))]
    if api_sets:
        failures.append("imports API-set DLLs, which Windows 7 resolves only in part: " + ", ".join(api_sets))
    newer = sorted(
        f"{entry.dll.decode()}!{function.name.decode()}"
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
        for function in entry.imports
        if function.name is not None and function.name.decode() in NOT_ON_WINDOWS_7
    )
    if newer:
        failures.append("imports functions a Windows 7 SP1 without later updates lacks: " + ", ".join(newer))
    print(f"{path}: {kind}, imports {', '.join(imports)}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
