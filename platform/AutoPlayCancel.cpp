/*
 * Answers AutoPlay queries by drive, cancelling those for removable drives while started and
 * allowing the rest. Start and Stop pair one registration with its revocation through m_cookie.
 */
#include "platform/AutoPlayCancel.h"

#include <string>

namespace {

constexpr unsigned kDriveRemovable = 2;  // DRIVE_REMOVABLE

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

bool AutoPlayCanceller::Start()
{
    m_active = true;
    // A repeated Start keeps the existing registration, and one that failed is tried again.
    if (!m_registered) {
        m_registered = m_table.Register(*this, m_cookie);
    }
    return m_registered;
}

void AutoPlayCanceller::Stop()
{
    m_active = false;
    if (m_registered) {
        m_registered = false;
        m_table.Revoke(m_cookie);
    }
}

int32_t AutoPlayCanceller::AllowAutoPlay(const wchar_t* path) const
{
    // The order of the tests keeps path[1] from being read when the text is empty.
    if (!m_active || path == nullptr || !IsDriveLetter(path[0]) || path[1] != L':') {
        return kAutoPlayAllowed;
    }
    // Drives are named upper-case everywhere else in the program.
    const wchar_t letter = (path[0] >= L'a' && path[0] <= L'z') ? static_cast<wchar_t>(path[0] - L'a' + L'A') : path[0];
    const std::wstring root{letter, L':', L'\\'};
    return m_drives.DriveType(root) == kDriveRemovable ? kAutoPlayCancelled : kAutoPlayAllowed;
}
