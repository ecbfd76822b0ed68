#include "platform/win32/ProcessStartup.h"

UINT PrepareProcess()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Added to the inherited mode: a parent's wish for no fault boxes stays.
    SetErrorMode(GetErrorMode() | kProgramErrorMode);
    return GetErrorMode();
}
