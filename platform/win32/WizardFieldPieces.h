#pragma once
// What a real PC needs around the wizard, for the program and the demo alike: one wizard per
// session, and no AutoPlay on removable drives from the moment the wizard's window exists
// until it closes. Made by the entry before the wizard; the dialog host hands it the wizard's
// window.
#include <windows.h>

#include <string>

#include "platform/AutoPlayCancel.h"
#include "platform/DeviceServices.h"
#include "platform/win32/AutoPlayTableWin32.h"
#include "platform/win32/SingleWizardWin32.h"
#include "platform/win32/WizardWindowHooks.h"

// The names the two builds lock and mark their wizard with. Apart, so that a running program
// never stops a demo (or the reverse): the demo's unit lives inside the demo's own process.
constexpr const wchar_t* kProgramWizardName = L"QVR482TN.Wizard";
constexpr const wchar_t* kDemoWizardName = L"QVR482TN.Demo.Wizard";

class WizardFieldPieces final : public IWizardWindowHooks {
public:
    // `drives` answers drive types for the AutoPlay decision: the system's drives.
    WizardFieldPieces(const std::wstring& wizardName, IDeviceServices& drives);
    ~WizardFieldPieces() override;
    WizardFieldPieces(const WizardFieldPieces&) = delete;
    WizardFieldPieces& operator=(const WizardFieldPieces&) = delete;

    // False: another wizard runs in this session; it is in front now and this start ends
    // without showing anything.
    bool TakeTheSessionLock() { return m_lock.Acquire(); }

    void OnWizardWindowCreated(HWND window) override;
    bool OnWizardWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnWizardWindowDestroyed(HWND window) override;

    const AutoPlayCanceller& AutoPlay() const { return m_autoPlay; }

private:
    SingleWizardLock m_lock;
    // Declared in this order: the table entry goes before the table, the table before COM.
    ComApartment m_com;
    AutoPlayTableWin32 m_table;
    AutoPlayCanceller m_autoPlay;
    UINT m_autoPlayMessage;
};
