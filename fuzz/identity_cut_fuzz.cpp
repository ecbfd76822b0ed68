// Identifiers, interface paths and volume names are outside input: the identity cut, the volume
// comparison and the locator over a one-device tree built from the input must take any text
// without reading outside it, and keep their outputs in their bounds.
//
// Input: byte 0 selects the layout and the volume route; the rest is UTF-16 (little-endian
// pairs), split at U+000A into the source identifier, the drive's volume name, the device's
// volume name and the hardware identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/DeviceLocator.h"
#include "device/IdentityCut.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool IsModelCode(const std::wstring& code)
{
    return code == L"1" || code == L"2" || code == L"3";
}

// One USB device whose texts all come from the input.
class InputDeviceTree : public IDeviceServices {
public:
    InputDeviceTree(std::vector<std::wstring> parts, bool grandchild, bool ownVolume)
        : parts_(std::move(parts)), grandchild_(grandchild), ownVolume_(ownVolume)
    {
        parts_.resize(4);
    }

    uint32_t LogicalDriveMask() override { return 1u << 4; }
    unsigned DriveType(const std::wstring& rootPath) override { return rootPath == L"E:\\" ? 2 : 1; }
    bool HasDosDeviceName(const std::wstring& deviceName) override { return deviceName == L"E:"; }
    bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) override
    {
        if (mountPoint == L"E:\\") {
            volumeName = parts_[1];
            return true;
        }
        if (mountPoint == parts_[0] + L'\\') {
            volumeName = parts_[2];
            return true;
        }
        return false;
    }
    std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() override
    {
        class List : public IUsbDeviceList {
        public:
            explicit List(std::wstring id) : id_(std::move(id)) {}
            bool HasInterface(uint32_t index) override { return index == 0; }
            bool DeviceAt(uint32_t index, DeviceNode& node) override
            {
                node = 1;
                return index == 0;
            }
            bool FirstHardwareIdUpper(uint32_t index, std::wstring& hardwareId) override
            {
                hardwareId = id_;
                for (wchar_t& c : hardwareId) {
                    if (c >= L'a' && c <= L'z') {
                        c = static_cast<wchar_t>(c - L'a' + L'A');
                    }
                }
                return index == 0;
            }

        private:
            std::wstring id_;
        };
        return std::make_unique<List>(parts_[3]);
    }
    bool FirstChild(DeviceNode node, DeviceNode& child) override
    {
        if (node == 1 || (node == 2 && grandchild_)) {
            child = node + 1;
            return true;
        }
        return false;
    }
    bool InstanceId(DeviceNode node, std::wstring& instanceId) override
    {
        instanceId = node == 2 ? parts_[0] : L"NODE" + std::to_wstring(node);
        return true;
    }
    bool VolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                          uint32_t& reportedSize) override
    {
        const bool listed = allDevices ? ownVolume_ : instanceId == L"RELATED";
        paths.clear();
        reportedSize = 1;
        if (listed) {
            paths.push_back(parts_[0]);
            reportedSize += static_cast<uint32_t>(parts_[0].size() + 1);
        }
        return true;
    }
    bool RemovalRelations(const std::wstring&, std::vector<std::wstring>& instanceIds) override
    {
        instanceIds = {L"RELATED"};
        return true;
    }
    bool RequestEject(DeviceNode, EjectVeto&) override { return false; }

private:
    std::vector<std::wstring> parts_;
    bool grandchild_;
    bool ownVolume_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    std::vector<std::wstring> parts(1);
    for (size_t i = 1; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == L'\n') {
            parts.emplace_back();
        } else {
            parts.back().push_back(unit);
        }
    }
    const std::wstring source = parts[0];

    for (IdentityLayout layout : {IdentityLayout::Child, IdentityLayout::Grandchild}) {
        std::wstring modelCode;
        std::wstring versionText;
        const bool marked = CutIdentity(source, layout, modelCode, versionText);
        Require(IsModelCode(modelCode));
        Require(versionText.size() <= kVersionTextMaxUnits);
        Require(source.find(versionText) != std::wstring::npos);
        Require(marked || versionText.empty());
    }

    const std::wstring other = parts.size() > 1 ? parts[1] : std::wstring();
    Require(VolumeNamesMatch(source, source));
    if (other.size() < source.size()) {
        Require(!VolumeNamesMatch(source, other));
    }
    Require(VolumeNamesMatch(std::wstring_view(source).substr(0, source.size() / 2), source));

    InputDeviceTree tree(parts, (selector & 1) != 0, (selector & 2) != 0);
    std::wstring modelCode;
    std::wstring versionText;
    const int result = FindDeviceOnDrive(tree, L'E', modelCode, versionText);
    Require(result == kDeviceFound || result == kDeviceNotOnDrive || result == kAnotherProductOfMaker);
    if (result == kDeviceFound) {
        Require(IsModelCode(modelCode));
        Require(versionText.size() <= kVersionTextMaxUnits);
    } else {
        Require(modelCode.empty() && versionText.empty());
    }
    return 0;
}
