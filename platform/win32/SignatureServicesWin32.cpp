#include "platform/win32/SignatureServicesWin32.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstring>
#include <vector>

#include "platform/win32/ProcessStartup.h"
#include "platform/win32/ProgramFileWin32.h"

namespace {

// wintrust.dll and crypt32.dll are not DLLs that Windows always takes from its system folder:
// imported, they would be searched for beside the program first, which is a downloads folder
// for most owners. They are loaded from the system folder instead (by full path on a Windows 7
// without KB2533623, where the search flag is refused), once, and kept.
struct TrustApi {
    decltype(&::WinVerifyTrust) verifyTrust = nullptr;
    decltype(&::WTHelperProvDataFromStateData) providerData = nullptr;
    decltype(&::WTHelperGetProvSignerFromChain) signerFromChain = nullptr;
    decltype(&::WTHelperGetProvCertFromChain) certificateFromChain = nullptr;
    decltype(&::CertGetNameStringW) nameString = nullptr;
    decltype(&::CertGetCertificateChain) getChain = nullptr;
    decltype(&::CertFreeCertificateChain) freeChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) chainPolicy = nullptr;
    // Optional: the certificate's fingerprint is then unknown (Vista and later have it).
    decltype(&::CryptHashCertificate2) hashCertificate = nullptr;

    bool Complete() const
    {
        return verifyTrust && providerData && signerFromChain && certificateFromChain && nameString && getChain &&
               freeChain && chainPolicy;
    }
};

// Null when a DLL or one of its functions is missing.
const TrustApi* Trust()
{
    static const TrustApi api = [] {
        TrustApi loaded;
        // crypt32 first, so that wintrust, which imports it, finds it loaded from the system folder.
        const HMODULE crypt32 = LoadSystemLibrary(L"crypt32.dll");
        const HMODULE wintrust = LoadSystemLibrary(L"wintrust.dll");
        loaded.verifyTrust = ResolveFunction<decltype(loaded.verifyTrust)>(wintrust, "WinVerifyTrust");
        loaded.providerData = ResolveFunction<decltype(loaded.providerData)>(wintrust, "WTHelperProvDataFromStateData");
        loaded.signerFromChain = ResolveFunction<decltype(loaded.signerFromChain)>(wintrust, "WTHelperGetProvSignerFromChain");
        loaded.certificateFromChain =
            ResolveFunction<decltype(loaded.certificateFromChain)>(wintrust, "WTHelperGetProvCertFromChain");
        loaded.nameString = ResolveFunction<decltype(loaded.nameString)>(crypt32, "CertGetNameStringW");
        loaded.getChain = ResolveFunction<decltype(loaded.getChain)>(crypt32, "CertGetCertificateChain");
        loaded.freeChain = ResolveFunction<decltype(loaded.freeChain)>(crypt32, "CertFreeCertificateChain");
        loaded.chainPolicy = ResolveFunction<decltype(loaded.chainPolicy)>(crypt32, "CertVerifyCertificateChainPolicy");
        loaded.hashCertificate = ResolveFunction<decltype(loaded.hashCertificate)>(crypt32, "CryptHashCertificate2");
        return loaded;
    }();
    return api.Complete() ? &api : nullptr;
}

std::wstring SimpleDisplayName(const TrustApi& api, PCCERT_CONTEXT certificate)
{
    const DWORD units = api.nameString(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (units <= 1) {
        return std::wstring();
    }
    std::vector<wchar_t> name(units);
    api.nameString(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), units);
    return std::wstring(name.data());
}

// The SHA-256 fingerprint of the certificate's DER bytes in lowercase hex; empty when it cannot
// be computed.
std::wstring Sha256Fingerprint(const TrustApi& api, PCCERT_CONTEXT certificate)
{
    BYTE hash[32] = {};
    DWORD size = sizeof(hash);
    if (api.hashCertificate == nullptr ||
        !api.hashCertificate(L"SHA256", 0, nullptr, certificate->pbCertEncoded, certificate->cbCertEncoded, hash,
                             &size) ||
        size != sizeof(hash)) {
        return std::wstring();
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (const BYTE byte : hash) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// The Authenticode chain policy on the signer's chain: the chain Windows built for the signer,
// or, when it kept none, one built here from the signer's certificate and the certificates the
// signature carries.
void CheckChain(const TrustApi& api, const CRYPT_PROVIDER_SGNR& signer, PCCERT_CONTEXT certificate,
                SignatureFacts& facts)
{
    PCCERT_CHAIN_CONTEXT chain = signer.pChainContext;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (chain == nullptr) {
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        if (!api.getChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
                          CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &built)) {
            return;
        }
        chain = built;
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (api.chainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy, &status)) {
        facts.chainChecked = true;
        facts.chainStatus = status.dwError;
    }
    if (built != nullptr) {
        api.freeChain(built);
    }
}

// The handle WinVerifyTrust reads, closed on every way out.
class OwnFileHandle {
public:
    explicit OwnFileHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnFileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    OwnFileHandle(const OwnFileHandle&) = delete;
    OwnFileHandle& operator=(const OwnFileHandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The state WinVerifyTrust keeps after a verification (the signer's chain, the file's messages):
// released with the close action on every way out, also when the facts could not be copied for
// want of memory.
class TrustState {
public:
    TrustState(const TrustApi& api, HWND noUser, GUID& action, WINTRUST_DATA& data)
        : m_api(api), m_noUser(noUser), m_action(action), m_data(data)
    {
    }
    ~TrustState()
    {
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        m_api.verifyTrust(m_noUser, &m_action, &m_data);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

private:
    const TrustApi& m_api;
    HWND m_noUser;
    GUID& m_action;
    WINTRUST_DATA& m_data;
};

}  // namespace

void DescribeFileForTrust(WINTRUST_FILE_INFO& info, const std::wstring& path, HANDLE file)
{
    info = WINTRUST_FILE_INFO{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
}

SignatureFacts SignatureServicesWin32::VerifyProgramSignature()
{
    if (!m_program.IsOpen()) {
        SignatureFacts facts;
        facts.status = HRESULT_FROM_WIN32(m_program.OpenError());
        return facts;
    }
    return VerifyOpenFile(m_program.Path(), m_program.Handle());
}

SignatureFacts SignatureServicesWin32::VerifyOpenFile(const std::wstring& path, HANDLE file)
{
    SignatureFacts facts;
    const TrustApi* api = Trust();
    if (api == nullptr) {
        facts.status = kServicesMissing;
        return facts;
    }
    // The same file as `file`, opened through it (not by name), with a file pointer of its own:
    // WinVerifyTrust seeks and reads with the handle's file pointer.
    const OwnFileHandle own(ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ, 0));
    if (own.Get() == INVALID_HANDLE_VALUE) {
        facts.status = HRESULT_FROM_WIN32(GetLastError());
        return facts;
    }
    WINTRUST_FILE_INFO fileInfo;
    DescribeFileForTrust(fileInfo, path, own.Get());
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is no interactive user to ask.
    const HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    facts.status = static_cast<uint32_t>(api->verifyTrust(noUser, &action, &data));
    // Declared after `own`, so the state is closed before the handle it read.
    const TrustState state(*api, noUser, action, data);

    if (data.hWVTStateData != nullptr) {
        CRYPT_PROVIDER_DATA* provider = api->providerData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? api->signerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* signerCertificate =
            signer != nullptr && signer->csCertChain > 0 ? api->certificateFromChain(signer, 0) : nullptr;
        if (signerCertificate != nullptr && signerCertificate->pCert != nullptr) {
            facts.signer = SimpleDisplayName(*api, signerCertificate->pCert);
            facts.signerSha256 = Sha256Fingerprint(*api, signerCertificate->pCert);
            CheckChain(*api, *signer, signerCertificate->pCert, facts);
        }
    }
    return facts;
}
