/*
 * Makes a key ready for use: the constructor itself runs init, with an empty description and no
 * owner.
 */
#include "src/products/vykEngine/ui/mainKeyboard/CustomMidiKey.h"

#include <picojson.h>

namespace Vyk {

CustomMidiKey::CustomMidiKey(const std::string& className, long note)
    : GenericCustomButton(std::string(), static_cast<int32_t>(note), nullptr, note) {
    init(picojson::value(picojson::object()), std::string(), className, nullptr);
}

}  // namespace Vyk
