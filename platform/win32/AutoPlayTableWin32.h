#pragma once
// The running-object-table entry that cancels AutoPlay while the wizard is not in the
// foreground, and the registered message the shell sends the foreground window.
#include <windows.h>
#include <objbase.h>

#include <map>

#include "platform/AutoPlayCancel.h"

// The shell's AutoPlay query (IQueryCancelAutoPlay), declared from its documented IID and
// method, so the program does not depend on how complete the toolchain's shell headers are.
struct IQueryCancelAutoPlayPort : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label,
                                                    DWORD serialNumber) = 0;
};

// IID_IQueryCancelAutoPlay, {DDEFE873-6997-4E68-BE26-39B633ADBE12}.
extern const IID kIidQueryCancelAutoPlay;
// CLSID_QueryCancelAutoPlay, {331F1768-05A9-4DDD-B86E-DAE34DDC998A}: the shell looks the
// handlers up under the class moniker of this class.
extern const CLSID kClsidQueryCancelAutoPlay;

// The registered window message "QueryCancelAutoPlay".
UINT QueryCancelAutoPlayMessage();

class AutoPlayQueryObject;

// Needs COM on the calling thread (an apartment whose thread runs a message loop, so the
// shell's calls are delivered); without it Register refuses.
class AutoPlayTableWin32 final : public IAutoPlayTable {
public:
    AutoPlayTableWin32() = default;
    // Revokes whatever is still registered.
    ~AutoPlayTableWin32() override;
    AutoPlayTableWin32(const AutoPlayTableWin32&) = delete;
    AutoPlayTableWin32& operator=(const AutoPlayTableWin32&) = delete;

    bool Register(AutoPlayCanceller& canceller, uint32_t& cookie) override;
    void Revoke(uint32_t cookie) override;

private:
    std::map<uint32_t, AutoPlayQueryObject*> m_entries;
};

// COM on this thread for as long as the object lives (single-threaded apartment).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool Ready() const { return m_initialized; }

private:
    bool m_initialized = false;
};
