#pragma once
// The plug-in side base of an effect's parameters object: holds the
// parameters (manager), marks host changes for the render side (packet
// dispatcher), counts changes, keeps the host's controller and automation
// delegate, and saves and restores the parameter values as the chunk
// 'elck'. A plug-in derives from it and creates its parameters in
// EffectInit.

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CParameter.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

// Which parameters changed since the render side last looked.
class AAX_CPacketDispatcher {
public:
    void SetDirty(AAX_CParamID id) {
        std::lock_guard<std::mutex> lock(mLock);
        if (id) mDirty.insert(id);
    }
    bool IsDirty(const std::string& id) const {
        std::lock_guard<std::mutex> lock(mLock);
        return mDirty.count(id) != 0;
    }

private:
    mutable std::mutex mLock;
    std::set<std::string> mDirty;
};

constexpr AAX_CTypeID AAX_kParameterValuesChunkID = AAX_FourCC("elck");

class AAX_CEffectParameters : public AAX_IEffectParameters {
public:
    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override;
    AAX_Result Uninitialize() override { return AAX_SUCCESS; }
    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, std::string* id) const override;
    AAX_Result GetParameterName(AAX_CParamID id, std::string* name) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result GetParameterValueString(AAX_CParamID id, double value, int32_t maxLength,
                                       std::string* text) const override;
    AAX_Result GetNumberOfChanges(int32_t* changes) const override;
    AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) const override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;

    // Called once by Initialize, after the host's objects are stored.
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }

    AAX_IController* Controller() const { return mController; }
    AAX_IAutomationDelegate* AutomationDelegate() const { return mAutomation; }
    const AAX_CParameterManager& Parameters() const { return mParameterManager; }

protected:
    // Adds a parameter (owned) and hands it the host's automation delegate.
    void AddParameter(AAX_IParameter* parameter);
    std::string SerializeParameterValues() const;

    AAX_CParameterManager mParameterManager;
    AAX_CPacketDispatcher mPacketDispatcher;
    // Host changes may arrive on several host threads.
    std::atomic<int32_t> mNumPlugInChanges{0};

private:
    AAX_IController* mController = nullptr;
    AAX_IAutomationDelegate* mAutomation = nullptr;
};
