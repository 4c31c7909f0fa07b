/*
 * Tells an AAX host what it can load by building one short-lived plug-in instance and asking it.
 * GetEffectDescriptions reads the product and vendor strings, has a descriptor filled with a
 * component for each stem format the plug-in supports, adds it to the collection and closes the
 * instance again. A component lists its fields, auxiliary outputs and properties, and is tied to a
 * render procedure chosen by channel count. The product string has to be in gPluginname before
 * components are described, because their MIDI node names are built from it.
 */
#include "AaxWrapper/VST2AAX.h"
#include "platform/vst2/audioeffect.h"

#include <algorithm>
#include <cstdio>
#include <string>

std::string gPluginname;

namespace {

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

std::string pluginString(AEffect* e, VstInt32 opcode) {
    char text[256] = {};
    dispatch(e, opcode, 0, 0, text);
    // A text the plug-in left without a terminator still ends inside the buffer.
    text[sizeof text - 1] = '\0';
    return text;
}

// VST's old flag for plug-ins that can work on one channel.
constexpr VstInt32 kCanMonoFlag = 1 << 3;

// Auxiliary stereo stems of a component: the outputs after the main pair.
int auxiliaryStems(AEffect* e) {
    const int outputs = e->numOutputs;
    // Auxiliary outputs come in whole pairs: 3 outputs give none, 8 give 8 / 2 - 1 = 3, and 9 also
    // give 3 because the last channel has no partner. From 64 outputs up the result stays at 64 /
    // 2 - 1 = 31.
    if (outputs < 3 || outputs == 3) return 0;
    return std::min(outputs / 2 - 1, kVST2AAX_MaxComponentOutputs / 2 - 1);
}

// When there is a C++ object behind the effect, its editor pointer decides; the flag counts only
// without one.
bool hasEditor(AEffect* e) {
    auto* object = static_cast<AudioEffect*>(e->object);
    return object ? object->getEditor() != nullptr : (e->flags & effFlagsHasEditor) != 0;
}

}  // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
    if (!collection) return AAX_ERROR_NULL_OBJECT;
    AEffect* effect = getNewAEffect(&audioMaster);
    if (!effect) return AAX_ERROR_NULL_OBJECT;
    const std::string product = pluginString(effect, effGetProductString);
    const std::string vendor = pluginString(effect, effGetVendorString);
    // Vendor "Ven" and product "Prod" give "com.Ven.Prod.vst2aax".
    const std::string id = "com." + vendor + "." + product + ".vst2aax";

    // Starts as an error so that a collection that yields no descriptor is reported as a failure.
    AAX_Result result = AAX_ERROR_NULL_OBJECT;
    if (AAX_IEffectDescriptor* descriptor = collection->NewDescriptor()) {
        result = VST2AAX_GetPlugInDescription(descriptor, effect);
        if (result == AAX_SUCCESS) collection->AddEffect(id.c_str(), descriptor);
    }
    collection->SetManufacturerName(vendor.c_str());
    collection->AddPackageName(product.c_str());
    collection->SetPackageVersion(uint32_t(dispatch(effect, effGetVendorVersion)));
    // The texts were copied into strings of our own, so nothing here needs the instance any more.
    dispatch(effect, effClose);
    return result;
}

AAX_Result VST2AAX_GetPlugInDescription(AAX_IEffectDescriptor* descriptor, AEffect* effect) {
    if (!descriptor || !effect) return AAX_ERROR_NULL_OBJECT;
    AAX_IComponentDescriptor* component = descriptor->NewComponentDescriptor();
    if (!component) return AAX_ERROR_NULL_OBJECT;
    const std::string product = pluginString(effect, effGetProductString);
    const bool editor = hasEditor(effect);
    gPluginname = product;

    descriptor->AddName(product.c_str());
    descriptor->AddCategory((effect->flags & effFlagsIsSynth) ? AAX_ePlugInCategory_SWGenerators
                                                              : AAX_ePlugInCategory_None);
    AAX_IPropertyMap* properties = descriptor->NewPropertyMap();
    if (!properties) return AAX_ERROR_NULL_OBJECT;
    descriptor->SetProperties(properties);

    const int outputs = effect->numOutputs;
    // The two format tests are independent: two outputs with the mono flag give both components,
    // two outputs without it just the stereo one.
    if (outputs == 1 || (effect->flags & kCanMonoFlag)) {
        component->Clear();
        DescribeAlgComponent(AAX_eStemFormat_Mono, AAX_eStemFormat_Mono, component, effect, !editor);
        descriptor->AddComponent(component);
    }
    if (outputs >= 2) {
        // The same component object serves both formats; without emptying it, the stereo
        // description would start with the mono one's fields.
        component->Clear();
        DescribeAlgComponent(AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo, component, effect, !editor);
        descriptor->AddComponent(component);
    }

    descriptor->AddProcPtr(reinterpret_cast<void*>(&VST2AAX_Parameters::Create),
                           kAAX_ProcPtrID_Create_EffectParameters);
    // An effect without an editor registers no GUI; its components ask for the host's own through
    // noEditor instead.
    if (editor)
        descriptor->AddProcPtr(reinterpret_cast<void*>(&VST2AAX_GUI::Create), kAAX_ProcPtrID_Create_EffectGUI);
    descriptor->AddResourceInfo(AAX_eResourceType_PageTable, "PageTable.xml");
    return AAX_SUCCESS;
}

void DescribeAlgComponent(int32_t inputStem, int32_t outputStem, AAX_IComponentDescriptor* component,
                          AEffect* effect, bool noEditor) {
    if (!component || !effect) return;
    component->AddAudioIn(kVST2AAX_AudioIn);
    component->AddAudioOut(kVST2AAX_AudioOut);
    const int stems = auxiliaryStems(effect);
    for (int i = 1; i <= stems; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Aux Output %d", i);
        component->AddAuxOutputStem(kVST2AAX_AudioOut, AAX_eStemFormat_Stereo, name);
    }
    component->AddAudioBufferLength(kVST2AAX_BufferLength);
    component->AddSampleRate(kVST2AAX_SampleRate);
    component->AddClock(kVST2AAX_Clock);

    // Covers a plug-in with an empty product string, whose nodes are then called "VST MIDI In" and
    // "VST MIDI Out".
    if (gPluginname.empty()) gPluginname = "VST";
    // The field is filled either way, so the context keeps the same layout whether or not the
    // plug-in takes events.
    if (dispatch(effect, effCanDo, 0, 0, const_cast<char*>("receiveVstEvents")) == 1)
        component->AddMIDINode(kVST2AAX_MidiIn, AAX_eMIDINodeType_LocalInput, (gPluginname + " MIDI In").c_str(),
                               0xffff);
    else
        component->AddPrivateData(kVST2AAX_MidiIn, 8);
    component->AddMIDINode(kVST2AAX_MidiOut, AAX_eMIDINodeType_LocalOutput, (gPluginname + " MIDI Out").c_str(),
                           0xffff);
    component->AddMIDINode(kVST2AAX_Transport, AAX_eMIDINodeType_Transport, "Transport", 0xffff);
    // Room for one 64-bit pointer: ResetFieldData writes the address of the parameters object
    // here.
    component->AddPrivateData(kVST2AAX_Parameters, 8);

    AAX_IPropertyMap* properties = component->NewPropertyMap();
    if (!properties) return;
    properties->AddProperty(AAX_eProperty_ProductID, AAX_FourCC("PtsV"));
    properties->AddProperty(AAX_eProperty_PlugInID_Native, effect->uniqueID);
    if (inputStem == AAX_eStemFormat_Mono && outputStem == AAX_eStemFormat_Mono)
        properties->AddProperty(AAX_eProperty_PlugInID_AudioSuite, AAX_FourCC("NMTR"));
    else if (inputStem == AAX_eStemFormat_Mono && outputStem == AAX_eStemFormat_Stereo)
        properties->AddProperty(AAX_eProperty_PlugInID_AudioSuite, AAX_FourCC("SMTR"));
    else if (inputStem == AAX_eStemFormat_Stereo && outputStem == AAX_eStemFormat_Stereo)
        properties->AddProperty(AAX_eProperty_PlugInID_AudioSuite, AAX_FourCC("TSTR"));
    properties->AddProperty(AAX_eProperty_InputStemFormat, inputStem);
    properties->AddProperty(AAX_eProperty_OutputStemFormat, outputStem);
    properties->AddProperty(AAX_eProperty_CanBypass, 1);
    if (noEditor) properties->AddProperty(AAX_eProperty_UsesClientGUI, 1);
    // Has to agree with the stems added above, since the render procedure is picked by this total:
    // stereo with 8 plug-in outputs gives 2 + 2 * 3 = 8, mono with the same plug-in 1 + 6 = 7.
    const int outputChannels = AAX_StemChannelCount(outputStem) + 2 * stems;
    component->AddProcessProc_Native(VST2AAX_ProcessProcFor(AAX_StemChannelCount(inputStem), outputChannels),
                                     properties);
}
