// The signature service on Wine's WinVerifyTrust over the held program file, and the gate over it
// with a pinned certificate: the built program signed with a throwaway certificate (the test
// 'signed_program' makes it), copies of it with one thing changed, and the unsigned program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "AllocationFailure.h"
#include "win/SignedCopies.h"
#include "fakes/RecordingLog.h"
#include "package/PackageFormat.h"
#include "package/ProgramSignature.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/ProgramFileWin32.h"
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

// The test certificate's SHA-256 fingerprint as openssl gives it (tests/signing.sh writes it).
std::wstring TestCertificateFingerprint()
{
    const std::vector<uint8_t> bytes = FileBytes(BuildFolder() + L"\\signed\\certificate\\cert.sha256");
    std::wstring text;
    for (const uint8_t byte : bytes) {
        if (byte != '\n' && byte != '\r') {
            text.push_back(wchar_t(byte));
        }
    }
    return text;
}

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
        m_fingerprint = TestCertificateFingerprint();
        ASSERT_EQ(m_fingerprint.size(), 64u) << "no fingerprint of the test certificate";
    }

    std::wstring m_signed;
    std::wstring m_unsigned;
    std::wstring m_fingerprint;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring copy = CopyPath(c.name);
        ASSERT_TRUE(MakeSignedCopy(m_signed, c.change, copy));
        SignatureFacts facts;
        {
            const ProgramFileWin32 program(copy);
            ASSERT_TRUE(program.IsOpen());
            facts = SignatureServicesWin32(program).VerifyProgramSignature();
        }
        DeleteFileW(copy.c_str());
        EXPECT_EQ(facts.status, c.status) << std::hex << facts.status;
        if (c.signerKnown) {
            EXPECT_EQ(facts.signer, kTestSigner);
            EXPECT_EQ(facts.signerSha256, m_fingerprint);
            // Wine answers S_OK for a root no store trusts; the chain policy does not.
            EXPECT_TRUE(facts.chainChecked);
            EXPECT_EQ(facts.chainStatus, trust::kUntrustedRoot) << std::hex << facts.chainStatus;
        }
    }
    const ProgramFileWin32 unsignedProgram(m_unsigned);
    EXPECT_EQ(SignatureServicesWin32(unsignedProgram).VerifyProgramSignature().status, trust::kNoSignature);
}

// WinVerifyTrust reads the held file through its handle, not by the name it is given: handed the
// unsigned program's name with the signed copy's handle, it finds the signed copy's signature.
TEST_F(SignatureWin32, WinVerifyTrustReadsTheHeldHandle)
{
    const std::wstring copy = CopyPath(L"held");
    ASSERT_TRUE(MakeSignedCopy(m_signed, SignedCopyChange::None, copy));
    {
        const ProgramFileWin32 program(copy);
        ASSERT_TRUE(program.IsOpen());
        WINTRUST_FILE_INFO info;
        DescribeFileForTrust(info, program.Path(), program.Handle());
        EXPECT_EQ(info.cbStruct, sizeof(info));
        EXPECT_EQ(info.hFile, program.Handle());
        EXPECT_EQ(std::wstring(info.pcwszFilePath), copy);

        const SignatureFacts facts = SignatureServicesWin32::VerifyOpenFile(m_unsigned, program.Handle());
        EXPECT_EQ(facts.status, 0u) << std::hex << facts.status;
        EXPECT_EQ(facts.signerSha256, m_fingerprint);
    }
    DeleteFileW(copy.c_str());
}

// Memory that runs out while the signer's name and fingerprint are copied leaves nothing behind:
// the handle reopened for WinVerifyTrust is closed (else, once the held handle is closed too, the
// file could still not be opened for writing), and the check is whole again at the next call.
TEST_F(SignatureWin32, MemoryRunningOutReleasesTheReopenedHandle)
{
    const std::wstring copy = CopyPath(L"no-memory");
    ASSERT_TRUE(MakeSignedCopy(m_signed, SignedCopyChange::None, copy));
    int failures = 0;
    for (int k = 1; k < 64; ++k) {
        SCOPED_TRACE(k);
        bool failed = false;
        {
            const ProgramFileWin32 program(copy);
            ASSERT_TRUE(program.IsOpen());
            try {
                const FailingAllocation failing(k);
                SignatureServicesWin32::VerifyOpenFile(copy, program.Handle());
                failed = failing.Happened();
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            if (failed) {
                ++failures;
                // The next check, with memory, answers as before.
                const SignatureFacts facts = SignatureServicesWin32::VerifyOpenFile(copy, program.Handle());
                EXPECT_EQ(facts.status, 0u) << std::hex << facts.status;
                EXPECT_EQ(facts.signerSha256, m_fingerprint);
            }
        }
        const HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "a handle of the check is still open: " << GetLastError();
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
        if (!failed) {
            break;
        }
    }
    EXPECT_GT(failures, 0) << "no allocation of the check failed";
    DeleteFileW(copy.c_str());
}

// The held program file: nobody can write, rename, delete or replace it while it is held; the
// package records are read through it, each reader at its own position.
TEST_F(SignatureWin32, TheHeldProgramFileCannotBeChangedAndServesTheRecords)
{
    const std::wstring copy = CopyPath(L"locked");
    const std::wstring renamed = CopyPath(L"locked-renamed");
    const std::wstring other = CopyPath(L"locked-other");
    ASSERT_TRUE(MakeSignedCopy(m_signed, SignedCopyChange::None, copy));
    ASSERT_TRUE(MakeSignedCopy(m_signed, SignedCopyChange::RecordByte, other));
    {
        const ProgramFileWin32 program(copy);
        ASSERT_TRUE(program.IsOpen());
        EXPECT_FALSE(MoveFileExW(copy.c_str(), renamed.c_str(), 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileW(copy.c_str()));
        EXPECT_FALSE(MoveFileExW(other.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING));
        const HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }

        PackagePlatformWin32 platform(program);
        std::wstring version;
        EXPECT_EQ(ReadPackageRecord(platform, kVersionRecord, version, kRecordTextMode), 0);
        EXPECT_EQ(version, L"1.05");
        // Two readers of the one handle keep their own positions.
        uint64_t size = 0;
        const std::unique_ptr<IInputFile> first = platform.OpenProgramFile(size);
        const std::unique_ptr<IInputFile> second = platform.OpenProgramFile(size);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(size, FileBytes(copy).size());
        char head[2] = {};
        ASSERT_TRUE(second->Seek(-2, IInputFile::Origin::End));
        ASSERT_EQ(first->Read(head, 2), 2u);
        EXPECT_EQ(std::string(head, 2), "MZ");
        EXPECT_EQ(second->Tell(), int64_t(size) - 2);
        EXPECT_EQ(second->Read(head, 2), 2u);
        EXPECT_EQ(second->Read(head, 2), 0u);
    }
    // Released with the program's end: now the file can be renamed.
    EXPECT_TRUE(MoveFileExW(copy.c_str(), renamed.c_str(), 0)) << GetLastError();
    DeleteFileW(renamed.c_str());
    DeleteFileW(copy.c_str());
    DeleteFileW(other.c_str());
}

// The gate as the program builds it, over the real service and the held file: the log line of
// each answer, and a pinned certificate that admits the test certificate and no other, whatever
// name the pin carries. The test certificate's root is in no store: an untrusted root.
TEST_F(SignatureWin32, TheGateJudgesTheRealAnswersAndThePinnedCertificate)
{
    struct Case {
        const wchar_t* name;
        SignedCopyChange change;
        bool useUnsigned;
        SignerPin pin;
        bool refused;
        std::wstring lineStart;
    };
    const std::wstring matched = L"signature signer=\"" + std::wstring(kTestSigner) + L"\" trusted=no status=0x00000000";
    const std::wstring otherCertificate(64, L'0');
    const Case cases[] = {
        {L"unsigned", SignedCopyChange::None, true, {}, false, L"signature none"},
        {L"signed", SignedCopyChange::None, false, {}, false, matched},
        {L"signed-pinned", SignedCopyChange::None, false, {kTestSigner, m_fingerprint}, false, matched},
        {L"signed-pinned-name-other-certificate", SignedCopyChange::None, false, {kTestSigner, otherCertificate}, true,
         L"signature refused reason=other-signer signer=\"" + std::wstring(kTestSigner) + L"\" signerSha256=" +
             m_fingerprint + L" expected=\"" + kTestSigner + L"\" code=116"},
        {L"signed-other-pin", SignedCopyChange::None, false, {L"QVR-482TN maker", otherCertificate}, true,
         L"signature refused reason=other-signer"},
        {L"record-byte", SignedCopyChange::RecordByte, false, {}, true, L"signature refused reason=bad-digest"},
        {L"security-directory", SignedCopyChange::SecurityDirectory, false, {}, true,
         L"signature refused reason=directory-damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        std::wstring path = m_unsigned;
        const std::wstring copy = CopyPath(c.name);
        if (!c.useUnsigned) {
            ASSERT_TRUE(MakeSignedCopy(m_signed, c.change, copy));
            path = copy;
        }
        SignatureVerdict verdict;
        RecordingLog log;
        {
            const ProgramFileWin32 program(path);
            ASSERT_TRUE(program.IsOpen());
            PackagePlatformWin32 platform(program);
            SignatureServicesWin32 services(program);
            ProgramSignatureGate gate(platform, services, log, c.pin);
            EXPECT_FALSE(gate.Decided());
            verdict = gate.Verdict();
            EXPECT_TRUE(gate.Decided());
        }
        DeleteFileW(copy.c_str());
        EXPECT_EQ(verdict.refused, c.refused);
        EXPECT_EQ(verdict.errorCode, c.refused ? kPackageSignatureRefused : 0);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind(c.lineStart, 0), 0u) << testing::PrintToString(log.Lines()[0]);
    }
}

}  // namespace
