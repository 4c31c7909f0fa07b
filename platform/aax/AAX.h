#pragma once
// The AAX plug-in interface as our wrapper and our test host use it: result
// codes, identifiers, stem formats, properties, MIDI packets and streams,
// transport, view container, controller, the description objects
// (collection, effect, component, property map) and the two objects a host
// makes from a plug-in (effect parameters and GUI). Plain C++ interfaces:
// plug-in and host are built by the same compiler, so objects pass between
// them as virtual interfaces.

#include <cstdint>
#include <string>

// ---- Results ------------------------------------------------------------------------

typedef int32_t AAX_Result;

enum AAX_EError : AAX_Result {
    AAX_SUCCESS = 0,
    AAX_ERROR_INVALID_PARAMETER_ID = -20001,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    // The plug-in refused the state a host handed it.
    AAX_ERROR_CHUNK_REFUSED = -20008,
    // The state is larger than the chunk the host allocated for it.
    AAX_ERROR_CHUNK_TOO_LARGE = -20009,
    AAX_ERROR_NOT_INITIALIZED = -20011
};

// ---- Identifiers ---------------------------------------------------------------------

typedef uint32_t AAX_CTypeID;
typedef const char* AAX_CParamID;
typedef int32_t AAX_CFieldIndex;
typedef int32_t AAX_CProcID;

// 'abcd' as a number, first character in the most significant byte.
constexpr AAX_CTypeID AAX_FourCC(const char (&c)[5]) {
    return (AAX_CTypeID(uint8_t(c[0])) << 24) | (AAX_CTypeID(uint8_t(c[1])) << 16) |
           (AAX_CTypeID(uint8_t(c[2])) << 8) | AAX_CTypeID(uint8_t(c[3]));
}

// Stem formats: stem index in the upper 16 bits, channel count in the lower.
enum AAX_EStemFormat : int32_t { AAX_eStemFormat_None = 0, AAX_eStemFormat_Mono = 1, AAX_eStemFormat_Stereo = 65538 };
inline int AAX_StemChannelCount(int32_t format) { return int(format & 0xffff); }

// Component and effect properties (numbers as hosts read them).
enum AAX_EProperty : int32_t {
    AAX_eProperty_ManufacturerID = 10,
    AAX_eProperty_ProductID = 11,
    AAX_eProperty_PlugInID_Native = 12,
    AAX_eProperty_PlugInID_AudioSuite = 13,
    AAX_eProperty_InputStemFormat = 51,
    AAX_eProperty_OutputStemFormat = 52,
    AAX_eProperty_CanBypass = 60,
    // The host draws its generic controls: the plug-in has no editor.
    AAX_eProperty_UsesClientGUI = 151
};
typedef int64_t AAX_CPropertyValue;

enum AAX_EPlugInCategory : uint32_t { AAX_ePlugInCategory_None = 0, AAX_ePlugInCategory_SWGenerators = 2048 };

enum AAX_EMIDINodeType : int32_t { AAX_eMIDINodeType_LocalInput = 0, AAX_eMIDINodeType_LocalOutput = 1,
                                   AAX_eMIDINodeType_Transport = 2 };

enum AAX_EResourceType : int32_t { AAX_eResourceType_None = 0, AAX_eResourceType_PageTable = 1 };

// Creation procedures registered with the effect.
enum AAX_EProcPtrID : AAX_CProcID { kAAX_ProcPtrID_Create_EffectParameters = 0, kAAX_ProcPtrID_Create_EffectGUI = 1 };

enum AAX_EViewContainer_Type : int32_t { AAX_eViewContainer_Type_NULL = 0, AAX_eViewContainer_Type_Native = 1 };

enum AAX_EUpdateSource : int32_t { AAX_eUpdateSource_Unspecified = 0, AAX_eUpdateSource_Parameter = 1,
                                   AAX_eUpdateSource_Chunk = 2 };

enum AAX_EParameterType : int32_t { AAX_eParameterType_Discrete = 0, AAX_eParameterType_Continuous = 1 };

// ---- Geometry -------------------------------------------------------------------------

struct AAX_Point {
    float vert = 0.0f;
    float horz = 0.0f;
};

struct AAX_Rect {
    float top = 0.0f;
    float left = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// ---- MIDI ---------------------------------------------------------------------------------

struct AAX_CMidiPacket {
    uint32_t mTimestamp = 0;  // frame offset in the block
    uint32_t mLength = 0;     // bytes of mData in use (1 to 4)
    unsigned char mData[4] = {0, 0, 0, 0};
    bool mIsImmediate = false;
};

struct AAX_CMidiStream {
    uint32_t mBufferSize = 0;  // packets in mBuffer
    AAX_CMidiPacket* mBuffer = nullptr;
};

class AAX_ITransport {
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result GetCurrentTempo(double* bpm) const = 0;
    virtual AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
    virtual AAX_Result GetCurrentTickPosition(int64_t* ticks) const = 0;
    virtual AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* startTick, int64_t* endTick) const = 0;
    virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* sample) const = 0;
};

// Ticks per quarter note of the transport.
constexpr double AAX_kTicksPerQuarter = 960000.0;

class AAX_IMIDINode {
public:
    virtual ~AAX_IMIDINode() = default;
    // The packets of this block (input node); null or empty when none.
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    // Sends one packet out (output node).
    virtual AAX_Result PostMIDIPacket(AAX_CMidiPacket* packet) = 0;
    // The host's transport (transport node); null elsewhere.
    virtual AAX_ITransport* GetTransport() = 0;
};

// ---- State chunks ---------------------------------------------------------------------------

// A chunk the host allocates: this header and fSize bytes of data.
struct AAX_SPlugInChunk {
    int32_t fSize = 0;
    int32_t fVersion = 0;
    AAX_CTypeID fManID = 0;
    AAX_CTypeID fProdID = 0;
    AAX_CTypeID fPlugID = 0;
    AAX_CTypeID fChunkID = 0;
    char fName[32] = {};
    char fData[1] = {};
};
// Bytes a host allocates for a chunk of `size` data bytes.
inline size_t AAX_ChunkAllocationSize(uint32_t size) { return sizeof(AAX_SPlugInChunk) + size; }

// ---- Host services to a parameters object -------------------------------------------------------

class AAX_IController {
public:
    virtual ~AAX_IController() = default;
    virtual AAX_Result GetSampleRate(float* rate) const = 0;
    virtual AAX_Result GetInputStemFormat(int32_t* format) const = 0;
    virtual AAX_Result GetOutputStemFormat(int32_t* format) const = 0;
    virtual AAX_Result SetSignalLatency(int32_t frames) = 0;
};

// Where a parameter's own changes go: the host applies them and answers
// with UpdateParameterNormalizedValue.
class AAX_IAutomationDelegate {
public:
    virtual ~AAX_IAutomationDelegate() = default;
    virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) = 0;
    virtual AAX_Result PostTouchRequest(AAX_CParamID id) = 0;
    virtual AAX_Result PostReleaseRequest(AAX_CParamID id) = 0;
};

// ---- The objects a host makes from a plug-in ----------------------------------------------------

class AAX_IEffectParameters {
public:
    virtual ~AAX_IEffectParameters() = default;
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, std::string* id) const = 0;
    virtual AAX_Result GetParameterName(AAX_CParamID id, std::string* name) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) = 0;
    // The display text of a value, at most maxLength characters.
    virtual AAX_Result GetParameterValueString(AAX_CParamID id, double value, int32_t maxLength,
                                               std::string* text) const = 0;
    virtual AAX_Result GetNumberOfChanges(int32_t* changes) const = 0;
    virtual AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) const = 0;
    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const = 0;
    virtual AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const = 0;
    virtual AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) = 0;
};

// What a host hands a GUI object at initialisation: it leads to the
// instance's parameters object.
class AAX_IHostContext {
public:
    virtual ~AAX_IHostContext() = default;
    virtual AAX_IEffectParameters* GetEffectParameters() = 0;
};

class AAX_IViewContainer {
public:
    virtual ~AAX_IViewContainer() = default;
    virtual int32_t GetType() = 0;
    // The native view (an X11 window id here); null when none.
    virtual void* GetPtr() = 0;
    virtual AAX_Result GetModifiers(uint32_t* modifiers) = 0;
    virtual AAX_Result SetViewSize(AAX_Point& size) = 0;
    // AAX_SUCCESS when the host takes a click on the control of the parameter.
    virtual AAX_Result HandleParameterMouseDown(AAX_CParamID id, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseUp(AAX_CParamID id, uint32_t modifiers) = 0;
};

class AAX_IEffectGUI {
public:
    virtual ~AAX_IEffectGUI() = default;
    virtual AAX_Result Initialize(AAX_IHostContext* host) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
    virtual AAX_Result Draw(AAX_Rect* rect) = 0;
    virtual AAX_Result TimerWakeup() = 0;
    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) = 0;
    virtual AAX_Result ParameterUpdated(AAX_CParamID id) = 0;
    virtual AAX_Result SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) = 0;
    virtual AAX_Result GetCustomLabel(AAX_CTypeID selector, std::string* label) const = 0;
};

// ---- Description ------------------------------------------------------------------------

typedef AAX_IEffectParameters* (*AAX_CreateEffectParametersProc)();
typedef AAX_IEffectGUI* (*AAX_CreateEffectGUIProc)();
// The render procedure: each element of [begin, end) is one instance's
// context, an array of field pointers (AAX_CFieldIndex order).
typedef void (*AAX_CProcessProc)(void* const instancesBegin[], const void* instancesEnd);

class AAX_IPropertyMap {
public:
    virtual ~AAX_IPropertyMap() = default;
    virtual AAX_Result AddProperty(int32_t property, AAX_CPropertyValue value) = 0;
    virtual bool GetProperty(int32_t property, AAX_CPropertyValue* value) const = 0;
};

class AAX_IComponentDescriptor {
public:
    virtual ~AAX_IComponentDescriptor() = default;
    virtual AAX_Result Clear() = 0;
    virtual AAX_Result AddAudioIn(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioOut(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAuxOutputStem(AAX_CFieldIndex field, int32_t stemFormat, const char* name) = 0;
    virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSampleRate(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddClock(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
                                   uint32_t channelMask) = 0;
    virtual AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t size) = 0;
    // A new property map owned by the descriptor; null when none can be made.
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    // The component's render procedure, with the properties of the map
    // (which stays the descriptor's).
    virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties) = 0;
};

class AAX_IEffectDescriptor {
public:
    virtual ~AAX_IEffectDescriptor() = default;
    // A new component descriptor owned by the effect descriptor.
    virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
    virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(uint32_t category) = 0;
    virtual AAX_Result AddProcPtr(void* proc, AAX_CProcID id) = 0;
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    virtual AAX_Result SetProperties(AAX_IPropertyMap* properties) = 0;
    virtual AAX_Result AddResourceInfo(AAX_EResourceType type, const char* name) = 0;
};

class AAX_ICollection {
public:
    virtual ~AAX_ICollection() = default;
    // A new effect descriptor owned by the collection; null when none.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// The plug-in library's description entry: fills the host's collection.
typedef AAX_Result (*AAX_RegisterPluginProc)(AAX_ICollection* collection);

// Defined by the plug-in library: describes its effects into the collection.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);
