/*
 * Shows the plug-in's own editor inside a view the AAX host supplies. Initialize links this object
 * with the instance's parameters object, which provides the effect and lets the plug-in's resize
 * requests find their way here. SetViewContainer then opens or closes the editor, and a non-null
 * mNativeView marks an open one for the idle and close calls. Initialize has to come first,
 * because without an effect no editor opens.
 */
#include "AaxWrapper/VST2AAX.h"
#include "AaxWrapper/VST2AAXMacSpecific.h"

#include <algorithm>
#include <cstdint>

namespace {
VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e ? e->dispatcher(e, opcode, index, value, ptr, opt) : 0;
}
constexpr VstInt32 kHighlightSelector = VstInt32(AAX_FourCC("v2a0"));
constexpr VstInt32 kEditDrawOpcode = 16;
}  // namespace

AAX_IEffectGUI* VST2AAX_GUI::Create() { return new VST2AAX_GUI; }

VST2AAX_GUI::~VST2AAX_GUI() { Uninitialize(); }

AAX_Result VST2AAX_GUI::Initialize(AAX_IHostContext* host) {
    if (!host) return AAX_ERROR_NOT_INITIALIZED;
    auto* parameters = dynamic_cast<VST2AAX_Parameters*>(host->GetEffectParameters());
    if (!parameters) return AAX_ERROR_NULL_OBJECT;
    mParameters = parameters;
    mEffect = parameters->effect();
    parameters->setGui(this);
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_GUI::Uninitialize() {
    // The editor closes while mEffect is still set; cleared earlier, the close call would reach
    // nobody. A second run finds null pointers and does nothing, so the destructor may repeat it.
    SetViewContainer(nullptr);
    // Removes just this object's own registration: a GUI that registered itself since stays.
    if (mParameters && mParameters->gui() == this) mParameters->setGui(nullptr);
    mParameters = nullptr;
    mEffect = nullptr;
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_GUI::SetViewContainer(AAX_IViewContainer* container) {
    if (mViewContainer) {
        mViewContainer = nullptr;
        // Only an editor that opened is closed.
        if (mNativeView) dispatch(mEffect, effEditClose);
        mNativeView = nullptr;
    }
    if (container) {
        mViewContainer = container;
        CreateViewContainer();
    }
    return AAX_SUCCESS;
}

void VST2AAX_GUI::CreateViewContainer() {
    if (!mViewContainer || mViewContainer->GetType() != AAX_eViewContainer_Type_Native) return;
    if (void* view = mViewContainer->GetPtr()) CreateEffectView(view);
}

void VST2AAX_GUI::CreateEffectView(void* nativeView) {
    if (!mEffect || !nativeView) return;
    mNativeView = nativeView;
    // An editor that cannot open leaves nothing to close.
    if (dispatch(mEffect, effEditOpen, 0, 0, VST2AAXCocoaGetWindowRef(nativeView)) == 0) mNativeView = nullptr;
}

AAX_Result VST2AAX_GUI::TimerWakeup() {
    if (mNativeView) dispatch(mEffect, effEditIdle);
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_GUI::GetViewSize(AAX_Point* size) const {
    if (!mEffect || !size) return AAX_ERROR_NULL_OBJECT;
    ERect* rect = nullptr;
    // The plug-in hands out a pointer to its own rectangle; if it leaves the pointer null, the
    // size is unknown and the call fails.
    dispatch(mEffect, effEditGetRect, 0, 0, &rect);
    if (!rect) return AAX_ERROR_NULL_OBJECT;
    size->horz = float(rect->right - rect->left);
    size->vert = float(rect->bottom - rect->top);
    return AAX_SUCCESS;
}

void VST2AAX_GUI::DoResize() {
    if (!mViewContainer) return;
    AAX_Point size;
    if (GetViewSize(&size) == AAX_SUCCESS) mViewContainer->SetViewSize(size);
}

AAX_Result VST2AAX_GUI::Draw(AAX_Rect* rect) {
    if (!mEffect || !rect) return AAX_SUCCESS;
    // A plug-in's rectangle holds 16-bit coordinates: a larger one is cut to
    // them (converting it as it is would be undefined).
    const auto coordinate = [](float v) {
        // NaN is the one value unequal to itself and becomes 0; 40000 becomes 32767.
        return v == v ? VstInt16(std::clamp(v, float(INT16_MIN), float(INT16_MAX))) : VstInt16(0);
    };
    ERect area;
    area.top = coordinate(rect->top);
    area.left = coordinate(rect->left);
    // The host gives a size, the plug-in expects edges: top 10 and height 200 make bottom 210.
    area.bottom = coordinate(rect->top + rect->height);
    area.right = coordinate(rect->left + rect->width);
    dispatch(mEffect, kEditDrawOpcode, 0, 0, &area);
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_GUI::SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) {
    const int32_t index = mParameters ? mParameters->parameterIndex(id) : -1;
    // State and colour travel in one number: colour 3 is sent as 259 when highlighted and as 3
    // when not.
    if (mEffect)
        dispatch(mEffect, effVendorSpecific, kHighlightSelector, index, nullptr,
                 float((highlighted ? 256 : 0) + colour));
    return AAX_SUCCESS;
}

bool VST2AAX_GUI::HandleClick(int32_t parameterIndex) {
    if (!mViewContainer || !mParameters) return false;
    uint32_t modifiers = 0;
    mViewContainer->GetModifiers(&modifiers);
    const std::string id = mParameters->parameterID(parameterIndex);
    if (id.empty()) return false;
    // The release is tried only when the host did not take the press; either one taken counts as
    // handled.
    if (mViewContainer->HandleParameterMouseDown(id.c_str(), modifiers) == AAX_SUCCESS) return true;
    return mViewContainer->HandleParameterMouseUp(id.c_str(), modifiers) == AAX_SUCCESS;
}
