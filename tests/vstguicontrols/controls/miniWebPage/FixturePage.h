#pragma once
// A page whose descriptions and resources are files of a fixture folder:
// the URL "start" is the file "start.json", a resource URL names the file
// itself. URLs that would leave the folder give nothing. Every fetch and
// download is logged, so tests can count them.

#include "vstguicontrols/controls/miniWebPage/miniWebPage.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PageTesting {

class FixturePage : public Corvane::MiniWebPage {
public:
    FixturePage(const VSTGUI::CRect& rect, std::string folder, std::string cache)
        : MiniWebPage(rect), folder(std::move(folder)), cache(std::move(cache)) {}

    bool fetchPage(const std::string& url, picojson::value& description) override {
        fetched.push_back(url);
        const std::string text = read(url + ".json");
        if (text.empty()) return false;
        return picojson::parse(description, text).empty();
    }
    void downloadResource(const std::string& url, const std::string& destination) override {
        downloads.push_back(url);
        const std::string bytes = read(url);
        if (bytes.empty()) return;
        std::ofstream(destination, std::ios::binary) << bytes;
    }
    std::string getCacheFolder() override { return cache; }

    std::vector<std::string> fetched;
    std::vector<std::string> downloads;

private:
    std::string read(const std::string& name) const {
        if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) return {};
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string folder;
    std::string cache;
};

inline std::string fixtureFolder() {
    return std::string(PLUMROSE_SOURCE_DIR) + "/tests/vstguicontrols/controls/miniWebPage/pages";
}

}  // namespace PageTesting
