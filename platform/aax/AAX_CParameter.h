/*
 * Keeps each parameter's value in normalised form and converts it only where real values or text
 * are needed. The constructor turns the real default into the first normalised value through the
 * taper; for display, a value goes through the taper and then the display delegate. Changes from
 * the plug-in go to the automation delegate when there is one, and the host's answer is what gets
 * stored. The manager owns the parameters and finds them by position or identifier.
 */
#pragma once
// Plug-in side parameter objects: a parameter with an identifier, a name,
// a normalised value (0 to 1), a taper between normalised and real values
// and a display that turns real values into text; and the manager that
// holds an effect's parameters in creation order.

#include "platform/aax/AAX.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// ---- Tapers ---------------------------------------------------------------------------------

template <typename T>
class AAX_ITaperDelegate {
public:
    // Parameters delete their taper through this base type, so the destructor has to be virtual.
    virtual ~AAX_ITaperDelegate() = default;
    // Returns a new object that the caller owns; a parameter keeps such a copy, so the taper
    // passed to its constructor may be a temporary.
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T real) const = 0;
};

template <typename T>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    AAX_CLinearTaperDelegate(T minimum, T maximum) : mMin(minimum), mMax(maximum) {}
    AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
    T NormalizedToReal(double normalized) const override {
        normalized = std::clamp(normalized, 0.0, 1.0);
        // Computed in double and converted to T last. For a range of -60 to 12, 0.5 gives -60 +
        // 0.5 * 72 = -24. A minimum above the maximum works too and reverses the direction.
        return T(double(mMin) + normalized * (double(mMax) - double(mMin)));
    }
    double RealToNormalized(T real) const override {
        // An empty range would divide by zero below, so every real value maps to 0 here.
        if (mMax == mMin) return 0.0;
        // Values outside the range land on its nearer end: with -60 to 12, -24 gives 36 / 72 = 0.5
        // and 20 gives 1.
        return std::clamp((double(real) - double(mMin)) / (double(mMax) - double(mMin)), 0.0, 1.0);
    }

private:
    T mMin, mMax;
};

// Two states: below one half is false.
template <typename T>
class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    AAX_CBinaryTaperDelegate* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
    // Exactly 0.5 already counts as true. The 0.0 and 1.0 made by RealToNormalized fall on either
    // side, so both states survive a round trip.
    T NormalizedToReal(double normalized) const override { return T(normalized >= 0.5); }
    double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

// ---- Displays ------------------------------------------------------------------------------

template <typename T>
class AAX_IDisplayDelegate {
public:
    virtual ~AAX_IDisplayDelegate() = default;
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    virtual bool ValueToString(T value, std::string* text) const = 0;
    // The text cut to at most maxLength characters.
    virtual bool ValueToString(T value, int32_t maxLength, std::string* text) const = 0;
    virtual bool StringToValue(const std::string& text, T* value) const = 0;
};

// Cuts a display text to the host's maximum length (none when negative).
inline void AAX_LimitText(std::string* text, int32_t maxLength) {
    // "Bypassed" with a maximum of 3 becomes "Byp", and a maximum of 0 leaves an empty text. The
    // sign is tested first because a negative length cast to size_t would become huge.
    if (text && maxLength >= 0 && text->size() > size_t(maxLength)) text->resize(size_t(maxLength));
}

template <typename T>
class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText) : mFalse(falseText), mTrue(trueText) {}
    AAX_CBinaryDisplayDelegate* Clone() const override { return new AAX_CBinaryDisplayDelegate(*this); }
    bool ValueToString(T value, std::string* text) const override {
        if (!text) return false;
        *text = value ? mTrue : mFalse;
        return true;
    }
    bool ValueToString(T value, int32_t maxLength, std::string* text) const override {
        // A null text makes this false, and AAX_LimitText then does nothing with it.
        const bool done = ValueToString(value, text);
        AAX_LimitText(text, maxLength);
        return done;
    }
    bool StringToValue(const std::string& text, T* value) const override {
        if (!value) return false;
        // The match is exact, including case, so a text shortened by a maximum length is not
        // recognised. On a mismatch the caller's value stays untouched.
        if (text == mTrue) *value = T(true);
        else if (text == mFalse) *value = T(false);
        else return false;
        return true;
    }

private:
    std::string mFalse, mTrue;
};

// ---- Parameters ---------------------------------------------------------------------------

class AAX_IParameter {
public:
    virtual ~AAX_IParameter() = default;
    virtual const std::string& GetIdentifier() const = 0;
    virtual const std::string& GetName() const = 0;
    virtual double GetNormalizedValue() const = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    // A change made by the plug-in: sent to the host as a request (the host
    // answers with the parameters object's update); set at once when there
    // is no host.
    virtual void SetNormalizedValue(double value) = 0;
    // The host's change: stored.
    virtual void UpdateNormalizedValue(double value) = 0;
    virtual void Touch() = 0;
    virtual void Release() = 0;
    virtual bool GetNormalizedValueString(double value, int32_t maxLength, std::string* text) const = 0;
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;
    virtual bool Automatable() const = 0;
    virtual int32_t GetNumberOfSteps() const = 0;
    virtual void SetNumberOfSteps(int32_t steps) = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual void SetType(AAX_EParameterType type) = 0;
};

// One parameter whose real value has type T. It owns copies of its taper and display, while the
// automation delegate belongs to someone else and must stay valid as long as it is set here.
template <typename T>
class AAX_CParameter : public AAX_IParameter {
public:
    AAX_CParameter(AAX_CParamID identifier, const char* name, T defaultValue, const AAX_ITaperDelegate<T>& taper,
                   const AAX_IDisplayDelegate<T>& display, bool automatable)
        : mID(identifier ? identifier : ""),
          mName(name ? name : ""),
          mTaper(taper.Clone()),
          mDisplay(display.Clone()),
          mAutomatable(automatable) {
        // The body can use mTaper because the member initialisers have already run. The parameter
        // starts out at its default value.
        mDefault = mTaper->RealToNormalized(defaultValue);
        mValue.store(mDefault);
    }

    const std::string& GetIdentifier() const override { return mID; }
    const std::string& GetName() const override { return mName; }
    // Any thread: the render thread reads what the host's thread wrote.
    double GetNormalizedValue() const override { return mValue.load(std::memory_order_relaxed); }
    double GetNormalizedDefaultValue() const override { return mDefault; }
    void SetNormalizedValue(double value) override {
        // The value is posted as given, without clamping; the range is enforced when the host's
        // answer reaches UpdateNormalizedValue.
        if (mAutomation) mAutomation->PostSetValueRequest(mID.c_str(), value);
        else UpdateNormalizedValue(value);
    }
    void UpdateNormalizedValue(double value) override {
        // Keeps finite values within 0 to 1, so 1.3 is stored as 1. Relaxed order is enough for
        // the value itself, but it publishes no other data to the reading thread.
        mValue.store(std::clamp(value, 0.0, 1.0), std::memory_order_relaxed);
    }
    void Touch() override {
        if (mAutomation) mAutomation->PostTouchRequest(mID.c_str());
    }
    void Release() override {
        if (mAutomation) mAutomation->PostReleaseRequest(mID.c_str());
    }
    // Formats the value passed in, not the stored one, so a host can ask for the text of a value
    // it hasn't set.
    bool GetNormalizedValueString(double value, int32_t maxLength, std::string* text) const override {
        return mDisplay->ValueToString(mTaper->NormalizedToReal(value), maxLength, text);
    }
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override { mAutomation = delegate; }
    bool Automatable() const override { return mAutomatable; }
    int32_t GetNumberOfSteps() const override { return mSteps; }
    // The step count is only recorded; stored values are not rounded to steps.
    void SetNumberOfSteps(int32_t steps) override { mSteps = steps; }
    AAX_EParameterType GetType() const override { return mType; }
    void SetType(AAX_EParameterType type) override { mType = type; }

private:
    std::string mID, mName;
    std::unique_ptr<AAX_ITaperDelegate<T>> mTaper;
    std::unique_ptr<AAX_IDisplayDelegate<T>> mDisplay;
    bool mAutomatable;
    double mDefault = 0.0;
    // Holds the normalised value, never the real one; atomic so that one thread can write while
    // another reads.
    std::atomic<double> mValue{0.0};
    int32_t mSteps = 0;
    AAX_EParameterType mType = AAX_eParameterType_Continuous;
    // Null until the parameter is added to an effect; while null, Touch and Release do nothing and
    // SetNormalizedValue stores directly.
    AAX_IAutomationDelegate* mAutomation = nullptr;
};

// The parameters of one effect, in creation order; owns them.
class AAX_CParameterManager {
public:
    int32_t NumParameters() const { return int32_t(mParameters.size()); }
    // Takes ownership.
    void AddParameter(AAX_IParameter* parameter) {
        if (parameter) mParameters.emplace_back(parameter);
    }
    AAX_IParameter* GetParameter(int32_t index) const {
        // An index outside the list gives null, which the parameters object turns into an
        // invalid-parameter result.
        return index >= 0 && index < NumParameters() ? mParameters[size_t(index)].get() : nullptr;
    }
    // The pointer stays owned by the manager and remains valid as more parameters are added, since
    // the vector moves only the owning pointers.
    AAX_IParameter* GetParameterByID(AAX_CParamID id) const {
        const int32_t index = GetParameterIndex(id);
        return index >= 0 ? mParameters[size_t(index)].get() : nullptr;
    }
    // The position of the parameter in creation order; -1 when absent.
    int32_t GetParameterIndex(AAX_CParamID id) const {
        if (!id) return -1;
        // Compares the characters, not the pointers, so any buffer with the same text matches.
        // Identifiers aren't checked for uniqueness when added; with duplicates the first one is
        // found.
        for (size_t i = 0; i < mParameters.size(); ++i)
            if (mParameters[i]->GetIdentifier() == id) return int32_t(i);
        return -1;
    }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> mParameters;
};
