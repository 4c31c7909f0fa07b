#pragma once
// The table of host parameters the plug-in publishes: how many there are,
// their names and short names, whether the host may automate them, and the
// VST parameter properties hosts use to draw and step them.
//
// JsonParametersDescription reads it from the content's "parameters.json",
// which is either the parameter table itself (an array, one object per host
// parameter, the index being the position) or an object {"p": table,
// "c": categories}. A parameter entry:
//
//   "n"    string   name                          ""
//   "sn"   string   short name                    ""
//   "cba"  boolean  the host may automate it      true
//   "fl"   integer  VstParameterFlags             0
//   "mi1"  integer  minInteger (flag 0x2)         0
//   "mi2"  integer  maxInteger (flag 0x2)         100
//   "sf1"  number   stepFloat (flag 0x4)          0.01
//   "sf2"  number   smallStepFloat (flag 0x4)     0.001
//   "sf3"  number   largeStepFloat (flag 0x4)     0.1
//   "si1"  integer  stepInteger (flag 0x8)        1
//   "si2"  integer  largeStepInteger (flag 0x8)   2
//   "di"   integer  displayIndex (flag 0x10)      the parameter's index
//   "cat"  integer  category (flag 0x20)          0
//
// A category entry: "cl" (string, the label) and "n" (integer, the number of
// parameters in it). "cat" indexes the category table directly. Other keys of
// an entry belong to the engine's own table. A member of another JSON type
// than its row, or an entry that is not an object, reads as absent.
//
// Host calls never throw: an index outside the table gives an empty name,
// false, or writes nothing. Texts are always cut to the buffer given and
// terminated.
//
// Thread safety: the automation flags may be read on any thread (the host's
// parameter entry asks on the audio thread) while enableParameterAutomation
// changes them. Everything else only reads and may run on any thread;
// setState must not run while another thread reads.

#include "patterns/Serializable.h"

#include <atomic>
#include <memory>
#include <string>

struct VstParameterProperties;

namespace Corvane {

class ParametersDescription {
public:
    virtual ~ParametersDescription();

    virtual int getNumParameters() const = 0;
    // The unit label; parameters have none, so an empty text.
    virtual void getParameterLabel(int index, char* text) const = 0;
    // The name copied into `text`, a buffer of `limit` bytes (see
    // JsonParametersDescription).
    virtual void getParameterName(int index, char* text, unsigned long limit) const = 0;
    virtual void getParameterShortName(int index, char* text, unsigned long limit) const = 0;
    virtual bool canParameterBeAutomated(int index) const = 0;
    // Fills the record for the host; false and nothing written when the
    // index is outside the table.
    virtual bool getParameterProperties(int index, VstParameterProperties* properties) const = 0;
    virtual const std::string& getParameterName(int index) const = 0;
    virtual const std::string& getParameterShortName(int index) const = 0;
};

class JsonParametersDescription : public ParametersDescription, public Serializable {
public:
    using Serializable::getState;
    using Serializable::setState;

    // An empty table and no categories.
    JsonParametersDescription();
    ~JsonParametersDescription() override;

    // The size of the parameter table; 0 when it is not an array.
    int getNumParameters() const override;
    // Writes an empty text (nothing for a null text).
    void getParameterLabel(int index, char* text) const override;
    // Copies the name into `text`, a buffer of `limit` bytes: at most
    // limit - 1 bytes of it, then zeros up to the end of the buffer, so the
    // text is always terminated. A limit of 0 or a null buffer writes
    // nothing. An index outside the table gives the empty text.
    void getParameterName(int index, char* text, unsigned long limit) const override;
    void getParameterShortName(int index, char* text, unsigned long limit) const override;
    // The entry's "cba" (true when absent), as changed since by
    // enableParameterAutomation. False for an index outside the table.
    bool canParameterBeAutomated(int index) const override;
    // Fills the label (64 bytes), short label (8) and category label (24)
    // fields, each cut and terminated, and the fields whose flag is set in
    // "fl"; fields whose flag is clear are left as they were.
    bool getParameterProperties(int index, VstParameterProperties* properties) const override;
    // The entry's "n" / "sn", or a shared empty text (also for an index
    // outside the table).
    const std::string& getParameterName(int index) const override;
    const std::string& getParameterShortName(int index) const override;

    // Allows or forbids the host to automate the parameter. Called by the
    // engine for its own and its scripts' requests; an index outside the table
    // throws std::out_of_range so that the caller can report it.
    void enableParameterAutomation(int index, bool enable);

    // Writes nothing: the table is never saved.
    void getState(picojson::value& state) override;
    // An array becomes the parameter table (the categories stay); an object
    // with "p" gives the parameter table "p" and the category table "c" (null
    // without one); both true. Anything else: false, nothing changes. The
    // automation flags start again from the new table.
    bool setState(const picojson::value& state) override;
    // The same, taking the tables out of `state`.
    bool setStateAcquire(picojson::value& state) override;

    // The tables as loaded (the parameter table is an array unless "p" was
    // something else; the category table null without one).
    const picojson::value& getParameterTable() const { return _parameters; }
    const picojson::value& getCategoryTable() const { return _categories; }

protected:
    // The entry of a parameter, or null when the index is outside the table.
    const picojson::value* entry(int index) const;

private:
    // Moves the tables out of `state` (see setState).
    bool take(picojson::value& state);
    void resetAutomationFlags();

    picojson::value _parameters;
    picojson::value _categories;
    // One flag per parameter: whether the host may automate it.
    std::unique_ptr<std::atomic<bool>[]> _automatable;
    int _numAutomationFlags = 0;
};

}  // namespace Corvane
