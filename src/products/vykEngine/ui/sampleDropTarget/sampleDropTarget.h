#pragma once
// Sorting of drops on a scripted editor: every entry of a dropped package
// becomes one call of a virtual operation, by what it is.
//
//  - Drags of the system's own sources (packages that are IDragable) by
//    their kind: sample files (only their file-path entries), regions,
//    project samples, project multisamples. A drag of any other kind is
//    refused.
//  - Anything else (files from the desktop, a panel item dragged inside the
//    editor): file-path entries only; an existing folder, a sample file (the
//    extension exactly "wav" or "WAV") or another file (also a path that
//    does not exist). Such a drop is always taken.
//
// Entries are visited in package order; each operation gets the entry's
// text and the drop point (frame coordinates). Operations may change the
// view tree: the package's count is read again after each one.
//
// While such data is dragged over the target, before the drop, the toolkit
// asks whether the drop would be taken (onDropQuery): the entries are
// sorted the same way and each is put to wouldTakeEntry; the drop would be
// taken when one entry would (and a drag of an unhandled kind never is).
//
//     class MyUI : public Vyk::SampleDropTarget<Corvane::CustomPluginUI> {
//         void onDropSampleFile(const std::string& path, const VSTGUI::CPoint&) override { load(path); }
//     };
//
// UI thread only.

#include "vstguicontrols/dragable.h"

#include "platform/vstgui/crect.h"
#include "platform/vstgui/cview.h"
#include "platform/vstgui/idatapackage.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace Vyk {

// The kinds of the instrument's own drag sources.
enum SampleDragKind : int32_t {
    kDragSampleFile = 52,
    kDragRegion = 53,
    kDragProjectSample = 55,
    kDragProjectMultiSample = 56,
};

// What an entry of a drop is, by the operation it goes to.
enum class DropEntryKind { kFolder, kFile, kSampleFile, kProjectSample, kMultiSample, kRegion };

template <class T>
class SampleDropTarget : public T {
public:
    using T::T;

    VSTGUI::CView::DropAnswer onDropQuery(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        using Answer = VSTGUI::CView::DropAnswer;
        if (!drag || drag->getCount() == 0) return Answer::kRefused;
        Hold hold(drag);
        bool taken = false;
        if (auto* source = dynamic_cast<Corvane::IDragable*>(drag)) {
            const int32_t kind = source->getDragKind();
            for (uint32_t i = 0; i < drag->getCount() && !taken; ++i) {
                VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
                const std::string text = entryText(drag, i, type);
                switch (kind) {
                    case kDragSampleFile:
                        taken = type == VSTGUI::IDataPackage::kFilePath &&
                                wouldTakeEntry(DropEntryKind::kSampleFile, text, where);
                        break;
                    case kDragRegion: taken = wouldTakeEntry(DropEntryKind::kRegion, text, where); break;
                    case kDragProjectSample: taken = wouldTakeEntry(DropEntryKind::kProjectSample, text, where); break;
                    case kDragProjectMultiSample:
                        taken = wouldTakeEntry(DropEntryKind::kMultiSample, text, where);
                        break;
                    default: return Answer::kRefused;
                }
            }
            return taken ? Answer::kTaken : Answer::kRefused;
        }
        for (uint32_t i = 0; i < drag->getCount() && !taken; ++i) {
            VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
            const std::string text = entryText(drag, i, type);
            if (type == VSTGUI::IDataPackage::kFilePath) taken = wouldTakeEntry(kindOfPath(text), text, where);
        }
        return taken ? Answer::kTaken : Answer::kRefused;
    }

    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        if (!drag || drag->getCount() == 0) return false;
        // The package may go while an operation runs (its source released).
        Hold hold(drag);
        if (auto* source = dynamic_cast<Corvane::IDragable*>(drag)) {
            const int32_t kind = source->getDragKind();
            if (kind != kDragSampleFile && kind != kDragRegion && kind != kDragProjectSample &&
                kind != kDragProjectMultiSample)
                return false;
            for (uint32_t i = 0; i < drag->getCount(); ++i) {
                VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
                const std::string text = entryText(drag, i, type);
                switch (kind) {
                    case kDragSampleFile:
                        if (type == VSTGUI::IDataPackage::kFilePath) onDropSampleFile(text, where);
                        break;
                    case kDragRegion: onDropRegion(text, where); break;
                    case kDragProjectSample: onDropProjectSample(text, where); break;
                    default: onDropMultiSample(text, where); break;
                }
            }
            return true;
        }
        for (uint32_t i = 0; i < drag->getCount(); ++i) {
            VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
            const std::string text = entryText(drag, i, type);
            if (type == VSTGUI::IDataPackage::kFilePath) dropExternalPath(text, where);
        }
        return true;
    }

    virtual void onDropFolder(const std::string& path, const VSTGUI::CPoint& where) { (void)path, (void)where; }
    virtual void onDropFile(const std::string& path, const VSTGUI::CPoint& where) { (void)path, (void)where; }
    virtual void onDropSampleFile(const std::string& path, const VSTGUI::CPoint& where) {
        (void)path, (void)where;
    }
    virtual void onDropProjectSample(const std::string& name, const VSTGUI::CPoint& where) {
        (void)name, (void)where;
    }
    virtual void onDropMultiSample(const std::string& name, const VSTGUI::CPoint& where) {
        (void)name, (void)where;
    }
    virtual void onDropRegion(const std::string& name, const VSTGUI::CPoint& where) { (void)name, (void)where; }
    // Whether the operation of `kind` would take the entry; true here.
    virtual bool wouldTakeEntry(DropEntryKind kind, const std::string& text, const VSTGUI::CPoint& where) {
        (void)kind, (void)text, (void)where;
        return true;
    }

private:
    class Hold {
    public:
        explicit Hold(VSTGUI::IDataPackage* p) : p(p) { p->remember(); }
        ~Hold() { p->forget(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        VSTGUI::IDataPackage* p;
    };

    // The entry's bytes as text, without a terminating zero.
    static std::string entryText(VSTGUI::IDataPackage* drag, uint32_t index, VSTGUI::IDataPackage::Type& type) {
        const void* bytes = nullptr;
        const uint32_t size = drag->getData(index, bytes, type);
        if (!bytes || size == 0) return std::string();
        std::string text(static_cast<const char*>(bytes), size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }

    // An existing folder, a sample file (the extension exactly "wav" or
    // "WAV") or another file (also a path that does not exist).
    static DropEntryKind kindOfPath(const std::string& path) {
        std::error_code error;
        const std::filesystem::path p(path);
        if (!path.empty() && std::filesystem::is_directory(p, error)) return DropEntryKind::kFolder;
        const std::string extension = p.extension().string();
        return extension == ".wav" || extension == ".WAV" ? DropEntryKind::kSampleFile : DropEntryKind::kFile;
    }

    void dropExternalPath(const std::string& path, const VSTGUI::CPoint& where) {
        switch (kindOfPath(path)) {
            case DropEntryKind::kFolder: onDropFolder(path, where); break;
            case DropEntryKind::kSampleFile: onDropSampleFile(path, where); break;
            default: onDropFile(path, where); break;
        }
    }
};

}  // namespace Vyk
