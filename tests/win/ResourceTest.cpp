// The resources of the built program, read back through the Windows resource services:
// the string table against the catalogue it is generated from and against the agreed wording
// (tests/wording/MessageWording.h), the dialog templates as
// bytes, the pictures, the icon group, the manifest and the version information.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "res/MessageCatalogue.h"
#include "res/ProductInfo.h"
#include "res/resource.h"
#include "wording/MessageWording.h"

namespace {

// MAKELANGID gives 0x0411 here, the same language number the version information test expects in
// its translation entry.
const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// Also true for a folder, since any valid attributes count.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// QVR_BUILD_DIR comes from CTest as a host path; Wine shows the host's root as Z:.
std::wstring BuildFolder()
{
    wchar_t value[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"QVR_BUILD_DIR", value, MAX_PATH);
    std::wstring folder;
    // 0 means unset or empty, MAX_PATH or more means the value did not fit and was not copied;
    // both take the fallback below.
    if (length > 0 && length < MAX_PATH) {
        folder.assign(value, length);
        if (folder[0] == L'/') {
            folder = L"Z:" + folder;
        }
        for (wchar_t& c : folder) {
            if (c == L'/') {
                c = L'\\';
            }
        }
    } else {
        // Without the variable: the test program sits in the tests folder of the build.
        length = GetModuleFileNameW(nullptr, value, MAX_PATH);
        folder.assign(value, length);
        // Two cuts at the last backslash: "C:\b\tests\t.exe" becomes "C:\b\tests" and then "C:\b".
        for (int up = 0; up < 2; ++up) {
            folder.erase(folder.find_last_of(L'\\'));
        }
    }
    return folder;
}

// The program with its package appended; before the package step exists in a build,
// the same program without it carries identical resources.
std::wstring ProgramPath()
{
    const std::wstring folder = BuildFolder();
    // The order decides: the program with its package wins when both exist. If neither does, the
    // first name is returned anyway, so the failure message in SetUp shows a sensible path.
    for (const wchar_t* name : {L"\\QVR482TN.exe", L"\\QVR482TN_bare.exe"}) {
        if (FileExists(folder + name)) {
            return folder + name;
        }
    }
    return folder + L"\\QVR482TN.exe";
}

// A view into the loaded module, not a copy: it is valid until the module is freed and must not be
// freed itself. Null data means the resource was not found, and the size is then 0.
struct ResourceBytes {
    const BYTE* data = nullptr;
    DWORD size = 0;
    explicit operator bool() const { return data != nullptr; }
};

class ProgramResources : public testing::Test {
protected:
    // Runs once for the whole suite; the tests share the one module and only read from it.
    static void SetUpTestSuite()
    {
        path_ = ProgramPath();
        // Loaded as data, so nothing in the program runs and its DLLs are not loaded. The handle
        // is good for the resource functions, not for looking up exports.
        module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite()
    {
        // The load may have failed, in which case there is nothing to free.
        if (module_) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }
    // Runs before each test. Without it a failed load would pass a null module on, and the
    // resource functions would then search the test program itself.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load the program's resources from " << Narrow(path_); }

    // For failure messages, which are narrow: characters beyond ASCII become "?", so a Japanese
    // path stays readable in part.
    static std::string Narrow(const std::wstring& text)
    {
        std::string out;
        for (wchar_t c : text) {
            out += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return out;
    }

    // Finds a resource in the Japanese language the script declares for everything.
    static ResourceBytes Find(LPCWSTR type, LPCWSTR name)
    {
        ResourceBytes bytes;
        HRSRC info = FindResourceExW(module_, type, name, kJapanese);
        if (!info) {
            return bytes;
        }
        HGLOBAL loaded = LoadResource(module_, info);
        // A locked resource needs no unlocking or freeing. The size is asked for only when there
        // is data, so a size above 0 implies a valid pointer.
        bytes.data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
        bytes.size = bytes.data ? SizeofResource(module_, info) : 0;
        return bytes;
    }

    static std::wstring path_;
    static HMODULE module_;
};

std::wstring ProgramResources::path_;
HMODULE ProgramResources::module_ = nullptr;

// The text as the program gets it from LoadStringW, or an empty string for a number that has none.
std::wstring LoadedMessage(HMODULE module, unsigned id)
{
    // With the length 0 below, LoadStringW treats its buffer argument as the place to store a
    // pointer; hence the address of this pointer and the cast.
    const wchar_t* text = nullptr;
    // A buffer length of 0 asks for a pointer to the text inside the resource.
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    // Strings in the table have no terminator, so the returned length is the one thing that says
    // where the text ends.
    return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

TEST_F(ProgramResources, EveryMessageLoadsWithTheCatalogueText)
{
    for (const CatalogueEntry& entry : CatalogueEntries()) {
        EXPECT_TRUE(LoadedMessage(module_, entry.id) == entry.text) << "message " << entry.id;
        // LoadStringW picks the language itself; this checks the Japanese one. Strings lie in
        // blocks of 16 numbered from 1: message 103 is in block 103 / 16 + 1 = 7.
        EXPECT_TRUE(Find(RT_STRING, MAKEINTRESOURCEW(entry.id / 16 + 1)))
            << "message " << entry.id << " is not in the Japanese string table";
    }
}

// What the owner reads is the agreed wording, whatever the catalogue says: a text swapped or
// mistyped in res/messages.txt reaches the string table and fails here at both widths.
TEST_F(ProgramResources, EveryWordedMessageLoadsWithItsAgreedText)
{
    for (const MessageWording& entry : kMessageWording) {
        const std::wstring loaded = LoadedMessage(module_, entry.id);
        const std::wstring expected = entry.text;
        std::size_t at = 0;
        // Finds the first code unit that differs: for "abc" and "abd" it stops at 2. If one text
        // is the beginning of the other, it stops at the shorter length. The message gives the
        // place and both lengths instead of the Japanese texts.
        while (at < loaded.size() && at < expected.size() && loaded[at] == expected[at]) {
            ++at;
        }
        EXPECT_TRUE(loaded == expected) << "message " << entry.id << " differs from code unit " << at << " on (lengths "
                                        << loaded.size() << " and " << expected.size() << ")";
    }
    // The terms of use are checked here for being present, not for their wording.
    EXPECT_FALSE(LoadedMessage(module_, kTermsOfUseId).empty()) << "the terms of use";
}

TEST_F(ProgramResources, NumbersOutsideTheCatalogueLoadEmpty)
{
    // 103, 117, 131 and 1004 (the picture's control id: a picture is named by its bitmap's
    // number) share a string block with catalogue messages; 0 does not.
    for (unsigned id : {0u, 103u, 113u, 117u, 131u, 135u, 153u, 1000u, 1004u}) {
        // Zeroed anew for each number, so the check of the first character cannot see an earlier
        // text.
        wchar_t buffer[64] = {};
        EXPECT_EQ(LoadStringW(module_, id, buffer, 64), 0) << "message " << id;
        EXPECT_EQ(buffer[0], L'\0') << "message " << id;
        EXPECT_EQ(LoadedMessage(module_, id), L"") << "message " << id;
    }
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    // A resource name is either a small number carried in the pointer or a real string. String
    // blocks are numbered, so a real string is passed over; reading one as a number would give
    // nonsense.
    if (IS_INTRESOURCE(name)) {
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
    }
    // FALSE would end the enumeration at the first name.
    return TRUE;
}

// The reverse of the catalogue test: it starts from what the table holds, so a leftover string
// that no catalogue entry mentions is found.
TEST_F(ProgramResources, StringTableHoldsNothingBeyondTheCatalogue)
{
    std::vector<WORD> blocks;
    // The vector travels to CollectName as a number. The enumeration is finished when the call
    // returns, so a local is enough.
    ASSERT_TRUE(EnumResourceNamesW(module_, RT_STRING, CollectName, reinterpret_cast<LONG_PTR>(&blocks)));
    ASSERT_FALSE(blocks.empty());
    for (WORD block : blocks) {
        ResourceBytes bytes = Find(RT_STRING, MAKEINTRESOURCEW(block));
        ASSERT_TRUE(bytes) << "string block " << block;
        // A block is 16 counted strings of UTF-16 units.
        DWORD offset = 0;
        for (unsigned slot = 0; slot < 16; ++slot) {
            // Room for the count has to be certain before it is read, and room for the text is
            // checked after the offset has moved. The assertions end the test at a damaged block
            // instead of reading past it.
            ASSERT_LE(offset + 2, bytes.size) << "string block " << block;
            WORD length = 0;
            std::memcpy(&length, bytes.data + offset, 2);
            // The count is in UTF-16 units, not bytes: a string of 3 takes 2 + 6 = 8 bytes, an
            // empty slot just the 2 of its count.
            offset += 2 + 2u * length;
            ASSERT_LE(offset, bytes.size) << "string block " << block;
            // The inverse of id / 16 + 1: block 7, slot 7 is 6 * 16 + 7 = 103.
            const unsigned id = (block - 1u) * 16u + slot;
            // Blocks are stored whole, so a number not in use appears as an empty slot and is no
            // mistake.
            if (length > 0) {
                EXPECT_NE(CatalogueMessage(id), nullptr) << "string " << id << " is not in the catalogue";
                EXPECT_TRUE(IsKnownMessage(id)) << "string " << id << " has no agreed wording";
            }
        }
    }
}

// A dialog template (DLGTEMPLATEEX) read field by field, never past its end.
class TemplateReader {
public:
    // Keeps the pointer without copying, so the module must stay loaded while the reader is used.
    // Null data with size 0 is allowed: the first read fails before it touches the pointer.
    TemplateReader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

    // Once false it stays false. Callers can therefore read a run of fields and ask once at the
    // end, since failed reads deliver 0.
    bool Ok() const { return ok_; }
    WORD Word() { return Read<WORD>(); }
    DWORD Dword() { return Read<DWORD>(); }
    short Short() { return Read<short>(); }
    BYTE Byte() { return Read<BYTE>(); }

    std::wstring String()
    {
        std::wstring text;
        // A failed read delivers 0 as well, so a text without a terminator ends at the end of the
        // data instead of looping on.
        for (WORD c = Word(); ok_ && c != 0; c = Word()) {
            text += static_cast<wchar_t>(c);
        }
        return text;
    }

    // A string, or an ordinal written as "#<number>".
    std::wstring StringOrOrdinal()
    {
        WORD first = Word();
        // The mark 0xFFFF says that a number follows in place of a text: 0xFFFF, 0x0080 becomes
        // "#128". A first word of 0 is an empty text, as for a dialog without a menu.
        if (first == 0xFFFF) {
            return L"#" + std::to_wstring(Word());
        }
        std::wstring text;
        for (WORD c = first; ok_ && c != 0; c = Word()) {
            text += static_cast<wchar_t>(c);
        }
        return text;
    }

    void Skip(std::size_t count)
    {
        // Compared with what is left rather than by adding to the position, which could overflow.
        // The position never passes the size, so the subtraction cannot wrap.
        if (count > size_ - pos_) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ += count;
        }
    }
    // Counts from the start of the template: position 6 skips 2 bytes, position 8 skips none. The
    // outer remainder turns a full step of 4 into 0.
    void AlignToDword() { Skip((4 - pos_ % 4) % 4); }

private:
    template <typename T>
    T Read()
    {
        T value{};
        // The check for an earlier failure comes first, so one short read makes the following ones
        // return 0 too, even where a smaller field would still fit.
        if (!ok_ || sizeof(T) > size_ - pos_) {
            ok_ = false;
            return value;
        }
        // Copied rather than read through a cast pointer, because fields need not be aligned for
        // their type.
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    const BYTE* data_;
    std::size_t size_;
    // Stays between 0 and size_; Read and Skip both rely on that when they work out what is left.
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Serves both for what was read and for what is expected. The expected lists fill it by position,
// so the order of the members must not change. The text may be "#<number>" when the control names
// a resource.
struct ControlTemplate {
    std::wstring windowClass;
    int id;
    std::wstring text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

// The font members keep their zeros when the template carries no font.
struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring caption;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::wstring face;
    std::vector<ControlTemplate> controls;
};

// Templates name the standard classes by number, "#128" for a button; those become their names.
// Other names are put in capitals, since window class names ignore case, so expectations can be
// written one way.
std::wstring ClassName(const std::wstring& raw)
{
    static const std::pair<const wchar_t*, const wchar_t*> atoms[] = {
        {L"#128", L"BUTTON"}, {L"#129", L"EDIT"}, {L"#130", L"STATIC"},
        {L"#131", L"LISTBOX"}, {L"#132", L"SCROLLBAR"}, {L"#133", L"COMBOBOX"}};
    for (const auto& atom : atoms) {
        if (raw == atom.first) {
            return atom.second;
        }
    }
    std::wstring upper = raw;
    // Changes the string in place. An empty name passes length 0, and nothing is changed.
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    return upper;
}

// Returns false for a resource that was not found, for an old-style template, for one with a menu
// or a window class of its own, and for one that ends too early. The dialog may then be partly
// filled, so callers assert on the result before using it.
bool ParseDialog(const ResourceBytes& bytes, DialogTemplate& dialog)
{
    TemplateReader reader(bytes.data, bytes.size);
    // The operands are read from left to right, version first and then the signature, so their
    // order matters. Missing data reads as 0 and fails here.
    if (reader.Word() != 1 || reader.Word() != 0xFFFF) {
        return false;  // not an extended template
    }
    reader.Dword();  // help id
    dialog.exStyle = reader.Dword();
    dialog.style = reader.Dword();
    const WORD count = reader.Word();
    dialog.x = reader.Short();
    dialog.y = reader.Short();
    dialog.cx = reader.Short();
    dialog.cy = reader.Short();
    const std::wstring menu = reader.StringOrOrdinal();
    const std::wstring windowClass = reader.StringOrOrdinal();
    // Neither dialog of the program is expected to have these, so their presence is a failure and
    // not something to compare.
    if (!menu.empty() || !windowClass.empty()) {
        return false;
    }
    dialog.caption = reader.String();
    // These fields exist in the template only when the style says so. Reading them regardless
    // would take bytes of the first control and shift everything after it.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = reader.Word();
        dialog.weight = reader.Word();
        dialog.italic = reader.Byte();
        dialog.charset = reader.Byte();
        dialog.face = reader.String();
    }
    // The count comes from the data, so the loop also ends at the first read that fails.
    for (WORD i = 0; i < count && reader.Ok(); ++i) {
        // Each control starts on a 4-byte boundary. The texts before it have any length, so
        // without this step the next control would be read 2 bytes too early about half the time.
        reader.AlignToDword();
        ControlTemplate control;
        reader.Dword();  // help id
        control.exStyle = reader.Dword();
        control.style = reader.Dword();
        control.x = reader.Short();
        control.y = reader.Short();
        control.cx = reader.Short();
        control.cy = reader.Short();
        // The number is 32 bits wide in an extended template; 0xFFFFFFFF becomes the -1 that the
        // expectations use for plain labels.
        control.id = static_cast<int>(reader.Dword());
        control.windowClass = ClassName(reader.StringOrOrdinal());
        control.text = reader.StringOrOrdinal();
        // The inner call reads the length of the creation data and moves past it, then Skip passes
        // over the data itself.
        reader.Skip(reader.Word());  // creation data
        dialog.controls.push_back(control);
    }
    // A control cut off in the middle has been added with zeros by now; this result is what tells
    // the caller.
    return reader.Ok();
}

// For trace messages. Dropping the upper half of each character is enough because the expected
// class names are plain ASCII.
std::string Describe(const ControlTemplate& c)
{
    std::string out = "control id " + std::to_string(c.id) + " class ";
    for (wchar_t ch : c.windowClass) {
        out += static_cast<char>(ch);
    }
    return out;
}

void ExpectControls(const DialogTemplate& dialog, const std::vector<ControlTemplate>& expected)
{
    // Must stop here on a difference, or the loop would index past the shorter list. The assertion
    // leaves this function only, not the calling test, which is why the tests call it last.
    ASSERT_EQ(dialog.controls.size(), expected.size());
    // Compared place by place, because the order in the template is also the order in which Tab
    // visits the controls.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ControlTemplate& actual = dialog.controls[i];
        const ControlTemplate& want = expected[i];
        SCOPED_TRACE("template position " + std::to_string(i) + ", expected " + Describe(want));
        EXPECT_EQ(actual.windowClass, want.windowClass);
        EXPECT_EQ(actual.id, want.id);
        // The Japanese texts are kept out of the failure message; the trace above already names
        // the control.
        EXPECT_TRUE(actual.text == want.text);
        EXPECT_EQ(actual.x, want.x);
        EXPECT_EQ(actual.y, want.y);
        EXPECT_EQ(actual.cx, want.cx);
        EXPECT_EQ(actual.cy, want.cy);
        EXPECT_EQ(actual.style, want.style) << std::hex << "got 0x" << actual.style << ", want 0x" << want.style;
        EXPECT_EQ(actual.exStyle, want.exStyle);
    }
}

// The two styles every expected control has in common; the lists below add the rest.
const DWORD kChild = WS_CHILD | WS_VISIBLE;
// The empty wide literal makes the compiler join the narrow macro text to it as wide text. This
// works because the macro is a string literal.
const wchar_t kRightsNotice[] = L"" QVR_RIGHTS_NOTICE;

TEST_F(ProgramResources, MainDialogTemplateMatchesTheLayout)
{
    DialogTemplate dialog;
    ASSERT_TRUE(ParseDialog(Find(RT_DIALOG, MAKEINTRESOURCEW(IDD_QVR207_DIALOG)), dialog));
    // The whole style is compared, so an additional flag fails as much as a missing one.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(dialog.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 291);
    EXPECT_EQ(dialog.cy, 235);
    EXPECT_TRUE(dialog.caption == L"QVR-482TNバージョンアッププログラム");
    EXPECT_EQ(dialog.pointSize, 10);
    EXPECT_EQ(dialog.weight, 400);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, SHIFTJIS_CHARSET);
    EXPECT_TRUE(dialog.face == L"MS UI Gothic");
    // Some rectangles overlap on purpose of the layout: the message box covers y 38 to 166, over
    // the upper box (38 to 98) and the top of the picture (103 to 187), and the radio button lies
    // within the picture's area. Moving one control therefore affects its neighbours.
    ExpectControls(dialog, {
        {L"EDIT", IDC_EDIT_UPPER, L"", 18, 38, 254, 60, kChild | WS_BORDER | ES_MULTILINE | ES_READONLY, 0},
        {L"STATIC", IDC_PICTURE, L"", 18, 103, 254, 84,
         kChild | SS_BITMAP | SS_CENTERIMAGE | SS_RIGHTJUST | SS_REALSIZEIMAGE, 0},
        {L"BUTTON", IDC_RADIO_AGREE, L"同意する", 126, 172, 43, 10,
         kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0},
        {L"BUTTON", IDOK, L"次へ", 120, 192, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
        {L"BUTTON", IDCANCEL, L"終了", 232, 192, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
        {L"STATIC", -1, L"QVR-482TN バージョンアッププログラム", 61, 18, 173, 12, kChild | SS_CENTER | WS_GROUP, 0},
        {L"STATIC", -1, kRightsNotice, 22, 218, 260, 8, kChild | SS_LEFT | WS_GROUP, 0},
        {L"EDIT", IDC_EDIT_MESSAGE, L"", 17, 38, 254, 128,
         kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0},
    });
}

TEST_F(ProgramResources, AboutBoxTemplateMatchesTheLayout)
{
    DialogTemplate dialog;
    ASSERT_TRUE(ParseDialog(Find(RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUTBOX)), dialog));
    // Unlike the main dialog this one has no WS_VISIBLE, and the comparison would notice if it
    // were added.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.cx, 283);
    EXPECT_EQ(dialog.cy, 70);
    EXPECT_TRUE(dialog.caption == L"QVR-482TNバージョンアッププログラム");
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_TRUE(dialog.face == L"MS UI Gothic");
    // The first control shows an icon, so its text is the icon's number, in the "#<number>" form
    // that StringOrOrdinal gives.
    ExpectControls(dialog, {
        {L"STATIC", -1, L"#" + std::to_wstring(IDR_MAINFRAME), 14, 14, 20, 20, kChild | SS_ICON, 0},
        {L"STATIC", -1, L"QVR-482TN用バージョンアッププログラム, Version 1.0", 42, 14, 220, 8,
         kChild | SS_NOPREFIX | WS_GROUP, 0},
        {L"STATIC", -1, kRightsNotice, 41, 26, 229, 8, kChild | WS_GROUP, 0},
        {L"BUTTON", IDOK, L"OK", 226, 49, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
    });
}

TEST_F(ProgramResources, PicturesAre430By125With256Colours)
{
    for (int id : {IDB_CONNECT, IDB_REPLUG}) {
        SCOPED_TRACE("bitmap " + std::to_string(id));
        ResourceBytes bytes = Find(RT_BITMAP, MAKEINTRESOURCEW(id));
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes.size, sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        // A bitmap resource starts right at this header, without the file header a .bmp has. It is
        // copied out because the data need not be aligned for the structure.
        std::memcpy(&header, bytes.data, sizeof(header));
        EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(header.biWidth, 430);
        EXPECT_EQ(header.biHeight, 125);
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, 8);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(header.biXPelsPerMeter, 3780);
        EXPECT_EQ(header.biYPelsPerMeter, 3780);
        // At 8 bits a colour count of 0 stands for the full table of 256.
        const DWORD colours = header.biClrUsed ? header.biClrUsed : 256;
        EXPECT_EQ(colours, 256u);
        // Rows are padded to a multiple of 4 bytes: 430 pixels take 432. The resource must then be
        // 40 + 256 * 4 + 432 * 125 = 55064 bytes, with nothing missing and nothing left over.
        const DWORD stride = (430 + 3) / 4 * 4;
        EXPECT_EQ(bytes.size, sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + stride * 125);

        // LR_CREATEDIBSECTION keeps the 8 bits per pixel of the resource, which the depth check
        // below needs; without it the bitmap would take the screen's format.
        HBITMAP bitmap = static_cast<HBITMAP>(
            LoadImageW(module_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION section{};
        // GetObjectW fills the larger DIBSECTION only for such a bitmap, so the returned size
        // confirms the kind.
        EXPECT_EQ(GetObjectW(bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
        EXPECT_EQ(section.dsBm.bmWidth, 430);
        EXPECT_EQ(section.dsBm.bmHeight, 125);
        EXPECT_EQ(section.dsBm.bmBitsPixel, 8);
        DeleteObject(bitmap);
    }
}

// FNV-1a, 64 bits: enough to tell whether a resource's bytes changed.
unsigned long long Fingerprint(const BYTE* data, DWORD size)
{
    unsigned long long hash = 14695981039346656037ull;
    for (DWORD i = 0; i < size; ++i) {
        // The exclusive-or has to come before the multiplication; the other order is a different
        // hash and would change the recorded values. Overflow wraps, as the method intends.
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

TEST_F(ProgramResources, PicturesFor96DpiKeepTheirBytes)
{
    // Bitmaps 141 and 142 as drawn for 96 DPI; the drawings for other scales are separate
    // resources, so these two never change with them.
    const std::pair<int, unsigned long long> pictures[] = {
        {IDB_CONNECT, 0xa7ef4f4ea2be7c71ull}, {IDB_REPLUG, 0xa478523b3e5aaf28ull}};
    for (const auto& picture : pictures) {
        ResourceBytes bytes = Find(RT_BITMAP, MAKEINTRESOURCEW(picture.first));
        ASSERT_TRUE(bytes) << "bitmap " << picture.first;
        // On a mismatch the message shows the fingerprint found, in hexadecimal like the table
        // above, so the two can be compared directly.
        EXPECT_EQ(Fingerprint(bytes.data, bytes.size), picture.second) << "bitmap " << picture.first << std::hex
                                                                       << ": fingerprint 0x"
                                                                       << Fingerprint(bytes.data, bytes.size);
    }
}

TEST_F(ProgramResources, PicturesForEveryScaleAreTheOriginalsTimesTheScale)
{
    struct Scaled {
        int id;
        int percent;
    };
    const Scaled pictures[] = {{IDB_CONNECT_125, 125}, {IDB_CONNECT_150, 150}, {IDB_CONNECT_175, 175},
                               {IDB_CONNECT_200, 200}, {IDB_REPLUG_125, 125},  {IDB_REPLUG_150, 150},
                               {IDB_REPLUG_175, 175},  {IDB_REPLUG_200, 200}};
    for (const Scaled& picture : pictures) {
        SCOPED_TRACE("bitmap " + std::to_string(picture.id));
        ResourceBytes bytes = Find(RT_BITMAP, MAKEINTRESOURCEW(picture.id));
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes.size, sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        std::memcpy(&header, bytes.data, sizeof(header));
        // Adding 50 before dividing rounds to the nearest pixel: at 125 % the width is 53800 / 100
        // = 538 and the height 15675 / 100 = 156.
        EXPECT_EQ(header.biWidth, (430 * picture.percent + 50) / 100);
        EXPECT_EQ(header.biHeight, (125 * picture.percent + 50) / 100);
        // 256 colours, run-length encoded: about a sixth of the uncompressed size.
        EXPECT_EQ(header.biBitCount, 8);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RLE8));
        EXPECT_EQ(header.biXPelsPerMeter, (3780 * picture.percent + 50) / 100);
        const DWORD colours = header.biClrUsed ? header.biClrUsed : 256;
        EXPECT_EQ(colours, 256u);
        // The length of run-length data does not follow from width and height, so here the
        // header's own image size has to account for the rest of the resource.
        EXPECT_EQ(bytes.size, sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + header.biSizeImage);
        const DWORD stride = (static_cast<DWORD>(header.biWidth) + 3) / 4 * 4;
        // A loose upper limit of one third. At 125 % a row takes 540 bytes, so the 156 rows must
        // stay under 84240 / 3 = 28080 bytes.
        EXPECT_LT(header.biSizeImage, stride * header.biHeight / 3);
        // Loaded as the window loads it: a bitmap for the screen, decoded.
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(module_, MAKEINTRESOURCEW(picture.id), IMAGE_BITMAP, 0, 0, 0));
        ASSERT_NE(bitmap, nullptr);
        // A plain BITMAP, because without LR_CREATEDIBSECTION the depth follows the screen; only
        // the dimensions can be expected.
        BITMAP loaded{};
        EXPECT_EQ(GetObjectW(bitmap, sizeof(loaded), &loaded), static_cast<int>(sizeof(loaded)));
        EXPECT_EQ(loaded.bmWidth, header.biWidth);
        EXPECT_EQ(loaded.bmHeight, header.biHeight);
        DeleteObject(bitmap);
    }
}

TEST_F(ProgramResources, IconGroupHasEverySizeAndDepth)
{
    ResourceBytes group = Find(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_TRUE(group);
    // The icon group is no dialog, but it too is a run of small fields, so the same bounded reader
    // serves.
    TemplateReader reader(group.data, group.size);
    EXPECT_EQ(reader.Word(), 0);
    EXPECT_EQ(reader.Word(), 1);  // icons, not cursors
    const WORD count = reader.Word();
    std::set<std::pair<int, int>> found;  // size, bits
    for (WORD i = 0; i < count && reader.Ok(); ++i) {
        const int width = reader.Byte();
        const int height = reader.Byte();
        reader.Byte();  // colour count
        reader.Byte();
        reader.Word();  // planes
        const int bits = reader.Word();
        const DWORD size = reader.Dword();
        // In a resource the entry ends with the number of the image, where an .ico file has an
        // offset. An entry is thus 14 bytes long, and entries follow without padding.
        const WORD image = reader.Word();
        ASSERT_TRUE(reader.Ok());
        // 256 does not fit in a byte and is stored as 0.
        const int side = width == 0 ? 256 : width;
        EXPECT_EQ(width, height);
        found.insert({side, bits});

        SCOPED_TRACE("icon image " + std::to_string(side) + " px, " + std::to_string(bits) + " bits");
        ResourceBytes data = Find(RT_ICON, MAKEINTRESOURCEW(image));
        ASSERT_TRUE(data);
        // The size is stored twice, in the group and in the resource directory, and the two must
        // agree.
        EXPECT_EQ(data.size, size);
        static const BYTE kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // The length is checked first so that the comparison does not read beyond a very short
        // image.
        const bool png = data.size >= sizeof(kPngSignature) && std::memcmp(data.data, kPngSignature, sizeof(kPngSignature)) == 0;
        EXPECT_EQ(png, side == 256) << "only the 256-pixel image is stored as PNG";
        if (!png && data.size >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, data.data, sizeof(header));
            EXPECT_EQ(header.biWidth, side);
            // The header counts the mask below the colour image as well: a 32-pixel icon says 64.
            EXPECT_EQ(header.biHeight, 2 * side);  // colour image and mask
            EXPECT_EQ(header.biBitCount, bits);
        }
    }
    // 16 to 32 and 32 to 64 pixels: the small and large icon at 100 to 200 % display scale.
    std::set<std::pair<int, int>> expected = {{256, 32}};
    for (int side : {16, 20, 24, 32, 40, 48, 64}) {
        expected.insert({side, 8});
        expected.insert({side, 32});
    }
    // Comparing sets reports a missing size as well as an unplanned one: 1 + 7 * 2 = 15 pairs in
    // total.
    EXPECT_EQ(found, expected);

    for (int side : {16, 20, 24, 32, 40, 48, 64}) {
        // LoadImageW scales the nearest image when a size is missing, so this shows that the
        // images can be decoded; that each size is really there follows from the comparison above.
        HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, side, side, 0));
        EXPECT_NE(icon, nullptr) << side << " px";
        if (icon) {
            DestroyIcon(icon);
        }
    }
}

TEST_F(ProgramResources, ManifestAsksForVisualStylesWithoutElevation)
{
    ResourceBytes bytes = Find(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_TRUE(bytes);
    // The resource has no terminator, so the string is built with its size.
    const std::string manifest(reinterpret_cast<const char*>(bytes.data), bytes.size);
#ifdef _WIN64
    // Chosen by how the test itself is compiled, so test and program have to be built for the same
    // architecture.
    const char* architecture = "processorArchitecture=\"amd64\"";
#else
    const char* architecture = "processorArchitecture=\"x86\"";
#endif
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", architecture,
                             "level=\"asInvoker\" uiAccess=\"false\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST_F(ProgramResources, ManifestAsksForPerMonitorDpiAwareness)
{
    ResourceBytes bytes = Find(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_TRUE(bytes);
    const std::string manifest(reinterpret_cast<const char*>(bytes.data), bytes.size);
    // Both settings count only inside the application's windowsSettings, each in its namespace:
    // per-monitor v2 for Windows 10 1703 and later with system awareness after it for 1607, which
    // knows no PerMonitorV2 and ignores dpiAware once dpiAwareness is there; "true" (system DPI
    // aware) for Windows 7 to 10 1511, never "true/pm", whose per-monitor v1 the dialog host does
    // not resize for.
    const size_t open = manifest.find("<windowsSettings>");
    const size_t close = manifest.find("</windowsSettings>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // Searches backwards from the settings element for an application element with the right
    // namespace that opens before it.
    EXPECT_NE(manifest.rfind("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">", open), std::string::npos);
    // Cut down to the element, so that a setting placed elsewhere in the manifest is not found
    // below.
    const std::string settings = manifest.substr(open, close - open);
    EXPECT_NE(settings.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "PerMonitorV2, System</dpiAwareness>"),
              std::string::npos);
    EXPECT_NE(settings.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                            "true</dpiAware>"),
              std::string::npos);
}

TEST_F(ProgramResources, ManifestDeclaresTheSupportedWindowsVersions)
{
    ResourceBytes bytes = Find(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_TRUE(bytes);
    const std::string manifest(reinterpret_cast<const char*>(bytes.data), bytes.size);
    // Windows reads the ids only inside this element; anywhere else they change nothing.
    const size_t open = manifest.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">");
    const size_t close = manifest.find("</compatibility>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string compatibility = manifest.substr(open, close - open);
    const size_t application = compatibility.find("<application>");
    ASSERT_NE(application, std::string::npos);
    struct Version {
        const char* name;
        const char* id;
    };
    for (const Version& version : {Version{"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
                                   Version{"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
                                   Version{"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
                                   Version{"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}) {
        const std::string entry = std::string("<supportedOS Id=\"") + version.id + "\"/>";
        const size_t at = compatibility.find(entry);
        EXPECT_NE(at, std::string::npos) << version.name;
        // A missing entry gives npos, which is greater than any position, so this check passes
        // then and the one above reports it.
        EXPECT_GT(at, application) << version.name << " outside <application>";
        // The second search starts one character after the first match. If there was none, npos +
        // 1 wraps to 0 and the search fails again, so a missing entry is not also called a double
        // one.
        EXPECT_EQ(manifest.find(entry, manifest.find(entry) + 1), std::string::npos) << version.name << " twice";
    }
    EXPECT_EQ(compatibility.find("e2011457"), std::string::npos) << "Windows Vista is not supported";
}

TEST_F(ProgramResources, VersionInformationReadsBack)
{
    EXPECT_TRUE(Find(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO)));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // The pointers that VerQueryValueW hands out below point into this buffer, so it must live and
    // stay unchanged to the end of the test.
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00060001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00060001u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // 4 bytes are one pair of language and code page, so there is exactly one translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 932);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileDescription", L"QVR-482TN用バージョンアッププログラム"},
        {L"ProductName", L"QVR-482TN用バージョンアッププログラム"},
        {L"InternalName", L"QVR482TN.exe"},
        {L"OriginalFilename", L"QVR482TN.exe"},
        {L"FileVersion", L"1.0.6.1"},
        {L"ProductVersion", L"1.0.6.1"},
        {L"CompanyName", L"" QVR_COMPANY_NAME},
        {L"LegalCopyright", L"" QVR_RIGHTS_NOTICE},
    };
    for (const auto& entry : strings) {
        // The block is named by language and code page in hexadecimal: 0411 and 03a4, which is
        // 932, the pair checked above. If they differed, programs that follow the translation
        // entry would not find the texts.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041103a4\\") + entry.first;
        wchar_t* value = nullptr;
        UINT units = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &units))
            << Narrow(query);
        // The length counts the terminator.
        const std::wstring text(value, units > 0 ? units - 1 : 0);
        EXPECT_TRUE(text == entry.second) << Narrow(query);
    }
}

TEST_F(ProgramResources, DialogsPicturesAndIconAreJapanese)
{
    const std::pair<LPCWSTR, int> resources[] = {
        {RT_DIALOG, IDD_QVR207_DIALOG}, {RT_DIALOG, IDD_ABOUTBOX}, {RT_BITMAP, IDB_CONNECT},
        {RT_BITMAP, IDB_REPLUG}, {RT_BITMAP, IDB_CONNECT_125}, {RT_BITMAP, IDB_CONNECT_150},
        {RT_BITMAP, IDB_CONNECT_175}, {RT_BITMAP, IDB_CONNECT_200}, {RT_BITMAP, IDB_REPLUG_125},
        {RT_BITMAP, IDB_REPLUG_150}, {RT_BITMAP, IDB_REPLUG_175}, {RT_BITMAP, IDB_REPLUG_200},
        {RT_GROUP_ICON, IDR_MAINFRAME}, {RT_VERSION, VS_VERSION_INFO}};
    for (const auto& resource : resources) {
        // Find asks for the Japanese language, so a resource filed under another one by a changed
        // LANGUAGE line in the script shows up here by its number.
        EXPECT_TRUE(Find(resource.first, MAKEINTRESOURCEW(resource.second))) << "resource " << resource.second;
    }
}

}  // namespace
