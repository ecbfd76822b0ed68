#pragma once
// The volume and file services of Windows behind IVolumeServices.
#include "platform/VolumeServices.h"

class VolumeServicesWin32 final : public IVolumeServices {
public:
    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override;
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override;
    uint32_t ReadAttributesOrError(const std::wstring& path, FileAttributeData& data) override;
    bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) override;
    bool RemoveFile(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override;
};
