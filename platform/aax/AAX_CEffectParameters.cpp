/*
 * Serves the host's calls on an effect's parameters, by identifier or index, and packs the
 * parameter values into one state chunk and back. Each lookup goes through the parameter manager,
 * so EffectInit, run by Initialize, has to add the parameters before the other calls find
 * anything. A new value from the host or from a chunk takes one path,
 * UpdateParameterNormalizedValue, which stores it, marks the identifier dirty and raises the
 * change counter. A plug-in's own change leaves through the automation delegate and takes that
 * path when the host answers.
 */
#include "platform/aax/AAX_CEffectParameters.h"

#include <cstring>
#include <utility>
#include <vector>

AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) {
    // Both pointers are stored before EffectInit runs, because AddParameter passes mAutomation on
    // as it stands at that moment; a parameter added earlier would get a null delegate.
    mController = controller;
    mAutomation = automation;
    // Parameters made in EffectInit join through AddParameter, which hands
    // them the delegate.
    return EffectInit();
}

void AAX_CEffectParameters::AddParameter(AAX_IParameter* parameter) {
    if (!parameter) return;
    parameter->SetAutomationDelegate(mAutomation);
    mParameterManager.AddParameter(parameter);
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(int32_t index, std::string* id) const {
    AAX_IParameter* parameter = mParameterManager.GetParameter(index);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!id) return AAX_ERROR_NULL_OBJECT;
    *id = parameter->GetIdentifier();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterName(AAX_CParamID id, std::string* name) const {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!name) return AAX_ERROR_NULL_OBJECT;
    *name = parameter->GetName();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!value) return AAX_ERROR_NULL_OBJECT;
    *value = parameter->GetNormalizedValue();
    return AAX_SUCCESS;
}

// With a delegate set, the parameter only posts a request here, so a read straight after may still
// return the old value until the host calls UpdateParameterNormalizedValue.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id, double value) {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    parameter->SetNormalizedValue(value);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource) {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    // The value is stored before the identifier is marked dirty: the dispatcher's lock then
    // ensures that a thread which sees the mark also sees this value or a later one.
    parameter->UpdateNormalizedValue(value);
    mPacketDispatcher.SetDirty(id);
    // Counts every accepted update, even one that repeats the current value; an unknown identifier
    // has returned before this point.
    ++mNumPlugInChanges;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterValueString(AAX_CParamID id, double value, int32_t maxLength,
                                                          std::string* text) const {
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (!parameter) return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!text) return AAX_ERROR_NULL_OBJECT;
    parameter->GetNormalizedValueString(value, maxLength, text);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(int32_t* changes) const {
    if (!changes) return AAX_ERROR_NULL_OBJECT;
    *changes = mNumPlugInChanges.load();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ResetFieldData(AAX_CFieldIndex, void* data, uint32_t size) const {
    // The field index is ignored: any field starts as zero bytes, and a null pointer or zero size
    // counts as success with nothing to do.
    if (data && size) std::memset(data, 0, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const {
    if (!id) return AAX_ERROR_NULL_OBJECT;
    if (index != 0) {
        *id = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    *id = AAX_kParameterValuesChunkID;
    return AAX_SUCCESS;
}

// Each parameter: its identifier, a NUL, then its normalised value as the
// 8 bytes of a double.
std::string AAX_CEffectParameters::SerializeParameterValues() const {
    std::string bytes;
    for (int32_t i = 0; i < mParameterManager.NumParameters(); ++i) {
        const AAX_IParameter* parameter = mParameterManager.GetParameter(i);
        // An identifier takes its length plus 9 bytes, so "gain" gives 4 + 1 + 8 = 13. The size
        // depends on the identifiers alone, never on the values.
        bytes += parameter->GetIdentifier();
        bytes += '\0';
        const double value = parameter->GetNormalizedValue();
        char raw[sizeof value];
        // The double is copied in the machine's own byte order, and SetChunk reads it back the
        // same way.
        std::memcpy(raw, &value, sizeof value);
        bytes.append(raw, sizeof raw);
    }
    return bytes;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID id, uint32_t* size) const {
    if (!size) return AAX_ERROR_NULL_OBJECT;
    if (id != AAX_kParameterValuesChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
    *size = uint32_t(SerializeParameterValues().size());
    return AAX_SUCCESS;
}

// The caller must provide at least the data bytes reported by GetChunkSize. Only fSize and fData
// are written; the other header fields stay as the caller left them.
AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const {
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (id != AAX_kParameterValuesChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
    const std::string bytes = SerializeParameterValues();
    chunk->fSize = int32_t(bytes.size());
    std::memcpy(chunk->fData, bytes.data(), bytes.size());
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) {
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (id != AAX_kParameterValuesChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
    if (chunk->fSize < 0) return AAX_ERROR_CHUNK_REFUSED;
    // Read whole first: a damaged chunk changes nothing.
    std::vector<std::pair<std::string, double>> values;
    const char* at = chunk->fData;
    const char* end = chunk->fData + chunk->fSize;
    while (at < end) {
        // The search stops at the end of the chunk, so an identifier without its NUL is refused
        // rather than read past the data.
        const char* nul = static_cast<const char*>(std::memchr(at, 0, size_t(end - at)));
        // Eight bytes must follow the NUL. With "gain" in a 12-byte chunk, the NUL is at offset 4
        // and 12 - 5 = 7 bytes remain, so the whole chunk is refused.
        if (!nul || end - (nul + 1) < int(sizeof(double))) return AAX_ERROR_CHUNK_REFUSED;
        double value = 0.0;
        // Copied rather than read through a double pointer, since the value may start at any
        // address, such as offset 5 after "gain".
        std::memcpy(&value, nul + 1, sizeof value);
        values.emplace_back(std::string(at, nul), value);
        at = nul + 1 + sizeof value;
    }
    // Identifiers this effect doesn't have are skipped, and parameters the chunk doesn't mention
    // keep their values. If an identifier occurs twice, the last value wins. The update call is
    // virtual, so a derived class that overrides it sees restored values too. An empty chunk
    // succeeds without a change.
    for (const auto& v : values)
        if (mParameterManager.GetParameterByID(v.first.c_str()))
            UpdateParameterNormalizedValue(v.first.c_str(), v.second, AAX_eUpdateSource_Chunk);
    return AAX_SUCCESS;
}
