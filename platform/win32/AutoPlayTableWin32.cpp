/*
 * Puts a COM object into the running object table so that the shell's AutoPlay query reaches an
 * AutoPlayCanceller. Register creates the object and keeps its first reference in a map under the
 * table's cookie. Revoke takes that cookie, withdraws the entry, cuts the object off from the
 * canceller and gives the reference up. COM has to be initialized on the thread before Register
 * and stay so until the last Revoke.
 */
#include "platform/win32/AutoPlayTableWin32.h"

#include <atomic>

const IID kIidQueryCancelAutoPlay = {0xddefe873, 0x6997, 0x4e68, {0xbe, 0x26, 0x39, 0xb6, 0x33, 0xad, 0xbe, 0x12}};
const CLSID kClsidQueryCancelAutoPlay = {0x331f1768, 0x05a9, 0x4ddd, {0xb8, 0x6e, 0xda, 0xe3, 0x4d, 0xdc, 0x99, 0x8a}};

namespace {

const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Releases a COM interface at the end of its scope.
template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef()
    {
        if (m_pointer != nullptr) {
            m_pointer->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // The slot is overwritten without releasing what it held, so each ComRef is filled once.
    Interface** Out() { return &m_pointer; }
    Interface* operator->() const { return m_pointer; }
    Interface* Get() const { return m_pointer; }

private:
    Interface* m_pointer = nullptr;
};

}  // namespace

// The object in the table. The shell may hold it past the revocation (a call in flight, a
// proxy not yet released): detached, it lets AutoPlay run.
class AutoPlayQueryObject final : public IQueryCancelAutoPlayPort {
public:
    explicit AutoPlayQueryObject(AutoPlayCanceller& canceller) : m_canceller(&canceller) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidQueryCancelAutoPlay)) {
            *object = static_cast<IQueryCancelAutoPlayPort*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local, because the member is gone after the delete.
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE AllowAutoPlay(LPCWSTR path, DWORD, LPCWSTR, DWORD) override
    {
        return m_canceller != nullptr ? static_cast<HRESULT>(m_canceller->AllowAutoPlay(path)) : S_OK;
    }

    void Detach() { m_canceller = nullptr; }

private:
    ~AutoPlayQueryObject() = default;
    // Starts at 1 for the creator: Register hands this reference to m_entries, and Revoke releases
    // it.
    std::atomic<ULONG> m_references{1};
    AutoPlayCanceller* m_canceller;
};

UINT QueryCancelAutoPlayMessage()
{
    return RegisterWindowMessageW(L"QueryCancelAutoPlay");
}

AutoPlayTableWin32::~AutoPlayTableWin32()
{
    // Revoke erases the entry it finds, so the map shrinks each round and begin() is read afresh.
    while (!m_entries.empty()) {
        Revoke(m_entries.begin()->first);
    }
}

bool AutoPlayTableWin32::Register(AutoPlayCanceller& canceller, uint32_t& cookie)
{
    ComRef<IRunningObjectTable> table;
    ComRef<IMoniker> moniker;
    if (FAILED(GetRunningObjectTable(0, table.Out())) ||
        FAILED(CreateClassMoniker(kClsidQueryCancelAutoPlay, moniker.Out()))) {
        return false;
    }
    auto* object = new AutoPlayQueryObject(canceller);
    DWORD registration = 0;
    // Another handler under the same moniker is no failure (MK_S_MONIKERALREADYREGISTERED).
    const HRESULT result = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker.Get(), &registration);
    // On failure the caller's cookie stays untouched and no entry is made.
    if (FAILED(result)) {
        object->Detach();
        object->Release();
        return false;
    }
    cookie = registration;
    m_entries[cookie] = object;
    return true;
}

void AutoPlayTableWin32::Revoke(uint32_t cookie)
{
    // An unknown or already revoked cookie does nothing.
    const auto entry = m_entries.find(cookie);
    if (entry == m_entries.end()) {
        return;
    }
    AutoPlayQueryObject* object = entry->second;
    m_entries.erase(entry);
    ComRef<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, table.Out()))) {
        table->Revoke(cookie);
    }
    // Done even when the table could not be reached: from here a late call gets S_OK without
    // touching the canceller.
    object->Detach();
    // Proxies the shell still holds are cut off, so they no longer keep the object.
    CoDisconnectObject(object, 0);
    object->Release();
}

ComApartment::ComApartment()
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE (COM already initialized on this thread in the same mode) counts as success and
    // needs its own CoUninitialize; RPC_E_CHANGED_MODE is a failure and must not be balanced by
    // one.
    m_initialized = SUCCEEDED(result);
}

ComApartment::~ComApartment()
{
    if (m_initialized) {
        CoUninitialize();
    }
}
