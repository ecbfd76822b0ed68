#pragma once
// The wizard dialog on the headless window over the fakes of the platform: a program file with
// a package in memory, a device tree and folder-backed volumes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/CQVR207Dlg.h"
#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "fakes/HeadlessWindow.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingLog.h"
#include "fakes/TestPackages.h"
#include "res/MessageCatalogue.h"
#include "res/resource.h"
#include "wording/PageWording.h"

inline std::wstring Catalogue(unsigned id)
{
    const wchar_t* text = CatalogueMessage(id);
    return text != nullptr ? text : L"";
}

// The agreed wording of message `id` (tests/wording/MessageWording.h), for the texts a page
// must show; the terms of use (127), whose wording is the program's own, come from its catalogue.
inline std::wstring Wording(unsigned id)
{
    return PageWording(id);
}

inline std::wstring WithReplaced(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What the user sees of the wizard, and its step.
struct PageView {
    std::wstring message;
    bool messageVisible;
    std::wstring upper;
    bool upperVisible;
    bool pictureVisible;
    unsigned bitmap;
    bool agreeVisible;
    bool agreeEnabled;
    bool nextEnabled;
    bool exitEnabled;
    int step;

    bool operator==(const PageView& other) const
    {
        return message == other.message && messageVisible == other.messageVisible && upper == other.upper &&
               upperVisible == other.upperVisible && pictureVisible == other.pictureVisible &&
               bitmap == other.bitmap && agreeVisible == other.agreeVisible &&
               agreeEnabled == other.agreeEnabled && nextEnabled == other.nextEnabled &&
               exitEnabled == other.exitEnabled && step == other.step;
    }
};

inline void PrintTo(const PageView& view, std::ostream* out)
{
    *out << "{step " << view.step << ", message " << (view.messageVisible ? "shown" : "hidden") << " \""
         << testing::PrintToString(view.message) << "\", upper " << (view.upperVisible ? "shown" : "hidden") << " \""
         << testing::PrintToString(view.upper) << "\", picture " << (view.pictureVisible ? "shown " : "hidden ")
         << view.bitmap << ", agree " << (view.agreeVisible ? "shown" : "hidden") << "/"
         << (view.agreeEnabled ? "enabled" : "disabled") << ", next " << (view.nextEnabled ? "enabled" : "disabled")
         << ", exit " << (view.exitEnabled ? "enabled" : "disabled") << "}";
}

class WizardFixture : public testing::Test {
protected:
    WizardFixture() : package(MakeProgramWithPackage(TestPackage{})) {}

    // Creates the dialog and runs its initialisation and whatever it posted.
    void Open()
    {
        dialog = std::make_unique<CQVR207Dlg>(host, services);
        window = std::make_unique<HeadlessWindow>(*dialog);
        window->Open();
        window->Pump();
    }

    void TearDown() override
    {
        // The window goes first, as Windows destroys it before the dialog object; it waits for
        // any worker still running.
        window.reset();
        dialog.reset();
    }

    PageView View() const
    {
        const HeadlessWindow& w = *window;
        return PageView{w.Text(IDC_EDIT_MESSAGE),   w.Visible(IDC_EDIT_MESSAGE), w.Text(IDC_EDIT_UPPER),
                        w.Visible(IDC_EDIT_UPPER),  w.Visible(IDC_PICTURE),      w.Control(IDC_PICTURE).bitmap,
                        w.Visible(IDC_RADIO_AGREE), w.Enabled(IDC_RADIO_AGREE),  w.Enabled(kIdOk),
                        w.Enabled(kIdCancel),       dialog->Step()};
    }

    // Walks from the introduction through the terms to the connect page.
    void OpenAtConnectPage()
    {
        Open();
        window->Click(kIdOk);
        window->Click(IDC_RADIO_AGREE);
        window->Click(kIdOk);
        window->Pump();
    }

    // Waits until every worker the dialog started has returned and its messages are handled.
    bool FinishWorkers()
    {
        return window->PumpUntil([this] { return !dialog->HasRunningWorkers(); });
    }

    MemoryPackagePlatform package;
    FakeDeviceTree tree;
    FakeVolume volume;
    RecordingLog log;
    AppServices services{package, tree, volume, log};
    HeadlessDialogHost host;
    std::unique_ptr<CQVR207Dlg> dialog;
    std::unique_ptr<HeadlessWindow> window;
};
