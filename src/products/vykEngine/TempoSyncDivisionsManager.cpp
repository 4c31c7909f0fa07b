/*
 * Keeps a list of beat divisions and turns a normalised value into a frequency, time, length or
 * name by picking one entry. The four conversions go through selectDivision, which takes the flip
 * option from the project's description and leaves the arithmetic to divisionIndex. Additions sort
 * the list again, while fromJson replaces it in saved order after looking each rate up in the
 * complete list. The two process-wide lists fill themselves through addDivision in their
 * constructors.
 */
#include "src/products/vykEngine/TempoSyncDivisionsManager.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/PluginDescription.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Vyk {

namespace {

// 1/60 as a float: beats per minute to beats per second.
constexpr float kOneSixtieth = 0.016666668f;

}  // namespace

// ---- TempoDiv -------------------------------------------------------------------

TempoSyncDivisionsManager::TempoDiv::TempoDiv(float rate_, const std::string& name_)
    : rate(rate_), length(1.0f / rate_), name(name_) {}

// Both p and q must be non-zero, since each serves as a divisor. For p = 2 and q = 3 the rate is
// 1.5 cycles per beat and the length about 0.667 beats.
TempoSyncDivisionsManager::TempoDiv::TempoDiv(int p, int q)
    : rate(static_cast<float>(q) / static_cast<float>(p)),
      length(static_cast<float>(p) / static_cast<float>(q)),
      name(q == 1 ? std::to_string(p) : std::to_string(p) + "/" + std::to_string(q)) {}

// Delegation computes rate and length from the improper fraction, then the body replaces the name:
// 1, 1, 4 becomes 5/4 with rate 0.8 and length 1.25, and "5/4" gives way to "1 1/4".
TempoSyncDivisionsManager::TempoDiv::TempoDiv(int w, int p, int q) : TempoDiv(w * q + p, q) {
    name = std::to_string(w) + " " + std::to_string(p) + "/" + std::to_string(q);
}

// ---- The list -----------------------------------------------------------------

const std::string TempoSyncDivisionsManager::kFlipTempoSyncTimesKey{"flipTempoSyncTimes"};

TempoSyncDivisionsManager::~TempoSyncDivisionsManager() = default;

void TempoSyncDivisionsManager::sortByRate() {
    std::stable_sort(_divisions.begin(), _divisions.end(),
                     [](const TempoDiv& a, const TempoDiv& b) { return a.rate < b.rate; });
}

void TempoSyncDivisionsManager::addDivision(float rate, const std::string& name) { addDivision(TempoDiv(rate, name)); }

void TempoSyncDivisionsManager::addDivision(int p, int q) { addDivision(TempoDiv(p, q)); }

void TempoSyncDivisionsManager::addDivision(int w, int p, int q) { addDivision(TempoDiv(w, p, q)); }

void TempoSyncDivisionsManager::addDivision(const TempoDiv& division) {
    _divisions.push_back(division);
    sortByRate();
}

void TempoSyncDivisionsManager::removeDivision(size_t index) {
    if (index < _divisions.size()) _divisions.erase(_divisions.begin() + static_cast<std::ptrdiff_t>(index));
}

void TempoSyncDivisionsManager::removeDivision(const TempoDiv& division) {
    // The rate is copied first because division may refer to an element of this very list, which
    // remove_if can overwrite while it runs.
    const float rate = division.rate;
    _divisions.erase(std::remove_if(_divisions.begin(), _divisions.end(),
                                    [rate](const TempoDiv& d) { return d.rate == rate; }),
                     _divisions.end());
}

bool TempoSyncDivisionsManager::hasDivision(float rate) const {
    return std::any_of(_divisions.begin(), _divisions.end(), [rate](const TempoDiv& d) { return d.rate == rate; });
}

void TempoSyncDivisionsManager::toJson(picojson::value& array) const {
    if (!array.is<picojson::array>()) array = Corvane::Json::emptyArray();
    picojson::array& rates = array.get<picojson::array>();
    // A float widens to double exactly, so narrowing the number in fromJson gives the same rate
    // and its equality test holds. Names are not written; they come back from the complete list.
    for (const TempoDiv& d : _divisions) rates.push_back(Corvane::Json::number(static_cast<double>(d.rate)));
}

bool TempoSyncDivisionsManager::fromJson(const picojson::value& array) {
    if (!array.is<picojson::array>()) return false;
    const TempoSyncDivisionsManager& all = AllTempoSyncDivisionsManager::instance();
    // The new list is collected apart and moved in at the end. Repeated rates yield repeated
    // divisions, and an empty array empties the list yet still returns true.
    std::vector<TempoDiv> read;
    for (const picojson::value& element : array.get<picojson::array>()) {
        // Integers count as numbers here: a rate of 4 may be written "4".
        if (!element.is<double>()) continue;
        const float rate = static_cast<float>(element.get<double>());
        const auto match = std::find_if(all._divisions.begin(), all._divisions.end(),
                                        [rate](const TempoDiv& d) { return d.rate == rate; });
        if (match != all._divisions.end()) read.push_back(*match);
    }
    // Appended unsorted: a module's own list keeps the order it was saved in.
    _divisions = std::move(read);
    return true;
}

// ---- Conversions ----------------------------------------------------------------

size_t TempoSyncDivisionsManager::divisionIndex(float value, bool flip) const {
    const size_t n = _divisions.size();
    if (n == 0) return 0;
    const float v = flip ? value : 1.0f - value;
    // Adding 0.4999 before truncating rounds to the nearest index, with exact halves going down.
    // In the default list an unflipped 0.5 gives 25 x 0.5 + 0.4999 = 12.9999, hence index 12.
    const float position = static_cast<float>(n - 1) * v + 0.4999f;
    // Values outside 0 to 1 would index past the list: they take its ends
    // (NaN the first division).
    if (!(position >= 0.0f)) return 0;
    // At v = 1 a list of 26 reaches 25.4999 and ends here. Huge values stop here too, before a
    // cast that is undefined when the result does not fit size_t.
    if (position >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<size_t>(position);
}

// The pointer leads into the list's own vector, so it must not be kept across an addition, a
// removal or a fromJson.
const TempoSyncDivisionsManager::TempoDiv* TempoSyncDivisionsManager::selectDivision(const VykProject* project,
                                                                                      float value) const {
    if (_divisions.empty()) return nullptr;
    return &_divisions[divisionIndex(value, flipTempoSyncTimes(project))];
}

float TempoSyncDivisionsManager::tempoSyncedValueToFrequency(const VykProject* project, float bpm, float value) const {
    const TempoDiv* d = selectDivision(project, value);
    return d ? bpm * kOneSixtieth * d->rate : 0.0f;
}

// For "1/4" at 120 bpm this is 1/120 x (0.25 x 60) = 0.125 s, the reciprocal of the 8 Hz that
// tempoSyncedValueToFrequency gives for the same division.
float TempoSyncDivisionsManager::tempoSyncedValueToTime(const VykProject* project, float invBpm, float value) const {
    const TempoDiv* d = selectDivision(project, value);
    return d ? invBpm * (d->length * 60.0f) : 0.0f;
}

float TempoSyncDivisionsManager::tempoSyncedCoefficient(const VykProject* project, float value) const {
    const TempoDiv* d = selectDivision(project, value);
    return d ? d->length : 0.0f;
}

std::string TempoSyncDivisionsManager::tempoSyncedValueDisplay(const VykProject* project, float value) const {
    const TempoDiv* d = selectDivision(project, value);
    return d ? d->name : std::string();
}

bool TempoSyncDivisionsManager::flipTempoSyncTimes(const VykProject* project) {
    if (!project) return false;
    const Corvane::JsonPluginDescription* description = project->getPluginDescription();
    return description && description->getCustomOption(kFlipTempoSyncTimesKey, false);
}

const TempoSyncDivisionsManager& TempoSyncDivisionsManager::listFor(const TempoSyncDivisionsManager* own) {
    if (own && !own->empty()) return *own;
    return DefaultTempoSyncDivisionsManager::instance();
}

// ---- The process-wide lists ---------------------------------------------------------

DefaultTempoSyncDivisionsManager::DefaultTempoSyncDivisionsManager() {
    // Two arguments are a fraction and three a mixed number: 2, 1 is two beats, while 1, 1, 4 is 1
    // 1/4. The order of these calls does not affect the result, as the rates all differ and each
    // addition sorts.
    addDivision(1, 32);
    addDivision(1, 24);
    addDivision(1, 16);
    addDivision(1, 12);
    addDivision(1, 8);
    addDivision(1, 6);
    addDivision(1, 5);
    addDivision(1, 4);
    addDivision(1, 3);
    addDivision(1, 2);
    addDivision(2, 3);
    addDivision(3, 4);
    addDivision(1, 1);
    addDivision(1, 1, 4);
    addDivision(1, 1, 3);
    addDivision(1, 1, 2);
    addDivision(1, 2, 3);
    addDivision(1, 3, 4);
    addDivision(2, 1);
    addDivision(2, 1, 2);
    addDivision(3, 1);
    addDivision(3, 1, 2);
    addDivision(4, 1);
    addDivision(5, 1);
    addDivision(6, 1);
    addDivision(8, 1);
}

DefaultTempoSyncDivisionsManager::~DefaultTempoSyncDivisionsManager() = default;

AllTempoSyncDivisionsManager::AllTempoSyncDivisionsManager() {
    // Below one beat: every k/32 and k/24, in lowest terms, each value once
    // (1/8, 1/4, ... are both). 20/24 keeps the name "10/12" that saved
    // content shows for it.
    std::vector<std::pair<int, int>> fractions;
    for (int denominator : {32, 24}) {
        for (int k = 1; k < denominator; ++k) {
            const int g = std::gcd(k, denominator);
            std::pair<int, int> f(k / g, denominator / g);
            // The rate stays 1.2 whether the fraction is written 5/6 or 10/12, so only the display
            // name changes.
            if (denominator == 24 && k == 20) f = {10, 12};
            // Cross-multiplying compares fractions exactly, in integers. 3/24 reduces to 1/8,
            // already present from 4/32, so the second pass adds 16 fractions to the 31 of the
            // first.
            const bool known = std::any_of(fractions.begin(), fractions.end(), [&f](const std::pair<int, int>& e) {
                return e.first * f.second == f.first * e.second;
            });
            if (!known) fractions.push_back(f);
        }
    }
    // None of these five is a multiple of 1/32 or 1/24, so they go in without the duplicate check.
    for (int denominator : {128, 96, 64, 48, 5}) fractions.emplace_back(1, denominator);
    std::sort(fractions.begin(), fractions.end(), [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.first * b.second < b.first * a.second;
    });
    // The shortest first, then ever longer ones; each addition sorts by rate.
    for (const auto& f : fractions) addDivision(f.first, f.second);
    addDivision(1, 1);
    // Each round adds five mixed numbers and the next whole beat, up to 7 3/4 and 8. These 42, the
    // 52 fractions and the single beat make the 95 divisions.
    for (int n = 1; n <= 7; ++n) {
        addDivision(n, 1, 4);
        addDivision(n, 1, 3);
        addDivision(n, 1, 2);
        addDivision(n, 2, 3);
        addDivision(n, 3, 4);
        addDivision(n + 1, 1);
    }
}

AllTempoSyncDivisionsManager::~AllTempoSyncDivisionsManager() = default;

}  // namespace Vyk
