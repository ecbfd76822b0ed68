#pragma once
// The volume and file services of Windows behind IVolumeServices.
#include "platform/VolumeServices.h"

class VolumeServicesWin32 final : public IVolumeServices {
public:
    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override;
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override;
    bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) override;
    CopyVerification VerifyCopy(const std::wstring& source, const std::wstring& destination) override;
    bool RemoveFile(const std::wstring& path) override;
    bool TruncateFile(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool RenameObject(const std::wstring& from, const std::wstring& to) override;
    bool FlushToDevice(const std::wstring& path) override;
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override;
    uint32_t LastErrorCode() const override;

private:
    // VerifyCopy's work; may throw std::bad_alloc.
    static CopyVerification ReadBack(const std::wstring& source, const std::wstring& destination);
};
