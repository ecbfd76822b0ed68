#pragma once
// The emulated unit's own reading of its volume's folder (IUnitStorage) over a FakeVolume,
// through the volume's public calls only, so that it serves a volume of either backing: the
// unit reads and cuts back "X:..." as HostUnitStorage does over the folder HostPath names.
// Like HostUnitStorage, it passes the volume services by: nothing it does is journalled, and
// a removal gives no free space back.
#include <string>
#include <vector>

#include "demo/EmulatedUnit.h"
#include "fakes/FakeVolume.h"

class VolumeUnitStorage final : public IUnitStorage {
public:
    explicit VolumeUnitStorage(FakeVolume& volume) : m_volume(volume) {}

    bool ReadWholeFile(const std::wstring& path, std::string& bytes) override;
    bool ListFiles(const std::wstring& path, std::vector<std::wstring>& names) override;
    bool ListTree(const std::wstring& path, std::vector<WriteBackModel::Object>& objects) override;
    bool ReplaceTree(const std::wstring& path, const std::vector<WriteBackModel::Object>& objects) override;

private:
    // Adds what the folder `path` holds at every depth, each named `prefix` + its path inside.
    bool AddTree(const std::wstring& path, const std::wstring& prefix, std::vector<WriteBackModel::Object>& objects);

    FakeVolume& m_volume;
};
