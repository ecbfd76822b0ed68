/*
 * Turns each call a worker makes on the dialog into an event appended to one list, so a test can
 * check the calls in the order they were recorded. The list and the drive text share one mutex,
 * while the step, the drive letter and the ending flag are atomics read without it. Removals run
 * the real cleanup procedures on the services' volume first and record the outcome afterwards. The
 * readers hand out copies, so a test can walk them while a worker goes on recording.
 */
#include "fakes/RecordingWorkerDialog.h"

#include "procedures/Cleanup.h"

RecordingWorkerDialog::RecordingWorkerDialog(AppServices services, int initialStep)
    : services_(services), step_(initialStep)
{
}

void RecordingWorkerDialog::Record(Kind kind, int64_t value, int64_t detail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({kind, value, detail});
}

void RecordingWorkerDialog::PostProgress(unsigned code, int32_t value)
{
    Record(Kind::Progress, code, value);
    // The event goes in before the flag rises, so a worker that sees Ending() turn true through
    // this path has its notification in the list already.
    if (code == endAt_.load()) {
        ending_.store(true);
    }
}

void RecordingWorkerDialog::PostEnableNext(bool enable)
{
    Record(Kind::EnableNext, enable ? 1 : 0);
}

void RecordingWorkerDialog::PostShowStepPage()
{
    Record(Kind::ShowStepPage, step_.load());
}

void RecordingWorkerDialog::SetStep(int step)
{
    step_.store(step);
    Record(Kind::SetStep, step);
}

void RecordingWorkerDialog::SetDrive(wchar_t letter)
{
    drive_.store(letter);
    Record(Kind::SetDrive, letter);
}

void RecordingWorkerDialog::SetDriveText(wchar_t letter)
{
    {
        // The inner block gives the mutex back before Record takes it; std::mutex is not
        // recursive, so it must not be held across that call.
        std::lock_guard<std::mutex> lock(mutex_);
        driveText_.assign(1, letter);
    }
    Record(Kind::SetDriveText, letter);
}

int RecordingWorkerDialog::DeleteFirmwareFile(wchar_t drive)
{
    // The leading :: reaches the free procedure; without it the name would find this one-argument
    // member and not compile.
    const int result = ::DeleteFirmwareFile(services_.volume, nullptr, drive, services_.log);
    Record(Kind::DeleteFirmwareFile, drive, result);
    return result;
}

int RecordingWorkerDialog::DeleteDataFolder(wchar_t drive)
{
    const int result = ::DeleteDataFolder(services_.volume, nullptr, drive, services_.log);
    Record(Kind::DeleteDataFolder, drive, result);
    return result;
}

int RecordingWorkerDialog::DeleteFirmwareStaging(wchar_t drive, bool& removed)
{
    const int result = ::DeleteFirmwareStaging(services_.volume, nullptr, drive, removed, services_.log);
    Record(Kind::DeleteFirmwareStaging, drive, result);
    return result;
}

int RecordingWorkerDialog::DeleteDataStaging(wchar_t drive, bool& removed)
{
    const int result = ::DeleteDataStaging(services_.volume, nullptr, drive, removed, services_.log);
    Record(Kind::DeleteDataStaging, drive, result);
    return result;
}

std::vector<RecordingWorkerDialog::Event> RecordingWorkerDialog::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::pair<unsigned, int32_t>> RecordingWorkerDialog::Notifications() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<unsigned, int32_t>> notifications;
    for (const Event& event : events_) {
        if (event.kind == Kind::Progress) {
            // Record widened both numbers to int64_t, so these casts restore them exactly,
            // negative values included.
            notifications.emplace_back(static_cast<unsigned>(event.value), static_cast<int32_t>(event.detail));
        }
    }
    return notifications;
}

std::vector<unsigned> RecordingWorkerDialog::NotificationCodes() const
{
    std::vector<unsigned> codes;
    // Notifications() locks for itself, so no lock may be held here.
    for (const auto& notification : Notifications()) {
        codes.push_back(notification.first);
    }
    return codes;
}

std::wstring RecordingWorkerDialog::DriveText() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driveText_;
}

void RecordingWorkerDialog::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the events go: step, drive, drive text and a raised ending flag carry over into the
    // next run.
    events_.clear();
}
