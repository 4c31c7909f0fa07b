#pragma once
// A fixture for the skin store: every test starts without a store, with its
// own temporary skin folder ("skin/") and assets folder ("UiAssets/") beside
// it, and the home path cleared.

#include "support/TempDir.h"
#include "support/UiThreadFixture.h"
#include "vstguicontrols/guiProperties.h"

#include <Poco/Checksum.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace SkinTesting {

class SkinTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        TestSupport::UiThreadTest::SetUp();
        Corvane::GuiProperties::setHomePath("");
    }
    void TearDown() override {
        TestSupport::UiThreadTest::TearDown();
        Corvane::GuiProperties::setHomePath("");
    }

    std::string skin() const { return dir.path() + "/skin/"; }
    std::string assets() const { return dir.path() + "/UiAssets/"; }
    // Writes a file of the skin folder.
    std::string writeSkin(const std::string& relative, const std::string& text) const {
        return dir.write("skin/" + relative, text);
    }
    // Points the store at the skin folder (whose files must be written
    // before) and makes it.
    Corvane::GuiProperties& openSkin() {
        dir.write("skin/.keep", "");
        Corvane::GuiProperties::setHomePath(dir.path() + "/skin");
        return Corvane::GuiProperties::instance();
    }
    Corvane::GuiProperties& store() { return Corvane::GuiProperties::instance(); }

    TestSupport::TempDir dir;
};

// A zip archive of stored entries, names exactly as given.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto u16 = [](std::string& out, uint16_t v) {
        out += char(v & 0xff);
        out += char(v >> 8);
    };
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    std::string body, central;
    for (const auto& entry : entries) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.second.data(), static_cast<unsigned>(entry.second.size()));
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const uint32_t size = static_cast<uint32_t>(entry.second.size());
        body += "PK\x03\x04";
        u16(body, 20); u16(body, 0); u16(body, 0); u16(body, 0); u16(body, 0x21);
        u32(body, crc.checksum()); u32(body, size); u32(body, size);
        u16(body, static_cast<uint16_t>(entry.first.size())); u16(body, 0);
        body += entry.first + entry.second;
        central += "PK\x01\x02";
        u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0x21);
        u32(central, crc.checksum()); u32(central, size); u32(central, size);
        u16(central, static_cast<uint16_t>(entry.first.size())); u16(central, 0); u16(central, 0);
        u16(central, 0); u16(central, 0); u32(central, 0); u32(central, offset);
        central += entry.first;
    }
    std::string zip = body + central;
    zip += "PK\x05\x06";
    u16(zip, 0); u16(zip, 0);
    u16(zip, static_cast<uint16_t>(entries.size())); u16(zip, static_cast<uint16_t>(entries.size()));
    u32(zip, static_cast<uint32_t>(central.size())); u32(zip, static_cast<uint32_t>(body.size()));
    u16(zip, 0);
    return zip;
}

// The bytes of a small PNG of the given size, written by the toolkit.
std::string pngBytes(int width, int height);

}  // namespace SkinTesting
