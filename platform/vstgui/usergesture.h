#pragma once
// Whether what runs now answers the user's own hand: a mouse press or
// release, or a key, that the window handed to the frame. The frame's
// platform entry points (CFrame::platformOnMouseDown and the others, the
// road of every real event) open a Scope while the event travels through the
// views; code that plays an event itself (a script's click on a control)
// opens a Pause around it, so what that event sets off does not count as
// the user's doing. Things that only the user may set off (opening a file
// or address with the desktop's opener) ask isActive().
//
//     bool CFrame::platformOnKeyDown(VstKeyCode& key) {
//         const UserGesture::Scope gesture;
//         ...
//
// A drop from the desktop hands the user's files over: while the frame's
// drop entry point (CFrame::platformOnDrop) hands the package to the views,
// a UserDrop names its file paths, and code that may read only the files
// the user gave it (a sample file a script asks for) asks handsOver(path).
// A script's own drags and drops never pass there.
//
// Threads: per thread (the UI context in practice); nothing is shared.

#include <string>
#include <vector>

namespace VSTGUI {

class IDataPackage;

class UserGesture {
public:
    class Scope {
    public:
        Scope() noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    class Pause {
    public:
        Pause() noexcept;
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };
    // A Scope is open on this thread and no Pause inside it.
    static bool isActive() noexcept;

    // The user's own act on one item: while an Act lives, the one script
    // call it names (the callback that the item the user presses, releases
    // or types on runs for it, `depth` script calls deep) may do, once per
    // gesture, what only the user's own hand may ask for (replace a preset
    // of theirs). Nothing that callback sets off counts (a script that runs
    // deeper), nor anything while a Pause is open.
    //
    //     const UserGesture::Act act(dukglue_script_depth() + 1);
    //     callScriptCallback("whenClick", x, y);
    //     ...
    //     if (UserGesture::Act::take(dukglue_script_depth())) replace();
    class Act {
    public:
        explicit Act(int depth) noexcept;
        ~Act();
        Act(const Act&) = delete;
        Act& operator=(const Act&) = delete;
        // True once per gesture (the outermost Scope): when the gesture is
        // active and the innermost Act names `depth`. Takes it.
        static bool take(int depth) noexcept;

    private:
        int depth;
        const Act* outer;
    };
};

class UserDrop {
public:
    // Names the file-path entries of `package` (may be null: none).
    explicit UserDrop(const IDataPackage* package);
    ~UserDrop();
    UserDrop(const UserDrop&) = delete;
    UserDrop& operator=(const UserDrop&) = delete;

    // Whether a drop being handed to the views on this thread carries
    // exactly `path` as one of its file paths.
    static bool handsOver(const std::string& path);

private:
    std::vector<std::string> paths;
    const UserDrop* outer;
};

}  // namespace VSTGUI
