#pragma once
// Connects the framework's editor and plug-in to the skin store: the
// editor's constructor then makes the install directory's "skin" folder the
// store's home, editors open constraint-laid-out frames (LaidOutEditorFrame)
// that read their background bitmap from the skin ("Frame.background") and
// dim the editor under modal views with the skinned obscurer
// ("ModalBackground.color"), and the plug-in's colour scheme reads its
// colours from it. The product calls this once at start-up, before its
// first instance makes an editor.
//
// Threads: the UI context.

namespace Corvane {

void installSkinServices();

}  // namespace Corvane
