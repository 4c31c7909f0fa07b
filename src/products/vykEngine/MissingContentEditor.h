#pragma once
// The editor of an instance that found no content: in place of a blank box,
// it says what is missing, which folders were searched and how to install
// the content, so that a musician who opens the plug-in in a host knows what
// to do (the alert that said so at load went to places a host does not show).
// A content that is there but could not be read is told as such, with what
// was said of it (the file and the cause).
//
// Threads: the UI context only, as every editor.

#include "platform/vstgui/cview.h"
#include "src/vstkit/VstEditor.h"

#include <string>
#include <vector>

namespace Vyk {

// The text, one line each, drawn on the editor's background.
class MissingContentView : public VSTGUI::CView {
public:
    static constexpr int kLineHeight = 18;
    // Between the view's sides (and top) and its text.
    static constexpr int kMargin = 24;

    MissingContentView(const VSTGUI::CRect& size, std::vector<std::string> lines);
    const std::vector<std::string>& getLines() const { return lines; }
    void draw(VSTGUI::CDrawContext* context) override;

private:
    std::vector<std::string> lines;
};

class MissingContentEditor : public Corvane::VstEditor {
public:
    // Registers itself as the plug-in's editor. `fault`: what the user was
    // told of a content that is there but could not be read; empty when
    // there is none.
    explicit MissingContentEditor(Corvane::VstPlugin* plugin, std::string fault = std::string());

    // What the editor tells, a text a line (long ones are wrapped to the
    // editor's width when it opens): without a fault, the content's name,
    // each folder searched and the command that installs it; with one, that
    // the content cannot be read and the fault's text.
    static std::vector<std::string> messageLines(const std::string& fault = std::string());

    // The frame, with the message over all of it.
    bool open(void* window) override;

private:
    std::string fault;
};

}  // namespace Vyk
