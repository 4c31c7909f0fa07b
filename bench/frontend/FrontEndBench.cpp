// The instrument's editor as the host opens it (offscreen frames), on a copy
// of the repository's content: the first open of a fresh instance (the skin
// store built, the content's skin laid in, the editor scripts and main())
// and a reopen of the same instance (the skin already in place), in ms.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        default:
            return 0;
    }
}

struct Content {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Content() { TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path()); }
};

struct Instance {
    AEffect* effect = nullptr;
    Instance() {
        effect = VSTPluginMain(&host);
        if (!effect) throw std::runtime_error("no instance");
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
        auto* engine = static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(effect->object));
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engine->getEditor());
        if (!editor) throw std::runtime_error("not the instrument's editor");
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
    }
    ~Instance() {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    void open() {
        if (!effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f)) throw std::runtime_error("no editor");
    }
    void close() { effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f); }
};

void BM_EditorFirstOpen(benchmark::State& state) {
    Content content;
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<Instance>();
        state.ResumeTiming();
        instance->open();
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorFirstOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EditorReopen(benchmark::State& state) {
    Content content;
    Instance instance;
    instance.open();
    for (auto _ : state) {
        instance.close();
        instance.open();
    }
}
BENCHMARK(BM_EditorReopen)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
