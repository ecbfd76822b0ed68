#pragma once
// Session services that record what is held: the system kept awake, the session's end blocked
// (for which window, with what reason), every request in order, and each request that does not
// fit what is held (a release without a hold, a second hold, a release from another thread than
// the hold's, which would leave the real execution state set).
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SessionServices.h"

class RecordingSession final : public ISessionServices {
public:
    // Room made beforehand: no request throws, as none of Windows' does, also while a test makes
    // the window thread's allocations fail (a few dozen requests fit).
    RecordingSession()
    {
        m_requests.reserve(64);
        m_problems.reserve(64);
        m_reason.reserve(256);
    }

    bool KeepAwake() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back("keep awake");
        if (m_awake) {
            m_problems.push_back("kept awake twice");
        }
        m_awake = true;
        m_awakeThread = std::this_thread::get_id();
        return true;
    }
    void AllowSleep() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back("allow sleep");
        if (!m_awake) {
            m_problems.push_back("sleep allowed while not kept awake");
        } else if (m_awakeThread != std::this_thread::get_id()) {
            m_problems.push_back("sleep allowed on another thread than the one that kept the system awake");
        }
        m_awake = false;
    }
    bool BlockSessionEnd(WindowHandle window, const std::wstring& reason) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back("block");
        if (m_blocked) {
            m_problems.push_back("blocked twice");
        }
        m_blocked = true;
        m_window = window;
        m_reason = reason;
        return true;
    }
    void UnblockSessionEnd(WindowHandle window) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back("unblock");
        if (!m_blocked) {
            m_problems.push_back("unblocked while not blocked");
        } else if (window != m_window) {
            m_problems.push_back("unblocked another window than the blocked one");
        }
        m_blocked = false;
    }

    bool Awake() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_awake;
    }
    bool Blocked() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_blocked;
    }
    std::wstring Reason() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reason;
    }
    WindowHandle BlockedWindow() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_window;
    }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    std::vector<std::string> Problems() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_problems;
    }

private:
    mutable std::mutex m_lock;
    bool m_awake = false;
    bool m_blocked = false;
    std::thread::id m_awakeThread;
    WindowHandle m_window = nullptr;
    std::wstring m_reason;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_problems;
};
