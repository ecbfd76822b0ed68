#pragma once
// The program's check of its own Authenticode signature: what Windows says about the signature
// of a file (the seam), and the verdict the transfers wait for before they write to the unit.
#include <cstdint>
#include <string>

// What Windows found in a file's embedded signature.
struct SignatureFacts {
    // WinVerifyTrust's answer, an HRESULT: 0 when the signature matches the file and its chain
    // is trusted; else the reason, such as TRUST_E_BAD_DIGEST or CERT_E_UNTRUSTEDROOT.
    uint32_t status = 0;
    // The signer's name (its certificate's simple display name), when Windows found a signer.
    std::wstring signer;
    // The SHA-256 fingerprint of the signer's certificate (of its DER bytes), in lowercase hex;
    // empty when Windows found no signer or could not hash its certificate.
    std::wstring signerSha256;
    // The Authenticode chain policy on the signer's chain: whether it ran, and its answer
    // (0: the chain ends in a trusted root; else the error, such as CERT_E_UNTRUSTEDROOT).
    bool chainChecked = false;
    uint32_t chainStatus = 0;
};

class ISignatureServices {
public:
    virtual ~ISignatureServices() = default;
    // Verifies the Authenticode signature embedded in the running program's own file, the file
    // the package platform reads (IPackagePlatform::OpenProgramFile): no user interface, no
    // revocation check, nothing fetched from the network.
    virtual SignatureFacts VerifyProgramSignature() = 0;
};

// Whether the program may write to the unit, as its own signature decides.
struct SignatureVerdict {
    bool refused = false;
    // The package error code the refusal shows (kPackageSignatureRefused); 0 when not refused.
    int errorCode = 0;
    // The wait for the verdict ended with the wizard, before the verdict came: nothing may be
    // written, and there is nobody to tell.
    bool undecided = false;
};

class ISignatureGate {
public:
    virtual ~ISignatureGate() = default;
    // True when the verdict is known without any work, so no worker is needed to decide it.
    virtual bool Decided() = 0;
    // The verdict. The first call decides it, which can take a while; calls meanwhile on other
    // threads wait for it, and every later call returns it at once. Safe from any thread.
    virtual SignatureVerdict Verdict() = 0;
    // Ends the waits for a verdict that is being decided, now and later: those calls return an
    // undecided verdict at once. For the end of the wizard, which must not wait for Windows'
    // answer; the call that decides goes on. Safe from any thread.
    virtual void EndWaits() = 0;
};

// The gate of a program that checks no signature: everything may be written. For builds and
// tests that wire no check.
ISignatureGate& UncheckedSignatureGate();
