#pragma once
// The program's judgement of its own Authenticode signature before anything is written to the
// unit. The package's digest covers only the record lengths and the package offset; the
// signature covers every byte of the file. A signed program whose signature does not match
// (or whose security directory names no readable certificate table) is refused; an unsigned
// one (development builds, the demo) goes on as before.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "package/SignedProgram.h"
#include "platform/DiagnosticsLog.h"
#include "platform/PackagePlatform.h"
#include "platform/SignatureServices.h"

// The answers of WinVerifyTrust and the chain policy that the judgement tells apart. Three say
// that the file's bytes or the signature over them do not match; a few say that this Windows
// could not judge (see JudgeProgramSignature).
namespace trust {
constexpr uint32_t kNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
constexpr uint32_t kBadDigest = 0x80096010;           // TRUST_E_BAD_DIGEST
constexpr uint32_t kBadSignature = 0x80096004;        // TRUST_E_CERT_SIGNATURE
constexpr uint32_t kUntrustedRoot = 0x800B0109;       // CERT_E_UNTRUSTEDROOT
constexpr uint32_t kExpired = 0x800B0101;             // CERT_E_EXPIRED
constexpr uint32_t kExplicitDistrust = 0x800B0111;    // TRUST_E_EXPLICIT_DISTRUST
constexpr uint32_t kProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
constexpr uint32_t kActionUnknown = 0x800B0002;       // TRUST_E_ACTION_UNKNOWN
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN
constexpr uint32_t kSubjectNotTrusted = 0x800B0004;   // TRUST_E_SUBJECT_NOT_TRUSTED
constexpr uint32_t kRevoked = 0x800B010C;             // CERT_E_REVOKED
constexpr uint32_t kHashValue = 0x80091007;           // CRYPT_E_HASH_VALUE
constexpr uint32_t kBadSignatureValue = 0x80090006;   // NTE_BAD_SIGNATURE
constexpr uint32_t kBadAlgorithm = 0x80090008;        // NTE_BAD_ALGID
constexpr uint32_t kUnknownAlgorithm = 0x80091002;    // CRYPT_E_UNKNOWN_ALGO
constexpr uint32_t kModuleNotFound = 0x8007007E;      // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
constexpr uint32_t kHandleEof = 0x80070026;           // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)
constexpr uint32_t kInvalidHandle = 0x80070006;       // HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)
// Whether `status` says only that the signer's certificate chain is not trusted: Windows
// answers these from its final policy, after the file's digest and the signature over it were
// found to match.
bool IsChainOnlyFailure(uint32_t status);
// Whether `status` is a Windows error about the file itself (HRESULT_FROM_WIN32 of not found,
// access denied, sharing violation, a read that failed, ...): Windows could not read it. Not the
// end of the file nor an invalid handle: WinVerifyTrust answers those for a malformed
// certificate table (see JudgeProgramSignature).
bool IsFileError(uint32_t status);
}  // namespace trust

// The signer a build accepts: its certificate, by the SHA-256 fingerprint of its DER bytes
// (lowercase hex), and its name for the log. A name alone proves nothing: anyone can make a
// certificate that carries it.
struct SignerPin {
    std::wstring name;
    std::wstring sha256;
    bool Pinned() const { return !sha256.empty(); }
};

struct SignatureJudgement {
    // None: no signature; Matched: Windows found it matching; Unchecked: this Windows could not
    // judge it, and the program goes on; Refused: code 116.
    enum class Outcome { None, Matched, Unchecked, Refused };
    Outcome outcome = Outcome::Refused;
    // Refused or Unchecked: why, as one word for the log (bad-digest, not-signed, ...).
    const wchar_t* reason = L"";
    // Matched: whether the signer's chain ends in a trusted root; unknown when no chain policy ran.
    enum class Trust { Unknown, Trusted, Untrusted };
    Trust trust = Trust::Unknown;
};

// The judgement of a program file with the security directory `directory` whose signature
// Windows described as `facts` (looked at only when the directory names a certificate table).
// Refused where our own reader finds the directory damaged, where Windows says that the bytes or
// the signature over them do not match (every Windows the program runs on verifies SHA-256
// signatures in user mode), or where the pinned certificate is not the signer's. `pin`, when
// pinned, is the only signer accepted; a program without a signature is then refused too, and so
// is every answer that an edit of the signature block can bring about: only what this Windows
// cannot do (an unknown provider, action or subject form, missing services, a file it cannot
// read) goes on unchecked. Without a pin, every answer of a Windows that could not judge goes on.
SignatureJudgement JudgeProgramSignature(const SecurityDirectory& directory, const SignatureFacts& facts,
                                         const SignerPin& pin);

// The log line of a judgement: "signature none", "signature signer=... trusted=...",
// "signature unchecked reason=...", or "signature refused reason=... code=116", with Windows'
// answers where it was asked.
std::wstring SignatureLogLine(const SignatureJudgement& judgement, const SecurityDirectory& directory,
                              const SignatureFacts& facts, bool windowsAsked, const SignerPin& pin = SignerPin{});

// The gate over the running program's own file: the first Verdict call reads the program's
// security directory through the package platform's program file, asks Windows only when it
// names a certificate table, judges, logs the line, and keeps the verdict.
class ProgramSignatureGate final : public ISignatureGate {
public:
    ProgramSignatureGate(IPackagePlatform& package, ISignatureServices& services, IDiagnosticsLog& log,
                         SignerPin pin);

    bool Decided() override;
    SignatureVerdict Verdict() override;
    void EndWaits() override;

private:
    SignatureVerdict Decide();

    IPackagePlatform& m_package;
    ISignatureServices& m_services;
    IDiagnosticsLog& m_log;
    const SignerPin m_pin;
    // Guards the fields below; not held while the verdict is decided, so that a wait for it
    // can be ended.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_deciding = false;
    bool m_waitsEnded = false;
    std::optional<SignatureVerdict> m_verdict;
    std::atomic<bool> m_decided{false};
};
