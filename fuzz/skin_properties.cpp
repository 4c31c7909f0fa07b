// A skin property file: any bytes as a ".properties" file of the editor's
// skin folder (beside the colour table of the content). The skin store is
// built on the folder the way the editor builds it, then every key of the
// file is read as each type of value, and the bytes are laid in once more
// as the instrument's editor lays in a content's skin file. (Fonts are not
// read: each family name costs the font library a search and a cache entry
// of its own.)

#include "FuzzSupport.h"

#include "patterns/Singleton.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/guiProperties.h"

#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <sstream>

namespace {

using Corvane::GuiProperties;

const std::string& skinFolder() {
    static const std::string folder = [] {
        FuzzSupport::becomeUiThread();
        const std::string skin = FuzzSupport::contentCopy() + "skin/";
        GuiProperties::setHomePath(skin);
        return skin;
    }();
    return folder;
}

template <class T>
void readAs(const GuiProperties& store, const std::string& key, const T& def) {
    try {
        store.get<T>(key, def);
    } catch (const Poco::Exception&) {
        // a value of another type: refused by the parser, as it must be
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = FuzzSupport::text(data, size);
    const std::string& folder = skinFolder();
    VSTGUI::UIContext::Guard ui;
    FuzzSupport::writeFile(folder + "fuzz.properties", text);
    // A new store reads the folder, the input with it.
    Corvane::Housekeeper::cleanup();
    GuiProperties& store = GuiProperties::instance();

    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> layer;
    try {
        std::istringstream in(text);
        layer = new Poco::Util::PropertyFileConfiguration(in);
    } catch (const Poco::Exception&) {
        return 0;
    }
    for (const auto& entry : GuiProperties::entriesOf(*layer)) {
        FuzzSupport::reached();
        const std::string& key = entry.first;
        readAs<std::string>(store, key, "");
        readAs<int>(store, key, 0);
        readAs<float>(store, key, 0.f);
        readAs<bool>(store, key, false);
        readAs<VSTGUI::CColor>(store, key, VSTGUI::kBlackCColor);
        readAs<VSTGUI::CPoint>(store, key, VSTGUI::CPoint());
        readAs<VSTGUI::CRect>(store, key, VSTGUI::CRect());
        readAs<VSTGUI::CHoriTxtAlign>(store, key, VSTGUI::kLeftText);
        readAs<VSTGUI::CBitmap*>(store, key, nullptr);
    }
    if (store.refusalOf(*layer).empty())
        store.add(Poco::Util::AbstractConfiguration::Ptr(layer.duplicate()), "fuzz");
    Corvane::Housekeeper::cleanup();
    return 0;
}
