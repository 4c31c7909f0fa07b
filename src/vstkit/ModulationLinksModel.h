#pragma once
// The persistent list of the modulation links that leave one modulator: one
// JSON object per link (a "row"), kept as one JSON array. The array is the
// state exactly as edited: every setter writes into it, every getter reads
// from it, and getState hands out a copy of it (stored in presets as the
// modulator's "links").
//
// Keys of a row (what addLink writes / what a getter answers when the key is
// missing or holds another JSON type):
//   "uid" target module's unique id, string       ""    / "d", else ""
//   "d"   older key of the target id, read only   -     / -
//   "p"   target parameter index, integer         0     / 0
//   "s"   modulator output index, integer         -     / 0
//   "k"   amount, number                          1.0   / 1.0
//   "m"   lower end of the range, number          0.0   / 0.0
//   "M"   upper end of the range, number          1.0   / 1.0
//   "t"   LinkType, integer                       0     / 0
//   "e"   enabled, boolean                        true  / true
//   "o"   acts once, boolean                      false / false
//   "b"   older polarity flag: setState turns it into "t" and drops it
//
// The index of a row is the link's index everywhere. An index at or beyond
// getNumberOfLinks() is ignored by the setters and removeLink, and the
// getters answer the values above for it. A row that is not a JSON object
// reads like an empty one and the setters leave it as it is.
//
// Nothing but setState tells the data-source observers anything; whoever
// changes the number of rows raises the size notification where a list must
// follow (notifySizeChanged or notifySizeChangedWithDelay).
//
// No lock: the owner keeps edits and reads apart. Live links copy what they
// need from a row (Modulation.h), so applying modulation never reads here.

#include "patterns/Serializable.h"
#include "src/vstkit/IAbstractDataSource.h"

#include <cstdint>
#include <string>

namespace Corvane {

// How a link acts on its parameter, with the mapped source value h and the
// effective amount g (ModulationTarget::processLink has the arithmetic):
// 0 scales the base value toward 0, 1 adds a bipolar offset, 2 scales the
// distance from 0.5, 3 the distance from 1. Any other value (states may hold
// one) makes the link contribute nothing.
enum LinkType : int32_t {
    kLinkTypeScaleToZero = 0,     // factor g*(h-1)+1
    kLinkTypeBipolarOffset = 1,   // offset g*(2h-1)
    kLinkTypeScaleAroundHalf = 2, // factor g*h, offset (1-g*h)/2
    kLinkTypeScaleFromOne = 3,    // factor g*h, offset 1-g*h
};

// One link as a modulator reports it to a query.
struct ModulationLinkModel {
    std::string modulatorUID;
    std::string targetUID;
    int64_t targetParameter = 0;
    int64_t sourceIndex = 0;
    LinkType linkType = kLinkTypeScaleToZero;
    bool enabled = true;
    float amount = 1.0f;
    float min = 0.0f;
    float max = 1.0f;
    bool once = false;
};

class ModulationLinksModel : public IAbstractDataSource, public Serializable {
public:
    static const std::string _kUID;             // "uid"
    static const std::string _kd;               // "d"
    static const std::string _kAmount;          // "k"
    static const std::string _kMax;             // "M"
    static const std::string _kMin;             // "m"
    static const std::string _kTargetParameter; // "p"
    static const std::string _kSourceIndex;     // "s"
    static const std::string _kBipolar;         // "b"
    static const std::string _kLinkType;        // "t"
    static const std::string _kEnabled;         // "e"
    static const std::string _kOnce;            // "o"

    // No rows, room for 16.
    ModulationLinksModel();
    ~ModulationLinksModel() override;

    // The number of rows, for list views (saturates at INT_MAX).
    int getNumberOfItems() const override;

    using Serializable::getState;
    using Serializable::setState;
    // `state` becomes a copy of the rows.
    void getState(picojson::value& state) override;
    // Not an array: false, nothing changes, nobody is told. Otherwise the rows
    // become a copy of it, every row's "b" is turned into "t" (true: 1,
    // false: 0) and removed, the size notification is raised, and true.
    bool setState(const picojson::value& state) override;

    uint64_t getNumberOfLinks() const;
    // Appends a row with the addLink values above; returns its index.
    uint64_t addLink();

    void setTargetUID(uint64_t index, const std::string& uid);
    void setTargetParameter(uint64_t index, uint64_t parameter);
    void setSourceIndex(uint64_t index, uint64_t output);
    void setAmount(uint64_t index, float amount);
    void setMin(uint64_t index, float min);
    void setMax(uint64_t index, float max);
    void setLinkType(uint64_t index, LinkType type);
    void setEnabled(uint64_t index, bool enabled);
    void setOnce(uint64_t index, bool once);

    // Refers into the rows (or to a process-wide empty string): valid until
    // the rows change.
    const std::string& getTargetUID(uint64_t index) const;
    int64_t getTargetParameter(uint64_t index) const;
    int64_t getSourceIndex(uint64_t index) const;
    float getAmount(uint64_t index) const;
    float getMin(uint64_t index) const;
    float getMax(uint64_t index) const;
    // Stored values beyond the 32-bit range saturate (and so stay invalid).
    LinkType getLinkType(uint64_t index) const;
    bool isEnabled(uint64_t index) const;
    bool isOnce(uint64_t index) const;

    // Later rows move down by one.
    void removeLink(uint64_t index);
    // Target ids as getTargetUID reads them, compared byte for byte.
    bool hasLinksForTarget(const std::string& uid) const;
    // Removes every such row, the others keeping their order; returns how
    // many went.
    uint64_t removeLinksForTarget(const std::string& uid);
    // No rows, room for 16.
    void clear();

private:
    picojson::array& rows();
    const picojson::array& rows() const;
    picojson::value* row(uint64_t index);
    const picojson::value* row(uint64_t index) const;
    template <class T>
    void write(uint64_t index, const std::string& key, const T& value);

    picojson::value _links;  // always an array
};

}  // namespace Corvane
