#include "platform/win32/SignatureServicesWin32.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstring>
#include <vector>

#include "platform/win32/ProcessStartup.h"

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

}  // namespace

SignatureFacts SignatureServicesWin32::VerifyFileSignature(const std::wstring& path)
{
    SignatureFacts facts;
    const TrustApi* api = Trust();
    if (api == nullptr) {
        facts.status = kServicesMissing;
        return facts;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is no interactive user to ask.
    const HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    facts.status = static_cast<uint32_t>(api->verifyTrust(noUser, &action, &data));

    if (data.hWVTStateData != nullptr) {
        CRYPT_PROVIDER_DATA* provider = api->providerData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? api->signerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* signerCertificate =
            signer != nullptr && signer->csCertChain > 0 ? api->certificateFromChain(signer, 0) : nullptr;
        if (signerCertificate != nullptr && signerCertificate->pCert != nullptr) {
            facts.signer = SimpleDisplayName(*api, signerCertificate->pCert);
            CheckChain(*api, *signer, signerCertificate->pCert, facts);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api->verifyTrust(noUser, &action, &data);
    return facts;
}
