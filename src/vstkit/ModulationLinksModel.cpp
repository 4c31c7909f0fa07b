/*
 * Holds modulation links as one JSON array, with an object per link, addressed by row index. The
 * array is the storage itself: setters put values under short keys in a row, and getters look them
 * up again at each call. Both find their row through row(), so an index past the end makes a write
 * do nothing and a read give its default. setState takes in a whole saved array and converts an
 * older key on the way, while getState hands the array out as it stands. Indexes hold only until a
 * row is removed or the array is replaced.
 */
#include "src/vstkit/ModulationLinksModel.h"

#include <algorithm>
#include <climits>

namespace Corvane {

// These keys are the saved format, since getState copies the rows out with them; changing one
// would leave existing states unread.
const std::string ModulationLinksModel::_kUID = "uid";
const std::string ModulationLinksModel::_kd = "d";
const std::string ModulationLinksModel::_kAmount = "k";
const std::string ModulationLinksModel::_kMax = "M";
const std::string ModulationLinksModel::_kMin = "m";
const std::string ModulationLinksModel::_kTargetParameter = "p";
const std::string ModulationLinksModel::_kSourceIndex = "s";
// Only setState looks for this key: it turns it into a link type and erases it.
const std::string ModulationLinksModel::_kBipolar = "b";
const std::string ModulationLinksModel::_kLinkType = "t";
const std::string ModulationLinksModel::_kEnabled = "e";
const std::string ModulationLinksModel::_kOnce = "o";

namespace {

constexpr size_t kInitialRoom = 16;

picojson::value emptyRows() {
    picojson::array rows;
    rows.reserve(kInitialRoom);
    // Moved rather than copied, because a copied vector need not keep the reserved room.
    return picojson::value(std::move(rows));
}

const std::string& emptyString() {
    // Static, so that the references getTargetUID returns for a missing row or id stay valid after
    // the call.
    static const std::string empty;
    return empty;
}

// The target id of a row: "uid", else the older "d", else empty.
const std::string& targetUidOf(const picojson::value& row) {
    // An id that is present but not a string counts as missing, so the older key is still tried.
    // An empty string under the first key does win over the older one.
    if (const picojson::value* uid = Json::find(row, ModulationLinksModel::_kUID); uid && uid->is<std::string>())
        return uid->get<std::string>();
    if (const picojson::value* d = Json::find(row, ModulationLinksModel::_kd); d && d->is<std::string>())
        return d->get<std::string>();
    return emptyString();
}

template <class T>
T readOr(const picojson::value* row, const std::string& key, T fallback) {
    // The fallback is also the destination of the read, and the result of Json::read is not looked
    // at.
    if (row)
        Json::read(*row, key, fallback);
    return fallback;
}

}  // namespace

ModulationLinksModel::ModulationLinksModel() : _links(emptyRows()) {}

ModulationLinksModel::~ModulationLinksModel() = default;

// Needs _links to be an array at all times, which the constructor, setState and clear each keep
// true.
picojson::array& ModulationLinksModel::rows() { return _links.get<picojson::array>(); }
const picojson::array& ModulationLinksModel::rows() const { return _links.get<picojson::array>(); }

// The pointer goes into the vector, so adding or removing rows may invalidate it; use it at once.
picojson::value* ModulationLinksModel::row(uint64_t index) {
    picojson::array& all = rows();
    return index < all.size() ? &all[index] : nullptr;
}

const picojson::value* ModulationLinksModel::row(uint64_t index) const {
    const picojson::array& all = rows();
    return index < all.size() ? &all[index] : nullptr;
}

template <class T>
void ModulationLinksModel::write(uint64_t index, const std::string& key, const T& value) {
    picojson::value* r = row(index);
    // A loaded array may hold rows that are not objects, and those are left as they are.
    if (r && r->is<picojson::object>())
        Json::set(*r, key, value);
}

int ModulationLinksModel::getNumberOfItems() const {
    const size_t count = rows().size();
    return count > size_t(INT_MAX) ? INT_MAX : int(count);
}

void ModulationLinksModel::getState(picojson::value& state) { state = _links; }

bool ModulationLinksModel::setState(const picojson::value& state) {
    if (!state.is<picojson::array>())
        return false;
    // The conversion works on a copy, so the caller's state stays unchanged and _links is replaced
    // only by finished rows.
    picojson::value copy = state;
    for (picojson::value& r : copy.get<picojson::array>()) {
        // The row is kept, not dropped, so the rows after it keep their indexes.
        if (!r.is<picojson::object>())
            continue;
        picojson::object& members = r.get<picojson::object>();
        auto bipolar = members.find(_kBipolar);
        if (bipolar == members.end())
            continue;
        // The older flag overrides a link type already in the row: true gives
        // kLinkTypeBipolarOffset, false kLinkTypeScaleToZero. A flag that is not a bool is erased
        // without setting a type.
        if (bipolar->second.is<bool>())
            members[_kLinkType] = Json::integer(bipolar->second.get<bool>() ? kLinkTypeBipolarOffset
                                                                             : kLinkTypeScaleToZero);
        members.erase(_kBipolar);
    }
    _links = std::move(copy);
    notifySizeChanged();
    return true;
}

uint64_t ModulationLinksModel::getNumberOfLinks() const { return rows().size(); }

uint64_t ModulationLinksModel::addLink() {
    const uint64_t index = rows().size();
    // The row must exist before the setters run, as they ignore an index past the end. No source
    // index is written, so getSourceIndex uses its fallback of 0.
    rows().push_back(Json::emptyObject());
    setTargetUID(index, std::string());
    setTargetParameter(index, 0);
    setAmount(index, 1.0f);
    setMin(index, 0.0f);
    setMax(index, 1.0f);
    setLinkType(index, kLinkTypeScaleToZero);
    setEnabled(index, true);
    setOnce(index, false);
    return index;
}

void ModulationLinksModel::setTargetUID(uint64_t index, const std::string& uid) { write(index, _kUID, uid); }
void ModulationLinksModel::setTargetParameter(uint64_t index, uint64_t parameter) {
    write(index, _kTargetParameter, static_cast<int64_t>(parameter));
}
void ModulationLinksModel::setSourceIndex(uint64_t index, uint64_t output) {
    write(index, _kSourceIndex, static_cast<int64_t>(output));
}
void ModulationLinksModel::setAmount(uint64_t index, float amount) { write(index, _kAmount, amount); }
void ModulationLinksModel::setMin(uint64_t index, float min) { write(index, _kMin, min); }
void ModulationLinksModel::setMax(uint64_t index, float max) { write(index, _kMax, max); }
void ModulationLinksModel::setLinkType(uint64_t index, LinkType type) {
    write(index, _kLinkType, static_cast<int64_t>(type));
}
void ModulationLinksModel::setEnabled(uint64_t index, bool enabled) { write(index, _kEnabled, enabled); }
void ModulationLinksModel::setOnce(uint64_t index, bool once) { write(index, _kOnce, once); }

// The reference may point into the row itself, so it must not be kept across a change to the
// model.
const std::string& ModulationLinksModel::getTargetUID(uint64_t index) const {
    const picojson::value* r = row(index);
    return r ? targetUidOf(*r) : emptyString();
}

int64_t ModulationLinksModel::getTargetParameter(uint64_t index) const {
    return readOr<int64_t>(row(index), _kTargetParameter, 0);
}

int64_t ModulationLinksModel::getSourceIndex(uint64_t index) const {
    return readOr<int64_t>(row(index), _kSourceIndex, 0);
}

float ModulationLinksModel::getAmount(uint64_t index) const { return readOr<float>(row(index), _kAmount, 1.0f); }
float ModulationLinksModel::getMin(uint64_t index) const { return readOr<float>(row(index), _kMin, 0.0f); }
float ModulationLinksModel::getMax(uint64_t index) const { return readOr<float>(row(index), _kMax, 1.0f); }

LinkType ModulationLinksModel::getLinkType(uint64_t index) const {
    const int64_t stored = readOr<int64_t>(row(index), _kLinkType, kLinkTypeScaleToZero);
    // Clamped before the cast so that a huge stored number saturates: 5000000000 becomes
    // 2147483647, where plain 32-bit narrowing would give 705032704. Unknown types within the
    // range pass through unchanged.
    return static_cast<LinkType>(std::clamp<int64_t>(stored, INT32_MIN, INT32_MAX));
}

bool ModulationLinksModel::isEnabled(uint64_t index) const { return readOr<bool>(row(index), _kEnabled, true); }
bool ModulationLinksModel::isOnce(uint64_t index) const { return readOr<bool>(row(index), _kOnce, false); }

// Later rows move down by one: after removing row 1 of four, the old rows 2 and 3 are 1 and 2.
void ModulationLinksModel::removeLink(uint64_t index) {
    picojson::array& all = rows();
    if (index < all.size())
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ModulationLinksModel::hasLinksForTarget(const std::string& uid) const {
    const picojson::array& all = rows();
    return std::any_of(all.begin(), all.end(), [&](const picojson::value& r) { return targetUidOf(r) == uid; });
}

// The uid must not be a reference obtained from getTargetUID, because rows are moved while it is
// still being compared.
uint64_t ModulationLinksModel::removeLinksForTarget(const std::string& uid) {
    picojson::array& all = rows();
    const auto kept =
        std::remove_if(all.begin(), all.end(), [&](const picojson::value& r) { return targetUidOf(r) == uid; });
    // Counted before the erase, which invalidates kept. With five rows and two matches, kept
    // stands at position 3 and the result is 2.
    const uint64_t removed = static_cast<uint64_t>(all.end() - kept);
    all.erase(kept, all.end());
    return removed;
}

void ModulationLinksModel::clear() { _links = emptyRows(); }

}  // namespace Corvane
