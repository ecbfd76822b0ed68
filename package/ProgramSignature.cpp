#include "package/ProgramSignature.h"

#include <cwchar>
#include <memory>
#include <utility>

#include "package/PackageFormat.h"

namespace trust {

bool IsChainOnlyFailure(uint32_t status)
{
    switch (status) {
    case kExpired:
    case 0x800B0102:  // CERT_E_VALIDITYPERIODNESTING
    case 0x800B0106:  // CERT_E_PURPOSE
    case kUntrustedRoot:
    case 0x800B010A:  // CERT_E_CHAINING
    case kRevoked:
    case 0x800B010D:  // CERT_E_UNTRUSTEDTESTROOT
    case 0x800B010E:  // CERT_E_REVOCATION_FAILURE
    case 0x800B0110:  // CERT_E_WRONG_USAGE
    case kExplicitDistrust:
    case 0x800B0112:  // CERT_E_UNTRUSTEDCA
    case 0x80096019:  // TRUST_E_BASIC_CONSTRAINTS
        return true;
    default:
        return false;
    }
}

bool IsFileError(uint32_t status)
{
    switch (status) {
    case 0x80070002:  // ERROR_FILE_NOT_FOUND
    case 0x80070003:  // ERROR_PATH_NOT_FOUND
    case 0x80070005:  // ERROR_ACCESS_DENIED
    case 0x8007000E:  // ERROR_OUTOFMEMORY
    case 0x80070015:  // ERROR_NOT_READY
    case 0x8007001E:  // ERROR_READ_FAULT
    case 0x80070020:  // ERROR_SHARING_VIOLATION
    case 0x80070021:  // ERROR_LOCK_VIOLATION
    case 0x80070037:  // ERROR_DEV_NOT_EXIST
    case 0x8007045D:  // ERROR_IO_DEVICE
        return true;
    default:
        return false;
    }
}

}  // namespace trust

namespace {

using Outcome = SignatureJudgement::Outcome;
using Trust = SignatureJudgement::Trust;

SignatureJudgement Judged(Outcome outcome, const wchar_t* reason)
{
    SignatureJudgement judgement;
    judgement.outcome = outcome;
    judgement.reason = reason;
    return judgement;
}

SignatureJudgement Refused(const wchar_t* reason)
{
    return Judged(Outcome::Refused, reason);
}

SignatureJudgement Unchecked(const wchar_t* reason)
{
    return Judged(Outcome::Unchecked, reason);
}

std::wstring Hex(uint32_t value)
{
    wchar_t text[16] = {};
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"0x%08X", static_cast<unsigned>(value));
    return text;
}

std::wstring Lowercase(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = wchar_t(c - L'A' + L'a');
        }
    }
    return text;
}

// Whether Windows named a signer certificate that is not the pinned one.
bool AnotherCertificate(const SignatureFacts& facts, const SignerPin& pin)
{
    return pin.Pinned() && !facts.signerSha256.empty() && Lowercase(facts.signerSha256) != Lowercase(pin.sha256);
}

// The reason this Windows could not judge the signature, for a status that says neither
// "matches" nor "does not match".
const wchar_t* CannotJudgeReason(const SignatureFacts& facts)
{
    const uint32_t status = facts.status;
    if (trust::IsChainOnlyFailure(status)) {
        // The digest matched, but Windows named no signer to check the pin against or to log.
        return L"no-signer";
    }
    if (trust::IsFileError(status)) {
        return L"file-unreadable";
    }
    switch (status) {
    case trust::kHashValue:
        return L"hash-mismatch";
    case trust::kBadSignatureValue:
        return L"bad-signature-value";
    case trust::kProviderUnknown:
        return L"provider-unknown";
    case trust::kActionUnknown:
        return L"action-unknown";
    case trust::kSubjectFormUnknown:
        return L"subject-form-unknown";
    case trust::kBadAlgorithm:
    case trust::kUnknownAlgorithm:
        return L"unknown-algorithm";
    case trust::kModuleNotFound:
        return L"services-missing";
    case trust::kHandleEof:
    case trust::kInvalidHandle:
        // WinVerifyTrust answers these for a malformed certificate table, while the handle it
        // reads is held open and was read before: the table, not the file, is at fault.
        return L"table-unreadable";
    case trust::kSubjectNotTrusted:
        // Documented as "the subject failed the verification action" without a finer reason,
        // and answered for bytes after the signature inside the certificate table when the
        // padding check is on: neither says that the bytes the package is read from changed.
        return L"not-trusted";
    default:
        return L"other";
    }
}

// Whether `status` says only that this Windows cannot do the check: no edit of the file's
// signature block brings these about.
bool WindowsCannotJudge(uint32_t status)
{
    switch (status) {
    case trust::kProviderUnknown:
    case trust::kActionUnknown:
    case trust::kSubjectFormUnknown:
    case trust::kModuleNotFound:
        return true;
    default:
        return trust::IsFileError(status);
    }
}

}  // namespace

SignatureJudgement JudgeProgramSignature(const SecurityDirectory& directory, const SignatureFacts& facts,
                                         const SignerPin& pin)
{
    switch (directory.kind) {
    case SecurityDirectory::Kind::Unreadable:
        return Refused(L"headers-unreadable");
    case SecurityDirectory::Kind::Elsewhere:
        // A directory entry that names no table ending the file: a damaged directory, or
        // bytes added after the signing.
        return Refused(L"directory-damaged");
    case SecurityDirectory::Kind::None:
        if (pin.Pinned()) {
            // This build is only ever published signed: its signature was taken away.
            return Refused(L"unsigned");
        }
        return SignatureJudgement{Outcome::None, L"", Trust::Unknown};
    case SecurityDirectory::Kind::Table:
        break;
    }

    if (pin.Pinned() && facts.status == trust::kRevoked) {
        // No revocation check is asked for: a pinned build takes this answer for what an edit
        // of the signature block brought about, not for a chain that only lacks trust.
        return Refused(L"revoked");
    }
    const bool matched = facts.status == 0 || (trust::IsChainOnlyFailure(facts.status) && !facts.signer.empty());
    if (matched) {
        // A pinned build knows its signer by the certificate, never by the name it carries; an
        // untrusted root is no reason to refuse (an offline PC may lack it), another certificate is.
        if (pin.Pinned() && Lowercase(facts.signerSha256) != Lowercase(pin.sha256)) {
            return Refused(L"other-signer");
        }
        SignatureJudgement judgement;
        judgement.outcome = Outcome::Matched;
        if (facts.chainChecked) {
            judgement.trust = facts.chainStatus == 0 ? Trust::Trusted : Trust::Untrusted;
        } else if (facts.status != 0) {
            judgement.trust = Trust::Untrusted;
        }
        return judgement;
    }

    const wchar_t* mismatch = facts.status == trust::kBadDigest      ? L"bad-digest"
                              : facts.status == trust::kBadSignature ? L"bad-signature"
                              : facts.status == trust::kNoSignature  ? L"not-signed"
                                                                     : nullptr;
    if (mismatch != nullptr) {
        // Windows says the bytes or the signature over them do not match (not-signed: our own
        // reader found a certificate table in which Windows finds no signature).
        return Refused(mismatch);
    }
    if (AnotherCertificate(facts, pin)) {
        return Refused(L"other-signer");
    }
    const wchar_t* reason = CannotJudgeReason(facts);
    if (pin.Pinned() && !WindowsCannotJudge(facts.status)) {
        // A pinned build is only ever published with its SHA-256 signature, which every Windows
        // it runs on knows: a damaged hash or signature value, an algorithm it does not know, a
        // malformed certificate table, a subject not trusted or an answer of its own come from the
        // file, not from Windows.
        return Refused(reason);
    }
    return Unchecked(reason);
}

std::wstring SignatureLogLine(const SignatureJudgement& judgement, const SecurityDirectory& directory,
                              const SignatureFacts& facts, bool windowsAsked, const SignerPin& pin)
{
    const wchar_t* event = judgement.outcome == Outcome::None        ? L"signature none"
                           : judgement.outcome == Outcome::Refused   ? L"signature refused"
                           : judgement.outcome == Outcome::Unchecked ? L"signature unchecked"
                                                                     : L"signature";
    LogLine line(event);
    if (judgement.outcome == Outcome::Matched) {
        line.Text(L"signer", facts.signer)
            .Word(L"trusted", judgement.trust == Trust::Trusted     ? L"yes"
                              : judgement.trust == Trust::Untrusted ? L"no"
                                                                    : L"unknown");
    } else if (judgement.outcome == Outcome::Refused || judgement.outcome == Outcome::Unchecked) {
        line.Word(L"reason", judgement.reason);
        if (directory.kind == SecurityDirectory::Kind::Elsewhere) {
            line.Number(L"tableOffset", directory.offset).Number(L"tableSize", directory.size);
        }
        if (windowsAsked && !facts.signer.empty()) {
            line.Text(L"signer", facts.signer);
        }
        if (std::wcscmp(judgement.reason, L"other-signer") == 0) {
            line.Word(L"signerSha256", facts.signerSha256.empty() ? L"unknown" : facts.signerSha256.c_str())
                .Text(L"expected", pin.name);
        }
        if (judgement.outcome == Outcome::Refused) {
            line.Number(L"code", kPackageSignatureRefused);
        }
    }
    if (windowsAsked) {
        line.Word(L"status", Hex(facts.status).c_str());
        if (facts.chainChecked) {
            line.Word(L"chainStatus", Hex(facts.chainStatus).c_str());
        }
    }
    return line.Str();
}

ProgramSignatureGate::ProgramSignatureGate(IPackagePlatform& package, ISignatureServices& services,
                                           IDiagnosticsLog& log, SignerPin pin)
    : m_package(package), m_services(services), m_log(log), m_pin(std::move(pin))
{
}

bool ProgramSignatureGate::Decided()
{
    return m_decided.load();
}

SignatureVerdict ProgramSignatureGate::Verdict()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_verdict) {
        if (m_deciding) {
            // Another caller asks Windows: its verdict is this one's, unless the wizard ends first.
            if (m_waitsEnded) {
                SignatureVerdict undecided;
                undecided.undecided = true;
                return undecided;
            }
            m_changed.wait(lock);
            continue;
        }
        m_deciding = true;
        lock.unlock();
        std::optional<SignatureVerdict> decided;
        try {
            decided = Decide();
        } catch (...) {
            // Undecided still (no memory): the next caller decides again.
            lock.lock();
            m_deciding = false;
            m_changed.notify_all();
            throw;
        }
        lock.lock();
        m_deciding = false;
        m_verdict = decided;
        m_decided.store(true);
        m_changed.notify_all();
    }
    return *m_verdict;
}

void ProgramSignatureGate::EndWaits()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waitsEnded = true;
    }
    m_changed.notify_all();
}

SignatureVerdict ProgramSignatureGate::Decide()
{
    // The program file as the package platform holds it: the file the records are read from.
    SecurityDirectory directory;
    uint64_t size = 0;
    if (const std::unique_ptr<IInputFile> file = m_package.OpenProgramFile(size)) {
        if (size > 0 && size <= UINT32_MAX) {
            directory = ReadSecurityDirectory(*file, static_cast<uint32_t>(size));
        }
    }
    SignatureFacts facts;
    const bool askWindows = directory.kind == SecurityDirectory::Kind::Table;
    if (askWindows) {
        facts = m_services.VerifyProgramSignature();
    }
    const SignatureJudgement judgement = JudgeProgramSignature(directory, facts, m_pin);
    m_log.Write(SignatureLogLine(judgement, directory, facts, askWindows, m_pin));
    SignatureVerdict verdict;
    if (judgement.outcome == SignatureJudgement::Outcome::Refused) {
        verdict.refused = true;
        verdict.errorCode = kPackageSignatureRefused;
    }
    return verdict;
}
