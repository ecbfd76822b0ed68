#pragma once
// Keeps the shell's AutoPlay off removable drives while the wizard's window exists. An
// Explorer window that AutoPlay opens on the unit's new drive holds the volume open, and the
// unit then refuses to eject. The shell asks the foreground window through a registered
// message, and asks everyone else through an object in the running object table; this class
// gives both answers and owns the table entry. The table itself is behind a seam, so the
// answers and the entry's lifetime are proven without COM.
#include <cstdint>

#include "platform/DeviceServices.h"

// AllowAutoPlay's answers (HRESULT values).
constexpr int32_t kAutoPlayAllowed = 0;    // S_OK
constexpr int32_t kAutoPlayCancelled = 1;  // S_FALSE

class AutoPlayCanceller;

// The running object table as the canceller uses it: one entry under the class moniker of the
// shell's AutoPlay query, whose object answers with the canceller's AllowAutoPlay.
class IAutoPlayTable {
public:
    virtual ~IAutoPlayTable() = default;
    // False when the table does not take the entry.
    virtual bool Register(AutoPlayCanceller& canceller, uint32_t& cookie) = 0;
    // Ends the entry; a call that still reaches the object no longer reaches the canceller.
    virtual void Revoke(uint32_t cookie) = 0;
};

class AutoPlayCanceller {
public:
    // `drives` tells removable drives from the others.
    AutoPlayCanceller(IDeviceServices& drives, IAutoPlayTable& table) : m_drives(drives), m_table(table) {}
    ~AutoPlayCanceller() { Stop(); }
    AutoPlayCanceller(const AutoPlayCanceller&) = delete;
    AutoPlayCanceller& operator=(const AutoPlayCanceller&) = delete;

    // The wizard's window exists: cancel from now on. Returns whether the table took the entry;
    // the registered message is answered either way.
    bool Start();
    // The wizard's window is gone: revoke the entry and allow again. Safe to repeat.
    void Stop();
    bool Active() const { return m_active; }

    // The shell's question through the table: may AutoPlay run for the drive `path` ("D:\")?
    // Cancelled for removable drives only: the unit is always one, and a disc or camera the
    // owner inserts meanwhile keeps its AutoPlay.
    int32_t AllowAutoPlay(const wchar_t* path) const;
    // The answer to the registered message "QueryCancelAutoPlay": nonzero cancels. The message
    // names no drive; it only reaches the window the owner is looking at.
    intptr_t QueryCancelAutoPlay() const { return m_active ? 1 : 0; }

private:
    IDeviceServices& m_drives;
    IAutoPlayTable& m_table;
    bool m_active = false;
    bool m_registered = false;
    uint32_t m_cookie = 0;
};
