#pragma once
// The file services of the demo: paths on the emulated unit's drive letters are carried to the
// folders that hold those volumes; everything else goes to the real services unchanged. The
// switches of the unit's window make the unit's volume answer as a full, write-protected or
// unreadable volume would.
#include "demo/EmulatedUnit.h"
#include "platform/VolumeServices.h"

// ERROR_WRITE_PROTECT: the shell's answer to a removal on a write-protected volume.
constexpr int kShellWriteProtected = 19;
// ERROR_NOT_READY: what reading from an unreadable volume answers.
constexpr uint32_t kVolumeNotReady = 21;

class EmulatedVolumeServices final : public IVolumeServices {
public:
    EmulatedVolumeServices(IVolumeServices& real, EmulatedUnit& unit) : real_(real), unit_(unit) {}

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
    // A path on a present emulated drive becomes its place in the folder, one on an unplugged
    // emulated drive a place that does not exist; any other path stays as it is.
    std::wstring Map(const std::wstring& path) const;
    // The switched-on faults of the volume that `path` ("X:...") lies on.
    VolumeFaults FaultsOf(const std::wstring& path) const;

    IVolumeServices& real_;
    EmulatedUnit& unit_;
};
