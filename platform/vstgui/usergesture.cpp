#include "platform/vstgui/usergesture.h"

namespace VSTGUI {

namespace {

thread_local int openScopes = 0;
thread_local int openPauses = 0;

}  // namespace

UserGesture::Scope::Scope() noexcept {
    ++openScopes;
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
    return openScopes > 0 && openPauses == 0;
}

}  // namespace VSTGUI
