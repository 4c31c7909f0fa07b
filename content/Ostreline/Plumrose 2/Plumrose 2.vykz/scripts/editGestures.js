// The user's edit gestures on the editor's controls: the engine calls
// beginEdit(index) when a control of host parameter `index` is grabbed and
// endEdit(index) when it is let go. The content keeps which parameter is
// under the user's hand (-1: none), so that its macros can leave it alone.
var editGesture = { index: -1 };

function beginEdit(index) {
    editGesture.index = index;
}

function endEdit(index) {
    if (editGesture.index === index) editGesture.index = -1;
}
