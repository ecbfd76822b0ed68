// The signature service on Wine's WinVerifyTrust, and the gate over it with a pinned signer: the
// built program signed with a throwaway certificate (the test 'signed_program' makes it), copies
// of it with one thing changed, and the unsigned program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "win/SignedCopies.h"
#include "fakes/RecordingLog.h"
#include "package/PackageFormat.h"
#include "package/ProgramSignature.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/SignatureServicesWin32.h"

namespace {

constexpr const wchar_t* kTestSigner = L"QVR-482TN test signing only";  // tests/signing.sh

std::wstring BuildFolder()
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(L"QVR_BUILD_DIR", value, 1024);
    if (length == 0 || length >= 1024) {
        return std::wstring();
    }
    std::wstring folder(value, length);
    if (folder[0] == L'/') {
        folder = L"Z:" + folder;
    }
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder;
}

std::wstring CopyPath(const wchar_t* name)
{
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    return std::wstring(temporary) + L"qvr-signature-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L".exe";
}

// The package platform of a program whose own file is `path`.
class ProgramAt final : public IPackagePlatform {
public:
    explicit ProgramAt(std::wstring path) : m_path(std::move(path)) {}
    std::wstring ModuleFilePath() override { return m_path; }
    bool FileSize(const std::wstring& path, uint64_t& size) override { return m_inner.FileSize(path, size); }
    std::unique_ptr<IInputFile> OpenForReading(const std::wstring& path) override
    {
        return m_inner.OpenForReading(path);
    }
    std::unique_ptr<IOutputFile> CreateTemporaryFile(std::wstring& path) override
    {
        return m_inner.CreateTemporaryFile(path);
    }
    bool RemoveFile(const std::wstring& path) override { return m_inner.RemoveFile(path); }
    std::wstring AnsiToWide(const char* bytes, size_t length) override { return m_inner.AnsiToWide(bytes, length); }

private:
    std::wstring m_path;
    PackagePlatformWin32 m_inner;
};

class SignatureWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        if (BuildFolder().empty()) {
            GTEST_SKIP() << "QVR_BUILD_DIR is not set";
        }
        m_signed = BuildFolder() + L"\\signed\\QVR482TN.exe";
        m_unsigned = BuildFolder() + L"\\QVR482TN.exe";
        ASSERT_NE(GetFileAttributesW(m_signed.c_str()), INVALID_FILE_ATTRIBUTES)
            << "no signed program: the test 'signed_program' makes it";
    }

    std::wstring m_signed;
    std::wstring m_unsigned;
};

TEST_F(SignatureWin32, WinVerifyTrustTellsEachCopyApart)
{
    struct Case {
        const wchar_t* name;
        SignedCopyChange change;
        uint32_t status;
        bool signerKnown;
    };
    const Case cases[] = {
        {L"signed", SignedCopyChange::None, 0, true},
        {L"record-byte", SignedCopyChange::RecordByte, trust::kBadDigest, false},
        {L"text-byte", SignedCopyChange::TextByte, trust::kBadDigest, false},
        {L"signature-byte", SignedCopyChange::SignatureByte, trust::kBadSignature, false},
        {L"security-directory", SignedCopyChange::SecurityDirectory, trust::kNoSignature, false},
    };
    SignatureServicesWin32 services;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring copy = CopyPath(c.name);
        ASSERT_TRUE(MakeSignedCopy(m_signed, c.change, copy));
        const SignatureFacts facts = services.VerifyFileSignature(copy);
        DeleteFileW(copy.c_str());
        EXPECT_EQ(facts.status, c.status) << std::hex << facts.status;
        if (c.signerKnown) {
            EXPECT_EQ(facts.signer, kTestSigner);
            // Wine answers S_OK for a root no store trusts; the chain policy does not.
            EXPECT_TRUE(facts.chainChecked);
            EXPECT_EQ(facts.chainStatus, trust::kUntrustedRoot) << std::hex << facts.chainStatus;
        }
    }
    EXPECT_EQ(services.VerifyFileSignature(m_unsigned).status, trust::kNoSignature);
}

// The gate as the program builds it, over the real service: the log line of each answer, and a
// pinned signer that admits the test certificate and no other.
TEST_F(SignatureWin32, TheGateJudgesTheRealAnswersAndThePinnedSigner)
{
    struct Case {
        const wchar_t* name;
        SignedCopyChange change;
        bool useUnsigned;
        const wchar_t* expectedSigner;
        bool refused;
        std::wstring lineStart;
    };
    const std::wstring matched = L"signature signer=\"" + std::wstring(kTestSigner) + L"\" trusted=no status=0x00000000";
    const Case cases[] = {
        {L"unsigned", SignedCopyChange::None, true, L"", false, L"signature none"},
        {L"signed", SignedCopyChange::None, false, L"", false, matched},
        {L"signed-pinned", SignedCopyChange::None, false, kTestSigner, false, matched},
        {L"signed-other-pin", SignedCopyChange::None, false, L"QVR-482TN maker", true,
         L"signature refused reason=other-signer"},
        {L"record-byte", SignedCopyChange::RecordByte, false, L"", true, L"signature refused reason=bad-digest"},
        {L"security-directory", SignedCopyChange::SecurityDirectory, false, L"", true,
         L"signature refused reason=directory-damaged"},
    };
    SignatureServicesWin32 services;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        std::wstring path = m_unsigned;
        const std::wstring copy = CopyPath(c.name);
        if (!c.useUnsigned) {
            ASSERT_TRUE(MakeSignedCopy(m_signed, c.change, copy));
            path = copy;
        }
        ProgramAt program(path);
        RecordingLog log;
        ProgramSignatureGate gate(program, services, log, c.expectedSigner);
        EXPECT_FALSE(gate.Decided());
        const SignatureVerdict verdict = gate.Verdict();
        DeleteFileW(copy.c_str());
        EXPECT_TRUE(gate.Decided());
        EXPECT_EQ(verdict.refused, c.refused);
        EXPECT_EQ(verdict.errorCode, c.refused ? kPackageSignatureRefused : 0);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind(c.lineStart, 0), 0u) << testing::PrintToString(log.Lines()[0]);
    }
}

}  // namespace
