// The program's check of its own signature over the signature seam: the judgement of every
// answer Windows can give, and the wizard with the check on its worker: each answer's page and
// log line, no write to the unit after a refusal, a first page that never waits for the check,
// and a firmware transfer that does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WizardFixture.h"
#include "app/CQVR207App.h"
#include "package/PackageFormat.h"
#include "package/PackageReader.h"
#include "package/ProgramSignature.h"
#include "procedures/Procedures.h"
#include "package/RecordCatalogue.h"

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBadDigest = 0x80096010;
constexpr uint32_t kBadSignature = 0x80096004;
constexpr uint32_t kNoSignature = 0x800B0100;
constexpr uint32_t kUntrustedRoot = 0x800B0109;
constexpr uint32_t kProviderUnknown = 0x800B0001;

// Fingerprints of two certificates; "Maker" is the pinned one's name, and any certificate can carry it.
const std::wstring kMakerCertificate(64, L'a');
const std::wstring kOtherCertificate(64, L'b');
const SignerPin kMakerPin{L"Maker", kMakerCertificate};

SignatureFacts Facts(uint32_t status, const wchar_t* signer = L"", bool chainChecked = false,
                     uint32_t chainStatus = 0, const std::wstring& certificate = kMakerCertificate)
{
    SignatureFacts facts;
    facts.status = status;
    facts.signer = signer;
    facts.signerSha256 = *signer != L'\0' ? certificate : std::wstring();
    facts.chainChecked = chainChecked;
    facts.chainStatus = chainStatus;
    return facts;
}

SecurityDirectory Directory(SecurityDirectory::Kind kind, uint32_t offset = 0, uint32_t size = 0)
{
    SecurityDirectory directory;
    directory.kind = kind;
    directory.offset = offset;
    directory.size = size;
    return directory;
}

// The log line of a judgement of `status` with no chain policy run: a matching signature's
// signer, or the reason, then Windows' answer.
std::wstring JudgedLine(SignatureJudgement::Outcome outcome, const wchar_t* reason, const wchar_t* signer,
                        uint32_t status)
{
    using Outcome = SignatureJudgement::Outcome;
    const std::wstring named = *signer != L'\0' ? L" signer=\"" + std::wstring(signer) + L"\"" : L"";
    wchar_t hex[16] = {};
    std::swprintf(hex, sizeof(hex) / sizeof(hex[0]), L"0x%08X", static_cast<unsigned>(status));
    switch (outcome) {
    case Outcome::Matched:
        return L"signature" + named + L" trusted=no status=" + hex;
    case Outcome::Unchecked:
        return L"signature unchecked reason=" + std::wstring(reason) + named + L" status=" + hex;
    case Outcome::Refused:
        return L"signature refused reason=" + std::wstring(reason) + named + L" code=116 status=" + hex;
    case Outcome::None:
        break;
    }
    return L"signature none";
}

// Every answer that one of the judgement's lists names, each with its outcome in a pinned build
// (the signer, when named, is the pinned certificate) and without a pin, and its reason. An
// answer dropped from its list, or moved to another, changes the outcome or the reason of one of
// the rows made from it.
struct ListedAnswer {
    uint32_t status;
    SignatureJudgement::Outcome pinned;
    SignatureJudgement::Outcome unpinned;
    const wchar_t* reason;  // for the outcome that is not Matched
};
struct AnswerList {
    const char* name;
    const wchar_t* signer;  // the signer Windows names with these answers
    std::vector<ListedAnswer> answers;
};

std::vector<AnswerList> ListedAnswers()
{
    using O = SignatureJudgement::Outcome;
    return {
        // Windows could not read the file: goes on, with or without a pin.
        {"file error",
         L"",
         {
             {0x80070002, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_FILE_NOT_FOUND
             {0x80070003, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_PATH_NOT_FOUND
             {0x80070005, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_ACCESS_DENIED
             {0x8007000E, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_OUTOFMEMORY
             {0x80070015, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_NOT_READY
             {0x8007001E, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_READ_FAULT
             {0x80070020, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_SHARING_VIOLATION
             {0x80070021, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_LOCK_VIOLATION
             {0x80070037, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_DEV_NOT_EXIST
             {0x8007045D, O::Unchecked, O::Unchecked, L"file-unreadable"},  // ERROR_IO_DEVICE
         }},
        // Only the signer's chain lacks trust, and Windows named the signer: the signature
        // matches. A pinned build takes revoked for an edit (no revocation check is asked for).
        {"chain-only failure",
         L"Maker",
         {
             {0x800B0101, O::Matched, O::Matched, L""},          // CERT_E_EXPIRED
             {0x800B0102, O::Matched, O::Matched, L""},          // CERT_E_VALIDITYPERIODNESTING
             {0x800B0106, O::Matched, O::Matched, L""},          // CERT_E_PURPOSE
             {0x800B0109, O::Matched, O::Matched, L""},          // CERT_E_UNTRUSTEDROOT
             {0x800B010A, O::Matched, O::Matched, L""},          // CERT_E_CHAINING
             {0x800B010C, O::Refused, O::Matched, L"revoked"},   // CERT_E_REVOKED
             {0x800B010D, O::Matched, O::Matched, L""},          // CERT_E_UNTRUSTEDTESTROOT
             {0x800B010E, O::Matched, O::Matched, L""},          // CERT_E_REVOCATION_FAILURE
             {0x800B0110, O::Matched, O::Matched, L""},          // CERT_E_WRONG_USAGE
             {0x800B0111, O::Matched, O::Matched, L""},          // TRUST_E_EXPLICIT_DISTRUST
             {0x800B0112, O::Matched, O::Matched, L""},          // CERT_E_UNTRUSTEDCA
             {0x80096019, O::Matched, O::Matched, L""},          // TRUST_E_BASIC_CONSTRAINTS
         }},
        // This Windows cannot do the check: goes on, with or without a pin.
        {"Windows cannot judge",
         L"",
         {
             {0x800B0001, O::Unchecked, O::Unchecked, L"provider-unknown"},      // TRUST_E_PROVIDER_UNKNOWN
             {0x800B0002, O::Unchecked, O::Unchecked, L"action-unknown"},        // TRUST_E_ACTION_UNKNOWN
             {0x800B0003, O::Unchecked, O::Unchecked, L"subject-form-unknown"},  // TRUST_E_SUBJECT_FORM_UNKNOWN
             {0x8007007E, O::Unchecked, O::Unchecked, L"services-missing"},      // ERROR_MOD_NOT_FOUND
         }},
        // The bytes or the signature over them do not match: refused on every build.
        {"mismatch",
         L"",
         {
             {0x80096010, O::Refused, O::Refused, L"bad-digest"},     // TRUST_E_BAD_DIGEST
             {0x80096004, O::Refused, O::Refused, L"bad-signature"},  // TRUST_E_CERT_SIGNATURE
             {0x800B0100, O::Refused, O::Refused, L"not-signed"},     // TRUST_E_NOSIGNATURE
         }},
        // What an edit of the signature block can bring about: refused when pinned, else goes on.
        {"edit of the signature block",
         L"",
         {
             {0x80091007, O::Refused, O::Unchecked, L"hash-mismatch"},        // CRYPT_E_HASH_VALUE
             {0x80090006, O::Refused, O::Unchecked, L"bad-signature-value"},  // NTE_BAD_SIGNATURE
             {0x80090008, O::Refused, O::Unchecked, L"unknown-algorithm"},    // NTE_BAD_ALGID
             {0x80091002, O::Refused, O::Unchecked, L"unknown-algorithm"},    // CRYPT_E_UNKNOWN_ALGO
             {0x800B0004, O::Refused, O::Unchecked, L"not-trusted"},          // TRUST_E_SUBJECT_NOT_TRUSTED
             {0x80070026, O::Refused, O::Unchecked, L"table-unreadable"},     // ERROR_HANDLE_EOF
             {0x80070006, O::Refused, O::Unchecked, L"table-unreadable"},     // ERROR_INVALID_HANDLE
         }},
    };
}

// Refused where our reader finds the directory damaged, where Windows says the bytes or the
// signature over them do not match (on every Windows), or where the pinned certificate is not the
// signer's. Without a pin every answer of a Windows that cannot judge goes on; with one, only
// what this Windows cannot do goes on, and every answer an edit of the signature block can bring
// about is refused.
TEST(ProgramSignatureJudgement, EachAnswerGivesItsOutcomeAndLogLine)
{
    using Kind = SecurityDirectory::Kind;
    using Outcome = SignatureJudgement::Outcome;
    struct Case {
        std::string name;
        SecurityDirectory directory;
        SignatureFacts facts;
        SignerPin pin;
        Outcome outcome;
        std::wstring line;
    };
    const SecurityDirectory table = Directory(Kind::Table, 4096, 1512);
    const std::wstring otherSigner =
        L"signature refused reason=other-signer signer=\"Maker\" signerSha256=" + kOtherCertificate +
        L" expected=\"Maker\" code=116";
    std::vector<Case> cases = {
        {"no security directory", Directory(Kind::None), Facts(kNoSignature), {}, Outcome::None, L"signature none"},
        {"no security directory, signer pinned", Directory(Kind::None), Facts(kNoSignature), kMakerPin,
         Outcome::Refused, L"signature refused reason=unsigned code=116"},
        {"headers unreadable", Directory(Kind::Unreadable), Facts(kOk), {}, Outcome::Refused,
         L"signature refused reason=headers-unreadable code=116"},
        {"directory names no table ending the file", Directory(Kind::Elsewhere, 9000, 1512), Facts(kOk), {},
         Outcome::Refused, L"signature refused reason=directory-damaged tableOffset=9000 tableSize=1512 code=116"},
        {"matching, trusted chain", table, Facts(kOk, L"Maker", true, 0), {}, Outcome::Matched,
         L"signature signer=\"Maker\" trusted=yes status=0x00000000 chainStatus=0x00000000"},
        // Wine answers S_OK for an untrusted root; the chain policy tells.
        {"matching, chain policy finds an untrusted root", table, Facts(kOk, L"Maker", true, kUntrustedRoot), {},
         Outcome::Matched, L"signature signer=\"Maker\" trusted=no status=0x00000000 chainStatus=0x800B0109"},
        // Windows itself answers CERT_E_UNTRUSTEDROOT once the digest and signature matched.
        {"matching, Windows reports an untrusted root", table, Facts(kUntrustedRoot, L"Maker", true, kUntrustedRoot),
         {}, Outcome::Matched, L"signature signer=\"Maker\" trusted=no status=0x800B0109 chainStatus=0x800B0109"},
        {"matching, no chain policy ran", table, Facts(kOk, L"Maker"), {}, Outcome::Matched,
         L"signature signer=\"Maker\" trusted=unknown status=0x00000000"},
        // Windows says the bytes or the signature over them do not match.
        {"bad signature", table, Facts(kBadSignature, L"Maker"), {}, Outcome::Refused,
         L"signature refused reason=bad-signature signer=\"Maker\" code=116 status=0x80096004"},
        // This Windows cannot judge: it goes on, and the log says why.
        {"a chain failure without a signer", table, Facts(kUntrustedRoot), {}, Outcome::Unchecked,
         L"signature unchecked reason=no-signer status=0x800B0109"},
        {"a status the program does not know", table, Facts(0x80004005), {}, Outcome::Unchecked,
         L"signature unchecked reason=other status=0x80004005"},
        {"revoked, without a signer", table, Facts(0x800B010C), {}, Outcome::Unchecked,
         L"signature unchecked reason=no-signer status=0x800B010C"},
        // The pin: the certificate, never the name.
        {"pinned certificate matches", table, Facts(kOk, L"Maker", true, 0), kMakerPin, Outcome::Matched,
         L"signature signer=\"Maker\" trusted=yes status=0x00000000 chainStatus=0x00000000"},
        {"pinned certificate, untrusted root", table, Facts(kUntrustedRoot, L"Maker", true, kUntrustedRoot), kMakerPin,
         Outcome::Matched, L"signature signer=\"Maker\" trusted=no status=0x800B0109 chainStatus=0x800B0109"},
        {"untrusted root, the pinned name, another certificate", table,
         Facts(kUntrustedRoot, L"Maker", true, kUntrustedRoot, kOtherCertificate), kMakerPin, Outcome::Refused,
         otherSigner + L" status=0x800B0109 chainStatus=0x800B0109"},
        {"another signer than the pinned one", table, Facts(kOk, L"Makers", true, 0, kOtherCertificate), kMakerPin,
         Outcome::Refused,
         L"signature refused reason=other-signer signer=\"Makers\" signerSha256=" + kOtherCertificate +
             L" expected=\"Maker\" code=116 status=0x00000000 chainStatus=0x00000000"},
        {"pinned, the signer's certificate could not be hashed", table, Facts(kOk, L"Maker", true, 0, L""), kMakerPin,
         Outcome::Refused,
         L"signature refused reason=other-signer signer=\"Maker\" signerSha256=unknown expected=\"Maker\" code=116 "
         L"status=0x00000000 chainStatus=0x00000000"},
        {"pinned, bad digest", table, Facts(kBadDigest, L"Maker"), kMakerPin, Outcome::Refused,
         L"signature refused reason=bad-digest signer=\"Maker\" code=116 status=0x80096010"},
        {"pinned, cannot judge, the pinned certificate", table, Facts(kProviderUnknown, L"Maker"), kMakerPin,
         Outcome::Unchecked, L"signature unchecked reason=provider-unknown signer=\"Maker\" status=0x800B0001"},
        {"pinned, cannot judge, another certificate", table,
         Facts(kProviderUnknown, L"Maker", false, 0, kOtherCertificate), kMakerPin, Outcome::Refused,
         otherSigner + L" status=0x800B0001"},
        {"pinned, bad digest, another certificate", table,
         Facts(kBadDigest, L"Maker", false, 0, kOtherCertificate), kMakerPin, Outcome::Refused,
         L"signature refused reason=bad-digest signer=\"Maker\" code=116 status=0x80096010"},
        // A pinned build refuses what an edit of the signature block can bring about, also with a
        // signer named and a chain policy run, and every answer it does not know.
        {"pinned, signature value damaged", table, Facts(0x80090006, L"Maker"), kMakerPin, Outcome::Refused,
         L"signature refused reason=bad-signature-value signer=\"Maker\" code=116 status=0x80090006"},
        {"pinned, revoked, the pinned certificate", table, Facts(0x800B010C, L"Maker", true, 0x800B010C), kMakerPin,
         Outcome::Refused, L"signature refused reason=revoked signer=\"Maker\" code=116 status=0x800B010C "
                           L"chainStatus=0x800B010C"},
        {"pinned, revoked, without a signer", table, Facts(0x800B010C), kMakerPin, Outcome::Refused,
         L"signature refused reason=revoked code=116 status=0x800B010C"},
        {"pinned, a status the program does not know", table, Facts(0x80004005), kMakerPin, Outcome::Refused,
         L"signature refused reason=other code=116 status=0x80004005"},
        {"pinned, a chain failure without a signer", table, Facts(kUntrustedRoot), kMakerPin, Outcome::Refused,
         L"signature refused reason=no-signer code=116 status=0x800B0109"},
    };
    // Each listed answer, pinned and unpinned.
    for (const AnswerList& list : ListedAnswers()) {
        for (const ListedAnswer& answer : list.answers) {
            char status[16] = {};
            std::snprintf(status, sizeof(status), "0x%08X", static_cast<unsigned>(answer.status));
            for (const bool pinned : {true, false}) {
                const Outcome outcome = pinned ? answer.pinned : answer.unpinned;
                cases.push_back({std::string(list.name) + " " + status + (pinned ? ", pinned" : ", no pin"), table,
                                 Facts(answer.status, list.signer), pinned ? kMakerPin : SignerPin{}, outcome,
                                 JudgedLine(outcome, answer.reason, list.signer, answer.status)});
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureJudgement judgement = JudgeProgramSignature(c.directory, c.facts, c.pin);
        EXPECT_EQ(judgement.outcome, c.outcome);
        const bool asked = c.directory.kind == Kind::Table;
        EXPECT_EQ(SignatureLogLine(judgement, c.directory, c.facts, asked, c.pin), c.line);
    }
}

// Signature services that answer what the test says, optionally holding the caller (the
// check's worker) until the test lets it go.
class ScriptedSignatureServices final : public ISignatureServices {
public:
    explicit ScriptedSignatureServices(SignatureFacts facts) : m_facts(std::move(facts)) {}

    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = true;
    }
    // The first call throws std::bad_alloc once let go, as a check without memory for its
    // buffers would.
    void ThrowOnFirstCall()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_throwFirst = true;
    }
    bool WaitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_hold = false;
        }
        m_changed.notify_all();
    }
    int Calls() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    SignatureFacts VerifyProgramSignature() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_calls;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        if (m_throwFirst && m_calls == 1) {
            throw std::bad_alloc();
        }
        return m_facts;
    }

private:
    const SignatureFacts m_facts;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_holding = false;
    bool m_throwFirst = false;
    int m_calls = 0;
};

// Waits until the gate's verdict is decided; false after 10 seconds.
bool WaitUntilDecided(ISignatureGate& gate)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gate.Decided() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gate.Decided();
}

enum class Program { Unsigned, Signed, DirectoryDamaged };

std::vector<uint8_t> ProgramFile(Program kind)
{
    std::vector<uint8_t> file = MakeProgramWithPackage(TestPackage{});
    PutPeHeaders(file, true);
    if (kind != Program::Unsigned) {
        const uint32_t size = 1512;
        const uint32_t offset = AppendCertificateTable(file, true, size);
        if (kind == Program::DirectoryDamaged) {
            PutWord(file, SecurityDirectoryAt(true), offset + 8);
        }
    }
    return file;
}

// The wizard over fakes of its own with a signature check answered by scripted services, the
// unit attached on E:.
struct CheckedWizard {
    CheckedWizard(Program program, const SignatureFacts& facts, const SignerPin& pin = SignerPin{},
                  bool hold = false)
        : package(ProgramFile(program)),
          unit(tree.AddUnit(L'E', L"QVR-482TN", L"0104")),
          signatureServices(facts),
          gate(package, signatureServices, log, pin),
          services{package, tree, volume, log, gate},
          dialog(host, services),
          window(dialog)
    {
        volume.AddDrive(L'E');
        if (hold) {
            signatureServices.Hold();
        }
        window.Open();
        window.Pump();
    }
    ~CheckedWizard()
    {
        // Nothing may stay held once the test is over, whatever it checked, and the check's
        // worker is reaped before the services it uses go.
        signatureServices.Release();
        FinishWorkers();
    }

    bool FinishWorkers()
    {
        return window.PumpUntil([this] { return !dialog.HasRunningWorkers(); });
    }

    // The package error page of the refusal: message 112 with code 116, Next and agree disabled.
    void ExpectRefusalPage()
    {
        EXPECT_EQ(window.Text(IDC_EDIT_MESSAGE), WithReplaced(Catalogue(112), L"%d", L"116"));
        EXPECT_TRUE(window.Visible(IDC_EDIT_MESSAGE));
        EXPECT_FALSE(window.Visible(IDC_EDIT_UPPER));
        EXPECT_FALSE(window.Enabled(kIdOk));
        EXPECT_FALSE(window.Enabled(IDC_RADIO_AGREE));
    }

    // Through the first pages to the firmware offer (step 4), with the check still held or not.
    bool WalkToFirmwareOffer()
    {
        window.Click(kIdOk);
        window.Click(IDC_RADIO_AGREE);
        window.Click(kIdOk);
        window.Click(kIdOk);
        return window.PumpUntil([this] { return dialog.Step() == 4; });
    }

    bool ShowsIntroduction() const
    {
        const std::wstring intro = Catalogue(102);
        const std::wstring head = intro.substr(0, intro.find(L'%'));
        return window.Text(IDC_EDIT_MESSAGE).rfind(head, 0) == 0 && window.Visible(IDC_EDIT_MESSAGE);
    }

    void ExpectUnitUntouched()
    {
        EXPECT_TRUE(volume.Listing(L'E').empty());
        EXPECT_TRUE(tree.EjectRequests().empty());
    }

    MemoryPackagePlatform package;
    FakeDeviceTree tree;
    FakeVolume volume;
    RecordingLog log;
    FakeDeviceTree::UnitId unit;
    ScriptedSignatureServices signatureServices;
    ProgramSignatureGate gate;
    AppServices services;
    HeadlessDialogHost host;
    CQVR207Dlg dialog;
    HeadlessWindow window;
};

TEST(WizardSignature, EachAnswerGivesItsPageAndLogLine)
{
    struct Case {
        const char* name;
        Program program;
        SignatureFacts facts;
        bool refused;
        bool windowsAsked;
        std::wstring line;
    };
    const Case cases[] = {
        {"unsigned", Program::Unsigned, Facts(kNoSignature), false, false, L"signature none"},
        {"signed and matching", Program::Signed, Facts(kOk, L"Maker", true, kUntrustedRoot), false, true,
         L"signature signer=\"Maker\" trusted=no status=0x00000000 chainStatus=0x800B0109"},
        {"bad digest", Program::Signed, Facts(kBadDigest), true, true,
         L"signature refused reason=bad-digest code=116 status=0x80096010"},
        {"bad signature", Program::Signed, Facts(kBadSignature), true, true,
         L"signature refused reason=bad-signature code=116 status=0x80096004"},
        {"no signature in the table", Program::Signed, Facts(kNoSignature), true, true,
         L"signature refused reason=not-signed code=116 status=0x800B0100"},
        {"this Windows cannot judge", Program::Signed, Facts(kProviderUnknown), false, true,
         L"signature unchecked reason=provider-unknown status=0x800B0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedWizard w(c.program, c.facts);
        ASSERT_TRUE(w.FinishWorkers());
        EXPECT_EQ(w.signatureServices.Calls(), c.windowsAsked ? 1 : 0);
        EXPECT_EQ(w.log.LinesOf(L"worker start"), std::vector<std::wstring>{L"worker start worker=signature step=0"});
        const std::vector<std::wstring> lines = w.log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << testing::PrintToString(lines);
        EXPECT_EQ(w.dialog.Step(), 0);
        if (c.refused) {
            w.ExpectRefusalPage();
            EXPECT_EQ(w.window.HandledProgressCodes(), std::vector<unsigned>{10});
        } else {
            EXPECT_TRUE(w.ShowsIntroduction());
            EXPECT_TRUE(w.window.Enabled(kIdOk));
            EXPECT_TRUE(w.window.HandledProgressCodes().empty());
        }
        w.ExpectUnitUntouched();
    }
}

// Whatever reaches a transfer's Next after a refusal, neither transfer touches the unit: Next's
// command past the disabled Next of the refusal page is ignored, and a Next that a re-plug at
// the offer's step enables again starts a transfer that refuses.
TEST(WizardSignature, NeitherTransferWritesAfterARefusal)
{
    struct Case {
        const char* name;
        Program program;
        SignatureFacts facts;
        SignerPin pin;
    };
    const Case cases[] = {
        {"bad digest", Program::Signed, Facts(kBadDigest), {}},
        {"bad signature", Program::Signed, Facts(kBadSignature), {}},
        {"directory damaged", Program::DirectoryDamaged, Facts(kOk, L"Maker"), {}},
        {"another signer", Program::Signed, Facts(kOk, L"Other", true, 0, kOtherCertificate), kMakerPin},
        {"the pinned name on another certificate", Program::Signed,
         Facts(kUntrustedRoot, L"Maker", true, kUntrustedRoot, kOtherCertificate), kMakerPin},
        {"unsigned, signer pinned", Program::Unsigned, Facts(kOk, L"Maker"), kMakerPin},
        {"pinned, a malformed certificate table", Program::Signed, Facts(0x80070026), kMakerPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedWizard w(c.program, c.facts, c.pin);
        ASSERT_TRUE(w.FinishWorkers());
        w.ExpectRefusalPage();
        for (const int offer : {4, 8}) {
            // The owner cannot start a transfer: the refusal page keeps Next disabled, under a
            // re-plug too, and Next's command past it is ignored.
            w.dialog.SetStep(offer);
            w.window.Command(kIdOk);
            EXPECT_FALSE(w.dialog.HasRunningWorkers());
            EXPECT_EQ(w.dialog.Step(), offer);
            w.window.Send(kMsgDeviceChange, kDeviceArrival, 0);
            w.window.Pump();
            EXPECT_FALSE(w.window.Enabled(kIdOk));
            w.window.Command(kIdOk);
            EXPECT_EQ(w.dialog.Step(), offer);
            // And the transfer itself, run all the same, refuses before it touches the unit.
            w.dialog.SetStep(offer + 1);
            (offer == 4 ? FirmwareTransferProc : DataTransferProc)(static_cast<IWorkerDialog*>(&w.dialog));
            w.window.Pump();
            w.ExpectRefusalPage();
            w.ExpectUnitUntouched();
        }
        EXPECT_EQ(w.log.LinesOf(L"worker start").size(), 1u) << "only the signature check";
        EXPECT_EQ(w.log.LinesOf(L"signature refused").size(), 1u);
        EXPECT_TRUE(w.log.LinesOf(L"versions").empty()) << "a transfer went on to the unit";
    }
}

// The first page comes while the check is still held; a firmware transfer started meanwhile
// waits for the answer before it touches the unit, and then follows it.
TEST(WizardSignature, TheFirstPageNeverWaitsAndTheFirmwareTransferDoes)
{
    struct Case {
        const char* name;
        SignatureFacts facts;
        bool refused;
    };
    for (const Case& c : {Case{"refused", Facts(kBadDigest), true}, Case{"matching", Facts(kOk, L"Maker"), false},
                          Case{"this Windows cannot judge", Facts(kProviderUnknown), false}}) {
        SCOPED_TRACE(c.name);
        CheckedWizard w(Program::Signed, c.facts, SignerPin{}, true);
        ASSERT_TRUE(w.signatureServices.WaitUntilHolding());
        EXPECT_TRUE(w.ShowsIntroduction());
        ASSERT_TRUE(w.WalkToFirmwareOffer());
        w.window.Click(kIdOk);
        ASSERT_EQ(w.dialog.Step(), 5);
        // The transfer is waiting for the check: give it time to go wrong.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        w.window.Pump();
        w.ExpectUnitUntouched();
        EXPECT_TRUE(w.log.LinesOf(L"versions").size() == 1u) << "only the connection check's";
        w.signatureServices.Release();
        ASSERT_TRUE(w.FinishWorkers());
        if (c.refused) {
            w.ExpectRefusalPage();
            w.ExpectUnitUntouched();
        } else {
            EXPECT_EQ(w.volume.Listing(L'E'), std::vector<std::wstring>{L"QVR482TN.XFW"});
            EXPECT_EQ(w.dialog.Step(), 7);
        }
        EXPECT_EQ(w.signatureServices.Calls(), 1);
    }
}

// A platform that holds the program file it had at start-up (`held`), while the file now under
// the program's name is another one, put there after the start.
class HeldProgramPlatform final : public MemoryPackagePlatform {
public:
    HeldProgramPlatform(std::vector<uint8_t> held, std::vector<uint8_t> byName)
        : MemoryPackagePlatform(std::move(byName)), m_held(std::move(held))
    {
    }
    std::unique_ptr<IInputFile> OpenProgramFile(uint64_t& size) override
    {
        m_held.FileSize(kProgramPath, size);
        return m_held.OpenForReading(kProgramPath);
    }

private:
    MemoryPackagePlatform m_held;
};

// The bytes checked are the bytes used: the package records and the signature check both read
// the program file the platform holds, never the file by name.
TEST(ProgramFile, RecordsAndTheSignatureCheckReadTheHeldFile)
{
    TestPackage held;
    held.version = "1.05";
    std::vector<uint8_t> heldFile = MakeProgramWithPackage(held);
    PutPeHeaders(heldFile, true);
    AppendCertificateTable(heldFile, true, 1512);
    TestPackage replaced;
    replaced.version = "9.99";
    std::vector<uint8_t> replacedFile = MakeProgramWithPackage(replaced);
    PutPeHeaders(replacedFile, true);
    HeldProgramPlatform platform(heldFile, replacedFile);

    std::wstring version;
    ASSERT_EQ(ReadPackageRecord(platform, kVersionRecord, version, kRecordTextMode), 0);
    EXPECT_EQ(version, L"1.05");

    ScriptedSignatureServices services(Facts(kOk, L"Maker", true, 0));
    RecordingLog log;
    ProgramSignatureGate gate(platform, services, log, kMakerPin);
    EXPECT_FALSE(gate.Verdict().refused);
    EXPECT_EQ(services.Calls(), 1);
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{
                               L"signature signer=\"Maker\" trusted=yes status=0x00000000 chainStatus=0x00000000"});
}

// Exit confirmed while the firmware transfer waits for the check's answer: the transfer stops
// without writing or posting, and the wizard ends without waiting for Windows, whether the
// answer comes afterwards (and matches) or never.
TEST(WizardSignature, ExitWhileATransferWaitsForTheAnswerStopsIt)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered after Exit" : "never answered");
        CheckedWizard w(Program::Signed, Facts(kOk, L"Maker", true, 0), SignerPin{}, true);
        ASSERT_TRUE(w.signatureServices.WaitUntilHolding());
        ASSERT_TRUE(w.WalkToFirmwareOffer());
        w.window.Click(kIdOk);
        ASSERT_EQ(w.dialog.Step(), 5);
        w.window.Pump();
        const std::vector<unsigned> notifiedBeforeExit = w.window.HandledProgressCodes();
        w.window.QueueAnswer(kIdOk);
        w.window.Click(kIdCancel);
        if (answered) {
            w.signatureServices.Release();
            ASSERT_TRUE(w.FinishWorkers());
        } else {
            ASSERT_TRUE(w.window.PumpUntil([&w] { return !w.window.EndResults().empty(); },
                                           std::chrono::seconds(3)))
                << "the wizard waits for an answer that does not come";
        }
        EXPECT_EQ(w.window.EndResults(), std::vector<int>{kIdCancel});
        w.ExpectUnitUntouched();
        EXPECT_EQ(w.window.HandledProgressCodes(), notifiedBeforeExit) << "the transfer posted after Exit";
        EXPECT_EQ(w.log.LinesOf(L"versions").size(), 1u) << "only the connection check's";
    }
}

// After the refusal, a re-plug at the connect page or at either transfer's offer finds the unit,
// yet Next stays disabled under the refusal's text.
TEST(WizardSignature, TheRefusalPageStaysUnderARePlug)
{
    for (const int step : {2, 4, 8}) {
        for (const uintptr_t event : {kDeviceRemoveComplete, kDeviceArrival}) {
            SCOPED_TRACE("step " + std::to_string(step) + (event == kDeviceArrival ? " arrival" : " removal"));
            CheckedWizard w(Program::Signed, Facts(kBadDigest));
            ASSERT_TRUE(w.FinishWorkers());
            w.ExpectRefusalPage();
            w.dialog.SetStep(step);
            w.window.Send(kMsgDeviceChange, event, 0);
            w.window.Pump();
            EXPECT_EQ(w.log.LinesOf(L"presence check").size(), 1u);
            w.ExpectRefusalPage();
        }
    }
}

// Nor does a worker's notification handled after the refusal (a connection check that ran beside
// the signature check, an arrival at the re-plug page) replace its page or enable Next.
TEST(WizardSignature, TheRefusalPageStaysUnderALateNotification)
{
    for (const unsigned code : {4u, 9u, 11u, 22u}) {
        SCOPED_TRACE("notification " + std::to_string(code));
        CheckedWizard w(Program::Signed, Facts(kBadDigest));
        ASSERT_TRUE(w.FinishWorkers());
        w.dialog.PostProgress(code, 0);
        w.dialog.PostEnableNext(true);
        w.window.Pump();
        w.ExpectRefusalPage();
    }
}

// A check that fails for want of memory decides nothing: the first pages go on as usual, and the
// firmware transfer asks Windows again and follows its answer.
TEST(WizardSignature, ACheckThatThrowsLeavesTheVerdictToTheTransfers)
{
    CheckedWizard w(Program::Signed, Facts(kOk, L"Maker", true, 0), SignerPin{}, true);
    ASSERT_TRUE(w.signatureServices.WaitUntilHolding());
    w.signatureServices.ThrowOnFirstCall();
    w.signatureServices.Release();
    ASSERT_TRUE(w.FinishWorkers());
    EXPECT_EQ(w.signatureServices.Calls(), 1);
    EXPECT_TRUE(w.ShowsIntroduction());
    EXPECT_TRUE(w.window.Enabled(kIdOk));
    EXPECT_TRUE(w.window.HandledProgressCodes().empty());
    ASSERT_TRUE(w.WalkToFirmwareOffer());
    w.window.Click(kIdOk);
    ASSERT_TRUE(w.FinishWorkers());
    EXPECT_EQ(w.signatureServices.Calls(), 2);
    EXPECT_EQ(w.volume.Listing(L'E'), std::vector<std::wstring>{L"QVR482TN.XFW"});
    EXPECT_EQ(w.dialog.Step(), 7);
}

// The program's end while Windows still holds the check's answer: Exit confirmed, the wizard's
// window and dialog destroyed, and the answer released either after the application returned or
// between the window's end (where the dialog lets the check's thread go) and the start-up's test.
// Either way the application says a thread was let go, whatever the check decided meanwhile, so
// the start-up ends the process without destroying what that thread still uses; here "ends the
// process" keeps the services for good, and anything else destroys them at once, as returning
// from the start-up would (under the sanitizers: the gate destroyed under the check's last notify
// and unlock). Nothing touches the destroyed dialog.
TEST(WizardSignature, TheEndLetsTheHeldCheckGoAndTheProcessEndsWithIt)
{
    // Releases the answer once the modal run is over (its window gone), before DoModal returns.
    class ReleasingHost final : public IDialogHost {
    public:
        ReleasingHost(HeadlessDialogHost& inner, ScriptedSignatureServices& services, ISignatureGate& gate)
            : m_inner(inner), m_services(services), m_gate(gate)
        {
        }
        bool releaseAfterTheRun = false;
        void InitializeCommonControls(uint32_t classes) override { m_inner.InitializeCommonControls(classes); }
        void SetRegistryKeyName(const std::wstring& name) override { m_inner.SetRegistryKeyName(name); }
        IconHandle LoadIconById(unsigned id) override { return m_inner.LoadIconById(id); }
        int DoModal(CDialog& dialog) override
        {
            const int result = m_inner.DoModal(dialog);
            if (releaseAfterTheRun) {
                m_services.Release();
                WaitUntilDecided(m_gate);
            }
            return result;
        }

    private:
        HeadlessDialogHost& m_inner;
        ScriptedSignatureServices& m_services;
        ISignatureGate& m_gate;
    };
    struct Run {
        Run()
            : gate(package, signatureServices, log, SignerPin{}),
              services{package, tree, volume, log, gate},
              releasingHost(host, signatureServices, gate)
        {
        }
        MemoryPackagePlatform package{ProgramFile(Program::Signed)};
        FakeDeviceTree tree;
        FakeVolume volume;
        RecordingLog log;
        ScriptedSignatureServices signatureServices{Facts(kOk, L"Maker", true, 0)};
        ProgramSignatureGate gate;
        AppServices services;
        HeadlessDialogHost host;
        ReleasingHost releasingHost;
    };
    // What a process ended with TerminateProcess never destroys (nor this list, so that the
    // leak check at the test program's end still finds it).
    static auto* const keptForTheEnd = new std::vector<Run*>();
    for (const bool releaseBeforeTheStartupsTest : {false, true}) {
        SCOPED_TRACE(releaseBeforeTheStartupsTest ? "answered before the start-up's test" : "answered afterwards");
        auto run = std::make_unique<Run>();
        run->signatureServices.Hold();
        run->releasingHost.releaseAfterTheRun = releaseBeforeTheStartupsTest;
        bool held = false;
        run->host.whileOpen = [&run, &held](HeadlessWindow& window) {
            held = run->signatureServices.WaitUntilHolding();
            window.QueueAnswer(kIdOk);
            window.Click(kIdCancel);
        };
        CQVR207App app(run->releasingHost, run->services);
        EXPECT_FALSE(app.InitInstance());
        ASSERT_TRUE(held);
        EXPECT_EQ(run->log.Lines().back(), L"end result=2");
        run->signatureServices.Release();
        ASSERT_TRUE(WaitUntilDecided(run->gate));
        EXPECT_TRUE(app.LeftAThreadRunning()) << "the start-up would return and destroy the gate under the check";
        if (app.LeftAThreadRunning()) {
            keptForTheEnd->push_back(run.release());
        }
    }
}

}  // namespace
