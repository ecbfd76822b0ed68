#pragma once
// What a worker procedure may do with the wizard dialog. Every call is safe from any thread:
// the field writes are atomic, and everything that touches a window is posted to the
// user-interface thread, where it is carried out in posting order.
#include <cstdint>

#include "platform/Services.h"

// Private window message of the workers' notifications: wParam the code, lParam the value.
constexpr unsigned WM_UPDATE_PROGRESS = 0x8001;  // WM_APP + 1

class IWorkerDialog {
public:
    virtual ~IWorkerDialog() = default;
    virtual AppServices& Services() = 0;
    // Posts WM_UPDATE_PROGRESS with the notification code and value.
    virtual void PostProgress(unsigned code, int32_t value) = 0;
    // Enables or disables the Next button on the user-interface thread.
    virtual void PostEnableNext(bool enable) = 0;
    // Has the user-interface thread compose the page of the current step (ShowStepPage).
    virtual void PostShowStepPage() = 0;
    // m_nStep.
    virtual int Step() const = 0;
    virtual void SetStep(int step) = 0;
    // m_cDrive.
    virtual wchar_t Drive() const = 0;
    virtual void SetDrive(wchar_t letter) = 0;
    // m_strDrive: the letter as a one-character text.
    virtual void SetDriveText(wchar_t letter) = 0;
    // True once the wizard is ending (Exit confirmed, or another product of the maker met): a
    // worker that has not written to the unit yet stops there and posts nothing more.
    virtual bool Ending() const = 0;
    // Removal of the update files from the unit's volume, with the dialog's window as owner.
    virtual int DeleteFirmwareFile(wchar_t drive) = 0;
    virtual int DeleteDataFolder(wchar_t drive) = 0;
    // The staging leftovers of an earlier run alone (DeleteFirmwareStaging, DeleteDataStaging),
    // with the dialog's window as owner; `removed` tells whether any was there and is gone.
    virtual int DeleteFirmwareStaging(wchar_t drive, bool& removed) = 0;
    virtual int DeleteDataStaging(wchar_t drive, bool& removed) = 0;
};
