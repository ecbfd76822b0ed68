#pragma once
// An IWorkerDialog that records, in order, everything a worker does with the dialog: posted
// notifications, Next enabling, page requests, step and drive writes, and removals of update
// files. The removals are carried out on the services' volume (with no owner window). Safe to
// use from worker threads while the test reads it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/WorkerDialog.h"

class RecordingWorkerDialog : public IWorkerDialog {
public:
    enum class Kind { Progress, EnableNext, ShowStepPage, SetStep, SetDrive, SetDriveText, DeleteFirmwareFile, DeleteDataFolder,
                      DeleteFirmwareStaging, DeleteDataStaging };

    // Progress: code and value. EnableNext: 1 or 0. SetStep: the step. SetDrive, SetDriveText and
    // the removals: the drive letter. ShowStepPage: the step at the time of the request.
    struct Event {
        Kind kind;
        int64_t value = 0;
        int64_t detail = 0;  // Progress: the notification value; removals: the result
        bool operator==(const Event& other) const
        {
            return kind == other.kind && value == other.value && detail == other.detail;
        }
    };

    explicit RecordingWorkerDialog(AppServices services, int initialStep = 0);

    AppServices& Services() override { return services_; }
    void PostProgress(unsigned code, int32_t value) override;
    void PostEnableNext(bool enable) override;
    void PostShowStepPage() override;
    int Step() const override { return step_.load(); }
    void SetStep(int step) override;
    wchar_t Drive() const override { return drive_.load(); }
    void SetDrive(wchar_t letter) override;
    void SetDriveText(wchar_t letter) override;
    bool Ending() const override { return ending_.load(); }
    // The wizard ends as the worker posts notification `code` (as if Exit were confirmed then).
    void EndWhenPosted(unsigned code) { endAt_.store(code); }
    // The wizard ends now (Exit confirmed at this moment of the worker's run).
    void End() { ending_.store(true); }
    int DeleteFirmwareFile(wchar_t drive) override;
    int DeleteDataFolder(wchar_t drive) override;
    int DeleteFirmwareStaging(wchar_t drive, bool& removed) override;
    int DeleteDataStaging(wchar_t drive, bool& removed) override;

    std::vector<Event> Events() const;
    // The posted notifications alone: (code, value) in posting order.
    std::vector<std::pair<unsigned, int32_t>> Notifications() const;
    std::vector<unsigned> NotificationCodes() const;
    // m_strDrive: empty until a worker sets it.
    std::wstring DriveText() const;
    void Clear();

private:
    void Record(Kind kind, int64_t value, int64_t detail = 0);

    AppServices services_;
    std::atomic<int> step_;
    std::atomic<wchar_t> drive_{0};
    std::atomic<bool> ending_{false};
    std::atomic<unsigned> endAt_{0};
    mutable std::mutex mutex_;
    std::wstring driveText_;
    std::vector<Event> events_;
};
