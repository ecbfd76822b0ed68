#pragma once
// The signature service on Windows: WinVerifyTrust with the Authenticode action on a file, the
// signer's name from its certificate, and the Authenticode chain policy on the signer's chain.
#include "platform/SignatureServices.h"

class SignatureServicesWin32 final : public ISignatureServices {
public:
    // A status of its own when wintrust.dll or crypt32.dll, or one of their functions, cannot
    // be had from the system folder: the check then fails like any other check that cannot run.
    static constexpr uint32_t kServicesMissing = 0x8007007E;  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)

    SignatureFacts VerifyFileSignature(const std::wstring& path) override;
};
