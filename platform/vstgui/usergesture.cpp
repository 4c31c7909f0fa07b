/*
 * Keeps per-thread state that tells whether running code answers the user's own input and which
 * files a drop handed over. Scope and Pause only count, while Act and UserDrop chain themselves
 * through outer pointers. They must therefore end on the thread that made them, the chained ones
 * in reverse order.
 */
#include "platform/vstgui/usergesture.h"

#include "platform/vstgui/idatapackage.h"

#include <algorithm>

namespace VSTGUI {

namespace {

thread_local int openScopes = 0;
thread_local int openPauses = 0;
thread_local const UserDrop* currentDrop = nullptr;
// Each outermost Scope is one gesture; the number of the last one whose act
// was taken.
thread_local unsigned long long gestureNumber = 0;
thread_local unsigned long long gestureTaken = 0;
thread_local const UserGesture::Act* innermostAct = nullptr;

}  // namespace

UserGesture::Scope::Scope() noexcept {
    if (openScopes++ == 0) ++gestureNumber;
}

UserGesture::Scope::~Scope() {
    --openScopes;
}

UserGesture::Pause::Pause() noexcept {
    ++openPauses;
}

UserGesture::Pause::~Pause() {
    --openPauses;
}

bool UserGesture::isActive() noexcept {
    // A Scope opened inside a Pause stays inactive too.
    return openScopes > 0 && openPauses == 0;
}

UserGesture::Act::Act(int depth) noexcept : depth(depth), outer(innermostAct) {
    innermostAct = this;
}

UserGesture::Act::~Act() {
    innermostAct = outer;
}

bool UserGesture::Act::take(int depth) noexcept {
    // With gestureNumber 3 and gestureTaken 2, the first matching call stores 3, so a second one
    // fails, even under another Act.
    if (!isActive() || !innermostAct || innermostAct->depth != depth || gestureTaken == gestureNumber) return false;
    gestureTaken = gestureNumber;
    return true;
}

UserDrop::UserDrop(const IDataPackage* package) : outer(currentDrop) {
    const uint32_t count = package ? package->getCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const void* bytes = nullptr;
        IDataPackage::Type type = IDataPackage::kError;
        const uint32_t size = package->getData(i, bytes, type);
        if (type != IDataPackage::kFilePath || !bytes || size == 0) continue;
        // Trailing zeros counted in size would defeat the exact comparison in handsOver.
        std::string path(static_cast<const char*>(bytes), size);
        while (!path.empty() && path.back() == '\0') path.pop_back();
        if (!path.empty()) paths.push_back(std::move(path));
    }
    // Linked last: if filling paths throws, no destructor runs to unlink this.
    currentDrop = this;
}

UserDrop::~UserDrop() {
    currentDrop = outer;
}

bool UserDrop::handsOver(const std::string& path) {
    if (path.empty()) return false;
    // Enclosing drops count too; paths compare as text, so /a/./b does not match /a/b.
    for (const UserDrop* drop = currentDrop; drop; drop = drop->outer)
        if (std::find(drop->paths.begin(), drop->paths.end(), path) != drop->paths.end()) return true;
    return false;
}

}  // namespace VSTGUI
