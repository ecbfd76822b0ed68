// The real program's roads: the 64-bit (or 32-bit) QVR482TN.exe as built, under Wine, against a
// unit that this driver describes in the registry of the test's own Wine prefix. Wine's SetupAPI
// lists the unit from those keys; the Configuration Manager test double (cfgmgr32.dll in the
// prefix's system32, ConfigManagerDouble.cpp) answers the program's device layer from the same
// description. The unit's volume is a folder-backed removable drive (U:, set up by
// scripts/realroad). This driver plays the owner (clicks through the wizard like the demo's
// automation) and the unit (re-plugs: drive and presence taken away, the removal broadcast as
// Windows sends it, the unit back with its new revision, the arrival broadcast), and checks every
// step against the files on the drive and the lines of update.log.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PictureOnScreen.h"
#include "RoadUnit.h"
#include "tests/demo/KeyboardInput.h"
#include "tests/wording/MessageWording.h"
#include "tests/demo/DemoAutomation.h"
#include "platform/Text.h"
#include "res/resource.h"

using namespace realroad;

namespace {

// An identifier as the log quotes it: the ids hold backslashes, which the log doubles.
std::wstring LogQuoted(const std::wstring& text)
{
    std::wstring quoted;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            quoted += L'\\';
        }
        quoted += c;
    }
    return quoted;
}

constexpr DWORD kPageTimeoutMs = 30000;
constexpr wchar_t kDrive = L'U';
// The share of the drawing's pixels the screen must show exactly: the two drawings differ in
// about 6 % of their pixels (the arrows at the computer's socket and the caption).
constexpr double kPictureMatch = 0.99;

// What the program must show for message `id`: the agreed wording (tests/wording/), never the
// program's own catalogue.
std::wstring Message(unsigned id)
{
    const wchar_t* text = WordingOf(id);
    return text ? text : L"";
}

std::wstring WithDrive(unsigned id)
{
    std::wstring text = Message(id);
    ReplaceAll(text, L"%DRIVE%", std::wstring(1, kDrive));
    return text;
}

std::string ReadBytes(const std::wstring& path, bool& ok)
{
    ok = false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    ok = true;
    return bytes;
}

struct PackageFile {
    std::wstring name;
    std::string contents;
};

struct Package {
    std::wstring flags;
    std::wstring version;
    int versionNumber = 0;
    std::vector<PackageFile> files;  // the firmware first
};

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::wstring FromUtf8(const std::string& text)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    }
    return wide;
}

// "1.05" in hundredths; 0 for a text that is no such number.
int Hundredths(const std::string& version)
{
    const size_t point = version.find('.');
    const std::string whole = version.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : version.substr(point + 1);
    fraction = (fraction + "00").substr(0, 2);
    if (whole.empty() || (whole + fraction).find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(whole) * 100 + std::stoi(fraction);
}

// What must land on the drive, from the files the package was built from (the manifest and
// the files it names beside it), never from the program's own reader: a reader or decipher
// fault that changes a record the same way every time must still show on the drive.
Package ReadPackageSources(const std::wstring& manifest)
{
    Package package;
    bool ok = false;
    const std::string text = ReadBytes(manifest, ok);
    EXPECT_TRUE(ok) << "cannot read the manifest " << Utf8(manifest);
    const std::wstring folder = manifest.substr(0, manifest.find_last_of(L"\\/") + 1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        if (key == "flags") {
            package.flags = FromUtf8(value);
        } else if (key == "version") {
            package.version = FromUtf8(value);
            package.versionNumber = Hundredths(value);
        } else if (key == "firmware" || key == "data") {
            // "NAME" or "NAME | source file"
            const size_t bar = value.find('|');
            const std::string name = Trimmed(value.substr(0, bar));
            const std::string source = bar == std::string::npos ? name : Trimmed(value.substr(bar + 1));
            std::wstring path = FromUtf8(source);
            if (!(path.size() > 1 && path[1] == L':') && path[0] != L'\\' && path[0] != L'/') {
                path = folder + path;
            }
            PackageFile file;
            file.name = FromUtf8(name);
            bool read = false;
            file.contents = ReadBytes(path, read);
            EXPECT_TRUE(read) << "cannot read " << Utf8(path);
            if (key == "firmware") {
                package.files.insert(package.files.begin(), file);
            } else {
                package.files.push_back(file);
            }
        }
    }
    EXPECT_FALSE(package.flags.empty()) << "no flags in " << Utf8(manifest);
    EXPECT_GT(package.versionNumber, 0) << "no version in " << Utf8(manifest);
    EXPECT_GT(package.files.size(), 1u) << "no firmware and data files in " << Utf8(manifest);
    return package;
}

// The instance ids of the present USB devices as Wine's SetupAPI lists them, in its order.
std::vector<std::wstring> ListedUsbDevices()
{
    static const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2,
                                             {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    std::vector<std::wstring> ids;
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return ids;
    }
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        wchar_t id[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &info, id, 512, nullptr)) {
            ids.emplace_back(id);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return ids;
}

std::string Joined(const std::vector<std::wstring>& texts)
{
    std::string joined;
    for (const std::wstring& text : texts) {
        joined += (joined.empty() ? "" : ", ") + Utf8(text);
    }
    return joined;
}

const char* LayoutName(TreeLayout layout)
{
    switch (layout) {
    case TreeLayout::ChildVolume:
        return "child carries the volume";
    case TreeLayout::SeparateVolume:
        return "separate volume through removal relations";
    case TreeLayout::Grandchild:
        return "grandchild";
    }
    return "?";
}

class RealRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        program_ = WindowsPath(EnvironmentValue(L"QVR_REALROAD_PROGRAM"));
        manifest_ = WindowsPath(EnvironmentValue(L"QVR_REALROAD_MANIFEST"));
        unitFolder_ = L"C:\\qvr-realroad\\unit";
        driveTarget_ = EnvironmentValue(L"QVR_REALROAD_DRIVE_TARGET");
        if (!manifest_.empty()) {
            package_ = ReadPackageSources(manifest_);
        }
        // The drawings the pages show, as drawn at 96 DPI (the roads' prefix).
        const std::wstring pictures = WindowsPath(EnvironmentValue(L"QVR_REALROAD_PICTURES"));
        picturesLoaded_ = !pictures.empty() && LoadBitmapFile(pictures + L"\\connect.bmp", connectDrawing_) &&
                          LoadBitmapFile(pictures + L"\\replug.bmp", replugDrawing_);
    }

    void SetUp() override
    {
        if (program_.empty() || manifest_.empty() || driveTarget_.empty()) {
            FAIL() << "QVR_REALROAD_PROGRAM, QVR_REALROAD_MANIFEST and QVR_REALROAD_DRIVE_TARGET are not set (run "
                      "scripts/realroad BUILD)";
        }
        if (!picturesLoaded_) {
            FAIL() << "QVR_REALROAD_PICTURES names no folder with connect.bmp and replug.bmp (run scripts/realroad "
                      "BUILD)";
        }
        // Each road starts from nothing: no keys of an earlier road, an empty drive, a fresh log.
        RemoveUnitKeys();
        PutDriveBack();
        for (const std::wstring& name : Names(unitFolder_)) {
            RemoveTree(unitFolder_ + L"\\" + name);
        }
        DeleteFileW((LogFolder() + L"\\update.log").c_str());
        DeleteFileW((LogFolder() + L"\\update.1.log").c_str());
        temporaryBefore_ = TemporaryPackageFiles();
    }

    void TearDown() override
    {
        if (program_.empty()) {
            return;
        }
        session_.Kill();
        for (const std::wstring& name : TemporaryPackageFiles()) {
            EXPECT_TRUE(temporaryBefore_.count(name)) << "temporary file left behind: " << Utf8(name);
        }
        RemoveUnitKeys();
        PutDriveBack();
    }

    // ---- the unit ----------------------------------------------------------------------------

    // Attaches the unit as described: its drive is there, the keys are written, and the arrival
    // is broadcast as Windows broadcasts a new volume.
    void Plug(const UnitDescription& unit)
    {
        PutDriveBack();
        std::wstring error;
        ASSERT_TRUE(StoreUnit(unit, error)) << Utf8(error);
        Broadcast(DBT_DEVICEARRIVAL);
    }

    // Takes the unit away (after an accepted eject, or pulled): no presence, no drive, and the
    // removal broadcast with a volume header.
    void Unplug()
    {
        std::wstring error;
        ASSERT_TRUE(SetUnitPresent(false, error)) << Utf8(error);
        TakeDriveAway();
        Broadcast(DBT_DEVICEREMOVECOMPLETE);
    }

    // The drive goes when the volume goes, and comes back with it: through Wine's mount manager
    // (the request winecfg makes), which removes or defines the drive and its dosdevices link in
    // the prefix. The folder behind the drive stays, reachable through C:. Wine keeps the letter
    // in GetLogicalDrives for the wineserver's life; a removed drive's root answers as no drive
    // (DRIVE_NO_ROOT_DIR), as a letter whose volume has gone does on Windows.
    void TakeDriveAway()
    {
        EXPECT_TRUE(DefineUnitDrive(false)) << "the mount manager did not take U: away";
        EXPECT_TRUE(WaitForDriveType(DRIVE_NO_ROOT_DIR)) << "drive U: did not go";
    }

    void PutDriveBack()
    {
        CreateDirectoryW(unitFolder_.c_str(), nullptr);
        EXPECT_TRUE(DefineUnitDrive(true)) << "the mount manager did not define U:";
        EXPECT_TRUE(WaitForDriveType(DRIVE_REMOVABLE)) << "drive U: did not come back as a removable drive";
    }

    static bool WaitForDriveType(UINT type)
    {
        for (DWORD waited = 0; waited < 10000; waited += 50) {
            if (GetDriveTypeW(L"U:\\") == type) {
                return true;
            }
            Sleep(50);
        }
        return false;
    }

    // Wine's own request to its mount manager (IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE, Wine's
    // include/ddk/mountmgr.h): a drive letter with a Unix folder as a removable drive, or
    // without a folder to remove the drive.
    static bool DefineUnitDrive(bool present)
    {
        struct UnixDrive {
            ULONG size;
            ULONG type;
            ULONG fsType;
            DWORD serial;
            ULONGLONG unixDevice;
            WCHAR letter;
            USHORT mountPointOffset;
            USHORT deviceOffset;
            USHORT labelOffset;
        };
        constexpr DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
        std::string request(sizeof(UnixDrive), '\0');
        UnixDrive drive{};
        drive.letter = static_cast<WCHAR>(kDrive - L'A' + L'a');
        if (present) {
            drive.type = DRIVE_REMOVABLE;
            drive.mountPointOffset = sizeof(UnixDrive);
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, driveTarget_.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string path(static_cast<size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, driveTarget_.c_str(), -1, &path[0], bytes, nullptr, nullptr);
            request += path;
        }
        drive.size = static_cast<ULONG>(request.size());
        std::memcpy(&request[0], &drive, sizeof(drive));
        HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(manager, kDefineUnixDrive, &request[0], static_cast<DWORD>(request.size()),
                                          nullptr, 0, &returned, nullptr);
        CloseHandle(manager);
        return done != FALSE;
    }

    // WM_DEVICECHANGE to every top-level window of the program, as Windows sends it for a volume.
    void Broadcast(WPARAM event)
    {
        DEV_BROADCAST_VOLUME volume{};
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1u << (kDrive - L'A');
        volume.dbcv_flags = 0;
        for (HWND window : TopLevelWindowsOf(session_.ProcessId())) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume), SMTO_ABORTIFHUNG,
                                5000, &result);
        }
    }

    // Waits until the double has seen `requests` eject requests in all; returns its record.
    EjectRecord WaitForEjects(uint32_t requests)
    {
        EjectRecord record;
        for (DWORD waited = 0; waited < kPageTimeoutMs; waited += 50) {
            record = ReadEjectRecord();
            if (record.requests >= requests) {
                break;
            }
            Sleep(50);
        }
        return record;
    }

    // ---- the owner ---------------------------------------------------------------------------

    void Start()
    {
        std::wstring error;
        ASSERT_TRUE(session_.Start(program_, L"", error, false)) << Utf8(error);
    }

    // How a page shows its text: in the message box alone (the terms with the agree button), or
    // in the upper text box above the picture of the connected unit (the connect page) or of the
    // re-plug (the pages that ask for it).
    enum class Shown { MessageBox, Terms, ConnectPicture, ReplugPicture };

    std::vector<std::wstring> Log()
    {
        std::string problem;
        std::vector<std::wstring> lines = LogLines(LogFolder() + L"\\update.log", problem);
        EXPECT_EQ(problem, "");
        return lines;
    }

    // The terms of use are the program's own wording: the page is known by their shape, a title
    // line naming the unit and the program, about 2,200 characters in 64 lines, and by being no
    // other message.
    static std::string TermsProblem(const std::wstring& text)
    {
        size_t lines = 1;
        for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) {
            ++lines;
        }
        const std::wstring title = text.substr(0, text.find(L"\r\n"));
        if (lines != 64) {
            return std::to_string(lines) + " lines, not 64";
        }
        if (title.find(L"QVR-482TN") == std::wstring::npos ||
            title.find(L"バージョンアッププログラム") == std::wstring::npos) {
            return "the title line names neither the unit nor the program";
        }
        if (text.size() < 1800 || text.size() > 2800) {
            return std::to_string(text.size()) + " characters, not about 2,200";
        }
        return std::string();
    }

    // How far the picture on the screen is the drawing `shown` wants, and the other drawing.
    struct PictureSeen {
        double wanted = 0;
        double other = 0;
    };

    PictureSeen SeePicture(Shown shown) const
    {
        PictureSeen seen;
        Pixels screen;
        if (!CaptureClientArea(GetDlgItem(session_.Wizard(), IDC_PICTURE), screen)) {
            return seen;
        }
        const bool connect = shown == Shown::ConnectPicture;
        seen.wanted = DrawingMatch(screen, connect ? connectDrawing_ : replugDrawing_);
        seen.other = DrawingMatch(screen, connect ? replugDrawing_ : connectDrawing_);
        return seen;
    }

    // Waits until the wizard's window shows the page: `text` in the message box or the upper text
    // box as `shown` says, the other box and the picture hidden or shown with it, the picture's
    // pixels those of the drawing the page wants, the agree button only on the terms, Next as
    // given and Exit always there. All of it is read from the window; fails the test with what it
    // saw otherwise.
    void ExpectPage(const char* where, const std::wstring& text, Shown shown, bool nextEnabled)
    {
        const bool upper = shown == Shown::ConnectPicture || shown == Shown::ReplugPicture;
        const bool terms = shown == Shown::Terms;
        const HWND exitButton = GetDlgItem(session_.Wizard(), IDCANCEL);
        WizardPage page;
        PictureSeen picture;
        std::string termsProblem;
        const bool reached = session_.WaitForPage(
            [&](const WizardPage& p) {
                const std::wstring shownText = upper ? p.upperText : p.messageText;
                termsProblem = terms ? TermsProblem(shownText) : std::string();
                if (terms && termsProblem.empty()) {
                    for (const MessageWording& entry : kMessageWording) {
                        if (shownText == entry.text) {
                            termsProblem = "the text is message " + std::to_string(entry.id);
                        }
                    }
                }
                const bool shapeHolds = p.nextEnabled == nextEnabled && p.upperVisible == upper &&
                                        p.messageVisible == !upper && p.pictureVisible == upper &&
                                        p.agreeVisible == terms && IsWindowVisible(exitButton) &&
                                        IsWindowEnabled(exitButton) &&
                                        (terms ? termsProblem.empty() : shownText == text);
                if (!shapeHolds) {
                    return false;
                }
                if (!upper) {
                    return true;
                }
                picture = SeePicture(shown);
                return picture.wanted >= kPictureMatch && picture.other < picture.wanted;
            },
            kPageTimeoutMs, page);
        if (!reached && upper) {
            picture = SeePicture(shown);
        }
        ASSERT_TRUE(reached) << where << ": expected Next " << (nextEnabled ? "enabled" : "disabled") << ", "
                             << (upper ? "upper" : "message") << " text"
                             << (terms ? " (the terms) with the agree button" : "")
                             << (upper ? (shown == Shown::ConnectPicture ? " with the connect picture"
                                                                         : " with the re-plug picture")
                                       : "")
                             << "\n  \"" << Utf8(terms ? std::wstring(L"(the terms)") : text) << "\"\nsaw Next "
                             << (page.nextEnabled ? "enabled" : "disabled") << ", upper "
                             << (page.upperVisible ? "shown" : "hidden") << ", message "
                             << (page.messageVisible ? "shown" : "hidden") << ", picture "
                             << (page.pictureVisible ? "shown" : "hidden") << ", agree "
                             << (page.agreeVisible ? "shown" : "hidden") << ", Exit "
                             << (IsWindowVisible(exitButton) && IsWindowEnabled(exitButton) ? "usable" : "not usable")
                             << (termsProblem.empty() ? "" : ", terms: " + termsProblem)
                             << (upper ? ", picture pixels as wanted " + std::to_string(picture.wanted) +
                                             ", as the other drawing " + std::to_string(picture.other)
                                       : "")
                             << "\n  shown text: \"" << Utf8(ShownText(page)) << "\"";
    }

    void Next() { session_.Click(session_.Wizard(), IDOK); }

    void WalkToConnectPage(bool unitAttached)
    {
        ASSERT_NO_FATAL_FAILURE(ExpectPage("introduction", IntroductionText(), Shown::MessageBox, true));
        Next();
        ASSERT_NO_FATAL_FAILURE(ExpectPage("terms", L"", Shown::Terms, false));
        session_.Click(session_.Wizard(), IDC_RADIO_AGREE);
        Next();
        ASSERT_NO_FATAL_FAILURE(ExpectPage("connect", Message(114), Shown::ConnectPicture, unitAttached));
    }

    static std::wstring IntroductionText()
    {
        const int flags = std::stoi(Utf8(package_.flags));
        std::wstring text = Message(102);
        ReplaceAll(text, L"%VER", package_.version);
        ReplaceAll(text, L"%DATA1", (flags & 1) ? Message(133) : L"");
        ReplaceAll(text, L"%DATA2", (flags & 2) ? Message(134) : L"");
        return text;
    }

    void ExitWithConfirmation()
    {
        EXPECT_TRUE(session_.ExitProgram(kPageTimeoutMs)) << "the program did not end after Exit and OK";
    }

    // ---- the drive ---------------------------------------------------------------------------

    // The firmware file and the data folder on the drive, or neither; what is there is byte for
    // byte as the package holds it, and the data folder holds the package's data files alone.
    void ExpectDriveHolds(const char* where, bool firmware, bool dataFiles)
    {
        bool isDirectory = false;
        const PackageFile& firmwareFile = package_.files.front();
        const std::wstring firmwarePath = unitFolder_ + L"\\" + firmwareFile.name;
        ASSERT_EQ(Exists(firmwarePath, isDirectory), firmware) << where << ": " << Utf8(firmwarePath);
        if (firmware) {
            bool ok = false;
            EXPECT_TRUE(ReadBytes(firmwarePath, ok) == firmwareFile.contents) << where << ": the firmware differs";
        }
        const std::wstring dataFolder = unitFolder_ + L"\\482TN_UP";
        ASSERT_EQ(Exists(dataFolder, isDirectory) && isDirectory, dataFiles) << where << ": data folder";
        if (dataFiles) {
            EXPECT_EQ(Names(dataFolder).size(), package_.files.size() - 1) << where;
            for (size_t k = 1; k < package_.files.size(); ++k) {
                bool ok = false;
                const std::string onDrive = ReadBytes(dataFolder + L"\\" + package_.files[k].name, ok);
                EXPECT_TRUE(ok && onDrive == package_.files[k].contents)
                    << where << ": " << Utf8(package_.files[k].name) << (ok ? " differs" : " missing");
            }
        }
    }

    void ExpectDriveEmpty(const char* where) { EXPECT_EQ(Names(unitFolder_).size(), 0u) << where; }

    // ---- the log -----------------------------------------------------------------------------

    static std::wstring DriveLine(const UnitDescription& unit)
    {
        const UnitIdentity id = IdentityOf(unit);
        const std::wstring model = unit.product == Product::Sibling ? L"2" : L"3";
        // The grandchild layout reads the version text from the disk's instance id, where the
        // revision runs into "\serial&0": its first 16 units.
        const std::wstring version = unit.layout == TreeLayout::Grandchild
                                         ? (unit.revision + L"\\" + unit.serial + L"&0").substr(0, 16)
                                         : unit.revision;
        return L"drive letter=U result=1 hardwareId=\"" + LogQuoted(id.hardwareIds.front()) + L"\" instanceId=\"" +
               LogQuoted(id.diskInstanceId) + L"\" model=\"" + model + L"\" version=\"" + LogQuoted(version) +
               L"\"";
    }

    void ExpectLogInOrder(const std::vector<std::wstring>& road)
    {
        const std::vector<std::wstring> lines = Log();
        std::string all;
        for (const std::wstring& line : lines) {
            all += "\n  " + Utf8(line);
        }
        EXPECT_EQ(Utf8(MissingInOrder(lines, road)), "") << "the log:" << all;
    }

    // While the unit is away (between a removal and the next arrival) no scan finds drive U:
    // usable.
    void ExpectNoUnitDriveWhileAway()
    {
        bool away = false;
        int removals = 0;
        for (const std::wstring& line : Log()) {
            if (line.rfind(L"device change event=removal", 0) == 0) {
                away = true;
                ++removals;
            } else if (line.rfind(L"device change event=arrival", 0) == 0) {
                away = false;
            } else if (away) {
                EXPECT_EQ(line.find(L"VID_5E3C&PID_0482"), std::wstring::npos)
                    << "the unit seen while away: " << Utf8(line);
                EXPECT_TRUE(line.rfind(L"drive letter=U ", 0) != 0 || line.rfind(L"drive letter=U result=-1 ", 0) == 0)
                    << "drive U: usable while away: " << Utf8(line);
            }
        }
        EXPECT_EQ(removals, 2);
    }

    // The whole update over the unit in `layout`, with `refusals` refused ejects after the
    // firmware (each retried with Next).
    void WholeUpdate(TreeLayout layout, uint32_t refusals);

    static std::wstring program_;
    static std::wstring manifest_;  // the manifest the program's package was built from
    static std::wstring unitFolder_;
    static std::wstring driveTarget_;  // Unix path of the folder behind drive U:
    static Package package_;
    static bool picturesLoaded_;
    static Pixels connectDrawing_;
    static Pixels replugDrawing_;
    DemoSession session_;
    std::set<std::wstring> temporaryBefore_;
};

std::wstring RealRoadTest::program_;
std::wstring RealRoadTest::manifest_;
std::wstring RealRoadTest::unitFolder_;
std::wstring RealRoadTest::driveTarget_;
Package RealRoadTest::package_;
bool RealRoadTest::picturesLoaded_ = false;
Pixels RealRoadTest::connectDrawing_;
Pixels RealRoadTest::replugDrawing_;

void RealRoadTest::WholeUpdate(TreeLayout layout, uint32_t refusals)
{
    SCOPED_TRACE(LayoutName(layout));
    ASSERT_GT(package_.versionNumber, 104) << "the package must be newer than the unit";
    const std::wstring pv = std::to_wstring(package_.versionNumber);
    const std::wstring packageRevision = [&] {
        wchar_t text[8];
        swprintf(text, 8, L"%04d", package_.versionNumber);
        return std::wstring(text);
    }();

    UnitDescription unit;
    unit.layout = layout;
    unit.refusals = refusals;
    Plug(unit);
    const UnitIdentity id = IdentityOf(unit);
    // SetupAPI lists the unrelated device first, then the unit.
    const std::vector<std::wstring> listed = ListedUsbDevices();
    ASSERT_EQ(listed.size(), 2u) << Joined(listed);
    EXPECT_TRUE(SameText(listed[0], UnrelatedUsbInstanceId())) << Joined(listed);
    EXPECT_TRUE(SameText(listed[1], id.usbInstanceId)) << Joined(listed);
    Start();
    ASSERT_NO_FATAL_FAILURE(WalkToConnectPage(true));

    // Connection checked: the firmware is offered, nothing is on the drive yet.
    Next();
    ASSERT_NO_FATAL_FAILURE(ExpectPage("connection checked", Message(118), Shown::MessageBox, true));
    ExpectDriveEmpty("firmware offered");
    EXPECT_EQ(ReadEjectRecord().requests, 0u);

    // The firmware lands on the drive byte for byte; the eject follows.
    Next();
    for (uint32_t refused = 1; refused <= refusals; ++refused) {
        const EjectRecord record = WaitForEjects(refused);
        ASSERT_EQ(record.requests, refused);
        EXPECT_EQ(record.lastResult, 23u);
        // Without a veto buffer Windows shows its own message and the program learns no name.
        EXPECT_GT(record.lastNameUnits, 0u) << "the refused eject gave the system no veto buffer";
        ASSERT_NO_FATAL_FAILURE(
            ExpectPage("firmware written, eject refused", WithDrive(120), Shown::MessageBox, true));
        ExpectDriveHolds("firmware written, eject refused", true, false);
        Next();  // the owner closed what held the drive, and retries
    }
    const EjectRecord firmwareEject = WaitForEjects(refusals + 1);
    ASSERT_EQ(firmwareEject.requests, refusals + 1);
    EXPECT_EQ(firmwareEject.accepted, 1u);
    EXPECT_EQ(firmwareEject.lastResult, 0u);
    EXPECT_TRUE(SameText(firmwareEject.lastInstanceId, id.usbInstanceId)) << Utf8(firmwareEject.lastInstanceId);
    // Ejected from the firmware worker, page 7 comes without Next; ejected by a retry from page 6,
    // Next stays until the removal's presence check takes it away.
    ASSERT_NO_FATAL_FAILURE(ExpectPage("firmware written and ejected", Message(121),
                                       Shown::ReplugPicture, refusals > 0));
    ExpectDriveHolds("firmware ejected", true, false);
    // The accepted eject took the unit out of SetupAPI's list.
    const std::vector<std::wstring> afterEject = ListedUsbDevices();
    EXPECT_EQ(afterEject.size(), 1u) << Joined(afterEject);

    // First re-plug: the drive goes, the removal takes Next away, the unit comes back still at
    // its old revision (it installs the firmware with the data).
    Unplug();
    ASSERT_NO_FATAL_FAILURE(
        ExpectPage("unit away after the firmware", Message(121), Shown::ReplugPicture, false));
    unit.refusals = 0;
    Plug(unit);
    ASSERT_NO_FATAL_FAILURE(ExpectPage("ready for the data", Message(149), Shown::MessageBox, true));

    // The data files land on the drive byte for byte, and the unit is ejected.
    Next();
    const EjectRecord dataEject = WaitForEjects(refusals + 2);
    ASSERT_EQ(dataEject.requests, refusals + 2);
    EXPECT_EQ(dataEject.accepted, 2u);
    EXPECT_EQ(dataEject.lastResult, 0u);
    ASSERT_NO_FATAL_FAILURE(
        ExpectPage("data written and ejected", Message(150), Shown::ReplugPicture, false));
    ExpectDriveHolds("data written", true, true);

    // Second re-plug: the unit comes back at the package's version, the program checks it and
    // takes the update files away.
    Unplug();
    unit.revision = packageRevision;
    Plug(unit);
    ASSERT_NO_FATAL_FAILURE(ExpectPage("update completed", Message(122), Shown::MessageBox, false));
    ExpectDriveEmpty("after the completion check");
    EXPECT_EQ(ReadEjectRecord().requests, refusals + 2);
    ExitWithConfirmation();

    UnitDescription updated = unit;
    UnitDescription old = unit;
    old.revision = L"0104";
    std::vector<std::wstring> road = {
        L"start program=",
        L"package flags=\"" + package_.flags + L"\" version=\"" + package_.version + L"\"",
        L"page step=0 message=102",
        L"page step=1 message=127",
        L"page step=2 message=114",
        L"worker start worker=connection step=3",
        DriveLine(old),
        L"versions check=connection device=104 package=" + pv + L" passes=yes",
        L"page step=4 message=118",
        L"worker start worker=firmware step=5",
        DriveLine(old),
        L"versions check=firmware device=104 package=" + pv + L" passes=yes",
    };
    const std::wstring refusedLine = L"eject drive=U result=1 configResult=23 vetoType=5 "
                                     L"vetoTypeName=OutstandingOpen vetoName=\"" +
                                     LogQuoted(IdentityOf(old).volumeInstanceId) +
                                     L"\"";
    for (uint32_t refused = 0; refused < refusals; ++refused) {
        road.push_back(refusedLine);
        road.push_back(L"page step=6 message=120");
    }
    const std::vector<std::wstring> rest = {
        L"eject drive=U result=0",
        L"page step=7 message=121",
        L"device change event=removal step=7",
        L"presence check step=7",
        L"device change event=arrival step=7",
        L"page step=8 message=149",
        L"worker start worker=data step=9",
        DriveLine(old),
        L"versions check=data device=104 package=" + pv + L" passes=yes",
        L"eject drive=U result=0",
        L"page step=11 message=150",
        L"device change event=removal step=11",
        L"device change event=arrival step=11",
        L"worker start worker=completion step=11",
        DriveLine(updated),
        L"versions check=completion device=" + pv + L" package=" + pv + L" passes=yes",
        L"page step=11 message=122",
        L"exit confirmed",
        L"end result=2",
    };
    road.insert(road.end(), rest.begin(), rest.end());
    ExpectLogInOrder(road);
    ExpectNoUnitDriveWhileAway();
}

TEST_F(RealRoadTest, WholeUpdateChildCarriesTheVolume)
{
    WholeUpdate(TreeLayout::ChildVolume, 0);
}

TEST_F(RealRoadTest, WholeUpdateSeparateVolumeThroughRemovalRelations)
{
    WholeUpdate(TreeLayout::SeparateVolume, 0);
}

TEST_F(RealRoadTest, WholeUpdateGrandchild)
{
    WholeUpdate(TreeLayout::Grandchild, 0);
}

TEST_F(RealRoadTest, RefusedEjectThenAcceptedRetry)
{
    WholeUpdate(TreeLayout::SeparateVolume, 1);
}

// The real program with the keyboard alone, as an owner without a mouse does the update: key
// presses given to the system as input to the foreground window, so the program's own message
// loop and dialog manager translate them. The unit and its re-plugs are as on the other roads.
// At every page the focus must be on the control that acts for Enter.
class RealKeyboardRoad : public RealRoadTest {
protected:
    // How long a key that must change nothing is given to do something wrong.
    static constexpr DWORD kSettleMs = 400;

    void StartTyping()
    {
        Start();
        SetForegroundWindow(session_.Wizard());
        ASSERT_TRUE(WizardGetsKeys("start"))
            << "the wizard did not become the foreground window with a focused control; "
            << ActivationReport(session_.Wizard());
    }

    // The wizard is the foreground window with a focused control; when no window at all is
    // active for 2 s (winex11's late focus event), the test clicks the wizard (WaitForKeysBack).
    bool WizardGetsKeys(const char* where) const
    {
        return WaitForKeysBack(session_.Wizard(), kPageTimeoutMs, 2000, where);
    }

    int FocusId() const
    {
        const HWND focus = KeyboardFocusOf(session_.Wizard());
        return focus && GetParent(focus) == session_.Wizard() ? GetDlgCtrlID(focus) : 0;
    }

    // The focus settles on control `id`, which is visible and enabled.
    void ExpectFocus(const char* where, int id)
    {
        EXPECT_TRUE(WaitUntil([&] { return FocusId() == id; }, 5000))
            << where << ": the focus is on control " << FocusId() << ", not " << id;
        const HWND control = GetDlgItem(session_.Wizard(), id);
        EXPECT_TRUE(IsWindowVisible(control) && IsWindowEnabled(control))
            << where << ": the focused control " << id << " cannot act";
    }

    // The exit question: the program's caption and the question, as the foreground window.
    HWND ExpectExitQuestion(const char* where)
    {
        const HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
        EXPECT_NE(box, nullptr) << where << ": no exit question";
        if (!box) {
            return nullptr;
        }
        EXPECT_EQ(DemoSession::MessageBoxText(box), Message(104)) << where;
        // Owned by the wizard, which the system activates again when the question goes.
        EXPECT_EQ(GetWindow(box, GW_OWNER), session_.Wizard()) << where << ": the question is not the wizard's";
        wchar_t caption[128] = {};
        GetWindowTextW(box, caption, 128);
        EXPECT_EQ(std::wstring(caption), Message(105)) << where;
        // Keys go to the foreground window: the question must have become it.
        EXPECT_TRUE(WaitUntil([box] { return GetForegroundWindow() == box; }, kPageTimeoutMs))
            << where << ": the exit question is not the foreground window";
        return box;
    }
};

TEST_F(RealKeyboardRoad, WholeUpdateWithKeysAlone)
{
    ASSERT_GT(package_.versionNumber, 104) << "the package must be newer than the unit";
    wchar_t packageRevision[8];
    swprintf(packageRevision, 8, L"%04d", package_.versionNumber);
    UnitDescription unit;
    Plug(unit);
    ASSERT_NO_FATAL_FAILURE(StartTyping());
    ASSERT_NO_FATAL_FAILURE(ExpectPage("introduction", IntroductionText(), Shown::MessageBox, true));
    ExpectFocus("introduction", IDOK);

    PressKeys({VK_RETURN});
    ASSERT_NO_FATAL_FAILURE(ExpectPage("terms", L"", Shown::Terms, false));
    ExpectFocus("terms", IDC_RADIO_AGREE);

    // Enter before agreeing: the disabled Next does nothing, whoever has the focus.
    const WizardPage before = session_.Page();
    PressKeys({VK_RETURN});
    Sleep(kSettleMs);
    ASSERT_NO_FATAL_FAILURE(ExpectPage("terms after Enter", L"", Shown::Terms, false));
    EXPECT_EQ(session_.Page().messageText, before.messageText);
    EXPECT_EQ(IsDlgButtonChecked(session_.Wizard(), IDC_RADIO_AGREE), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(session_.WaitForMessageBox(0), nullptr) << "Enter on the terms opened a window";

    // Space checks the focused agree button; Enter then presses Next, the default button.
    PressKeys({VK_SPACE});
    ASSERT_NO_FATAL_FAILURE(ExpectPage("terms agreed", L"", Shown::Terms, true));
    EXPECT_EQ(IsDlgButtonChecked(session_.Wizard(), IDC_RADIO_AGREE), static_cast<UINT>(BST_CHECKED));
    PressKeys({VK_RETURN});
    ASSERT_NO_FATAL_FAILURE(ExpectPage("connect", Message(114), Shown::ConnectPicture, true));
    ExpectFocus("connect", IDOK);

    PressKeys({VK_RETURN});
    ASSERT_NO_FATAL_FAILURE(ExpectPage("connection checked", Message(118), Shown::MessageBox, true));
    ExpectFocus("connection checked", IDOK);
    ExpectDriveEmpty("firmware offered");

    // Enter starts the firmware transfer: the firmware lands on the drive and the unit is
    // ejected; Next is gone and Exit holds the focus.
    PressKeys({VK_RETURN});
    EXPECT_EQ(WaitForEjects(1).accepted, 1u) << "no accepted eject after the firmware";
    ASSERT_NO_FATAL_FAILURE(ExpectPage("firmware written and ejected", Message(121), Shown::ReplugPicture, false));
    ExpectFocus("firmware written and ejected", IDCANCEL);
    ExpectDriveHolds("firmware ejected", true, false);

    Unplug();
    Plug(unit);
    // Back with Next enabled, which takes the focus back from Exit: Enter goes on.
    ASSERT_NO_FATAL_FAILURE(ExpectPage("ready for the data", Message(149), Shown::MessageBox, true));
    ExpectFocus("ready for the data", IDOK);
    PressKeys({VK_RETURN});
    EXPECT_EQ(WaitForEjects(2).accepted, 2u) << "no accepted eject after the data";
    ASSERT_NO_FATAL_FAILURE(ExpectPage("data written and ejected", Message(150), Shown::ReplugPicture, false));
    ExpectFocus("data written and ejected", IDCANCEL);
    ExpectDriveHolds("data written", true, true);

    Unplug();
    unit.revision = packageRevision;
    Plug(unit);
    ASSERT_NO_FATAL_FAILURE(ExpectPage("update completed", Message(122), Shown::MessageBox, false));
    ExpectDriveEmpty("after the completion check");

    // Esc asks; Esc answers Cancel and the page stays, with the keys back on the wizard.
    PressKeys({VK_ESCAPE});
    const HWND cancelled = ExpectExitQuestion("Esc on the completed page");
    ASSERT_NE(cancelled, nullptr);
    PressKeys({VK_ESCAPE});
    EXPECT_TRUE(WaitUntil([cancelled] { return !IsWindow(cancelled); }, kPageTimeoutMs))
        << "Esc did not answer the exit question";
    ASSERT_NO_FATAL_FAILURE(ExpectPage("completed after Cancel", Message(122), Shown::MessageBox, false));
    EXPECT_TRUE(WizardGetsKeys("completed after Cancel"))
        << "the wizard did not get the keys back after Cancel; " << ActivationReport(session_.Wizard());

    // Esc asks again; Enter answers OK and the program ends.
    PressKeys({VK_ESCAPE});
    const HWND confirmed = ExpectExitQuestion("Esc again");
    ASSERT_NE(confirmed, nullptr);
    PressKeys({VK_RETURN});
    DWORD exitCode = 1;
    EXPECT_TRUE(session_.WaitForExit(kPageTimeoutMs, exitCode)) << "Enter on the exit question did not end the program";
    EXPECT_EQ(exitCode, 0u);
    ExpectLogInOrder({
        L"page step=1 message=127",
        L"page step=4 message=118",
        L"worker start worker=firmware step=5",
        L"worker start worker=data step=9",
        L"page step=11 message=122",
        L"exit confirmed",
        L"end result=2",
    });
}

// The sibling model carries the unit's USB identity: the connect page takes it, the connection
// check refuses it on its own page, and nothing is written or ejected.
TEST_F(RealRoadTest, SiblingModelIsRefusedAtTheConnectionCheck)
{
    UnitDescription sibling;
    sibling.product = Product::Sibling;
    Plug(sibling);
    Start();
    ASSERT_NO_FATAL_FAILURE(WalkToConnectPage(true));
    Next();
    ASSERT_NO_FATAL_FAILURE(ExpectPage("sibling refused", Message(128), Shown::MessageBox, true));
    ExpectDriveEmpty("sibling refused");
    EXPECT_EQ(ReadEjectRecord().requests, 0u);
    ExitWithConfirmation();
    ExpectLogInOrder({
        L"page step=2 message=114",
        L"worker start worker=connection step=3",
        DriveLine(sibling),
        L"page step=2 message=128",
        L"exit confirmed",
        L"end result=2",
    });
}

// Another product of the maker plugged in at the connect page: the program warns and ends.
TEST_F(RealRoadTest, AnotherProductOfTheMakerEndsTheProgram)
{
    Start();
    ASSERT_NO_FATAL_FAILURE(WalkToConnectPage(false));
    UnitDescription other;
    other.product = Product::OtherOfMaker;
    Plug(other);
    const HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
    ASSERT_NE(box, nullptr) << "no warning about the other product";
    EXPECT_EQ(DemoSession::MessageBoxText(box), Message(129));
    DemoSession::Answer(box, IDOK);
    DWORD exitCode = 1;
    EXPECT_TRUE(session_.WaitForExit(kPageTimeoutMs, exitCode)) << "the program did not end after the warning";
    EXPECT_EQ(exitCode, 0u);
    ExpectDriveEmpty("another product");
    EXPECT_EQ(ReadEjectRecord().requests, 0u);
    ExpectLogInOrder({
        L"page step=2 message=114",
        L"device change event=arrival step=2",
        L"presence check step=2",
        // The first removable drive that the scan meets (the prefix's E:) tells it.
        L"drive letter=E result=-100 hardwareId=\"" + LogQuoted(IdentityOf(other).hardwareIds.front()) + L"\"",
        L"another product of the maker attached step=2",
        L"end result=1",
    });
}

}  // namespace
