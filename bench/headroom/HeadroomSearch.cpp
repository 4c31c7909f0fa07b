// The search for the loudest playing of every preset that the content's
// headroom covers (tests/.../plumrose2/HeadroomPlaying.h says what a
// playing is): too many renders for ctest, run by hand
// (bench/headroom/headroom-search.sh). RenderHeadroom checks the worst
// playings it printed, and a small sample drawn as it draws them.
//
// For each preset and each count of keys:
// - random draws: the keys, the spacing, a prelude or none, every
//   controller untouched, at its lowest or at its highest, the seed;
// - greedy rounds, under the conditions (spacing, prelude, controllers,
//   seed) of the loudest draws: every key the preset answers rendered
//   alone under them, a set estimated by the prelude's render plus what
//   each of its keys adds, the loudest estimate chosen a key at a time and
//   then by exchanging one key for another while that helps, and that set
//   rendered;
// each playing rendered as RenderHeadroom renders it and measured by its
// true peak. The loudest found is rendered again in an instance of its
// own: the figure must repeat (a render depends on nothing before it).
//
// HEADROOM_PRESETS=Name,Name limits the presets; HEADROOM_KEYS the counts
// of keys (default "3"); HEADROOM_DRAWS the random draws for each (default
// 300); HEADROOM_SHORTEST the shortest spacing drawn, in seconds (default
// 0.01); HEADROOM_ROUNDS the greedy rounds (default 6); HEADROOM_SEED the
// draws' seed (default 1). It prints every preset's loudest playings, as
// rows of RenderHeadroom's table, the loudest at each spacing of the grid
// and between, and fails where one reaches HEADROOM_LIMIT dBFS (default 0:
// full scale).

#include "HeadroomPlaying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace HeadroomPlaying;
using EngineProductTest::contentPresetNames;

namespace {

std::vector<std::string> listed(const char* variable, std::vector<std::string> fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    std::vector<std::string> items;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

double number(const char* variable, double fallback) {
    const char* text = std::getenv(variable);
    return text && *text ? std::atof(text) : fallback;
}

struct Found {
    double peakDb = -999.0;
    Playing playing;
    const char* how = "";
};

// A render's sound less another's, frame by frame (the shorter's length).
Stereo minus(const Stereo& a, const Stereo& b) {
    Stereo d;
    const size_t n = std::min(a.frames(), b.frames());
    d.left.resize(n);
    d.right.resize(n);
    for (size_t i = 0; i < n; ++i) {
        d.left[i] = a.left[i] - b.left[i];
        d.right[i] = a.right[i] - b.right[i];
    }
    return d;
}

}  // namespace

class HeadroomSearch : public HeadroomTest {
protected:
    double peakOf(AEffect* e, const Playing& p) { return truePeakDb(render(e, p)); }

    // The loudest set of `count` keys the estimates find under the
    // conditions of `p` (its keys aside).
    std::vector<int> greedySet(AEffect* e, Playing p, std::pair<int, int> range, size_t count) {
        p.keys.clear();
        const Stereo base = render(e, p);
        std::map<int, Stereo> adds;
        for (int key = range.first; key <= range.second; ++key) {
            p.keys = {key};
            adds[key] = minus(render(e, p), base);
        }
        const size_t n = base.frames();
        std::vector<float> left(base.left), right(base.right);
        auto peakWith = [&](int out, int in) {
            float peak = 0.0f;
            const Stereo& a = adds[in];
            const Stereo* o = out >= 0 ? &adds[out] : nullptr;
            for (size_t i = 0; i < n && i < a.frames(); ++i) {
                float l = left[i] + a.left[i], r = right[i] + a.right[i];
                if (o) {
                    l -= o->left[i];
                    r -= o->right[i];
                }
                peak = std::max({peak, std::fabs(l), std::fabs(r)});
            }
            return peak;
        };
        auto add = [&](int key, float sign) {
            const Stereo& a = adds[key];
            for (size_t i = 0; i < n && i < a.frames(); ++i) {
                left[i] += sign * a.left[i];
                right[i] += sign * a.right[i];
            }
        };
        std::vector<int> set;
        auto inSet = [&set](int key) { return std::find(set.begin(), set.end(), key) != set.end(); };
        float best = 0.0f;
        while (set.size() < count && set.size() < adds.size()) {
            int chosen = -1;
            float loudest = -1.0f;
            for (const auto& [key, sound] : adds) {
                if (inSet(key)) continue;
                const float peak = peakWith(-1, key);
                if (peak > loudest) {
                    loudest = peak;
                    chosen = key;
                }
            }
            set.push_back(chosen);
            add(chosen, 1.0f);
            best = loudest;
        }
        for (int pass = 0; pass < 4; ++pass) {
            size_t out = 0;
            int in = -1;
            float loudest = best;
            for (size_t k = 0; k < set.size(); ++k)
                for (const auto& [key, sound] : adds) {
                    if (inSet(key)) continue;
                    const float peak = peakWith(set[k], key);
                    if (peak > loudest * 1.0001f) {
                        loudest = peak;
                        out = k;
                        in = key;
                    }
                }
            if (in < 0) break;
            add(set[out], -1.0f);
            add(in, 1.0f);
            set[out] = in;
            best = loudest;
        }
        std::sort(set.begin(), set.end());
        return set;
    }
};

TEST_F(HeadroomSearch, TheLoudestPlayingsOfEveryPreset) {
    const std::vector<std::string> presets = listed("HEADROOM_PRESETS", contentPresetNames());
    std::vector<size_t> counts;
    for (const std::string& c : listed("HEADROOM_KEYS", {"3"})) counts.push_back(size_t(std::stoul(c)));
    const double shortest = number("HEADROOM_SHORTEST", 0.01);
    const int draws = int(number("HEADROOM_DRAWS", 300));
    const int rounds = int(number("HEADROOM_ROUNDS", 6));
    const double limit = number("HEADROOM_LIMIT", 0.0);
    std::mt19937 random(uint32_t(number("HEADROOM_SEED", 1)));
    AEffect* e = open(kRate, kBlock);
    std::vector<std::pair<size_t, Found>> worst;
    for (const size_t count : counts) {
        for (const std::string& preset : presets) {
            SCOPED_TRACE(preset + ", " + std::to_string(count) + " keys");
            const auto range = keyRange(preset);
            std::vector<Found> found;
            for (int d = 0; d < draws; ++d) {
                const Playing p = drawnPlaying(random, preset, range, count, shortest);
                found.push_back({peakOf(e, p), p, "drawn"});
            }
            std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.peakDb > b.peakDb; });
            const size_t conditions = std::min(found.size(), size_t(rounds));
            for (size_t r = 0; r < conditions; ++r) {
                Playing p = found[r].playing;
                p.keys = greedySet(e, p, range, count);
                found.push_back({peakOf(e, p), p, "greedy"});
            }
            std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.peakDb > b.peakDb; });
            // The loudest again, in an instance of its own.
            AEffect* fresh = open(kRate, kBlock);
            const double again = peakOf(fresh, found.front().playing);
            shut(fresh);
            EXPECT_NEAR(again, found.front().peakDb, 0.01) << "a render depends on what rendered before it";
            std::printf("%-16s %2zu keys: loudest %+6.2f dBFS (%s; again %+6.2f), next %+6.2f %+6.2f, median %+6.2f\n",
                        preset.c_str(), count, found.front().peakDb, found.front().how, again,
                        found.size() > 1 ? found[1].peakDb : -999.0, found.size() > 2 ? found[2].peakDb : -999.0,
                        found[found.size() / 2].peakDb);
            for (const double spacing : kSpacings) {
                const auto at = std::find_if(found.begin(), found.end(),
                                             [spacing](const Found& f) { return f.playing.spacing == spacing; });
                if (at != found.end()) std::printf("    spaced %g s: loudest %+6.2f dBFS\n", spacing, at->peakDb);
            }
            const auto between = std::find_if(found.begin(), found.end(), [](const Found& f) {
                return std::find(std::begin(kSpacings), std::end(kSpacings), f.playing.spacing) == std::end(kSpacings);
            });
            if (between != found.end())
                std::printf("    spaced between: loudest %+6.2f dBFS (%g s)\n", between->peakDb,
                            between->playing.spacing);
            for (size_t k = 0; k < std::min<size_t>(3, found.size()); ++k)
                std::printf("    %s,  // %+.2f dBFS, %s\n", cppOf(found[k].playing).c_str(), found[k].peakDb,
                            found[k].how);
            std::fflush(stdout);
            EXPECT_LT(found.front().peakDb, limit) << cppOf(found.front().playing);
            worst.push_back({count, found.front()});
        }
    }
    std::printf("\nThe loudest playing of each preset:\n");
    for (const auto& [count, f] : worst)
        std::printf("    %s,  // %zu keys: %+.2f dBFS\n", cppOf(f.playing).c_str(), count, f.peakDb);
}
